#!/usr/bin/env bash
# Loads the LV2 bundle found on LV2_PATH through lilv's lv2info and checks that it shows the plug-in under
# its URI, in the class of delays, with its seven parameters as control ports and only its entry points
# exported.
# usage: check_lv2_bundle.sh LV2INFO URI
set -uo pipefail
lv2info="$1" uri="$2"

if ! info="$("$lv2info" "$uri" 2>&1)"; then
    echo "lv2info cannot load $uri:"; echo "$info"; exit 1
fi
grep -q "Name: *VelkDelay" <<< "$info" || { echo "no plug-in named VelkDelay under $uri:"; echo "$info"; exit 1; }
grep -q "Binary: *file://.*\.so" <<< "$info" || { echo "no binary listed:"; echo "$info"; exit 1; }

# Only the two LV2 entry points are visible to the host; everything else stays inside the module.
binary=$(grep -o "Binary: *file://[^ ]*\.so" <<< "$info" | head -n 1 | sed 's|^Binary: *file://||')
exported=$(nm -D --defined-only "$binary" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$exported" != "lv2_descriptor lv2ui_descriptor " ]; then
    echo "$binary exports more than its entry points: $exported"; exit 1
fi

status=0
# The class comes from the bundle itself, so hosts without the LV2 core data installed file it there too.
grep -q "Class: *Delay\$" <<< "$info" || { echo "not in the class of delays:"; grep "Class:" <<< "$info"; status=1; }

# The maintainer's links lead where they say: the maker's site, and no mail address rather than an empty
# <>, which readers resolve to the data file itself.
maker="${uri%/plugins/*}"
grep -q "Author Homepage: *$maker\$" <<< "$info" || { echo "the author's homepage is not $maker:"; grep "Author" <<< "$info"; status=1; }
if grep -q "Author Email: *." <<< "$info"; then
    echo "an author's mail address that was never given:"; grep "Author Email" <<< "$info"; status=1
fi
missing=()
for name in "Delay Time" "Delay Mode" "Beat Division" "Feedback" "Mix" "Output Gain" "Ping Pong"; do
    grep -q "^[[:space:]]*Name: *$name\$" <<< "$info" || missing+=("\"$name\"")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "no control port named ${missing[*]}; the ports are:"; grep "^[[:space:]]*Name:" <<< "$info" | tail -n +2
    status=1
fi
exit $status
