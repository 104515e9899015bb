#!/usr/bin/env bash
# The Windows installer under Wine (run by scripts/windows.sh inside its Wine prefix and virtual display):
# a silent install, the files where Windows hosts and users look for them, the host tests on the installed
# bundle (artwork from the machine-wide folder, as nothing lies beside the installed bundle), the installed
# app started and closed, then a silent uninstall after which nothing of it is left.
#   scripts/windows-package-test.sh <build-windows folder>
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

windows_dir="$1"
dist="${VELK_DIST_DIR:-$repo_root/dist}"
installer="$(ls "$dist"/VelkDelay-*-windows-x86_64-setup.exe)"
drive_c="$WINEPREFIX/drive_c"
tests="$windows_dir/tests"
failures=0

fail() {
    echo "windows-package-test.sh: $*" >&2
    failures=$((failures + 1))
}

# What is on drive C: outside Windows' own folder and the temporary files. The settings the app writes
# for a user who ran it (AppData\Roaming\VelkDelay) are that user's, and stay, as on Linux.
files_on_drive_c() {
    (cd "$drive_c" && find . -path ./windows -prune -o -path '*/Temp' -prune \
        -o -path './users/*/AppData/Roaming/VelkDelay' -prune -o -print | sort)
}
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VelkDelay'

before="$(files_on_drive_c)"
wine "$installer" /S
wineserver -w

bundle="Program Files/Common Files/VST3/VelkDelay.vst3"
expected=("$bundle/Contents/x86_64-win/VelkDelay.vst3" "Program Files/Velk/VelkDelay/VelkDelay.exe"
    "Program Files/Velk/VelkDelay/Uninstall.exe" "Program Files/Velk/VelkDelay/LICENSE.txt"
    "ProgramData/Velk/Brevane/Resources/knob.png" "ProgramData/Velk/Brevane/Resources/background.png"
    "ProgramData/Velk/Brevane/Resources/logo.png")
for file in "${expected[@]}"; do
    [ -f "$drive_c/$file" ] || fail "not installed: C:/$file"
done
presets=$(ls "$drive_c/ProgramData/VST3 Presets/Velk/VelkDelay/"*.vstpreset 2> /dev/null | wc -l)
[ "$presets" = 5 ] || fail "$presets factory presets in C:/ProgramData/VST3 Presets/Velk/VelkDelay, not 5"
wine reg query "$uninstall_key" /v DisplayName > /dev/null 2>&1 || fail "no entry in Windows' list of programs"

# The host tests on the installed bundle and app.
VELK_VST3_MODULE="C:\\$bundle" wine "$tests/velk_vst3_tests.exe" --gtest_brief=1 || fail "host tests on the installed bundle"
VELK_VST3_MODULE="C:\\$bundle" \
    wine "$tests/velk_vst3_editor_tests.exe" --gtest_brief=1 ||
    fail "the installed bundle's editor, with the machine-wide artwork"
wine "$tests/velk_app_start_close.exe" 'C:\Program Files\Velk\VelkDelay\VelkDelay.exe' || fail "the installed app"
wineserver -w

wine "C:\\Program Files\\Velk\\VelkDelay\\Uninstall.exe" /S
wineserver -w
left="$(comm -13 <(echo "$before") <(files_on_drive_c))"
[ -z "$left" ] || fail "left after the uninstall: $left"
! wine reg query "$uninstall_key" > /dev/null 2>&1 || fail "still in Windows' list of programs after the uninstall"

if [ "$failures" != 0 ]; then
    exit 1
fi
echo "Windows installer: installed, tested on the installed files, uninstalled; nothing left"
