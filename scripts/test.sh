#!/usr/bin/env bash
# Set up, build everything in Debug (JUCE's assertions on) and run the whole suite through CTest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$repo_root/scripts/setup.sh"

build_dir="$repo_root/build"
configure_and_build "$build_dir" Debug

# Tests that open real windows need an X server; give the whole run one.
cd "$build_dir"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$jobs" "$@"
