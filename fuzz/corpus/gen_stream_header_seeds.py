#!/usr/bin/env python3
"""Writes the seed inputs of stream_header_fuzz: small headers of every
stream family, each followed by a few bytes of frame data, and a few
malformed ones. Run from anywhere; rewrites fuzz/corpus/stream_header_fuzz/."""

import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stream_header_fuzz")
FRAME_BYTES = bytes(range(0x10, 0x30))


class Bits:
    """MSB-first fields; le_words() lays them out as little-endian words."""

    def __init__(self):
        self.bits = []

    def put(self, value, width):
        self.bits += [(value >> i) & 1 for i in range(width - 1, -1, -1)]
        return self

    def le_words(self):
        b = self.bits + [0] * (-len(self.bits) % 32)
        out = bytearray()
        for w in range(0, len(b), 32):
            word = 0
            for bit in b[w:w + 32]:
                word = word << 1 | bit
            out += struct.pack("<I", word)
        return bytes(out)


def sv255(header_size=26, max_band=27, ms=1, last=700, rate=44100, title_peak=30000,
          album_peak=0, extra=b""):
    head = b"ZLQ\xff" + struct.pack(">HBBIHhHh", header_size, 10, 195, 1737, title_peak, -600,
                                    album_peak, 120)
    head += struct.pack(">HHB3xH2x", max_band << 10 | ms << 6, last, 2, rate)
    return head + extra + FRAME_BYTES


def sv7(type_byte=0x07, max_band=25, title_peak=0, max_level=20000, album_peak=0):
    b = Bits()
    b.put(type_byte, 8).put(0x514C5A, 24).put(1000, 32)
    b.put(1, 1).put(1, 1).put(max_band, 6).put(10, 4).put(0, 2).put(1, 2).put(max_level, 16)
    b.put(0xFDA8, 16).put(title_peak, 16).put(0x0100, 16).put(album_peak, 16)
    b.put(1, 1).put(128, 11).put(0, 20).put(196, 8)
    b.put(0xABCDE, 20)  # the first frame's length field
    return b.le_words() + FRAME_BYTES


def sv4to6(version, bitrate=128, max_band=0, block_size=1, frames=1000):
    b = Bits()
    b.put(bitrate, 9).put(1, 1).put(1, 1).put(version, 10).put(max_band, 5).put(block_size, 6)
    b.put(frames, 16 if version == 4 else 32)
    b.put(0x12345, 20)
    return b.le_words() + FRAME_BYTES


SEEDS = {
    "sv255_as_written.zlt": sv255(),
    "sv255_header_size_30.zlt": sv255(header_size=30, extra=b"\xee" * 4),
    "sv255_header_size_20.zlt": sv255(header_size=20),
    "sv255_header_size_65535_short.zlt": sv255(header_size=65535),
    "sv255_max_band_63_ms_15.zlt": sv255(max_band=63, ms=15, last=0xFFFF, rate=0),
    "sv255_album_peak_stored.zlt": sv255(album_peak=25000),
    "sv255_truncated_10_bytes.zlt": sv255()[:10],
    "sv7_0.zlt": sv7(title_peak=31000, album_peak=32000),
    "sv7_1_peak_estimated.zlt": sv7(type_byte=0x17),
    "sv7_max_band_0.zlt": sv7(max_band=0, max_level=65535),
    "sv7_max_band_63.zlt": sv7(max_band=63),
    "sv4_16_bit_frame_count.zlt": sv4to6(4),
    "sv5_raw_indices.zlt": sv4to6(5, bitrate=192, max_band=31),
    "sv6_variable_bitrate.zlt": sv4to6(6, bitrate=0),
    "bad_zlq_type_f7.zlt": b"ZLQ\xf7" + bytes(28),
    "bad_zlq_type_27.zlt": b"ZLQ\x27" + bytes(28),
    "bad_zlq_only.zlt": b"ZLQ",
    "bad_no_magic_sv9.bin": sv4to6(9),
    "bad_sv5_block_size_2.bin": sv4to6(5, block_size=2),
    "bad_empty.bin": b"",
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        os.remove(os.path.join(OUT, name))
    for name, data in sorted(SEEDS.items()):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
