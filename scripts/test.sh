#!/usr/bin/env bash
# Set up, build the Release tree the package is made from (-O3, link-time optimisation, JUCE's assertions
# off: the binaries users get) and run the whole suite on it through CTest; then the same suite, with JUCE's
# assertions on, and the fuzzers in one clang tree with AddressSanitizer, UndefinedBehaviorSanitizer and
# libFuzzer's coverage (build-asan), the threading tests under ThreadSanitizer (build-tsan), and the Debian
# package made from the tested Release tree, installed and checked (scripts/test-package.sh).
# Between the Release suite and the sanitizer trees, the Windows build (scripts/windows.sh): cross-built with
# MinGW-w64 in build-windows/, its tests and its installer run under Wine; VELK_SKIP_WINDOWS=1 leaves it out.
# Arguments go to the first ctest. VELK_SANITIZER_TREES=0 stops after the Release suite (and the Windows step).
# A quick Debug build for your own work: see docs/testing.md ("Working in a Debug tree").
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

setup_groups=(build package test)
[ "${VELK_SKIP_WINDOWS:-0}" = 1 ] || setup_groups+=(windows)
"$repo_root/scripts/setup.sh" "${setup_groups[@]}"

# Tests that open real windows need an X server; give each run one, wide enough for the window drawn at
# 200 % (1400 x 800). Every run's output is also kept, for the summary line at the end.
results="$(mktemp)"
trap 'rm -f "$results"' EXIT

run_ctest() {
    (cd "$1" && shift && xvfb-run -a -s "-screen 0 1920x1200x24" ctest --output-on-failure -j "$jobs" "$@") |
        tee -a "$results"
}

# One closing line over all the runs (a failing run stops the script before it).
print_summary() {
    local total skipped
    total=$(grep -hoE 'tests failed out of [0-9]+' "$results" | awk '{ sum += $NF } END { print sum + 0 }')
    skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .*\(Skipped\)$' "$results" || true)
    total=$((total + extra_passed))
    echo "$((total - skipped)) passed, 0 failed, $skipped skipped"
}
extra_passed=0

# How long each step took, for docs/testing.md's table.
step_started=$SECONDS
step_took() {
    echo "test.sh: $1 took $((SECONDS - step_started)) s" | tee -a "$results"
    step_started=$SECONDS
}

configure_and_build "$release_dir" Release "${release_options[@]}" -DVELK_BUILD_TESTS=ON -DVELK_BUILD_SNAPSHOT=ON
run_ctest "$release_dir" "$@"
step_took "build-release/ (g++ Release with LTO, the shipped binaries): building and testing"

# Windows: the VST3 and the app cross-built, tested under Wine, packed and installed there.
if [ "${VELK_SKIP_WINDOWS:-0}" != 1 ]; then
    "$repo_root/scripts/windows.sh" --package | tee -a "$results"
    extra_passed=$((extra_passed + 1)) # the installer's test
    step_took "build-windows/ (MinGW-w64 Release, under Wine): building, testing, packing and installing"
fi

if [ "${VELK_SANITIZER_TREES:-1}" = 0 ]; then
    print_summary
    exit 0
fi

suppressions="$repo_root/tests/sanitizers"

# The whole suite again with ASan (LeakSanitizer included) and UBSan, and the fuzzers, all from one clang
# build of the plug-in and JUCE; the host tests load the instrumented plug-in into the instrumented host.
configure_asan_tree
cmake --build "$asan_dir" -j "$jobs"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1" \
LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    run_ctest "$asan_dir"
step_took "build-asan/ (clang, ASan + UBSan + fuzzers): building and testing"

# The audio thread against the message thread working the editor, and against states loaded through the
# VST3 door, under ThreadSanitizer.
tsan_dir="$repo_root/build-tsan"
cmake -S "$repo_root" -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELK_SANITIZERS=thread \
    -DVELK_BUILD_TESTS=ON -DVELK_BUILD_TOOLS=OFF -DVELK_BUILD_BENCHMARKS=OFF -DVELK_BUILD_SNAPSHOT=OFF > /dev/null
cmake --build "$tsan_dir" -j "$jobs" --target velk_thread_tests velk_vst3_thread_tests
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp"
"$tsan_dir/tests/velk_thread_tests"
# States loaded through the VST3 door of the instrumented module while it is automated.
VELK_VST3_MODULE="$tsan_dir/VelkDelay_artefacts/Debug/VST3/VelkDelay.vst3/Contents/x86_64-linux/VelkDelay.so" \
    "$tsan_dir/tests/velk_vst3_thread_tests"
unset TSAN_OPTIONS
extra_passed=$((extra_passed + 2))
step_took "build-tsan/ (g++, TSan): building and testing"

# The Debian package made from the tested Release tree, installed through apt, checked from its installed
# files and purged again (scripts/test-package.sh; skipped where it is not root). VELK_PACKAGE_TEST=0 leaves
# it out.
if [ "${VELK_PACKAGE_TEST:-1}" != 0 ]; then
    package_test=0
    "$repo_root/scripts/test-package.sh" || package_test=$?
    case "$package_test" in
        0) extra_passed=$((extra_passed + 1)) ;;
        77) ;;
        *) exit "$package_test" ;;
    esac
    step_took "the package from build-release/: packing, installing and checking"
fi
print_summary
