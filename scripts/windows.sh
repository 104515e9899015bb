#!/usr/bin/env bash
# The Windows build: cross-builds the VST3, the standalone app and their tests with MinGW-w64 in
# build-windows/ (Release), then runs the tests under Wine on a virtual X display, in a Wine prefix of the
# run's own; with --package it also makes the .zip and the installer (scripts/windows-package.sh) and tests
# the installer under Wine: a silent install, the host tests on the installed bundle, the uninstall, and
# nothing left behind. scripts/test.sh runs it with --package; arguments after the options go to ctest.
#   scripts/windows.sh [--package] [--build-only] [ctest arguments]
# Nothing of it is tested on a Windows machine: it is cross-built here and run under Wine.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

package=0
build_only=0
while [ $# -gt 0 ]; do
    case "$1" in
        --package) package=1 ;;
        --build-only) build_only=1 ;;
        *) break ;;
    esac
    shift
done

windows_dir="$repo_root/build-windows"

# The part that runs on the virtual display (below): a fresh Wine prefix, its server waited for before
# anything starts, then the tests.
if [ "${VELK_WINDOWS_ON_DISPLAY:-0}" = 1 ]; then
    export WINEPREFIX="$windows_dir/wine-prefix" WINEARCH=win64 WINEDEBUG=-all
    # No Mono or Gecko installer dialogs (nothing here needs .NET or a browser), and no sound driver: there
    # is no sound device here, and the app then opens with none instead of every driver's complaints; no
    # debugger either, so that a program that crashes ends at once.
    export WINEDLLOVERRIDES="mscoree,mshtml,winealsa.drv,winepulse.drv,winedbg.exe="
    rm -rf "$WINEPREFIX"
    wineboot --init > /dev/null 2>&1
    wineserver -w
    # From here one server serves every program the tests start, instead of one started for each.
    wineserver -p
    status=0
    (cd "$windows_dir" && ctest --output-on-failure -j "$jobs" -L windows "$@") || status=$?
    # The installer's test waits for the server to end after each step (wineserver -w): no persistent one.
    wineserver -k || true
    wineserver -w
    if [ "$status" = 0 ] && [ "$package" = 1 ]; then
        "$repo_root/scripts/windows-package-test.sh" "$windows_dir" || status=$?
    fi
    wineserver -k || true
    wineserver -w
    exit "$status"
fi

"$repo_root/scripts/setup.sh" build windows
deps="$("$repo_root/scripts/windows-deps.sh" | tail -n 1)"

# The Windows tree is configured like build-release (Release, the same options where they apply), for
# Windows through the MinGW toolchain; JUCE's CMake package is the build machine's.
cmake -S "$repo_root" -B "$windows_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$repo_root/cmake/mingw-w64-x86_64.cmake" -DVELK_MINGW_DEPS_DIR="$deps" \
    -DJUCE_DIR=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 -DVELK_BUILD_TESTS=ON > /dev/null
cmake --build "$windows_dir" -j "$jobs"

if [ "$build_only" = 1 ]; then
    exit 0
fi
if [ "$package" = 1 ]; then
    "$repo_root/scripts/windows-package.sh"
fi
VELK_WINDOWS_ON_DISPLAY=1 xvfb-run -a -s "-screen 0 1920x1200x24" "$0" $([ "$package" = 1 ] && echo --package) "$@"
