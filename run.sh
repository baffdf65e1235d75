#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the tool with an
# instrument plugged in, so that a press of Update runs a whole update. Until the USB transport
# exists the instrument is simulated in-process: the tool started is vela-os-update-sim.
# With no DISPLAY the tool runs under Xvfb: the script presses Update, saves screenshots of the
# window before, during and after the update in build/run/, and ends the tool by itself.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target vela-os-update-sim
tool="$build/app/vela-os-update-sim"

if [ -n "${DISPLAY:-}" ]; then
    exec "$tool"
fi

exec scripts/headless-run.sh "$tool" build/run
