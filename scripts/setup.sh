#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need, plus any packages named as
# arguments (scripts/bench-peers.sh passes its own). Safe to run again: quiet when everything is present.
set -euo pipefail

packages=(
    juce-modules-source pkg-config cmake ninja-build g++ ccache binutils patch
    libgtest-dev libbenchmark-dev
    clang libclang-rt-14-dev
    fonts-dejavu-core xvfb xauth
    libx11-dev libxtst-dev
    libpng-dev libexpat1-dev
    libflac-dev lilv-utils liblilv-dev python3
    ardour
    "$@"
)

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
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
