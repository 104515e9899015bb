#!/usr/bin/env bash
# Writes the factory presets from their parameter values, through the built plug-in, in both forms hosts
# list: presets/*.vstpreset for VST3 hosts, and for LV2 hosts the preset bundle
# presets/lv2/VelkDelay-presets.lv2 (one file per preset, listed by its manifest.ttl).
# usage: make-presets.sh [BUILD_DIR]   (default: build)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build_dir="${1:-$repo_root/build}"
render="$(find "$build_dir" -type f -name velk-render -perm -u+x | head -n 1)"
out="$repo_root/presets"
lv2_bundle="$out/lv2/VelkDelay-presets.lv2"
mkdir -p "$out"
# The bundle's manifest lists every preset written into it; start it afresh so none is left from an older
# table.
rm -rf "$lv2_bundle"

preset() {
    local name="$1"; shift
    local args=()
    for setting in "$@"; do args+=(--set "$setting"); done
    "$render" --save-preset "$out/$name.vstpreset" "${args[@]}"
    "$render" --save-preset "$lv2_bundle" --label "$name" "${args[@]}"
    echo "$name"
}

# Feedback and mix in percent, as the plug-in shows them.
preset "Slapback"       delayMode=MS    delayTime=110      feedback=10 mix=35 outputGain=0  pingPong=Stereo
preset "Quarter Echo"   delayMode=Beats delayBeats=1/4     feedback=35 mix=30 outputGain=0  pingPong=Stereo
preset "Dotted Eighth"  delayMode=Beats "delayBeats=1/8 ." feedback=45 mix=35 outputGain=0  pingPong=Stereo
preset "Ping-Pong Wide" delayMode=Beats delayBeats=1/8     feedback=50 mix=40 outputGain=0  "pingPong=Ping Pong"
preset "Ambient Wash"   delayMode=MS    delayTime=780      feedback=82 mix=50 outputGain=-3 pingPong=Stereo
echo "written to $out and $lv2_bundle"
