#!/usr/bin/env bash
# The one list of every Debian package the project uses, in groups, and the installer of the groups named as
# arguments (all of them when none is named). Safe to run again: quiet when everything is present.
#   scripts/setup.sh build              what scripts/install.sh needs to build and install the product
#   scripts/setup.sh build package      ... and to make the .deb and .tar.gz (scripts/package.sh)
#   scripts/setup.sh build package test ... and to build and run the test suite (scripts/test.sh)
#   scripts/setup.sh build test bench   ... and to time our LV2 build beside its peers (scripts/bench-peers.sh)
#   scripts/setup.sh build windows      ... and to cross-build for Windows and test it under Wine (scripts/windows.sh)
set -euo pipefail

declare -A groups
# Building the plug-in, the standalone app and the tools, and the install demo. JUCE's module sources pull
# in the -dev packages of everything JUCE can link (GTK and WebKit among them); most of this group's size.
# The app's JACK support needs only JACK's header: JUCE opens the library itself when the app runs.
groups[build]="juce-modules-source pkg-config cmake ninja-build g++ ccache binutils patch
    libx11-dev libpng-dev libexpat1-dev libflac-dev libjack-jackd2-dev fonts-dejavu-core python3"
# Turning the built tree into packages: man pages from the programs' --help, and the library dependencies
# CPack computes from the binaries (dpkg-shlibdeps, which finds the binaries with file).
groups[package]="help2man dpkg-dev file"
# Only the tests, fuzzers and benchmarks built into the test tree: GoogleTest and Google Benchmark, clang
# and its sanitizer and libFuzzer runtimes, a virtual X server with XTEST, lilv's tools and library for the
# LV2 checks, Ardour for the DAW test, a JACK server and jalv (the LV2 reference host) for the tests on a
# running audio server, PipeWire with WirePlumber and its JACK library in a private session bus (the
# standalone app on a PipeWire desktop), a window manager, xdotool and the X utilities for working a window
# with the mouse and the keyboard, lintian for the package check.
groups[test]="libgtest-dev libbenchmark-dev clang libclang-rt-14-dev xvfb xauth libxtst-dev
    lilv-utils liblilv-dev ardour jackd2 jalv pipewire pipewire-bin wireplumber pipewire-jack dbus-daemon
    openbox xdotool x11-utils lintian"
# The LV2 delays Debian ships, timed beside ours.
groups[bench]="calf-plugins lsp-plugins-lv2"
# The Windows build (scripts/windows.sh): the MinGW-w64 cross compiler with POSIX threads and the MinGW zlib;
# dpkg-dev unpacks the Debian source packages of expat, libpng and libjpeg-turbo, googletest's sources are
# built for the tests; Wine runs them (on the test group's Xvfb) and NSIS makes the installer.
groups[windows]="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev libz-mingw-w64-dev
    dpkg-dev googletest wine wine64 nsis xvfb xauth"

names=("$@")
[ ${#names[@]} -gt 0 ] || names=(build package test bench windows)

packages=()
for name in "${names[@]}"; do
    if [ -z "${groups[$name]:-}" ]; then
        echo "setup.sh: no package group \"$name\" (groups: ${!groups[*]})" >&2
        exit 2
    fi
    read -r -a group <<< "$(echo ${groups[$name]})"
    packages+=("${group[@]}")
done

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to let the audio group run with realtime priority (it edits the system's limits): the
# tests run the server as root, so the answer is no, given before apt asks.
if [[ " ${missing[*]} " == *" jackd2 "* ]]; then
    echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections
fi
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
