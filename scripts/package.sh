#!/usr/bin/env bash
# Builds VelkDelay in Release and packs the tree its install rules lay out under /usr, with CPack, into
# dist/ (or the folder VELK_DIST_DIR names): velkdelay_<version>_<arch>.deb and
# velkdelay-<version>-linux-<machine>.tar.gz, after removing the packages an earlier run left there. Then
# lintian checks the .deb where it is installed (scripts/setup.sh test), and fails on an error.
# Install the result with: sudo apt install ./dist/velkdelay_<version>_amd64.deb
# Then the Windows build (scripts/windows.sh, cross-built with MinGW-w64) packed into
# velkdelay-<version>-windows-x86_64.zip and the installer VelkDelay-<version>-windows-x86_64-setup.exe
# (scripts/windows-package.sh); VELK_SKIP_WINDOWS=1 leaves them out.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$repo_root/scripts/setup.sh" build package

configure_and_build "$release_dir" Release "${release_options[@]}"

staging="$release_dir/cpack"
dist="${VELK_DIST_DIR:-$repo_root/dist}"
rm -rf "$staging"
(cd "$release_dir" && cpack -B "$staging" > "$release_dir/cpack.log") || { cat "$release_dir/cpack.log" >&2; exit 1; }
mkdir -p "$dist"
rm -f "$dist"/velkdelay_*.deb "$dist"/velkdelay-*.tar.gz
deb=""
for package in "$staging"/velkdelay_*.deb "$staging"/velkdelay-*.tar.gz; do
    mv -f "$package" "$dist/"
    case "$package" in *.deb) deb="$dist/$(basename "$package")" ;; esac
    printf '%-16s%s\n' "Package:" "$dist/$(basename "$package")"
done

if command -v lintian > /dev/null; then
    # Warnings stay visible; the ones we keep are explained in docs/packaging.md.
    status=0
    lintian --fail-on error "$deb" > "$release_dir/lintian.log" 2>&1 || status=$?
    grep -v "^running with root privileges is not recommended!$" "$release_dir/lintian.log" || true
    [ "$status" -eq 0 ] || { echo "lintian:        errors in $deb" >&2; exit 1; }
    echo "lintian:        no errors"
else
    echo "lintian:        not installed, the package is not checked (scripts/setup.sh test installs it)"
fi

if [ "${VELK_SKIP_WINDOWS:-0}" != 1 ]; then
    "$repo_root/scripts/windows.sh" --build-only
    "$repo_root/scripts/windows-package.sh"
fi
