#!/usr/bin/env bash
# Times our LV2 build beside the delay plug-ins Debian ships as LV2 (Calf Vintage Delay, LSP's slap-back
# and artistic delays) in a host of ours, and prints the table. The peers are setup.sh's "bench" group,
# which only this script asks for, so the everyday build and CI do without them.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$repo_root/scripts/setup.sh" build test bench

build_dir="$release_dir"
cmake -S "$repo_root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${release_options[@]}" > /dev/null
cmake --build "$build_dir" -j "$jobs" --target velk_peer_bench > /dev/null
"$build_dir/bench/peers/velk_peer_bench" "$build_dir/VelkDelay_artefacts/Release/LV2/VelkDelay.lv2"
