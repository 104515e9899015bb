# Shared settings for the build scripts; sourced, not run.
repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${VELK_JOBS:-$(nproc)}"

# A clean clone in another folder still hits the compiler cache.
export CCACHE_BASEDIR="$(dirname "$repo_root")"
export CCACHE_NOHASHDIR=1

configure_and_build() {
    local build_dir="$1" build_type="$2"
    shift 2
    cmake -S "$repo_root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" "$@" > /dev/null
    cmake --build "$build_dir" -j "$jobs"
}

# scripts/install.sh, scripts/package.sh and scripts/test.sh build in the same Release tree with the same
# settings, so each reuses what another built: the binaries the suite tests are the ones that get packaged.
# The editor's last artwork folder is where the package puts the pictures.
release_dir="$repo_root/build-release"
release_options=(-DVELK_BUILD_BENCHMARKS=OFF -DVELK_BUILD_TOOLS=ON
    -DVELK_DEV_RESOURCES_DIR=/usr/share/Velk/brevane-vst/Resources)
# scripts/install.sh builds what it installs and nothing of the suite, wherever GoogleTest is installed;
# scripts/test.sh switches the suite on in the same tree, which adds its programs and rebuilds nothing.
install_options=(-DVELK_BUILD_TESTS=OFF -DVELK_BUILD_SNAPSHOT=OFF)

# The clang tree with AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage: scripts/test.sh
# runs the suite and the fuzzers' bounded tests in it, scripts/fuzz.sh the long campaigns.
asan_dir="$repo_root/build-asan"
configure_asan_tree() {
    # A tree configured with another compiler is started afresh rather than half switched.
    if [ -f "$asan_dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang' "$asan_dir/CMakeCache.txt"; then
        rm -rf "$asan_dir"
    fi
    CC=clang CXX=clang++ cmake -S "$repo_root" -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DVELK_BUILD_FUZZER=ON -DVELK_BUILD_TOOLS=OFF -DVELK_BUILD_BENCHMARKS=OFF -DVELK_BUILD_SNAPSHOT=OFF > /dev/null
}
