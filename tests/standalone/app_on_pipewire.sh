#!/usr/bin/env bash
# The standalone app on a PipeWire desktop, as a new user meets it: PipeWire and WirePlumber in a session of
# this test's own (dbus-run-session, a private runtime folder), with a null sink "Velk Sink" (what the user
# hears; its monitor carries everything played into it) and a virtual source "Velk Source" (a microphone),
# the app on PipeWire's JACK library (the library pw-jack puts first), under an X server of its own. A player
# of ours plays a click into the sink; a recorder of ours listens to the sink's monitor, which is what the
# user hears. Cases, each from a fresh home folder:
#   fresh-start   no settings at all (input unmuted): the app takes JACK, its inputs on the source's capture
#                 ports and its outputs on the sink; no input of it on the sink's monitor or its own
#                 outputs; what is heard stays at the click's echoes
#   missing-saved saved JACK devices that are not there (another machine's): the same
#   monitor-chosen  JACK saved with the sink as both input and output (the sink's monitor as the input):
#                 the input stays unconnected, the window says why, nothing grows back
#   own-loop      a user patches the sink's monitor into the app's inputs (a loop the app does not make,
#                 as through a microphone before the speakers): the output is muted before anything beyond
#                 +6 dBFS leaves it, the window says why (also on standard output), and the time from the
#                 first sound over full scale to silence is printed; a click on the window's note unmutes
#   sigterm       a setting changed in the window (a click on the first switch), then SIGTERM, as a
#                 desktop session ends its programs: status 0 and the change in the saved settings
#   ctrl-q        the same change, then Ctrl+Q in the window
#   no-server     no JACK server at all, a saved JACK setup: at most one line on standard error, and the
#                 window says the saved setup cannot be used (on standard output too)
#   alsa          no JACK server, ALSA's default device through PipeWire's ALSA plugin (in this case's home
#                 folder only): the app's ALSA thread runs at SCHED_RR where the system allows real-time
#                 threads, and its streams at the server's 48 kHz. Skipped (77) without the plugin (package
#                 pipewire-alsa, which makes PipeWire every program's default ALSA device on the machine, so
#                 it is not in scripts/setup.sh; VELK_PIPEWIRE_ALSA_PLUGINS names another folder holding it)
# usage: app_on_pipewire.sh APP PROBE [CASE...]   (all cases by default; needs pipewire, wireplumber,
#        pipewire-jack, dbus, Xvfb and xdotool, else skipped with 77)
set -euo pipefail
app="$1" probe="$2"
shift 2
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(fresh-start missing-saved monitor-chosen own-loop sigterm ctrl-q no-server alsa)

for tool in pipewire wireplumber pw-cli pw-dump pw-jack dbus-run-session Xvfb xdotool chrt python3; do
    command -v "$tool" > /dev/null || { echo "$tool is not installed (scripts/setup.sh test): skipped"; exit 77; }
done
ls /usr/lib/*/pipewire-0.3/jack/libjack.so.0 > /dev/null 2>&1 ||
    { echo "PipeWire's JACK library is not installed (pipewire-jack): skipped"; exit 77; }
# Where pw-jack points the loader, in the loader's own terms.
pw_jack_dir='/usr/${LIB}/pipewire-0.3/jack'

# A session bus of this test's own, so WirePlumber never meets the machine's.
if [ -z "${VELK_PIPEWIRE_SESSION:-}" ]; then
    export VELK_PIPEWIRE_SESSION=1
    exec dbus-run-session -- "$0" "$app" "$probe" "${cases[@]}"
fi

source "$(dirname "${BASH_SOURCE[0]}")/../jack/session.sh"
ceiling=2.0

#---- PipeWire ------------------------------------------------------------------------------------------------
start_pipewire() {
    export XDG_RUNTIME_DIR="$work/runtime"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    pipewire > "$work/pipewire.log" 2>&1 &
    started $!
    wait_until '[ -S "$XDG_RUNTIME_DIR/pipewire-0" ]' 10 || { cat "$work/pipewire.log"; fail "PipeWire did not start"; }
    wireplumber > "$work/wireplumber.log" 2>&1 &
    started $!
    pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=velk-sink
        node.description="Velk Sink" media.class=Audio/Sink object.linger=true audio.position=[FL FR] }' > /dev/null
    pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=velk-source
        node.description="Velk Source" media.class=Audio/Source/Virtual object.linger=true audio.position=[FL FR] }' > /dev/null
    # Every JACK client from here on (the app, our probe, jack_lsp) goes through PipeWire's JACK library.
    export LD_LIBRARY_PATH="$pw_jack_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
    wait_until '[ "$(ports_of "Velk Sink" | wc -l)" -eq 4 ] && [ "$(ports_of "Velk Source" | wc -l)" -eq 4 ]' 10 ||
        { jack_lsp; fail "the null sink and source did not appear"; }
    sample_rate=$(jack_samplerate 2> /dev/null || echo 48000)
    echo "PipeWire $(pipewire --version | sed -n 's/.*libpipewire \(.*\)$/\1/p' | head -n 1), WirePlumber; JACK ports:" \
        "$(jack_lsp | tr '\n' ' ')"
}

#---- the app -------------------------------------------------------------------------------------------------
new_home() {
    export HOME="$work/home-$1"
    settings="$HOME/.config/VelkDelay.settings"
    mkdir -p "$HOME/.config"
}

# Settings holding the given DEVICESETUP element (none when empty) and the input unmuted, as the README tells
# users to do.
write_settings() {
    cat > "$settings" << SETTINGS
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  ${1:+<VALUE name=\"audioSetup\">$1</VALUE>}
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
SETTINGS
}

start_app() {
    app_log="$work/app-$1"
    "$app" > "$app_log.out" 2> "$app_log.err" &
    app_pid=$!
    started "$app_pid"
}

wait_for_app_ports() {
    wait_until '[ "$(ports_of VelkDelay | wc -l)" -ge 4 ] || ! kill -0 $app_pid 2> /dev/null' 30
    [ "$(ports_of VelkDelay | wc -l)" -ge 4 ] || { cat "$app_log".*; jack_lsp; fail "the app's ports did not appear"; }
    sleep 1 # the device connects its ports right after registering them
}

# What the app's ports are connected to, as "in_1=A,B; in_2=...; out_1=...".
app_connections() {
    jack_lsp -c VelkDelay 2> /dev/null | awk '
        /^VelkDelay:/ { port = substr($0, 11); next }
        /^ +/ { sub(/^ +/, ""); links[port] = links[port] (links[port] ? "," : "") $0 }
        END { for (p in links) printf "%s=%s\n", p, links[p] }' | sort | paste -s -d ';' | sed 's/;/; /g'
}

app_window() { xdotool search --sync --limit 1 --pid "$app_pid" --name VelkDelay 2> /dev/null | head -n 1; }

stop_app() {
    kill -TERM "$app_pid" 2> /dev/null || true
    wait_until '! kill -0 $app_pid 2> /dev/null' 10 || kill -KILL "$app_pid" 2> /dev/null || true
    wait "$app_pid" 2> /dev/null || true
}

#---- listening -----------------------------------------------------------------------------------------------
# Plays one click into the sink (so it reaches whatever listens to its monitor) and records the monitor for
# $1 seconds; prints the recording's peaks per half second.
click_and_listen() {
    local seconds="$1" name="$2"
    start_probe "$name" "Velk Sink:playback_FL,Velk Sink:playback_FR" "Velk Sink:monitor_FL,Velk Sink:monitor_FR"
    sleep 0.5
    probe_command click first 0.5 0.5
    sleep "$seconds"
    probe_command mark end
    stop_probe > /dev/null
}

# Peaks of the recording in $probe_dir per half second, the largest, and where it first went over full
# scale and when it fell silent after that (frames).
recording_report() {
    python3 - "$probe_dir/recording.f32" "$sample_rate" "$ceiling" << 'PYTHON'
import array, math, sys
samples = array.array("f"); samples.frombytes(open(sys.argv[1], "rb").read())
rate, ceiling = int(sys.argv[2]), float(sys.argv[3])
frames = [max(abs(samples[i]), abs(samples[i + 1])) for i in range(0, len(samples) - 1, 2)]
half = rate // 2
peaks = [max(frames[i:i + half] or [0.0]) for i in range(0, len(frames), half)]
print("peaks per half second:", " ".join(f"{p:.3g}" for p in peaks))
peak = max(frames or [0.0])
print(f"largest {peak:.6g}")
over = next((i for i, v in enumerate(frames) if v > 1.0), None)
if over is not None:
    last = max((i for i, v in enumerate(frames) if v > 1e-6), default=over)
    silent_at = last + 1 if last + 1 < len(frames) and all(v == 0.0 for v in frames[last + 1:]) else None
    print(f"over full scale at frame {over}" + (f", silent from frame {silent_at}: {(silent_at - over) * 1000.0 / rate:.1f} ms later" if silent_at else ", never silent after it"))
PYTHON
}

largest_of() { sed -n 's/^largest //p' <<< "$1"; }
over() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

# The input side of a run must come from the source and never carry the app's output.
check_routes() {
    local connections
    connections="$(app_connections)"
    echo "  the app's connections: $connections"
    if grep -qE "in_[12]=[^;]*(Velk Sink:monitor|VelkDelay:out)" <<< "$connections"; then
        echo "FAIL: an input of the app is connected to the sink's monitor or to its own output"
        return 1
    fi
    grep -q "in_1=Velk Source:capture_FL" <<< "$connections" && grep -q "out_1=Velk Sink:playback_FL" <<< "$connections" ||
        { echo "FAIL: the app is not on the source's capture and the sink's playback ports"; return 1; }
}

check_no_runaway() {
    local report
    report="$(recording_report)"
    echo "  $report" | head -n 2
    if over "$(largest_of "$report")" 1.0; then
        echo "FAIL: what the user hears ran away (largest $(largest_of "$report"))"
        return 1
    fi
}

#---- the settings the app saved ------------------------------------------------------------------------------
# The first switch ("MS"/"Beats") as the saved plug-in state holds it, decoded from the framework's base-64.
saved_delay_mode() {
    python3 - "$settings" << 'PYTHON'
import re, sys
text = open(sys.argv[1]).read()
match = re.search(r'<VALUE name="filterState" val="(\d+)\.([^"]*)"', text)
if not match:
    print("none"); sys.exit()
alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
bits = sum(alphabet.index(c) << (6 * i) for i, c in enumerate(match.group(2)))
block = (bits & ((1 << (8 * int(match.group(1)))) - 1)).to_bytes(int(match.group(1)), "little")
mode = re.search(rb'id="delayMode" value="([^"]*)"', block)
print(mode.group(1).decode() if mode else "none")
PYTHON
}

# A click on the first switch ("MS"/"Beats", at 72,75 in the 700 x 400 editor, 60 x 20): "Beats". The editor
# sits at the bottom of the window, inside its one-pixel border, below the title bar and any note.
change_a_setting_in_the_window() {
    local window width height border top
    window="$(app_window)"
    [ -n "$window" ] || fail "no window of the app"
    read -r width height < <(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\)/\1 \2/p')
    border=$(((width - 700) / 2))
    top=$((height - 400 - border))
    xdotool mousemove --window "$window" $((border + 102)) $((top + 85)) click 1
    sleep 0.5
}

#---- the cases -----------------------------------------------------------------------------------------------
case_fresh-start() {
    new_home fresh
    write_settings ""
    start_app fresh
    wait_for_app_ports
    check_routes_and_listen fresh
    stop_app
}

# Where the app's ports are connected, and what is heard after a click into the sink: both must be right.
check_routes_and_listen() {
    local routed=0 quiet=0
    check_routes || routed=1
    click_and_listen 4 "$1"
    check_no_runaway || quiet=1
    [ "$routed" -eq 0 ] && [ "$quiet" -eq 0 ] || fail "the app's routes or what is heard are wrong (above)"
}

case_missing-saved() {
    new_home missing
    write_settings '<DEVICESETUP deviceType="JACK" audioOutputDeviceName="Studio Interface" audioInputDeviceName="Studio Interface"/>'
    start_app missing
    wait_for_app_ports
    check_routes_and_listen missing
    grep -q "Studio Interface" "$app_log.out" || { cat "$app_log.out"; fail "the app did not say the saved devices are not there"; }
    echo "  the app says: $(grep "Studio Interface" "$app_log.out")"
    stop_app
}

case_monitor-chosen() {
    new_home monitor
    write_settings '<DEVICESETUP deviceType="JACK" audioOutputDeviceName="Velk Sink" audioInputDeviceName="Velk Sink"/>'
    start_app monitor
    wait_until '[ "$(ports_of VelkDelay | wc -l)" -ge 2 ] || ! kill -0 $app_pid 2> /dev/null' 30
    sleep 1
    local connections quiet=0
    connections="$(app_connections)"
    echo "  the app's connections: $connections"
    click_and_listen 4 monitor
    check_no_runaway || quiet=1
    grep -qE "in_[12]=" <<< "$connections" && fail "an input of the app is connected while the sink's monitor is its input"
    [ "$quiet" -eq 0 ] || fail "what is heard grew back through the app"
    grep -q "Input not connected" "$app_log.out" || { cat "$app_log.out"; fail "the app did not say why its input is not connected"; }
    echo "  the app says: $(grep "Input not connected" "$app_log.out")"
    stop_app
}

case_own-loop() {
    new_home loop
    write_settings '<DEVICESETUP deviceType="JACK" audioOutputDeviceName="Velk Sink" audioInputDeviceName="Velk Source"/>'
    start_app loop
    wait_for_app_ports
    local channel side=0
    for channel in FL FR; do
        side=$((side + 1))
        jack_disconnect "Velk Source:capture_$channel" "VelkDelay:in_$side"
        jack_connect "Velk Sink:monitor_$channel" "VelkDelay:in_$side"
    done
    echo "  patched the sink's monitor into the app's inputs: $(app_connections)"
    click_and_listen 8 loop
    local report
    report="$(recording_report)"
    echo "$report" | sed 's/^/  /'
    over "$(largest_of "$report")" "$ceiling" && fail "the output ran away past $ceiling (largest $(largest_of "$report"))"
    grep -q "Output muted" "$app_log.out" || { cat "$app_log.out"; fail "the app did not say it muted its output"; }
    grep -q "silent from frame" <<< "$report" || fail "the output did not fall silent"
    echo "  the app says: $(grep "Output muted" "$app_log.out")"

    # A click on the note (the bar at the top of the window) unmutes: the next click into the sink is heard
    # again, runs away again through the loop still patched, and is muted again.
    local window
    window="$(app_window)"
    xdotool mousemove --window "$window" 60 40 click 1
    click_and_listen 8 loop-again
    report="$(recording_report)"
    echo "$report" | sed 's/^/  again: /'
    # Only an output let through again can be muted again.
    [ "$(grep -c "Output muted" "$app_log.out")" -ge 2 ] || fail "after a click on the note the output was not let through again"
    over "$(largest_of "$report")" "$ceiling" && fail "the output ran away past $ceiling after the unmute"
    stop_app
}

quit_after_a_change() {
    local how="$1"
    new_home "$how"
    write_settings '<DEVICESETUP deviceType="JACK" audioOutputDeviceName="Velk Sink" audioInputDeviceName="Velk Source"/>'
    start_app "$how"
    wait_for_app_ports
    change_a_setting_in_the_window
    case "$how" in
        sigterm) kill -TERM "$app_pid" ;;
        ctrl-q) xdotool key ctrl+q ;;
    esac
    wait_until '! kill -0 $app_pid 2> /dev/null' 15 || fail "the app did not end after $how"
    local status=0
    wait "$app_pid" || status=$?
    [ "$status" -eq 0 ] || { tail -5 "$app_log.err"; fail "after $how the app ended with status $status"; }
    local mode
    mode="$(saved_delay_mode)"
    [ "$mode" = 1.0 ] || [ "$mode" = 1 ] ||
        fail "after $how the saved settings hold delayMode $mode, not the Beats chosen in the window"
    grep -q 'deviceType="JACK" audioOutputDeviceName="Velk Sink" audioInputDeviceName="Velk Source"' "$settings" ||
        fail "after $how the audio setup is not saved"
    echo "  $how: status 0, the changed switch and the audio setup saved"
}
case_sigterm() { quit_after_a_change sigterm; }
case_ctrl-q() { quit_after_a_change ctrl-q; }

case_no-server() {
    new_home noserver
    write_settings '<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>'
    # jackd2's own library, and a server name nobody runs.
    LD_LIBRARY_PATH="" JACK_DEFAULT_SERVER="velk-none-$$" start_app noserver
    wait_until "grep -q 'JACK' '$app_log.out'" 15 || true
    sleep 1
    kill -0 "$app_pid" 2> /dev/null || { cat "$app_log".*; fail "the app did not keep running"; }
    stop_app
    local lines
    lines=$(grep -cv "^$" "$app_log.err" || true)
    echo "  standard error had $lines line(s)$( [ "$lines" -gt 0 ] && echo ": $(head -c 300 "$app_log.err" | tr '\n' '|')")"
    [ "$lines" -le 1 ] || fail "with no JACK server the app printed $lines lines on standard error"
    grep -q "saved JACK setup cannot be used" "$app_log.out" ||
        { cat "$app_log.out"; fail "the app did not say the saved JACK setup cannot be used"; }
    echo "  the app says: $(grep "saved JACK" "$app_log.out")"
}

# Each case runs in a subshell of its own and stops what it started, however it ends.
run_case() {
    case_first=${#started_pids[@]}
    trap stop_case_processes EXIT
    "case_$1"
}
stop_case_processes() {
    local i
    for ((i = case_first; i < ${#started_pids[@]}; i++)); do kill -TERM "${started_pids[$i]}" 2> /dev/null || true; done
    for ((i = case_first; i < ${#started_pids[@]}; i++)); do
        wait_until "! kill -0 ${started_pids[$i]} 2> /dev/null" 3 || kill -KILL "${started_pids[$i]}" 2> /dev/null || true
    done
}

case_alsa() {
    local plugins="${VELK_PIPEWIRE_ALSA_PLUGINS:-$(dirname "$(ls /usr/lib/*/alsa-lib/libasound_module_pcm_pipewire.so 2> /dev/null | head -n 1)")}"
    [ -e "$plugins/libasound_module_pcm_pipewire.so" ] || { echo "  PipeWire's ALSA plugin is not installed"; exit 77; }
    new_home alsa
    cat > "$HOME/.asoundrc" << ASOUNDRC
pcm_type.pipewire { lib "$plugins/libasound_module_pcm_pipewire.so" }
ctl_type.pipewire { lib "$plugins/libasound_module_ctl_pipewire.so" }
pcm.!default { type pipewire hint { show on description "PipeWire" } }
ctl.!default { type pipewire }
ASOUNDRC
    LD_LIBRARY_PATH="" JACK_DEFAULT_SERVER="velk-none-$$" start_app alsa
    wait_until "pw-cli ls Node 2> /dev/null | grep -q 'ALSA Playback'" 15 || { cat "$app_log".*; fail "the app opened no ALSA stream through PipeWire"; }
    sleep 1
    local thread policy expected=SCHED_OTHER rate
    thread="$(grep -l "^JUCE ALSA$" /proc/"$app_pid"/task/*/comm | head -n 1)"
    [ -n "$thread" ] || fail "no JUCE ALSA thread in the app"
    policy="$(chrt -p "$(basename "$(dirname "$thread")")" | sed -n 's/.*policy: //p')"
    chrt -r 1 true 2> /dev/null && expected=SCHED_RR
    rate="$(pw-dump 2> /dev/null | python3 -c '
import json, sys
for item in json.load(sys.stdin):
    info = item.get("info") or {}
    if item.get("type", "").endswith(":Node") and (info.get("props") or {}).get("node.name") == "ALSA Playback":
        print(((info.get("params") or {}).get("Format") or [{}])[0].get("rate")); break')"
    echo "  the app's ALSA thread: $policy (real-time threads allowed here: $( [ $expected = SCHED_RR ] && echo yes || echo no)); its stream: $rate Hz"
    [ "$policy" = "$expected" ] || fail "the ALSA thread runs at $policy, not $expected"
    [ "$rate" = 48000 ] || fail "the ALSA stream runs at $rate Hz, not the server's 48000"
    stop_app
}

start_display
start_pipewire
failures=0 skipped=0
for name in "${cases[@]}"; do
    echo "---- $name"
    status=0
    ( run_case "$name" ) || status=$?
    case "$status" in
        0) echo "ok: $name" ;;
        77) echo "skipped: $name"; skipped=$((skipped + 1)) ;;
        *) failures=$((failures + 1)) ;;
    esac
done
[ "$failures" -eq 0 ] || fail "$failures of ${#cases[@]} cases failed"
[ "$skipped" -lt ${#cases[@]} ] || exit 77
echo "ok: $((${#cases[@]} - skipped)) cases, $skipped skipped"
