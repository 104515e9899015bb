#!/usr/bin/env bash
# Packs the Windows build (build-windows/, made by scripts/windows.sh) into dist/ (or VELK_DIST_DIR):
#   velkdelay-<version>-windows-x86_64.zip        the bundle, the app, artwork, presets, LICENSE, a README
#   VelkDelay-<version>-windows-x86_64-setup.exe  the installer, made with Debian's NSIS (makensis)
# The binaries are stripped copies of the tested ones. Prints the two paths.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

windows_dir="$repo_root/build-windows"
artefacts="$windows_dir/VelkDelay_artefacts/Release"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$windows_dir/CMakeCache.txt")"
dist="${VELK_DIST_DIR:-$repo_root/dist}"
name="velkdelay-$version-windows-x86_64"
stage="$windows_dir/package/$name"

[ -f "$artefacts/Standalone/VelkDelay.exe" ] || { echo "windows-package.sh: build with scripts/windows.sh first" >&2; exit 1; }

rm -rf "$windows_dir/package"
mkdir -p "$stage/Resources" "$stage/Presets" "$dist"
cp -r "$artefacts/VST3/VelkDelay.vst3" "$stage/"
cp "$artefacts/Standalone/VelkDelay.exe" "$stage/"
x86_64-w64-mingw32-strip --strip-unneeded "$stage/VelkDelay.exe" "$stage/VelkDelay.vst3/Contents/x86_64-win/VelkDelay.vst3"
cp "$repo_root"/Resources/*.png "$stage/Resources/"
cp "$repo_root"/presets/*.vstpreset "$stage/Presets/"
# Text files with Windows line ends, so that Notepad of any age shows them as written.
sed 's/$/\r/' "$repo_root/LICENSE" > "$stage/LICENSE.txt"
sed 's/$/\r/' "$repo_root/packaging/windows/README.txt" > "$stage/README.txt"

rm -f "$dist"/velkdelay-*-windows-*.zip "$dist"/VelkDelay-*-windows-*-setup.exe
zip="$dist/$name.zip"
(cd "$windows_dir/package" && cmake -E tar cf "$zip" --format=zip "$name")

installer="$dist/VelkDelay-$version-windows-x86_64-setup.exe"
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUT_FILE="$installer" \
    "$repo_root/packaging/windows/VelkDelay.nsi" > "$windows_dir/makensis.log" ||
    { cat "$windows_dir/makensis.log" >&2; exit 1; }

printf '%-16s%s (%s)\n' "Package:" "$zip" "$(du -h "$zip" | cut -f1)"
printf '%-16s%s (%s)\n' "Installer:" "$installer" "$(du -h "$installer" | cut -f1)"
