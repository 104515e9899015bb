#!/usr/bin/env bash
# Started with no display to open its window on (DISPLAY unset: over ssh without X forwarding, from a text
# console), the standalone app must say why and exit with an error status, never end on a signal.
# usage: check_no_display.sh PATH_TO_VelkDelay
set -u
app="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" timeout 20 "$app" > "$home/log.txt" 2>&1
status=$?
if [ "$status" -eq 124 ]; then
    echo "FAIL: without a display the app was still running after 20 s"; exit 1
elif [ "$status" -ge 128 ]; then
    echo "FAIL: without a display the app ended on signal $((status - 128)):"; sed 's/^/    /' "$home/log.txt" | tail -5; exit 1
elif [ "$status" -eq 0 ]; then
    echo "FAIL: without a display the app reported success"; exit 1
elif ! grep -qi "display" "$home/log.txt"; then
    echo "FAIL: the app exited with status $status without saying why:"; sed 's/^/    /' "$home/log.txt"; exit 1
fi
echo "ok: status $status, \"$(grep -i display "$home/log.txt" | head -n 1)\""
