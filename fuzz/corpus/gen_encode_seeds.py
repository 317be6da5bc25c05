#!/usr/bin/env python3
"""Writes the seed inputs of encode_fuzz: short signals (a sine, noise, a
click in silence, digital silence) as 16-bit stereo, 8-bit mono, 24-bit and
32-bit WAVE files, in the extensible format, with an unknown or a wrong data
size, headerless, and as the output of external decoders (a WAVE stream
behind a ".flac" name, headerless samples behind ".mod", one ending in a
read error), each with a few options. The set-up byte: input kind (bits
0-1), option count (bits 2-3), three threads (bit 4), a read error at the
end of a decoder's output (bit 5); then one byte per option and four bytes
that seed the pipe's piece sizes. Rewrites fuzz/corpus/encode_fuzz/.

usage: gen_encode_seeds.py"""

import math
import os
import random
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "encode_fuzz")

WAV, RAW, FLAC, MOD = range(4)
# Indices into encode_fuzz's option table.
QUALITY_2, QUALITY_9_5, TELEPHONE, FADEOUT, SKIP, DUR, SCALE_0, ARTIST, VERBOSE, KBD = \
    0, 1, 2, 11, 12, 13, 15, 21, 23, 24


def signal(kind, frames, channels, rate):
    rng = random.Random(frames * 7 + channels)
    out = []
    for i in range(frames):
        for c in range(channels):
            if kind == "sine":
                v = 0.6 * math.sin(2 * math.pi * (440 + 220 * c) * i / rate)
            elif kind == "noise":
                v = rng.uniform(-0.8, 0.8)
            elif kind == "click":
                v = 0.9 if i % 700 == 0 else 0.0
            else:
                v = 0.0
            out.append(v)
    return out


def pcm(samples, bits):
    out = bytearray()
    for v in samples:
        if bits == 8:
            out += bytes([max(0, min(255, int(round(v * 127)) + 128))])
        else:
            full = (1 << (bits - 1)) - 1
            out += int(round(v * full)).to_bytes(bits // 8, "little", signed=True)
    return bytes(out)


def wave(data, channels, rate, bits, size=None, extensible=False):
    align = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 0xFFFE if extensible else 1, channels, rate, rate * align, align, bits)
    if extensible:
        guid = bytes([1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])
        fmt += struct.pack("<HHI", 22, bits, 3) + guid
    size = len(data) if size is None else size
    return (b"RIFF" + struct.pack("<I", (36 + size) & 0xFFFFFFFF) + b"WAVEfmt " +
            struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", size) + data)


def seed(kind, options=(), threads=False, fail=False, sizes=1):
    setup = kind | len(options) << 2 | (0x10 if threads else 0) | (0x20 if fail else 0)
    return bytes([setup]) + bytes(options) + struct.pack("<I", sizes)


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        if not name.startswith("found_"):  # inputs fuzzing found stay
            os.remove(os.path.join(OUT, name))
    seeds = {}
    sine = pcm(signal("sine", 2000, 2, 44100), 16)
    seeds["wav_sine_stereo16"] = seed(WAV) + wave(sine, 2, 44100, 16)
    seeds["wav_sine_quality_fade"] = seed(WAV, [QUALITY_9_5, FADEOUT]) + wave(sine, 2, 44100, 16)
    seeds["wav_noise_mono8_telephone"] = seed(WAV, [TELEPHONE]) + \
        wave(pcm(signal("noise", 3000, 1, 22050), 8), 1, 22050, 8)
    seeds["wav_click_24bit_threads"] = seed(WAV, [QUALITY_2], threads=True) + \
        wave(pcm(signal("click", 1500, 2, 48000), 24), 2, 48000, 24)
    seeds["wav_32bit_extensible_skip_dur"] = seed(WAV, [SKIP, DUR]) + \
        wave(pcm(signal("sine", 2500, 2, 32000), 32), 2, 32000, 32, extensible=True)
    seeds["wav_silence_unknown_size"] = seed(WAV, [SCALE_0, ARTIST]) + \
        wave(pcm(signal("silence", 1300, 2, 44100), 16), 2, 44100, 16, size=0xFFFFFFFF)
    seeds["wav_header_longer_than_data"] = seed(WAV, [VERBOSE]) + wave(sine[:1000], 2, 44100, 16, size=40000)
    seeds["wav_rate_refused"] = seed(WAV) + wave(sine[:400], 2, 8000, 16)
    seeds["raw_noise_kbd"] = seed(RAW, [KBD]) + pcm(signal("noise", 1800, 2, 44100), 16)
    seeds["flac_pipe_pieces"] = seed(FLAC, sizes=0x12345) + wave(sine, 2, 44100, 16)
    seeds["flac_pipe_read_error"] = seed(FLAC, fail=True, sizes=99) + wave(sine[:3000], 2, 44100, 16)
    seeds["flac_pipe_no_data"] = seed(FLAC) + b""
    seeds["mod_pipe_headerless"] = seed(MOD, sizes=7) + pcm(signal("click", 1400, 2, 44100), 16)
    for name, data in seeds.items():
        with open(os.path.join(OUT, name + ".bin"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
