#!/usr/bin/env bash
# headless-run.sh TOOL OUTDIR: runs TOOL on a private Xvfb display and goes through one update as
# a user would, saving the window in OUTDIR at each stage:
#   screenshot.png           the window once it is up (with an instrument plugged in: its OS);
#   screenshot-updating.png  a while after Update was pressed;
#   screenshot-done.png      once the update is known to be over (the simulated instrument's
#                            update takes about 7 s).
# Then it presses the button again (Done ends the tool) and ends the tool itself if it is still up.
# Buttons are pressed from the keyboard: Tab brings the focus to the window's only button.
set -euo pipefail
tool=$1
outdir=$2
title="Vela Sonet 2 OS Update"
updating_after=3
done_after=9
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

shoot() {
    import -window "$window" "$outdir/$1"
}
press_button() {
    xdotool windowfocus --sync "$window"
    xdotool key Tab space
}

shoot screenshot.png
press_button
sleep "$updating_after"
shoot screenshot-updating.png
sleep "$done_after"
shoot screenshot-done.png
press_button
for _ in $(seq 50); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$app" 2>/dev/null; then
    ended="was ended by run.sh"
else
    ended="ended itself"
fi
echo "run.sh: no display; the window ran under Xvfb and was saved to $outdir/screenshot.png," \
    "screenshot-updating.png and screenshot-done.png; the tool $ended"
