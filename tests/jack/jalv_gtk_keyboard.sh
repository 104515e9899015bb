#!/usr/bin/env bash
# The plug-in's own window inside jalv.gtk3's (JUCE's LV2 UI in suil's GtkPlug), on an X server of the
# test's own with a window manager (openbox), which hands the focus round as on a desktop; worked with the
# mouse and the keyboard through the server (xdotool, XTEST). Every click on a control must give it the keys,
# every value box take what is typed into it, one after another, and the keys the plug-in has no use for
# must reach jalv's window (Ctrl+S opens its Save dialog, Ctrl+Q quits). The values the plug-in takes are
# read from what it tells the host (jalv -d prints each patch:Set).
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

stdbuf -oL jalv.gtk3 -d "$uri" > "$work/jalv.log" 2>&1 &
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

# The last value the plug-in reported for a parameter, or "none".
value_of() {
    awk -v id="$1" '/patch:property/ { name = $0; sub(/.*velkdelay:/, "", name); sub(/>.*/, "", name) }
        /patch:value/ && name == id { v = $0; sub(/.*patch:value "/, "", v); sub(/".*/, "", v); last = v }
        END { print (last == "" ? "none" : last) }' "$work/jalv.log"
}
# Waits for the parameter's value to satisfy an awk condition on v (e.g. "v == 0.25").
wait_for_value() {
    wait_until "awk -v v=\"\$(value_of $1)\" 'BEGIN { exit !(v != \"none\" && ($2)) }'" 5
}

failures=0
expect_value() {
    if wait_for_value "$1" "$2"; then
        echo "ok: $3 ($1 = $(value_of "$1"))"
    else
        echo "FAIL: $3: $1 is $(value_of "$1"), expected $2"
        failures=$((failures + 1))
    fi
}

# Typed into one value box after another, each with a click and no reopening.
for box in "2 25 mix v==0.25" "3 -3 outputGain v==-3" "1 30 feedback v>0.2999&&v<0.3001"; do
    read -r column typed parameter condition <<< "$box"
    click_value_box "$column"
    xdotool type -- "$typed"
    xdotool key Return
    expect_value "$parameter" "$condition" "\"$typed\" typed into the value box of $parameter"
done

# A click on a knob gives it the arrows; Tab moves them on to the next knob.
click_knob 1
xdotool key Up
expect_value feedback "v>0.3001" "Up after a click on the FEEDBACK knob"
xdotool key Tab Down
expect_value mix "v<0.2499" "Down after Tab from FEEDBACK to MIX"
expect_value outputGain "v==-3" "GAIN left alone"

# The host's shortcuts, with the pointer still over the plug-in's knob.
xdotool key ctrl+s
if wait_until 'xdotool search --name "Save" > /dev/null 2>&1' 5; then
    echo "ok: Ctrl+S after a click in the plug-in opened jalv's Save dialog"
    xdotool key Escape
    sleep 0.5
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
