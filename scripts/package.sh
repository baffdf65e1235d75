#!/usr/bin/env bash
# Builds the Debian package of the tool from the release configuration: vela-os-update and
# vela-instrument, the desktop entry and icon, the AppStream metadata and the udev rule that lets
# the user at the seat open the instrument. Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target vela-os-update vela-instrument
(cd "$build" && cpack -G DEB >/dev/null)
ls "$PWD/$build"/vela-os-update_*.deb
