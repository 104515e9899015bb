#!/usr/bin/env bash
# The standalone app keeps the plug-in's state in its settings file, in JUCE's base-64 text. Each damaged
# "filterState" below must leave the app starting and running as with none: it is still up after a few
# seconds (the framework's decoder used to allocate the size before the dot, and a size of -82 ended the
# app with std::bad_alloc at start-up; so did an attribute named "base64:x" inside a well-formed state).
# usage: check_damaged_settings.sh PATH_TO_VelkDelay (needs an X display)
set -u
app="$1"
failures=0

# A well-formed state whose document has an attribute named "base64:x" with the text "-1.A", in the
# framework's base-64 text: its own conversion from XML threw std::bad_alloc on it.
# A document with 1 025 attributes on a root written as an empty-element tag: refusing the last attribute
# once crashed the state reader, and the app could not start until the file was removed.
juce_base64_state() {
    python3 - "$1" << 'ENCODE'
import sys
text = sys.argv[1].encode()
block = b"VC2!" + len(text).to_bytes(4, "little") + text + b"\0"
alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
bits = int.from_bytes(block, "little")
print(f"{len(block)}." + "".join(alphabet[(bits >> (6 * i)) & 63] for i in range((len(block) * 8 + 5) // 6)))
ENCODE
}
named_like_binary="$(juce_base64_state '<?xml version="1.0" encoding="UTF-8"?> <Brevane base64:x="-1.A"><PARAM id="mix" value="0.25"/></Brevane>')"
empty_root_past_the_limit="$(juce_base64_state "<Brevane$(for i in $(seq 0 1024); do printf ' a%d=""' "$i"; done)/>")"

# One damaged "filterState": the app must still be running when the 4 s are up.
check_state() {
    local state="$1" home
    home="$(mktemp -d)"
    mkdir -p "$home/.config"
    cat > "$home/.config/VelkDelay.settings" << SETTINGS
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="filterState" val="$state"/>
</PROPERTIES>
SETTINGS
    HOME="$home" XDG_CONFIG_HOME="$home/.config" timeout 4 "$app" > "$home/log.txt" 2>&1
    local status=$?
    if [ "$status" -ne 124 ]; then
        echo "FAIL: with filterState \"${state:0:60}\" the app ended with status $status instead of running:"
        sed 's/^/    /' "$home/log.txt" | tail -5
    else
        echo "ok: the app starts with filterState \"${state:0:60}\""
    fi
    rm -rf "$home"
}

# Settings files the properties reader must never see: the app moves each aside, says so in one line on
# standard error and starts with its defaults; the file is kept as it was.
check_settings_file() {
    local kind="$1" home
    home="$(mktemp -d)"
    mkdir -p "$home/.config"
    local settings="$home/.config/VelkDelay.settings"
    case "$kind" in
        fifo) mkfifo "$settings" ;;
        device-link) ln -s /dev/zero "$settings" ;;
        huge) truncate -s 2G "$settings" ;;
        not-xml) printf 'VelkDelay settings <PROPERTIES' > "$settings" ;;
        other-document) printf '<?xml version="1.0"?>\n<Brevane/>\n' > "$settings" ;;
    esac
    local before
    before="$(stat -c '%F %s' "$settings")"
    HOME="$home" XDG_CONFIG_HOME="$home/.config" timeout 4 "$app" > "$home/out.txt" 2> "$home/err.txt"
    local status=$?
    local said
    said="$(grep -c "the settings file $settings is .*; it was moved to $settings.damaged and the app starts with its default settings" "$home/err.txt")"
    if [ "$status" -ne 124 ] || [ "$said" -ne 1 ] || [ "$(stat -c '%F %s' "$settings.damaged" 2>/dev/null)" != "$before" ]; then
        echo "FAIL: with a settings file that is $kind the app ended with status $status (124 is running), said:"
        sed 's/^/    /' "$home/err.txt" | tail -5
        ls -l "$home/.config" | sed 's/^/    /'
    else
        echo "ok: a settings file that is $kind is set aside: $(grep 'settings file' "$home/err.txt")"
    fi
    rm -rf "$home"
}

# Every case runs beside the others (each app has its own settings folder), and the results are read in order.
results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT
case_number=0
for state in "-82.aBcD" "2147483648.AAAA" "4294967295.xyz" "99999999999999999999.a" "12.not base-64 at all" \
    "$named_like_binary" "$empty_root_past_the_limit"; do
    case_number=$((case_number + 1))
    check_state "$state" > "$results/$case_number" &
done
for kind in fifo device-link huge not-xml other-document; do
    case_number=$((case_number + 1))
    check_settings_file "$kind" > "$results/$case_number" &
done
wait

for number in $(seq 1 "$case_number"); do
    cat "$results/$number"
    grep -q '^FAIL' "$results/$number" && failures=$((failures + 1))
done
exit "$failures"
