#!/usr/bin/env python3
"""Writes the small broken or suspicious picture files the image-loading tests feed to the editor.

Run from anywhere; the files land beside this script. The output is deterministic.
"""
import pathlib
import random
import struct
import zlib

here = pathlib.Path(__file__).resolve().parent


def chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(width: int, height: int, rows: bytes) -> bytes:
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def solid_rows(width: int, height: int, rgba: bytes) -> bytes:
    return (b"\x00" + rgba * width) * height


# A valid 16 x 16 opaque orange square: the reference the broken files are cut from.
valid = png(16, 16, solid_rows(16, 16, b"\xff\x80\x20\xff"))
(here / "valid-16x16.png").write_bytes(valid)

(here / "zero-bytes.png").write_bytes(b"")

# Cut in the middle of the pixel data: signature and header intact, the rest missing.
idat_start = valid.index(b"IDAT")
(here / "truncated.png").write_bytes(valid[: idat_start + 20])

rng = random.Random(20261212)
(here / "random-bytes.png").write_bytes(bytes(rng.randrange(256) for _ in range(512)))

# A well-formed header that claims 100000 x 100000 pixels (40 GB decoded) over a few bytes of data.
(here / "huge-dimensions.png").write_bytes(png(100000, 100000, solid_rows(100000, 1, b"\x00\x00\x00\x00")))
