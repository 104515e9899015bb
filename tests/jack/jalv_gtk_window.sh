#!/usr/bin/env bash
# jalv.gtk3, the LV2 reference host with a window, on a running JACK server and an X server of the test's
# own: it must open the plug-in's own window (JUCE's LV2 UI, embedded through suil), which read back from the
# screen must be the editor painted into an image by the same code; then it quits cleanly on SIGINT. The
# artwork is the project's, in the documents folder of an empty home, where the LV2 build finds it and
# where the painted editor is pointed.
# usage: jalv_gtk_window.sh LV2_DIR PICTURE_CHECK ARTWORK_DIR
set -euo pipefail
lv2_dir="$(cd "$1" && pwd)" picture_check="$2" artwork="$(cd "$3" && pwd)"
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

command -v jackd > /dev/null && command -v jalv.gtk3 > /dev/null ||
    { echo "jackd or jalv.gtk3 is not installed (scripts/setup.sh test): skipped"; exit 77; }

uri="https://velk.audio/plugins/velkdelay"
export LV2_PATH="$lv2_dir"
export HOME="$work/home"
mkdir -p "$HOME/Documents/Velk/brevane-vst"
cp -R "$artwork" "$HOME/Documents/Velk/brevane-vst/Resources"

start_jack_server
start_display

jalv.gtk3 -n velk_jalv_gtk "$uri" > "$work/jalv.log" 2>&1 &
jalv_pid=$!
started "$jalv_pid"

"$picture_check" --window VelkDelay --artwork "$HOME/Documents/Velk/brevane-vst/Resources" --out "$work/pictures" ||
    { cat "$work/jalv.log"; VELK_KEEP_WORK=1; fail "jalv.gtk3 does not show the plug-in's own window as painted"; }
kill -0 "$jalv_pid" 2> /dev/null || fail "jalv.gtk3 ended while its window was checked"

kill -INT "$jalv_pid"
wait_until '! kill -0 $jalv_pid 2> /dev/null' 15 || fail "jalv.gtk3 did not quit on SIGINT"
status=0
wait "$jalv_pid" || status=$?
[ "$status" -eq 0 ] || { cat "$work/jalv.log"; fail "jalv.gtk3 ended with status $status"; }
if grep -E "JUCE Assertion failure|Leaked objects detected" "$work/jalv.log"; then
    fail "the plug-in reported the above"
fi
echo "ok: jalv.gtk3 shows the plug-in's own window, the painted editor to the pixel, and quits cleanly"
