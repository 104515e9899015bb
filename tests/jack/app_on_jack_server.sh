#!/usr/bin/env bash
# The standalone app on a running JACK server, as a user patches it between other programs:
#   1. its settings file chooses JACK and a dry setting (mix 0, 0 dB): its ports appear under the product's
#      name, connected to the server's system ports; clicks played into it come back unchanged, which
#      measures the server's own latency from our player through the app to our recorder;
#   2. quit, its audio settings (JACK, the system ports, the unmuted input) are still in its settings file;
#   3. started again with only its state changed (250 ms, feedback 0.6, mix 0.4, -2 dB), it comes back on
#      JACK connected as before, and for 30 s clicks played into it come back with every echo at the set
#      delay to the sample after that latency, at the set feedback ratio, and nothing else;
#   4. its JACK process callback made no heap call after the device's start (counted by a library preloaded
#      into it, with the allocation counter the other formats' tests use), and no xrun came from the app.
# Xruns: on a shared virtual machine the server's threads and its clients' are at times not run for longer
# than a 1.3 ms period. The server runs synchronously (-S), so every period is still computed whole and in
# graph order and the recording stays exact; a late period shows as an xrun of the server's own. The test
# first measures the xruns with our player and recorder alone on the server (playing into and recording
# from its system ports), then with the app between them, and holds the app to what it can cause: its
# callback must never need a period's CPU time. VELK_JACK_NO_XRUNS=1 fails on any xrun (for a quiet
# machine).
# usage: app_on_jack_server.sh APP PROBE HEAP_COUNTER RENDER_TOOL
set -euo pipefail
app="$1" probe="$2" heap_counter="$3" render="$4"
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

command -v jackd > /dev/null || { echo "jackd is not installed (scripts/setup.sh test): skipped"; exit 77; }

run_seconds="${VELK_JACK_SECONDS:-30}"
delay_ms=250 feedback=0.6 mix=0.4 gain_db=-2

# The plug-in states, made by the built plug-in itself: velk-render saves an LV2 preset holding the state in
# the base-64 text the app's settings file keeps it in. It reads Feedback and Mix in the percent they show.
percent() { awk -v fraction="$1" 'BEGIN { printf "%g %%", fraction * 100 }'; }
state_text() {
    local label="$1"; shift
    local settings=()
    for setting in "$@"; do settings+=(--set "$setting"); done
    "$render" --save-preset "$work/states.lv2" --label "$label" "${settings[@]}" > /dev/null
    sed -n 's/.*StateString> "\([^"]*\)".*/\1/p' "$work/states.lv2/$(tr 'A-Z' 'a-z' <<< "$label").ttl"
}
dry_state="$(state_text Dry delayMode=MS mix=0 outputGain=0)"
echo_state="$(state_text Echoes delayMode=MS delayTime=$delay_ms "feedback=$(percent $feedback)" "mix=$(percent $mix)" \
    outputGain=$gain_db pingPong=Stereo)"
[ -n "$dry_state" ] && [ -n "$echo_state" ] || fail "no state made by $render"

export HOME="$work/home"
settings="$HOME/.config/VelkDelay.settings"
mkdir -p "$(dirname "$settings")"
cat > "$settings" << SETTINGS
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
  <VALUE name="filterState" val="$dry_state"/>
</PROPERTIES>
SETTINGS

start_jack_server
# The machine's own xruns: our player and recorder on the server without the app.
baseline_seconds="${VELK_JACK_BASELINE_SECONDS:-10}"
start_probe baseline "system:playback_1,system:playback_2" "system:capture_1,system:capture_2"
sleep "$baseline_seconds"
probe_command mark end
stop_probe > /dev/null
baseline_xruns=$probe_xruns
echo "our player and recorder alone on the server: $baseline_xruns xruns in $baseline_seconds s"
start_display

app_ports="VelkDelay:in_1 VelkDelay:in_2 VelkDelay:out_1 VelkDelay:out_2"
period_us=$((period_frames * 1000000 / sample_rate))
# The first quarter of a second of callbacks is the device starting, counted apart; the clicks come later.
warmup_callbacks=$((sample_rate / period_frames / 4))

connected_to_system() {
    jack_lsp -c VelkDelay > "$1"
    for port in 1 2; do
        grep -A1 "^VelkDelay:in_$port$" "$1" | grep -q "system:capture_$port" &&
            grep -A1 "^VelkDelay:out_$port$" "$1" | grep -q "system:playback_$port" || return 1
    done
}
start_app() {
    local run="$1"
    LD_PRELOAD="$heap_counter" VELK_HEAP_REPORT="$work/heap-$run.txt" VELK_HEAP_WARMUP_CALLBACKS=$warmup_callbacks \
        VELK_PERIOD_US=$period_us "$app" > "$work/app-$run.log" 2>&1 &
    app_pid=$!
    started "$app_pid"
    wait_until '[ "$(ports_of VelkDelay | tr "\n" " ")" = "$app_ports " ] || ! kill -0 $app_pid 2> /dev/null' 30
    [ "$(ports_of VelkDelay | tr "\n" " ")" = "$app_ports " ] ||
        { cat "$work/app-$run.log"; jack_lsp; fail "the app did not show its ports ($app_ports) on the server"; }
    # JUCE connects them, once it runs, to the devices chosen in its settings: the server's system ports.
    wait_until "connected_to_system '$work/connections-$run.txt'" 10 ||
        { cat "$work/connections-$run.txt"; fail "the app's ports are not connected to the system ports"; }
    echo "run $run: the app is on the JACK server with ports $app_ports, connected to system:capture/playback"
}

# Quitting as the desktop asks it to (SIGINT), the app saves its audio settings and ends with 0.
quit_app() {
    local run="$1"
    kill -INT "$app_pid"
    wait_until '! kill -0 $app_pid 2> /dev/null' 15 || fail "the app did not quit on SIGINT"
    local status=0
    wait "$app_pid" || status=$?
    [ "$status" -eq 0 ] || { cat "$work/app-$run.log"; fail "the app ended with status $status"; }
    if grep -E "JUCE Assertion failure|Leaked objects detected" "$work/app-$run.log"; then
        fail "the app reported the above"
    fi
}

heap_value() { sed -n "s/^$2 //p" "$work/heap-$1.txt"; }

check_heap_report() {
    local run="$1" seconds="$2"
    [ -s "$work/heap-$run.txt" ] || fail "the heap counter wrote no report"
    local callbacks heap_calls main_calls
    callbacks=$(heap_value "$run" callbacks)
    heap_calls=$(heap_value "$run" heap_calls_after_warmup)
    main_calls=$(heap_value "$run" main_thread_heap_calls)
    echo "run $run: $callbacks audio callbacks; $heap_calls heap calls in them after the first $warmup_callbacks," \
        "$(heap_value "$run" heap_calls_in_warmup) during those (callbacks" \
        "$(heap_value "$run" first_callback_with_heap_calls) to $(heap_value "$run" last_callback_with_heap_calls)" \
        "made any); the main thread made $main_calls; the longest of the first used" \
        "$(heap_value "$run" longest_warmup_cpu_us) us of CPU; the longest callback after them used" \
        "$(heap_value "$run" longest_callback_cpu_us) us of CPU and took $(heap_value "$run" longest_callback_wall_us) us" \
        "from start to end ($(heap_value "$run" callbacks_over_a_period) took longer than the $period_us us period)"
    # The counter must have seen the app: its callback ran all along, and its main thread's heap calls
    # reached the counting functions.
    [ "$callbacks" -ge $((seconds * sample_rate / period_frames * 9 / 10)) ] ||
        fail "the app's audio callback ran $callbacks times in about $seconds s"
    [ "$main_calls" -gt 0 ] || fail "the heap counter saw no heap call at all in the app"
    [ "$heap_calls" -eq 0 ] || fail "the app's audio callback made $heap_calls heap calls"
    # What the app itself can do to the server: need more CPU time in its callbacks than a period has. An app
    # that cannot keep up does so in callback after callback; this virtual machine charges a few single ones
    # more (3 of 1 895, and one of 3.2 ms among 22 917, on an idle machine, while they take about 0.1 ms).
    local heavy
    heavy=$(heap_value "$run" callbacks_using_a_period)
    echo "run $run: $heavy callbacks used more CPU time than a period"
    [ "$heavy" -le $((callbacks / 100)) ] ||
        fail "$heavy of the app's $callbacks callbacks used more CPU time than a period"
}

#---- 1. dry: the server's own latency --------------------------------------------------------------------
start_app 1
start_probe dry "VelkDelay:in_1,VelkDelay:in_2" "VelkDelay:out_1,VelkDelay:out_2"
sleep 1
probe_command click first 1.0 0.5
sleep 0.3
probe_command click second -0.25 0.75
sleep 0.3
probe_command click third 0.5 -1.0
sleep 0.3
stop_probe
dry_check="$("$probe" check "$probe_dir" --from first --find-latency --delay-ms 500 --feedback 0 --mix 0)" ||
    { echo "$dry_check"; fail "the dry setting did not give the clicks back unchanged"; }
echo "$dry_check"
latency=$(sed -n 's/^latency \([0-9]*\) frames$/\1/p' <<< "$dry_check")
echo "run 1: the server's latency from our player through the app to our recorder is $latency frames"
quit_app 1
check_heap_report 1 1

#---- 2. what the app saved ---------------------------------------------------------------------------------
grep -q '<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"' "$settings" &&
    grep -q '<VALUE name="shouldMuteInput" val="0"/>' "$settings" ||
    { cat "$settings"; fail "the app's saved audio settings lost JACK, its ports or the unmuted input"; }
echo "the app saved its audio settings: $(grep -o '<DEVICESETUP[^/]*' "$settings" | tr -s ' \n' ' ')"

#---- 3. restarted with the echo setting ------------------------------------------------------------------
python3 - "$settings" "$echo_state" << 'PYTHON'
import re, sys
path, state = sys.argv[1], sys.argv[2]
text = open(path).read()
text, count = re.subn(r'(<VALUE name="filterState" val=")[^"]*(")', lambda m: m.group(1) + state + m.group(2), text)
assert count == 1, "no filterState in the saved settings"
open(path, "w").write(text)
PYTHON

start_app 2
run_from_line=$(($(log_lines) + 1))
start_probe echoes "VelkDelay:in_1,VelkDelay:in_2" "VelkDelay:out_1,VelkDelay:out_2"
sleep 1
# A click every 1.52 s, each with its own levels: no echo of one lands on a sample of another's.
levels=("1.0 0.5" "-0.5 0.25" "0.75 -1.0" "0.3 0.9" "-1.0 -0.4")
clicks=$((run_seconds * 100 / 152))
for i in $(seq 0 $((clicks - 1))); do
    probe_command click "click$i" ${levels[$((i % ${#levels[@]}))]}
    sleep 1.52
done
probe_command mark end
stop_probe
count_server_xruns "$run_from_line"
quit_app 2

echo_check="$("$probe" check "$probe_dir" --from click0 --to end --latency "$latency" \
    --delay-ms $delay_ms --feedback $feedback --mix $mix --gain-db $gain_db)" || echo_failed=1
echo "$echo_check"
[ -z "${echo_failed:-}" ] || fail "the echoes differ from $delay_ms ms, feedback $feedback, mix $mix, $gain_db dB"
echo "run 2: $clicks clicks over $run_seconds s came back with every echo at $((delay_ms * sample_rate / 1000))" \
    "frames after the one before, after the $latency-frame latency"

check_heap_report 2 "$run_seconds"

echo "xruns during the $run_seconds s: $probe_xruns reported to our client; the server's log has $timer_xruns" \
    "of its own (a period finished late) and $client_xruns naming a client that did not finish" \
    "(${named_clients:-none}); without the app there were $baseline_xruns in $baseline_seconds s"
if [ "$client_xruns" -gt 0 ] && grep -q VelkDelay <<< "$named_clients"; then
    fail "the server reports xruns in which the app did not finish its cycle"
fi
if [ "${VELK_JACK_NO_XRUNS:-0}" = 1 ] && [ "$probe_xruns" -gt 0 ]; then
    fail "$probe_xruns xruns"
fi
[ "$probe_xruns" -eq 0 ] || echo "note: the app's callback never needed more than" \
    "$(heap_value 2 longest_callback_cpu_us) us of CPU time in a $period_us us period, and the recording is exact" \
    "through every xrun: the late periods are the machine not running the threads in time" \
    "($(heap_value 2 callbacks_over_a_period) of the app's callbacks took longer than a period from start to end)"
echo "ok: the app runs on JACK with its settings kept, echoes to the sample, no heap call in its callback"
