#!/usr/bin/env bash
# The picture scripts/install.sh shows is the window a host shows. At the demo's settings and with the
# project's artwork: velk_snapshot hosts the built VST3 as a DAW does and reads its window from the screen,
# velk_artwork --editor paints the editor without any display (as the installer does), and each must be the
# editor painted by the plug-in's own code, at the echo display's closest animation phase. A window painted
# at other settings must not pass for it.
# usage: installers_picture.sh VELK_ARTWORK VELK_SNAPSHOT PICTURE_CHECK ARTWORK_DIR WORK_DIR   (needs X)
set -uo pipefail
artwork_tool="$1" snapshot="$2" check="$3" artwork="$4" work="$5"
rm -rf "$work"
mkdir -p "$work"
[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 2; }

settings=(--set delayMode=Beats --set "delayBeats=1/8 ." --set feedback=0.45 --set mix=0.35)
failures=0

# The hosted window: velk_snapshot sets the parameters as a host does, normalised (feedback 0.45 of its 0.95)
# or by the text of a step.
"$snapshot" -o "$work/hosted.png" --artwork "$artwork" --set delayMode=1 --set "Beat Division=1/8 ." \
    --set feedback=0.4736842 --set mix=0.35 || { echo "FAIL: velk_snapshot made no picture"; exit 1; }
echo "hosted VST3 window, as the screen shows it:"
"$check" --picture "$work/hosted.png" --artwork "$artwork" "${settings[@]}" --out "$work/hosted" ||
    failures=$((failures + 1))

echo "velk_artwork --editor, without a display:"
env -u DISPLAY "$artwork_tool" --editor "$work/installer.png" --artwork "$artwork" "${settings[@]}" ||
    { echo "FAIL: velk_artwork --editor made no picture"; exit 1; }
"$check" --picture "$work/installer.png" --artwork "$artwork" "${settings[@]}" --out "$work/installer" ||
    failures=$((failures + 1))

echo "the same window at the default settings, which must differ:"
if "$check" --picture "$work/hosted.png" --artwork "$artwork" --out "$work/defaults"; then
    echo "FAIL: the comparison does not tell the demo's settings from the defaults"
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "ok: the installer's picture is the window a host shows" || exit 1
