#!/usr/bin/env bash
# Set up, build the plug-in in Release and install it for the current user.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$repo_root/scripts/setup.sh"

build_dir="$repo_root/build-release"
configure_and_build "$build_dir" Release -DVELK_BUILD_TESTS=OFF -DVELK_BUILD_BENCHMARKS=OFF

artefacts="$build_dir/VelkDelay_artefacts/Release"
vst3_dir="$HOME/.vst3"
mkdir -p "$vst3_dir"

rm -rf "$vst3_dir/VelkDelay.vst3"
cp -R "$artefacts/VST3/VelkDelay.vst3" "$vst3_dir/"
echo "Installed VST3 plug-in: $vst3_dir/VelkDelay.vst3"

# The editor looks for its pictures in a "Resources" folder beside the bundle.
if [ -n "$(ls -A "$repo_root/Resources" 2>/dev/null)" ]; then
    mkdir -p "$vst3_dir/Resources"
    cp "$repo_root"/Resources/*.png "$vst3_dir/Resources/"
    echo "Installed artwork:         $vst3_dir/Resources"
fi
