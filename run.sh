#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the tool.
# With no DISPLAY the tool runs under Xvfb: the script saves a screenshot of its window in
# build/run/ and ends the tool by itself.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)"
tool="$build/app/vela-os-update"

if [ -n "${DISPLAY:-}" ]; then
    exec "$tool"
fi

exec scripts/headless-run.sh "$tool" build/run
