#!/usr/bin/env bash
# The LV2 build in jalv, the LV2 reference host, on a running JACK server: jalv loads the plug-in from the
# built bundle, lists its default program and the five factory presets (from the preset bundle built beside
# it), and applies each while our player clicks into it and our recorder listens: each preset's click must
# come back as that preset's echoes (delay, feedback, mix, gain, ping-pong; beat divisions at 120 BPM, as
# the server's transport gives no tempo), and jalv's controls must show the last preset's values. Then two
# of jalv's controls are set, as a user sets them, and the click must come back with those values over the
# rest of the preset. jalv must print no error and quit cleanly when its input ends.
# The server runs synchronously, as in the app's test, so the recording stays exact when the machine runs
# a period late; a preset's echoes are left to die away below the check's tolerance before the next one.
# usage: jalv_console.sh LV2_DIR PROBE   (LV2_DIR holds VelkDelay.lv2 and VelkDelay-presets.lv2)
set -euo pipefail
lv2_dir="$(cd "$1" && pwd)" probe="$2"
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

command -v jackd > /dev/null && command -v jalv > /dev/null ||
    { echo "jackd or jalv is not installed (scripts/setup.sh test): skipped"; exit 77; }

uri="https://velk.audio/plugins/velkdelay"
# Only the built bundles, so that an installed copy cannot stand in for them; jalv keeps nothing of the
# user's.
export LV2_PATH="$lv2_dir"
export HOME="$work/home"
mkdir -p "$HOME"

# label | delay (ms, at 120 BPM) | feedback | mix | gain (dB) | ping-pong | seconds to let it die away
# "Default" is the entry JUCE's LV2 client makes for the plug-in's one program: choosing it selects program
# 0, which takes every setting back to its default, so after "Quarter Echo" it must sound as the defaults
# do (500 ms, feedback and mix one half, 0 dB, stereo).
presets=(
    "Slapback|110|0.1|0.35|0|no|0.7"
    "Ping-Pong Wide|250|0.5|0.4|0|yes|3.4"
    "Dotted Eighth|375|0.45|0.35|0|no|4.3"
    "Quarter Echo|500|0.35|0.3|0|no|4.7"
    "Default|500|0.5|0.5|0|no|6.5"
    "Ambient Wash|780|0.82|0.5|-3|no|2.5"
)

start_jack_server
started_at=$SECONDS

mkfifo "$work/jalv-input"
# jalv writes to a file: line by line, so that what it lists can be read while it runs.
stdbuf -oL jalv -n velk_jalv "$uri" < "$work/jalv-input" > "$work/jalv.log" 2>&1 &
jalv_pid=$!
started "$jalv_pid"
exec 8> "$work/jalv-input"
jalv_ports="velk_jalv:audio_in_1 velk_jalv:audio_in_2 velk_jalv:audio_out_1 velk_jalv:audio_out_2"
wait_until '[ "$(ports_of velk_jalv | tr "\n" " ")" = "$jalv_ports " ] || ! kill -0 $jalv_pid 2> /dev/null' 30
[ "$(ports_of velk_jalv | tr "\n" " ")" = "$jalv_ports " ] ||
    { cat "$work/jalv.log"; fail "jalv did not show the plug-in's ports ($jalv_ports)"; }
echo "jalv runs the plug-in with ports $jalv_ports"

# The presets jalv lists, as "URI (label)".
echo presets >&8
wait_until '[ "$(grep -c "^\(> \)*[a-z]*://.* (.*)$" "$work/jalv.log")" -ge 6 ]' 10 || true
listed="$(sed -n 's/^\(> \)*\([a-z]*:\/\/[^ ]*\) (\(.*\))$/\3|\2/p' "$work/jalv.log" | sort)"
echo "jalv lists $(wc -l <<< "$listed") presets: $(cut -d'|' -f1 <<< "$listed" | tr '\n' ',' | sed 's/,$//; s/,/, /g')"
expected_labels="$(for row in "${presets[@]}"; do cut -d'|' -f1 <<< "$row"; done | sort)"
[ "$(cut -d'|' -f1 <<< "$listed")" = "$expected_labels" ] || fail "jalv does not list exactly the six factory presets"

start_probe presets "velk_jalv:audio_in_1,velk_jalv:audio_in_2" "velk_jalv:audio_out_1,velk_jalv:audio_out_2"
run_from_line=$(($(log_lines) + 1))
sleep 0.5
index=0
for row in "${presets[@]}"; do
    IFS='|' read -r label delay feedback mix gain ping_pong settle <<< "$row"
    preset_uri="$(grep "^$label|" <<< "$listed" | cut -d'|' -f2)"
    probe_command mark "before$index"
    echo "preset $preset_uri" >&8
    sleep 0.3
    probe_command click "preset$index" 1.0 0.5
    sleep "$settle"
    index=$((index + 1))
done
probe_command mark "before$index"
# jalv's controls: the last preset's values, then two set on their ports as a user sets them in jalv.
echo controls >&8
sleep 0.3
echo "feedback = 20" >&8
echo "mix = 80" >&8
# The preset's echoes, fed back at 0.2 from now on, die away below the tolerance within five of its delays.
sleep 4
probe_command click "controls" 1.0 0.5
sleep 2.5
probe_command mark "after-controls"
stop_probe
count_server_xruns "$run_from_line"

# Its input ended, jalv quits by itself.
exec 8>&-
wait_until '! kill -0 $jalv_pid 2> /dev/null' 15 || fail "jalv did not quit when its input ended"
jalv_status=0
wait "$jalv_pid" || jalv_status=$?
ran_for=$((SECONDS - started_at))
[ "$jalv_status" -eq 0 ] || { cat "$work/jalv.log"; fail "jalv ended with status $jalv_status"; }
if grep -iE "error|JUCE Assertion failure|Leaked objects detected" "$work/jalv.log"; then
    fail "jalv or the plug-in reported the above"
fi
echo "jalv ran for $ran_for s and quit with status 0, with no error"
[ "$ran_for" -ge 10 ] || fail "the run lasted less than 10 s"

# What jalv showed after "Ambient Wash", the last preset: its values, on the ports in their units.
for shown in "delayTime = 780.0" "delayMode = 0.0" "feedback = 82.0" "mix = 50.0" "outputGain = -3.0" "pingPong = 0.0"; do
    grep -q "^\(> \)*$shown" "$work/jalv.log" || { grep " = " "$work/jalv.log"; fail "jalv's controls do not show $shown after the preset"; }
done
echo "jalv's controls show the last preset's values"

failures=0
index=0
for row in "${presets[@]}"; do
    IFS='|' read -r label delay feedback mix gain ping_pong settle <<< "$row"
    options=(--from "preset$index" --to "before$((index + 1))" --find-latency --delay-ms "$delay"
        --feedback "$feedback" --mix "$mix" --gain-db "$gain" --tolerance 1e-3)
    [ "$ping_pong" = yes ] && options+=(--ping-pong)
    echo "$label: $delay ms, feedback $feedback, mix $mix, $gain dB$([ "$ping_pong" = yes ] && echo ", ping-pong")"
    "$probe" check "$probe_dir" "${options[@]}" || failures=$((failures + 1))
    index=$((index + 1))
done
echo "jalv's controls feedback = 20, mix = 80 over Ambient Wash: 780 ms, feedback 0.2, mix 0.8, -3 dB"
"$probe" check "$probe_dir" --from controls --to after-controls --find-latency --delay-ms 780 --feedback 0.2 \
    --mix 0.8 --gain-db -3 --tolerance 1e-3 || failures=$((failures + 1))
[ "$failures" -eq 0 ] || fail "$failures presets or settings did not sound as they should"

echo "xruns: $probe_xruns reported to our client; the server's log has $timer_xruns of its own (a period" \
    "finished late) and $client_xruns naming a client that did not finish (${named_clients:-none})"
if [ "$client_xruns" -gt 0 ] && grep -q velk_jalv <<< "$named_clients"; then
    fail "the server reports xruns in which jalv did not finish its cycle"
fi
if [ "${VELK_JACK_NO_XRUNS:-0}" = 1 ] && [ "$probe_xruns" -gt 0 ]; then
    fail "$probe_xruns xruns"
fi
echo "ok: jalv lists the six presets, each reaches the plug-in and sounds as it should, and jalv quits cleanly"
