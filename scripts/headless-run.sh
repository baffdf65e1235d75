#!/usr/bin/env bash
# headless-run.sh TOOL OUTDIR: runs TOOL on a private Xvfb display, waits for its window, saves
# OUTDIR/screenshot.png and ends the tool.
set -euo pipefail
tool=$1
outdir=$2
title="Vela Sonet 2 OS Update"
mkdir -p "$outdir"

display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() {
    kill "${app:-}" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done

"$tool" &
app=$!
for _ in $(seq 300); do
    xwininfo -root -tree 2>/dev/null | grep -q "\"$title\"" && break
    kill -0 "$app" 2>/dev/null || { echo "run.sh: the tool ended before its window appeared" >&2; exit 1; }
    sleep 0.1
done
sleep 1
window=$(xwininfo -root -tree | grep "\"$title\"" | head -n 1 | awk '{print $1}')
import -window "$window" "$outdir/screenshot.png"
echo "run.sh: no display; the window ran under Xvfb and was saved to $outdir/screenshot.png"
