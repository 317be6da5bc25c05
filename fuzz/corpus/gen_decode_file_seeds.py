#!/usr/bin/env python3
"""Writes the seed inputs of decode_file_fuzz: short type-255 streams made by
zltgen (stereo and mono, with and without the tail frame), the same behind
ID3v2 tags, cut short, with a frame count far beyond the data, with invalid
header fields, and a few foreign formats; streams of versions 7 and 4..6
laid out here bit by bit (little-endian words), with their tails. The last byte of each input also
selects start, duration and scale in the harness. Rewrites
fuzz/corpus/decode_file_fuzz/.

usage: gen_decode_file_seeds.py PATH/TO/zltgen"""

import os
import subprocess
import sys
import tempfile

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "decode_file_fuzz")


def zltgen(tool, *args):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "s.zlt")
        subprocess.run([tool, *args, path], check=True, stdout=subprocess.DEVNULL)
        with open(path, "rb") as f:
            return f.read()


def id3v2(body, footer=False):
    size = bytes((body >> s) & 0x7F for s in (21, 14, 7, 0))
    return b"ID3\x04\x00" + bytes([0x10 if footer else 0]) + size + b"\x55" * (body + (10 if footer else 0))


def patch(data, offset, new):
    return data[:offset] + new + data[offset + len(new):]


class Bits:
    """Bits most significant first, stored as little-endian 32-bit words."""

    def __init__(self):
        self.bits = []

    def put(self, value, n):
        self.bits += [(value >> i) & 1 for i in range(n - 1, -1, -1)]

    def text(self, code):
        self.bits += [int(c) for c in code]

    def frame(self, body):
        self.put(len(body.bits), 20)
        self.bits += body.bits

    def data(self):
        bits = self.bits + [0] * (-len(self.bits) % 32)
        out = bytearray()
        for i in range(0, len(bits), 32):
            word = int("".join(map(str, bits[i:i + 32])), 2)
            out += word.to_bytes(4, "little")
        return bytes(out)


def sv7_frame(m, ms, k):
    """Band 0 raw class 9 / class 1, band 1 raw class 8 / noise, band 2 on:
    nothing / copy of channel 0; resolutions by RESDIFF differences and an
    escape, every scalefactor by the DSCF escape."""
    b = Bits()
    b.put(9, 4)
    b.put(1, 4)
    if ms:
        b.put(1, 1)
    for band in range(1, m + 1):
        if band == 1:
            b.text("00")    # 8
            b.text("0100")  # -1
        elif band == 2:
            b.text("010111010")
            b.put(0, 4)     # 0
            b.text("00")    # -2
        else:
            b.text("1")     # 0
            b.text("1")     # -2
        if ms:
            b.put(band & 1, 1)
    n = m
    # SCFI: one for all three ("00") for every coded band and channel.
    for band in range(n + 1):
        for res in ((9, 1), (8, -1), (0, -2))[band] if band < 3 else (0, -2):
            if res != 0:
                b.text("00")
    for band in range(n + 1):
        for res in ((9, 1), (8, -1), (0, -2))[band] if band < 3 else (0, -2):
            if res != 0:
                b.text("1100")  # DSCF escape, then the index
                b.put((10 + band + k) & 63, 6)
    # Samples: band 0 (9 raw, 1 coded), band 1 (8 raw, noise).
    for i in range(36):
        b.put((i * 7 + k) & 255, 8)
    b.put(0, 1)
    for _ in range(12):
        b.text("111")       # Q1a 13: three zeros
    for i in range(36):
        b.put((i * 3 + k) & 127, 7)
    return b


def sv7_stream(frames, last, gapless, intensity=False, m=5):
    w = Bits()
    w.put(7, 8)
    w.put(0x514C5A, 24)
    w.put(frames, 32)
    w.put(1 if intensity else 0, 1)
    w.put(1, 1)        # mid/side flags
    w.put(m, 6)
    w.put(10, 4)       # profile
    w.put(0, 2)
    w.put(0, 2)        # 44100 Hz
    w.put(20000, 16)   # MaxLevel
    w.put(0, 64)       # gains and peaks
    w.put(1 if gapless else 0, 1)
    w.put(last & 2047, 11)
    w.put(0, 20)
    w.put(196, 8)
    valid = last if last != 0 else 1152  # 0 stands for a whole frame
    stored = frames + (1 if gapless and valid + 481 > 1152 else 0)
    for k in range(stored):
        w.frame(sv7_frame(m, True, k))
        if k + 1 == frames:
            w.put(last & 2047, 11)
    return w.data()


def v4_frame(m, ms, raw, intensity_start, k):
    """Band 0: classes 9 / 17 (raw), band 1: class 1 (Q3) in channel 0, the
    other bands uncoded; one raw and one difference scalefactor selection."""
    groups = ((10, 4, "010", {9: "011100001", 17: "01110000000000", 1: "1"}),
              (22, 3, "01", {}), (31, 2, "1", {}))
    index = {0: 0, 1: 1, 9: 9, 17: 15}
    res = {(0, 0): 9, (1, 0): 17, (0, 1): 1}
    b = Bits()
    for band in range(m + 1):
        last, width, zero, codes = next(g for g in groups if band <= g[0])
        for c in (0, 1):
            if c == 1 and band >= intensity_start:
                break
            if c == 1 and ms:
                b.put(k & 1, 1)
            r = res.get((c, band), 0)
            if raw:
                b.put(index[r], width)
            else:
                b.text(codes[r] if r else zero)
    # Selections: band 0 both channels raw, one for all (6 -> 001010);
    # band 1 channel 0 by differences, one for all (7 -> 1); channel 1 of
    # an intensity band 1 as well.
    b.text("001010")
    b.text("001010")
    b.text("1")
    if intensity_start <= 1:
        b.text("1")
    b.put(20 + k, 6)
    b.put(30, 6)
    b.text("111")      # E +1
    if intensity_start <= 1:
        b.text("00")
    for i in range(36):
        b.text("1")    # band 1 is coded later; band 0 has only raw classes
    # Band 0 raw: per position channel 0 (8 bits), then channel 1 (16 bits).
    raw_bits = Bits()
    for i in range(36):
        raw_bits.put((i * 5 + k) & 255, 8)
        raw_bits.put((i * 1000) & 0xFFFF, 16)
    # The coded samples of band 1 come after band 0's raw ones.
    coded = b.bits[-36:]
    b.bits = b.bits[:-36] + raw_bits.bits + coded
    return b


def v4_stream(version, frames, bitrate, intensity=False):
    w = Bits()
    w.put(bitrate, 9)
    w.put(1 if intensity else 0, 1)
    w.put(1, 1)
    w.put(version, 10)
    w.put(0, 5)        # band limit from the bit rate
    w.put(1, 6)        # block size
    w.put(frames, 16 if version == 4 else 32)
    m = 31 if bitrate > 384 else 29 if bitrate > 160 else 26 if bitrate > 64 else 20 if bitrate else 31
    start = m + 1
    if intensity:
        start = 16 if bitrate > 160 else 12 if bitrate > 112 else 8 if bitrate > 64 else 4
        start = min(start, m)
    for k in range(frames):
        w.frame(v4_frame(m, True, bitrate > 128, start, k))
    if version == 6:
        w.put(700, 11)
    return w.data()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    tool = sys.argv[1]
    stereo = zltgen(tool, "--seconds", "0.06", "--kbps", "96", "--seed", "1")
    mono = zltgen(tool, "--seconds", "0.04", "--channels", "1", "--rate", "32000",
                  "--kbps", "48", "--seed", "2")
    # 2 frames, last length 1 (no tail frame).
    short = zltgen(tool, "--seconds", str(1153 / 44100), "--kbps", "64", "--seed", "3")
    seeds = {
        "sv255_stereo.zlt": stereo,
        "sv255_mono_32k.zlt": mono,
        "sv255_no_tail.zlt": short,
        "sv255_scale0_start_mid.zlt": stereo + b"\x12",
        "id3v2_one_tag.zlt": id3v2(40) + stereo,
        "id3v2_two_tags_footer.zlt": id3v2(20) + id3v2(20, True) + mono,
        "id3v2_invalid_size.zlt": patch(id3v2(20), 7, b"\x80") + stereo,
        "truncated.zlt": stereo[: len(stereo) * 2 // 3],
        "huge_frame_count.zlt": patch(stereo, 8, b"\xff\xff\xff\xff"),
        "bad_max_band.zlt": patch(stereo, 20, b"\xa0"),
        "bad_channels.zlt": patch(stereo, 24, b"\x03"),
        "bad_last_length.zlt": patch(stereo, 22, b"\x04\x81"),
        "foreign_wave.bin": b"RIFF\x24\x00\x00\x00WAVEfmt " + bytes(32),
        "foreign_mpeg_layer3.bin": b"\xff\xfb\x90\x00" + bytes(60),
        "zlq_other_version.zlt": b"ZLQ\x27" + bytes(60),
        "sv7_gapless_tail.zlt": sv7_stream(3, 900, True),
        "sv7_not_gapless.zlt": sv7_stream(2, 1000, False),
        "sv7_intensity.zlt": sv7_stream(2, 0, True, intensity=True, m=8) + b"\x04",
        "sv6_192k_raw_indices.zlt": v4_stream(6, 3, 192),
        "sv5_128k_intensity.zlt": v4_stream(5, 3, 128, intensity=True),
        "sv4_64k_coded_indices.zlt": v4_stream(4, 2, 64),
    }
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        os.remove(os.path.join(OUT, name))
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
