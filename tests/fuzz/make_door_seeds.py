#!/usr/bin/env python3
"""Writes the seed inputs of the two door fuzzers from the factory presets of both formats.

The VST3 door fuzzer's first byte picks how the rest reaches IComponent::setState (bit 0: sizeable
stream; (byte >> 1) % 3: 0 the whole state, 1 a block given the client's trailer, 2 a private section given
a fresh block). The LV2 door fuzzer's first byte picks the key (low nibble % 3: 0 the state string) and the
type (high nibble % 4: 0 a string) of the property restore() is handed.

It also writes, into those two corpora and the state fuzzer's, one seed for each form in which a load
meets a limit or a refusal: the root or another element as an empty-element tag or with text and an end
tag, side by side or nested, with counts of elements and attributes at each limit and one past it.

usage: make_door_seeds.py   (run from anywhere; rewrites tests/fuzz/{vst3,lv2}-door-corpus/preset-* and
       tests/fuzz/{state,vst3-door,lv2-door}-corpus/form-*)
"""
import pathlib
import re
import struct

JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"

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


def state_block(text: str) -> bytes:
    data = text.encode()
    return b"VC2!" + struct.pack("<I", len(data)) + data + b"\0"


def juce_base64(data: bytes) -> bytes:
    bits = int.from_bytes(data, "little")
    return (f"{len(data)}." + "".join(JUCE_BASE64[(bits >> (6 * i)) & 63]
                                      for i in range((len(data) * 8 + 5) // 6))).encode()


def limit_forms():
    """Documents at each limit and one past it, with the element at fault in each form."""
    declaration = '<?xml version="1.0" encoding="UTF-8"?> '
    ids = ["delayBeats", "delayMode", "delayTime", "feedback", "mix", "outputGain", "pingPong"]
    parameters = "".join(f'<PARAM id="{i}" value="{0.25 if i == "mix" else 0.0}"/>' for i in ids)

    def attributes(count):
        return "".join(f' a{i}=""' for i in range(count))

    forms = {  # name: (elements besides the root, parameters and fillers; writer)
        "sibling-empty": (0, lambda a, before: f"{before}<u{a}/>"),
        "sibling-text": (0, lambda a, before: f"{before}<u{a}>text</u>"),
        "nested-empty": (1, lambda a, before: f"<w>{before}<u{a}/>text</w>"),
        "nested-text": (1, lambda a, before: f"<w>{before}<u{a}>text</u>text</w>"),
        "nested-child": (2, lambda a, before: f"<w>{before}<u{a}>text<v/>text</u></w>"),
    }
    for name, (around, write) in forms.items():
        for elements in (255, 256, 257):
            body = write("", "<f/>" * (elements - 1 - 7 - around - 1))
            yield f"elements-{elements}-{name}", f"{declaration}<Brevane>{parameters}{body}</Brevane>"
        for count in (1024, 1025):
            body = write(attributes(count - 14), "")
            yield f"attributes-{count}-{name}", f"{declaration}<Brevane>{parameters}{body}</Brevane>"
    for count in (1010, 1011, 1024, 1025):
        yield f"attributes-{count}-empty-root", f"{declaration}<Brevane{attributes(count)}/>"
        yield (f"attributes-{count}-root-with-children",
               f'{declaration}<Brevane{attributes(count)}><PARAM id="mix" value="0.25"/>text<u>text</u></Brevane>')
    yield "doctype-empty-root", f"{declaration}<!DOCTYPE Brevane><Brevane/>"
    yield "instruction-before-empty-root", f"{declaration}<?pi?><Brevane/>"
    yield "instruction-nested", f'{declaration}<Brevane><PARAM id="mix" value="0.25"/><w>text<?pi?></w></Brevane>'
    yield "repeated-attribute-empty-root", f'{declaration}<Brevane a="" a=""/>'
    yield "cut-inside-empty-root", f'{declaration}<Brevane a=""'
    yield "other-empty-root", f"{declaration}<Other/>"
    yield "lower-case-empty-root", f"{declaration}<brevane/>"
    yield "text-over-64KiB-empty-root", f'{declaration}<Brevane p="{"x" * 65536}"/>'


for name, text in limit_forms():
    block = state_block(text)
    write("state-corpus", f"form-{name}", block)
    # Mode 3: a block given the client's trailer.
    write("vst3-door-corpus", f"form-{name}", bytes([3]) + block)
    write("lv2-door-corpus", f"form-{name}", bytes([0]) + juce_base64(block) + b"\0")
