#!/usr/bin/env bash
# The standalone app loads libjack only when it looks for JACK devices, so it must start and run where no
# JACK library is installed, even with JACK chosen in its settings. The binary must not link libjack; and run
# in a private mount namespace in which every libjack file on the machine reads as an empty file (so the
# loader finds it and refuses it), the app must still be running after a few seconds, with no libjack
# mapped. As a control, the same app started the same way without hiding anything does map libjack.
# Needs root for the mount namespace; skipped (77) elsewhere.
# usage: app_without_jack_library.sh APP
set -euo pipefail
app="$1"
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2> /dev/null; then
    echo "hiding the JACK library needs a private mount namespace (root): skipped"
    exit 77
fi

if objdump -p "$app" | grep -q "NEEDED.*libjack"; then
    fail "$app is linked against libjack: it would not start without it"
fi

export HOME="$work/home"
mkdir -p "$HOME/.config"
cat > "$HOME/.config/VelkDelay.settings" << 'SETTINGS'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>
  </VALUE>
</PROPERTIES>
SETTINGS
start_display

# Every file the loader could take for libjack, by the names JUCE asks for.
jack_files=()
while read -r path; do
    [ -e "$path" ] && jack_files+=("$(readlink -f "$path")")
done < <(ldconfig -p | sed -n 's/.*libjack\.so\(\.0\)\? .*=> \(.*\)$/\2/p')
printf '%s\n' "${jack_files[@]}" | sort -u > "$work/jack-files"
echo "JACK library files on this machine: $(tr '\n' ' ' < "$work/jack-files")"
: > "$work/empty"

# Runs the app for a few seconds; with "hidden", every JACK library file is the empty file. Prints what the
# app had mapped of libjack, and fails if it did not stay up.
run_app() {
    local mode="$1" mounts=""
    if [ "$mode" = hidden ]; then
        while read -r path; do
            mounts+="mount --bind '$work/empty' '$path' && "
        done < "$work/jack-files"
    fi
    unshare -m sh -c "${mounts}exec '$app'" > "$work/app-$mode.log" 2>&1 &
    local pid=$!
    started "$pid"
    sleep 4
    if ! kill -0 "$pid" 2> /dev/null; then
        cat "$work/app-$mode.log"
        fail "with the JACK library $mode the app did not keep running"
    fi
    mapped="$(grep -c "libjack" "/proc/$pid/maps" || true)"
    kill -INT "$pid"
    wait_until "! kill -0 $pid 2> /dev/null" 15 || fail "the app did not quit on SIGINT"
    local status=0
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || { cat "$work/app-$mode.log"; fail "with the JACK library $mode the app ended with $status"; }
}

if [ -s "$work/jack-files" ]; then
    run_app visible
    [ "$mapped" -gt 0 ] || fail "with the JACK library present the app did not load it: the control shows nothing"
    echo "ok: with the JACK library present, the app loads it when it looks for JACK devices"
fi
run_app hidden
[ "$mapped" -eq 0 ] || fail "the app has a JACK library mapped though every one was hidden"
echo "ok: with no usable JACK library the app starts, runs and quits with 0"
