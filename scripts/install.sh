#!/usr/bin/env bash
# Set up, build in Release, install VelkDelay for the current user (VST3, LV2, standalone app, artwork,
# factory presets), then render a short demo through the installed VST3 into demo/.
# Everything installed is listed in ~/.local/share/velkdelay/installed.txt; scripts/uninstall.sh removes
# exactly that.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$repo_root/scripts/setup.sh" build

build_dir="$release_dir"
configure_and_build "$build_dir" Release "${release_options[@]}" "${install_options[@]}"

artefacts="$build_dir/VelkDelay_artefacts/Release"
manifest_dir="$HOME/.local/share/velkdelay"
manifest="$manifest_dir/installed.txt"

# A previous install is removed first, so the manifest always lists exactly what is on disk.
if [ -f "$manifest" ]; then
    "$repo_root/scripts/uninstall.sh" > /dev/null
fi
mkdir -p "$manifest_dir"
: > "$manifest"

# Records a path in the manifest: "tree" paths are removed whole, "file" paths one by one,
# "dir" paths only when they are left empty.
record() { echo "$1 $2" >> "$manifest"; }

make_dir() {
    local dir="$1" missing=()
    while [ ! -d "$dir" ]; do missing=("$dir" "${missing[@]}"); dir="$(dirname "$dir")"; done
    for dir in "${missing[@]}"; do mkdir "$dir"; record dir "$dir"; done
}

install_tree() {
    make_dir "$(dirname "$2")"
    rm -rf "$2"
    cp -R "$1" "$2"
    record tree "$2"
}

install_file() {
    make_dir "$(dirname "$2")"
    install -m "${3:-644}" "$1" "$2"
    record file "$2"
}

vst3="$HOME/.vst3/VelkDelay.vst3"
lv2="$HOME/.lv2/VelkDelay.lv2"
app="$HOME/.local/bin/VelkDelay"
render="$HOME/.local/bin/velk-render"
icon="$HOME/.local/share/icons/hicolor/128x128/apps/velkdelay.png"
desktop="$HOME/.local/share/applications/velkdelay.desktop"
presets="$HOME/.vst3/presets/Velk/VelkDelay"
# LV2 hosts list presets from any bundle on the LV2 path that names the plug-in; ours stay a bundle of their
# own, so the plug-in's bundle is exactly what the build wrote.
lv2_presets="$HOME/.lv2/VelkDelay-presets.lv2"
# The editor looks for its pictures in a "Resources" folder beside the VST3 bundle, then in
# Velk/brevane-vst/Resources in the documents folder; the LV2 and standalone binaries sit at other
# depths, so only the documents folder serves them.
documents="$(xdg-user-dir DOCUMENTS 2>/dev/null || true)"
[ -n "$documents" ] && [ "$documents" != "$HOME" ] || documents="$HOME/Documents"
artwork_dirs=("$HOME/.vst3/Resources" "$documents/Velk/brevane-vst/Resources")

install_tree "$artefacts/VST3/VelkDelay.vst3" "$vst3"
install_tree "$artefacts/LV2/VelkDelay.lv2" "$lv2"
install_file "$artefacts/Standalone/VelkDelay" "$app" 755
# Run from there, the renderer hosts the installed VST3 by default.
install_file "$build_dir/tools/render/velk-render_artefacts/Release/velk-render" "$render" 755
# Desktop menus look up the entry's icon by name in the icon theme folders.
"$build_dir/tools/artwork/velk_artwork" --icon "$build_dir/velkdelay-icon.png" > /dev/null
install_file "$build_dir/velkdelay-icon.png" "$icon"

make_dir "$(dirname "$desktop")"
cat > "$desktop" << DESKTOP
[Desktop Entry]
Type=Application
Name=VelkDelay
Comment=Stereo delay by Velk
Exec=$app
Icon=velkdelay
Categories=AudioVideo;Audio;
Terminal=false
DESKTOP
record file "$desktop"

for dir in "${artwork_dirs[@]}"; do
    for picture in "$repo_root"/Resources/*.png; do
        [ -e "$picture" ] && install_file "$picture" "$dir/$(basename "$picture")"
    done
done

for preset in "$repo_root"/presets/*.vstpreset; do
    [ -e "$preset" ] && install_file "$preset" "$presets/$(basename "$preset")"
done
install_tree "$repo_root/presets/lv2/VelkDelay-presets.lv2" "$lv2_presets"

echo "Installed VST3 plug-in:    $vst3"
echo "Installed LV2 plug-in:     $lv2"
echo "Installed standalone app:  $app (menu entry $desktop, icon $icon)"
echo "Installed renderer:        $render"
case ":$PATH:" in
    *":$HOME/.local/bin:"*) ;;
    *) echo "Note: $HOME/.local/bin is not on your PATH; add it (Debian's ~/.profile does at the next login" \
        "if the folder exists) or call $render directly." ;;
esac
echo "Installed artwork:         ${artwork_dirs[*]}"
echo "Installed presets:         $presets (VST3), $lv2_presets (LV2)"
echo "Installed files listed in  $manifest (scripts/uninstall.sh removes them)"

"$repo_root/scripts/render-demo.sh" "$build_dir" "$vst3"
