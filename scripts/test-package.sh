#!/usr/bin/env bash
# The installed package, as a user gets it: builds the .deb (scripts/package.sh, lintian included), installs
# it with apt so its dependencies resolve, checks the installed files only against a table of checks, then
# purges it and checks that no file of it is left. Whatever happens, the package and any package apt added
# for it are removed again, leaving the machine's packages as they were. Needs root; skipped (exit 77)
# where it is not root or velkdelay is already installed. The package is made from the Release tree
# (build-release/) that scripts/test.sh has just tested, whose velk_snapshot hosts the installed VST3.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

skip() { echo "Installed-package test skipped: $1"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root (run scripts/test.sh as root)"
if dpkg-query -W -f='${Status}' velkdelay 2> /dev/null | grep -q "install ok installed"; then
    skip "velkdelay is already installed here, and the test would purge it"
fi

started=$SECONDS
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# This run's package alone, for this machine's architecture, in a folder of its own.
# (The Windows packages are made and tested by the Windows step of scripts/test.sh.)
VELK_SKIP_WINDOWS=1 VELK_DIST_DIR="$scratch/dist" "$repo_root/scripts/package.sh"
debs=("$scratch/dist"/velkdelay_*_"$(dpkg --print-architecture)".deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "expected one package for $(dpkg --print-architecture), found: ${debs[*]}"; exit 1; }
deb="${debs[0]}"

uri="https://velk.audio/plugins/velkdelay"
vst3=/usr/lib/vst3/VelkDelay.vst3
artwork=/usr/share/Velk/brevane-vst/Resources
vst3_presets=/usr/share/vst3/presets/Velk/VelkDelay
snapshot="$release_dir/tools/snapshot/velk_snapshot_artefacts/Release/velk_snapshot"
# An empty home: nothing the user installed in ~/.vst3, ~/.lv2 or the documents folder can stand in for
# the package's files, and the standalone app's settings land in the scratch folder.
mkdir -p "$scratch/home"
export HOME="$scratch/home"
unset LV2_PATH

# The packages installed before, and those only configured (removed, their settings kept: dpkg's "rc"). What
# the test installs is purged afterwards, except that a package only configured before is removed back to
# that state rather than purged.
installed_packages() { dpkg-query -W -f='${db:Status-Status} ${Package}\n' | awk '$1 == "installed" { print $2 }' | sort; }
installed_before="$scratch/installed-before"
configured_before="$scratch/configured-before"
installed_packages > "$installed_before"
dpkg-query -W -f='${db:Status-Status} ${Package}\n' | awk '$1 == "config-files" { print $2 }' | sort > "$configured_before"
purge() {
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq velkdelay > /dev/null 2>&1 || true
    local added to_remove to_purge
    added="$(installed_packages | comm -13 "$installed_before" -)"
    to_remove="$(comm -12 <(echo "$added") "$configured_before" | tr '\n' ' ')"
    to_purge="$(comm -23 <(echo "$added") "$configured_before" | tr '\n' ' ')"
    if [ -n "${to_purge// /}" ]; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $to_purge > /dev/null 2>&1 || true
    fi
    if [ -n "${to_remove// /}" ]; then
        DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq $to_remove > /dev/null 2>&1 || true
    fi
}
trap 'purge; rm -rf "$scratch"' EXIT

on_display() { xvfb-run -a -s "-screen 0 1920x1200x24" "$@"; }

# The built plug-in drawn without pictures, before the package puts its artwork in the folder that plug-in
# falls back to (the package's own Resources folder).
on_display "$snapshot" --no-artwork -o "$scratch/without-artwork.png" > /dev/null 2>&1 ||
    { echo "velk_snapshot could not draw the window"; exit 1; }

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" > "$scratch/apt.log" 2>&1 ||
    { cat "$scratch/apt.log"; exit 1; }
dpkg -L velkdelay > "$scratch/files"

# Mean absolute difference of two same-sized PNG pictures, 0 to 255 (8-bit RGB or RGBA, as JUCE writes them).
mean_difference() {
    python3 - "$1" "$2" << 'PYTHON'
import struct, sys, zlib
def pixels(path):
    data = open(path, "rb").read()
    pos, chunks, header = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR": header = struct.unpack(">IIBBBBB", body)
        if kind == b"IDAT": chunks.append(body)
        pos += 12 + length
    width, height, depth, colour = header[:4]
    assert depth == 8 and colour in (2, 6), "unexpected PNG format"
    step = 3 if colour == 2 else 4
    raw, stride, rows, prev = zlib.decompress(b"".join(chunks)), width * step, [], bytearray(width * step)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b, c = prev[i], prev[i - step] if i >= step else 0
            p = a + b - c
            pred = [0, a, b, (a + b) // 2, a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else (b if abs(p - b) <= abs(p - c) else c)][kind]
            line[i] = (line[i] + pred) & 255
        rows.append(bytes(v for x in range(width) for v in line[x * step:x * step + 3]))
        prev = line
    return width, height, b"".join(rows)
wa, ha, a = pixels(sys.argv[1])
wb, hb, b = pixels(sys.argv[2])
assert (wa, ha) == (wb, hb), "sizes differ"
print(sum(abs(x - y) for x, y in zip(a, b)) / len(a))
PYTHON
}

#==============================================================================
check_files_in_place() {
    local path
    for path in "$vst3/Contents/x86_64-linux/VelkDelay.so" /usr/lib/lv2/VelkDelay.lv2/manifest.ttl \
        /usr/lib/lv2/VelkDelay-presets.lv2/manifest.ttl /usr/bin/VelkDelay /usr/bin/velk-render \
        /usr/share/man/man1/VelkDelay.1.gz /usr/share/man/man1/velk-render.1.gz \
        /usr/share/applications/velkdelay.desktop /usr/share/icons/hicolor/128x128/apps/velkdelay.png \
        "$vst3_presets/Slapback.vstpreset" "$artwork/background.png" "$artwork/knob.png" "$artwork/logo.png" \
        /usr/share/doc/velkdelay/copyright /usr/share/doc/velkdelay/changelog.gz; do
        grep -qxF "$path" "$scratch/files" || { echo "not in the package: $path"; return 1; }
        [ -f "$path" ] || { echo "missing: $path"; return 1; }
    done
    # Nothing of ours loose in the folder other makers' VST3 bundles share.
    local loose
    loose="$(grep '^/usr/lib/vst3/' "$scratch/files" | grep -v "^$vst3" || true)"
    [ -z "$loose" ] || { echo "loose in /usr/lib/vst3: $loose"; return 1; }
}

check_vst3_window_shows_the_artwork() {
    # The installed bundle as a host loads it, against the built one drawn with the same pictures and
    # without any (drawn before the package was installed): it must match the first and not the second.
    on_display "$snapshot" --plugin "$vst3" -o "$scratch/installed.png" > /dev/null 2>&1 &&
        on_display "$snapshot" --artwork "$artwork" -o "$scratch/with-artwork.png" > /dev/null 2>&1 || return 1
    local same different
    same="$(mean_difference "$scratch/installed.png" "$scratch/with-artwork.png")"
    different="$(mean_difference "$scratch/installed.png" "$scratch/without-artwork.png")"
    echo "mean difference to the window with the artwork $same, without it $different"
    python3 -c "import sys; sys.exit(0 if $same < 1 and $different > 4 else 1)"
}

check_lilv_lists_the_plugin_and_its_presets() {
    lv2ls | grep -qxF "$uri" || { echo "lv2ls does not list $uri"; return 1; }
    local presets
    presets="$(lv2info "$uri" | sed -n '/^\tPresets:/,/^$/p' | sed 's/^[[:space:]]*//; s/^Presets://; s/^[[:space:]]*//' |
        sed '/^$/d' | sort | tr '\n' ',')"
    [ "$presets" = "Ambient Wash,Default,Dotted Eighth,Ping-Pong Wide,Quarter Echo,Slapback," ] ||
        { echo "presets listed: $presets"; return 1; }
}

check_renderer_renders_through_the_installed_vst3() {
    # One click in a second of silence; the rendered file must carry its echoes past the input's end.
    python3 - "$scratch/click.wav" << 'PYTHON'
import struct, sys, wave
with wave.open(sys.argv[1], "wb") as out:
    out.setnchannels(2); out.setsampwidth(2); out.setframerate(48000)
    frames = [0] * 48000
    frames[100] = 30000
    out.writeframes(b"".join(struct.pack("<hh", s, s) for s in frames))
PYTHON
    # With HOME empty, the renderer's default is the package's VST3.
    /usr/bin/velk-render --preset "$vst3_presets/Quarter Echo.vstpreset" --tail 2 \
        "$scratch/click.wav" "$scratch/rendered.wav" 2> "$scratch/render.log" || { cat "$scratch/render.log"; return 1; }
    python3 - "$scratch/rendered.wav" << 'PYTHON'
import sys, wave
with wave.open(sys.argv[1]) as rendered:
    rate, frames = rendered.getframerate(), rendered.getnframes()
    data = rendered.readframes(frames)
width = 3
after_input = data[48000 * 2 * width:]
loudest = max(abs(int.from_bytes(after_input[i:i + 3], "little", signed=True)) for i in range(0, len(after_input), 3))
print(f"{frames} frames rendered, loudest echo after the input {loudest / 2**23:.3f}")
sys.exit(0 if frames > 48000 and loudest > 2**23 * 0.01 else 1)
PYTHON
}

check_man_page_shows_every_option() {
    local page option
    page="$(zcat /usr/share/man/man1/velk-render.1.gz | sed 's/\\-/-/g')"
    for option in $(/usr/bin/velk-render --help | grep -oE -- '--[a-z][a-z-]+' | sort -u); do
        grep -qF -- "$option" <<< "$page" || { echo "man velk-render lacks $option"; return 1; }
    done
    zcat /usr/share/man/man1/VelkDelay.1.gz | grep -q '^\.SH NAME'
}

check_standalone_starts() {
    # Still running after four seconds on a virtual display: it came up and stayed up.
    on_display bash -c '/usr/bin/VelkDelay > /dev/null 2>&1 & app=$!; sleep 4
        if kill -0 $app 2> /dev/null; then kill $app; wait $app; exit 0; fi; exit 1' || return 1
}

check_app_recommends_jack_without_linking_it() {
    # The app opens the JACK library at run time, so the package recommends it rather than depending on it.
    local recommends
    recommends="$(dpkg-query -W -f='${Recommends}' velkdelay)"
    grep -qF "libjack-jackd2-0 | libjack-0.125" <<< "$recommends" || { echo "Recommends: $recommends"; return 1; }
    if objdump -p /usr/bin/VelkDelay | grep -q "NEEDED.*libjack"; then
        echo "/usr/bin/VelkDelay is linked against libjack"; return 1
    fi
    echo "Recommends: $recommends"
}

checks=(
    check_files_in_place
    check_app_recommends_jack_without_linking_it
    check_vst3_window_shows_the_artwork
    check_lilv_lists_the_plugin_and_its_presets
    check_renderer_renders_through_the_installed_vst3
    check_man_page_shows_every_option
    check_standalone_starts
)

failed=0
for check in "${checks[@]}"; do
    if output="$("$check" 2>&1)"; then
        echo "  ok      ${check#check_} ${output:+($output)}"
    else
        echo "  FAILED  ${check#check_}: $output"
        failed=$((failed + 1))
    fi
done

# Purged, nothing the package owned may remain: every file gone, and every folder gone unless something
# else still lives in it (another package's files, or a user's) or another package owns it too (hicolor's
# icon folders). The package set is as it was before.
purge
leftovers=0
while read -r path; do
    if [ -e "$path" ] && { [ ! -d "$path" ] || { [ -z "$(ls -A "$path")" ] && ! dpkg -S "$path" > /dev/null 2>&1; }; }; then
        echo "  left after the purge: $path"
        leftovers=$((leftovers + 1))
    fi
done < <(grep -vxF /. "$scratch/files")
packages_now="$(installed_packages | diff "$installed_before" - || true)"
if [ -n "$packages_now" ]; then
    echo "  installed packages differ from before the test:"; echo "$packages_now" | sed 's/^/    /'
    leftovers=$((leftovers + 1))
fi
if [ "$leftovers" -eq 0 ]; then
    echo "  ok      purge_restores_the_machine"
else
    echo "  FAILED  purge_restores_the_machine"
    failed=$((failed + 1))
fi

echo "Installed-package test: $(( ${#checks[@]} + 1 - failed )) of $(( ${#checks[@]} + 1 )) checks passed" \
    "in $(( SECONDS - started )) s"
[ "$failed" -eq 0 ]
