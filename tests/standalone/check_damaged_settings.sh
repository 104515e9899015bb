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
named_like_binary="$(python3 - << 'ENCODE'
text = b'<?xml version="1.0" encoding="UTF-8"?> <Brevane base64:x="-1.A"><PARAM id="mix" value="0.25"/></Brevane>'
block = b"VC2!" + len(text).to_bytes(4, "little") + text + b"\0"
alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
bits = int.from_bytes(block, "little")
print(f"{len(block)}." + "".join(alphabet[(bits >> (6 * i)) & 63] for i in range((len(block) * 8 + 5) // 6)))
ENCODE
)"

for state in "-82.aBcD" "2147483648.AAAA" "4294967295.xyz" "99999999999999999999.a" "12.not base-64 at all" \
    "$named_like_binary"; do
    home="$(mktemp -d)"
    mkdir -p "$home/.config"
    cat > "$home/.config/VelkDelay.settings" << SETTINGS
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="filterState" val="$state"/>
</PROPERTIES>
SETTINGS
    HOME="$home" XDG_CONFIG_HOME="$home/.config" timeout 4 "$app" > "$home/log.txt" 2>&1
    status=$?
    if [ "$status" -ne 124 ]; then
        echo "FAIL: with filterState \"$state\" the app ended with status $status instead of running:"
        sed 's/^/    /' "$home/log.txt" | tail -5
        failures=$((failures + 1))
    else
        echo "ok: the app starts with filterState \"$state\""
    fi
    rm -rf "$home"
done

exit "$failures"
