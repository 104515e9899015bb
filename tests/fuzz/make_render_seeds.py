#!/usr/bin/env python3
"""Writes the small audio files that seed the render input fuzzer (tests/fuzz/render-corpus/): a 16-bit mono
and a 32-bit float stereo WAV, a 24-bit AIFF and a 16-bit stereo FLAC, each a few dozen samples long, so that
mutations start from every header the renderer reads. Standard library only (the FLAC is written with
verbatim subframes). The other files in that folder are inputs that found faults, kept as they were found."""
import math
import os
import struct
import sys
import wave
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import aifc

RATE = 44100
FRAMES = 32


def samples(channel):
    return [int(12000 * math.sin(2 * math.pi * (n + 7 * channel) / 16)) for n in range(FRAMES)]


def write_wav16_mono(path):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack("<%dh" % FRAMES, *samples(0)))


def write_wav_float_stereo(path):
    left, right = samples(0), samples(1)
    data = b"".join(struct.pack("<ff", l / 32768, r / 32768) for l, r in zip(left, right))
    fmt = struct.pack("<HHIIHH", 3, 2, RATE, RATE * 8, 8, 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def write_aiff24_mono(path):
    with aifc.open(path, "wb") as a:
        a.setnchannels(1)
        a.setsampwidth(3)
        a.setframerate(RATE)
        a.writeframes(b"".join(struct.pack(">i", s << 8)[:3] for s in samples(0)))


def crc8(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x8005) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def write_flac16_stereo(path):
    streaminfo = struct.pack(">HH", FRAMES, FRAMES) + b"\0\0\0\0\0\0"
    # sample rate (20 bits), channels - 1 (3), bits per sample - 1 (5), total samples (36)
    packed = (RATE << 44) | (1 << 41) | (15 << 36) | FRAMES
    streaminfo += packed.to_bytes(8, "big") + bytes(16)
    metadata = bytes([0x80]) + len(streaminfo).to_bytes(3, "big") + streaminfo
    # Fixed block size, 8-bit block size at the end, 44.1 kHz, two independent channels, 16 bits, frame 0.
    header = bytes([0xFF, 0xF8, 0x69, 0x18, 0x00, FRAMES - 1])
    header += bytes([crc8(header)])
    frame = header
    for channel in (0, 1):
        frame += bytes([0x02]) + struct.pack(">%dh" % FRAMES, *samples(channel))  # verbatim subframe
    frame += struct.pack(">H", crc16(frame))
    with open(path, "wb") as f:
        f.write(b"fLaC" + metadata + frame)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "render-corpus")
    os.makedirs(folder, exist_ok=True)
    write_wav16_mono(os.path.join(folder, "mono16.wav"))
    write_wav_float_stereo(os.path.join(folder, "stereo-float.wav"))
    write_aiff24_mono(os.path.join(folder, "mono24.aiff"))
    write_flac16_stereo(os.path.join(folder, "stereo16.flac"))


if __name__ == "__main__":
    main()
