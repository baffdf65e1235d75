#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs a whole update over the
# virtual USB bus: a private temporary bus, a vela-instrument on it (realistic timing, an older
# operating system) and vela-os-update on the same bus, with nothing simulated inside the tool.
# With a DISPLAY a person presses Update; closing the window ends the instrument too. With none
# the tool runs under Xvfb: the script presses Update, saves the window before, during and after
# the update in build/run/ and ends everything by itself. The instrument's side of the update is
# written to build/run/instrument.log as it happens. Whatever happens, no process, socket or bus
# directory is left behind.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target vela-os-update vela-instrument
tool="$build/app/vela-os-update"
outdir=build/run
log="$outdir/instrument.log"
mkdir -p "$outdir"

bus=$(mktemp -d "${TMPDIR:-/tmp}/vela-bus-XXXXXX")
export VELA_USB_BUS=$bus
instrument=
cleanup() {
    if [ -n "$instrument" ]; then
        kill "$instrument" 2>/dev/null || true
        wait "$instrument" 2>/dev/null || true
    fi
    rm -rf "$bus"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

"$build/instrument/vela-instrument" --name sonet2 --os older --events 2>"$log" &
instrument=$!
for _ in $(seq 200); do
    grep -q " attach " "$log" && break
    kill -0 "$instrument" 2>/dev/null || { cat "$log" >&2; echo "run.sh: vela-instrument did not start" >&2; exit 1; }
    sleep 0.1
done

if [ -n "${DISPLAY:-}" ]; then
    echo "run.sh: a Vela Sonet 2 is on the bus; press Update. The instrument's side: tail -f $log"
    "$tool"
else
    scripts/headless-run.sh "$tool" "$outdir" "$log"
fi
