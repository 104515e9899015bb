#!/usr/bin/env bash
# Builds the static Windows (MinGW-w64, x86_64) libraries the Windows build links and Debian has no MinGW
# packages of: expat, libpng and libjpeg-turbo from Debian's own source packages, and GoogleTest from
# Debian's googletest sources (/usr/src/googletest) for the tests. They go into a cache folder outside the
# clone, one folder per set of versions, and are reused when that folder is complete:
#   ${VELK_MINGW_DEPS_CACHE:-~/.cache/velk/mingw-deps}/<key>/{include,lib}
# Prints the folder on its last line (scripts/windows.sh reads it). The source packages are fetched through a
# list of our own (deb-src for Debian 12), never the system's; the system's apt configuration is left alone.
set -euo pipefail
repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

cache_root="${VELK_MINGW_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velk/mingw-deps}"
toolchain="$repo_root/cmake/mingw-w64-x86_64.cmake"
triple=x86_64-w64-mingw32
jobs="$(nproc)"

# Our own apt configuration: a sources list with one deb-src line (Debian 12's main archive, whose point
# releases carry the security fixes in), and lists and archives of its own.
apt_dir="$cache_root/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial"
cat > "$apt_dir/sources.list" <<'EOF'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
EOF
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::Archives=$apt_dir/archives"
    -o Debug::NoLocking=1 -o APT::Sandbox::User=root)

# Our list is read again once a week; between times every run finds the same versions and so the same
# folder, without the network.
if [ -z "$(find "$apt_dir/lists/updated" -mtime -7 2>/dev/null)" ]; then
    apt-get "${apt_options[@]}" update -qq || { echo "windows-deps.sh: cannot read our deb-src list" >&2; exit 1; }
    touch "$apt_dir/lists/updated"
fi
# The newest version of a source package in our list.
source_version() {
    local newest="" version
    for version in $(apt-cache "${apt_options[@]}" showsrc "$1" | sed -n 's/^Version: //p'); do
        if [ -z "$newest" ] || dpkg --compare-versions "$version" gt "$newest"; then
            newest="$version"
        fi
    done
    [ -n "$newest" ] || { echo "windows-deps.sh: no source package $1 in our list" >&2; exit 1; }
    echo "$newest"
}
expat_version="$(source_version expat)"
png_version="$(source_version libpng1.6)"
jpeg_version="$(source_version libjpeg-turbo)"
gtest_version="$(dpkg-query -W -f='${Version}' googletest)"
compiler_version="$("$triple-g++-posix" -dumpfullversion)"
key="expat-$expat_version.png-$png_version.jpeg-$jpeg_version.gtest-$gtest_version.gcc-$compiler_version"
key="${key//:/_}"
prefix="$cache_root/$key"

if [ -f "$prefix/complete" ]; then
    echo "$prefix"
    exit 0
fi

work="$cache_root/work-$$"
rm -rf "$prefix" "$work"
mkdir -p "$prefix" "$work"
trap 'rm -rf "$work"' EXIT
log="$work/build.log"

(cd "$work" && apt-get "${apt_options[@]}" source -qq "expat=$expat_version" "libpng1.6=$png_version" \
    "libjpeg-turbo=$jpeg_version" >> "$log" 2>&1) || { cat "$log" >&2; exit 1; }

# One static library, built with the toolchain the Windows build uses and installed into the prefix.
build_static() {
    local name="$1" source="$2"
    shift 2
    cmake -S "$source" -B "$work/build-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELK_MINGW_DEPS_DIR="$prefix" \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
        -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >> "$log" 2>&1 &&
        cmake --build "$work/build-$name" -j "$jobs" >> "$log" 2>&1 &&
        cmake --install "$work/build-$name" >> "$log" 2>&1 ||
        { echo "windows-deps.sh: $name failed to build; its log:" >&2; tail -40 "$log" >&2; exit 1; }
}

# expat: Debian's security patches test XML_DTD == 1, which the CMake template defines without a value.
expat_source="$(echo "$work"/expat-*/)"
[ -d "$expat_source/expat" ] && expat_source="$expat_source/expat"
sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/; s/^#cmakedefine XML_GE$/#cmakedefine XML_GE 1/' \
    "$expat_source/expat_config.h.cmake"
build_static expat "$expat_source" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF -DEXPAT_MSVC_STATIC_CRT=OFF

# libpng, on the MinGW zlib (libz-mingw-w64-dev).
build_static png "$(echo "$work"/libpng1.6-*/)" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_EXECUTABLES=ON

# libjpeg-turbo, without its SIMD code (that needs nasm; JUCE decodes no JPEG on our path). Its install
# leaves out jpegint.h, which JUCE's loader includes (it defines JPEG_INTERNALS).
jpeg_source="$(echo "$work"/libjpeg-turbo-*/)"
build_static jpeg "$jpeg_source" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF \
    -DWITH_JAVA=OFF
cp "$jpeg_source/jpegint.h" "$prefix/include/"

# GoogleTest for the Windows test programs.
build_static gtest /usr/src/googletest -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF

touch "$prefix/complete"
echo "$prefix"
