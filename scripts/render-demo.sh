#!/usr/bin/env bash
# Renders a short dry phrase through a VelkDelay.vst3 with a few settings into demo/ and prints the paths.
# usage: render-demo.sh BUILD_DIR VST3_BUNDLE
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build_dir="$1" vst3="$2"
render="$(find "$build_dir" -type f -name velk-render -perm -u+x | head -n 1)"
demo="$repo_root/demo"
mkdir -p "$demo"

# Four plucked tones with silence after them, so the echoes can be heard on their own.
python3 - "$demo/dry.wav" << 'PYTHON'
import math, struct, sys, wave
rate = 48000
samples = [0.0] * int(rate * 2.5)
for start, freq in [(0.0, 220.0), (0.25, 277.18), (0.5, 329.63), (1.0, 440.0)]:
    for n in range(int(rate * 0.2)):
        t = n / rate
        value = 0.4 * math.exp(-t * 18.0) * (math.sin(2 * math.pi * freq * t) + 0.3 * math.sin(4 * math.pi * freq * t))
        samples[int(start * rate) + n] += value
with wave.open(sys.argv[1], "wb") as out:
    out.setnchannels(2)
    out.setsampwidth(2)
    out.setframerate(rate)
    out.writeframes(b"".join(struct.pack("<hh", int(s * 32767), int(s * 32767)) for s in samples))
PYTHON
printf '%-27s%s\n' "Demo, dry phrase:" "$demo/dry.wav"

render_demo() {
    local name="$1"; shift
    "$render" --plugin "$vst3" "$demo/dry.wav" "$demo/$name.wav" "$@"
    printf '%-27s%s\n' "Demo, $name:" "$demo/$name.wav"
}
render_demo slapback --preset "$repo_root/presets/Slapback.vstpreset"
render_demo dotted-eighth --preset "$repo_root/presets/Dotted Eighth.vstpreset" --bpm 110
# Its long feedback would ring for more than half a minute; eight seconds give the idea.
render_demo ambient-wash --preset "$repo_root/presets/Ambient Wash.vstpreset" --tail 8

# The editor as a host shows it: the plug-in's own window, painted into a picture by the artwork tool (which
# is built from the same code) with the artwork installed beside the VST3, at the "Dotted Eighth" settings
# with the echo display's bars. It needs no display. An older picture is removed first, so that no picture
# is left standing for one that could not be made.
artwork="$(find "$build_dir" -type f -name velk_artwork -perm -u+x | head -n 1)"
rm -f "$demo/editor.png"
pictures=()
[ -d "$(dirname "$vst3")/Resources" ] && pictures=(--artwork "$(dirname "$vst3")/Resources")
if [ -n "$artwork" ] && "$artwork" --editor "$demo/editor.png" "${pictures[@]}" --set delayMode=Beats \
        --set "delayBeats=1/8 ." --set feedback=0.45 --set mix=0.35 > /dev/null; then
    printf '%-27s%s\n' "Demo, editor window:" "$demo/editor.png"
else
    echo "Demo, editor window:       could not be made (velk_artwork in $build_dir)" >&2
fi
