#!/usr/bin/env bash
# Writes the factory presets in presets/ from their parameter values, through the built plug-in.
# usage: make-presets.sh [BUILD_DIR]   (default: build)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build_dir="${1:-$repo_root/build}"
render="$(find "$build_dir" -type f -name velk-render -perm -u+x | head -n 1)"
out="$repo_root/presets"
mkdir -p "$out"

preset() {
    local name="$1"; shift
    local args=()
    for setting in "$@"; do args+=(--set "$setting"); done
    "$render" --save-preset "$out/$name.vstpreset" "${args[@]}"
    echo "$out/$name.vstpreset"
}

preset "Slapback"       delayMode=MS    delayTime=110      feedback=0.1  mix=0.35 outputGain=0  pingPong=Stereo
preset "Quarter Echo"   delayMode=Beats delayBeats=1/4     feedback=0.35 mix=0.3  outputGain=0  pingPong=Stereo
preset "Dotted Eighth"  delayMode=Beats "delayBeats=1/8 ." feedback=0.45 mix=0.35 outputGain=0  pingPong=Stereo
preset "Ping-Pong Wide" delayMode=Beats delayBeats=1/8     feedback=0.5  mix=0.4  outputGain=0  "pingPong=Ping Pong"
preset "Ambient Wash"   delayMode=MS    delayTime=780      feedback=0.82 mix=0.5  outputGain=-3 pingPong=Stereo
