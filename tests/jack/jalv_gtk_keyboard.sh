#!/usr/bin/env bash
# The plug-in's own window inside jalv.gtk3's (JUCE's LV2 UI in suil's GtkPlug), on an X server of the
# test's own with a window manager (openbox), which hands the focus round as on a desktop; worked with the
# mouse and the keyboard through the server (xdotool, XTEST). Every click on a control must give it the keys,
# every value box take what is typed into it, one after another, and the keys the plug-in has no use for
# must reach jalv's window (Ctrl+S opens its Save dialog, Ctrl+Q quits). The values the plug-in took are
# read at the end from the state jalv saves through that dialog: the parameters' ports as the plug-in's window
# handed them to jalv.
# usage: jalv_gtk_keyboard.sh LV2_DIR ARTWORK_DIR
set -euo pipefail
lv2_dir="$(cd "$1" && pwd)" artwork="$(cd "$2" && pwd)"
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

for program in jackd jalv.gtk3 xdotool openbox xwininfo xprop; do
    command -v "$program" > /dev/null || { echo "$program is not installed (scripts/setup.sh test): skipped"; exit 77; }
done

uri="https://velk.audio/plugins/velkdelay"
export LV2_PATH="$lv2_dir"
export HOME="$work/home"
mkdir -p "$HOME/Documents/Velk/brevane-vst"
cp -R "$artwork" "$HOME/Documents/Velk/brevane-vst/Resources"

start_jack_server
start_display
openbox --sm-disable > "$work/openbox.log" 2>&1 &
started $!
wait_until 'xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id"' 10 ||
    { cat "$work/openbox.log"; fail "openbox did not start"; }

stdbuf -oL jalv.gtk3 "$uri" > "$work/jalv.log" 2>&1 &
jalv_pid=$!
started "$jalv_pid"

# The plug-in's window: the 700 x 400 one that no one named, inside jalv's.
plugin_window() { xwininfo -root -tree | awk '/\(has no name\): \(\)  700x400/ { print $1; exit }'; }
wait_until '[ -n "$(plugin_window)" ]' 30 || { cat "$work/jalv.log"; fail "jalv.gtk3 showed no plug-in window"; }
sleep 1
read -r origin_x origin_y <<< "$(xwininfo -id "$(plugin_window)" |
    awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x, y }')"

# Each knob fills 130 x 130 from y = 146, its column starting at x = 37 + 165 per column (TIME, FEEDBACK,
# MIX, GAIN); its value box is the strip along the knob's bottom.
column_x() { echo $((origin_x + 37 + 165 * $1 + 65)); }
click_value_box() { xdotool mousemove "$(column_x "$1")" $((origin_y + 146 + 130 - 9)) click 1; sleep 0.4; }
click_knob() { xdotool mousemove "$(column_x "$1")" $((origin_y + 146 + 50)) click 1; sleep 0.4; }

# A parameter's port value in the state jalv saved, or "none".
value_of() {
    awk -v id="$1" '/lv2:symbol/ { name = $0; sub(/.*lv2:symbol "/, "", name); sub(/".*/, "", name) }
        /pset:value/ && name == id { v = $0; sub(/.*pset:value /, "", v); sub(/[ ;]*$/, "", v); print v; found = 1; exit }
        END { if (!found) print "none" }' "$work/saved/state.ttl" 2> /dev/null || echo none
}

failures=0
expect_value() {
    if awk -v v="$(value_of "$1")" "BEGIN { exit !(v != \"none\" && ($2)) }"; then
        echo "ok: $3 ($1 = $(value_of "$1"))"
    else
        echo "FAIL: $3: $1 is $(value_of "$1"), expected $2"
        failures=$((failures + 1))
    fi
}

# Typed into one value box after another, each with a click and no reopening.
for box in "2 25" "3 -3" "1 30"; do
    read -r column typed <<< "$box"
    click_value_box "$column"
    xdotool type -- "$typed"
    xdotool key Return
    sleep 0.3
done

# A click on a knob gives it the arrows; Tab moves them on to the next knob.
click_knob 1
xdotool key Up
sleep 0.3
xdotool key Tab Down
sleep 0.5

# The host's shortcuts, with the pointer still over the plug-in's knob.
xdotool key ctrl+s
if wait_until 'xdotool search --name "Save" > /dev/null 2>&1' 5; then
    echo "ok: Ctrl+S after a click in the plug-in opened jalv's Save dialog"
    sleep 0.5
    xdotool type -- "$work/saved"
    sleep 0.5
    xdotool key Return
    if wait_until '[ -s "$work/saved/state.ttl" ]' 10; then
        sleep 0.5
        # Each value box took its text in turn (FEEDBACK 30, MIX 25, GAIN -3), Up after the click on
        # FEEDBACK turned FEEDBACK, Down after Tab turned MIX, and nothing else moved.
        expect_value feedback "v>30.001&&v<35" "\"30\" typed into FEEDBACK's box, then Up after a click on its knob"
        expect_value mix "v>20&&v<24.999" "\"25\" typed into MIX's box, then Down after Tab from FEEDBACK"
        expect_value outputGain "v==-3" "\"-3\" typed into GAIN's box"
        expect_value delayTime "v==500" "TIME left alone"
    else
        echo "FAIL: jalv saved no state through its Save dialog"
        failures=$((failures + 1))
    fi
else
    echo "FAIL: Ctrl+S after a click in the plug-in did not reach jalv"
    failures=$((failures + 1))
fi

click_knob 3
xdotool key ctrl+q
if wait_until '! kill -0 $jalv_pid 2> /dev/null' 10; then
    echo "ok: Ctrl+Q after a click in the plug-in quit jalv"
    status=0
    wait "$jalv_pid" || status=$?
    [ "$status" -eq 0 ] || { echo "FAIL: jalv.gtk3 ended with status $status"; failures=$((failures + 1)); }
else
    echo "FAIL: Ctrl+Q after a click in the plug-in did not reach jalv"
    failures=$((failures + 1))
fi

if grep -E "JUCE Assertion failure|Leaked objects detected" "$work/jalv.log"; then
    fail "the plug-in reported the above"
fi
[ "$failures" -eq 0 ] || { VELK_KEEP_WORK=1; fail "$failures of the checks above"; }
echo "ok: jalv.gtk3 with a window manager: typed values, click-to-focus, Tab and arrows, the host's shortcuts"
