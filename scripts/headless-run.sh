#!/usr/bin/env bash
# headless-run.sh TOOL OUTDIR LOG: runs TOOL on a private Xvfb display and goes through one update
# as a person would, with the instrument already on the bus writing its event lines to LOG. It
# saves the window in OUTDIR at each stage, once the instrument's side shows the stage reached:
#   screenshot.png           the instrument connected, its operating system shown;
#   screenshot-updating.png  during the transfer of the image;
#   screenshot-done.png      the instrument back on its new operating system, the update done.
# Then it presses the button again (Done ends the tool) and ends the tool itself if it is still up.
# Buttons are pressed from the keyboard: Tab brings the focus to the window's only button.
set -euo pipefail
tool=$1
outdir=$2
log=$3
title="Vela Sonet 2 OS Update"
mkdir -p "$outdir"

display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=
cleanup() {
    if [ -n "$app" ]; then
        kill "$app" 2>/dev/null || true
        wait "$app" 2>/dev/null || true
    fi
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done

fail() {
    echo "headless-run.sh: $1" >&2
    exit 1
}
# Waits (up to 2 minutes) until LOG has at least COUNT lines that match PATTERN.
await_log() {
    local pattern=$1 count=$2 what=$3
    for _ in $(seq 1200); do
        [ "$(grep -c -- "$pattern" "$log" || true)" -ge "$count" ] && return 0
        kill -0 "$app" 2>/dev/null || fail "the tool ended while waiting for $what"
        sleep 0.1
    done
    fail "no $what within 2 minutes"
}

"$tool" &
app=$!
for _ in $(seq 300); do
    xwininfo -root -tree 2>/dev/null | grep -q "\"$title\"" && break
    kill -0 "$app" 2>/dev/null || fail "the tool ended before its window appeared"
    sleep 0.1
done
window=$(xwininfo -root -tree | grep "\"$title\"" | head -n 1 | awk '{print $1}')

# shoot FILE PAUSE: saves the window once it has had PAUSE seconds to paint what it was told.
shoot() {
    sleep "$2"
    import -window "$window" "$outdir/$1"
}
press_button() {
    xdotool windowfocus --sync "$window"
    xdotool key Tab space
}

# Both version replies: the window shows the instrument's operating system and enables Update.
await_log "out ctrl.RpyVersionSpec" 2 "version replies"
shoot screenshot.png 0.5
press_button
started=$(date +%s.%N)
# The image takes well under a second on a full-speed link: the window is saved at once.
await_log "in  it.ReqXfrData" 3 "image transfer"
shoot screenshot-updating.png 0.1
# Opened a third time: in its operating system, its update program, and its new operating system.
await_log "open (read and write)" 3 "return of the instrument on its new operating system"
ended=$(date +%s.%N)
shoot screenshot-done.png 0.5
press_button
for _ in $(seq 50); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$app" 2>/dev/null; then
    ended_by="was ended by run.sh"
else
    ended_by="ended itself"
    wait "$app" || true
    app=
fi
printf 'run.sh: no display; the window ran under Xvfb. The update took %.1f s from the press of Update to the instrument back on its new operating system. Screenshots: %s/screenshot.png, screenshot-updating.png, screenshot-done.png; the instrument'"'"'s side: %s. The tool %s.\n' \
    "$(awk -v from="$started" -v to="$ended" 'BEGIN { print to - from }')" "$outdir" "$log" "$ended_by"
