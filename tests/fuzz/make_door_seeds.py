#!/usr/bin/env python3
"""Writes the seed inputs of the two door fuzzers from the factory presets of both formats.

The VST3 door fuzzer's first byte picks how the rest reaches IComponent::setState (bit 0: sizeable
stream; (byte >> 1) % 3: 0 the whole state, 1 a block given the client's trailer, 2 a private section given
a fresh block). The LV2 door fuzzer's first byte picks the key (low nibble % 3: 0 the state string) and the
type (high nibble % 4: 0 a string) of the property restore() is handed.

usage: make_door_seeds.py   (run from anywhere; rewrites tests/fuzz/{vst3,lv2}-door-corpus/preset-*)
"""
import pathlib
import re
import struct

here = pathlib.Path(__file__).resolve().parent
presets = here.parent.parent / "presets"


def component_state(vstpreset: bytes) -> bytes:
    """The "Comp" chunk of a .vstpreset: the state the host hands IComponent::setState."""
    (list_offset,) = struct.unpack_from("<q", vstpreset, 40)
    assert vstpreset[list_offset:list_offset + 4] == b"List"
    (count,) = struct.unpack_from("<i", vstpreset, list_offset + 4)
    for i in range(count):
        entry = list_offset + 8 + 20 * i
        chunk_id = vstpreset[entry:entry + 4]
        offset, size = struct.unpack_from("<qq", vstpreset, entry + 4)
        if chunk_id == b"Comp":
            return vstpreset[offset:offset + size]
    raise ValueError("no component state")


def split_trailer(state: bytes):
    (private_size,) = struct.unpack_from("<q", state, len(state) - 23)
    private_start = len(state) - 23 - private_size
    return state[:private_start - 8], state[private_start:private_start + private_size]


def write(folder: str, name: str, data: bytes):
    target = here / folder
    target.mkdir(exist_ok=True)
    (target / name).write_bytes(data)


for preset in sorted(presets.glob("*.vstpreset")):
    slug = re.sub(r"[^a-z0-9]+", "-", preset.stem.lower())
    state = component_state(preset.read_bytes())
    block, private = split_trailer(state)
    write("vst3-door-corpus", f"preset-{slug}-whole-sizeable", bytes([1]) + state)
    write("vst3-door-corpus", f"preset-{slug}-whole-plain", bytes([0]) + state)
    write("vst3-door-corpus", f"preset-{slug}-block", bytes([3]) + block)
    write("vst3-door-corpus", f"preset-{slug}-private-section", bytes([5]) + private)

for ttl in sorted((presets / "lv2" / "VelkDelay-presets.lv2").glob("*.ttl")):
    match = re.search(r'"([0-9]+\.[A-Za-z0-9.+]+)"', ttl.read_text())
    if match:
        write("lv2-door-corpus", f"preset-{ttl.stem}", bytes([0]) + match.group(1).encode() + b"\0")
