#!/usr/bin/env python3
"""Writes the seed inputs of tag_import_fuzz: one set-up byte (code pages,
a command-line item) followed by the tail of a file carrying APE 1.0/2.0
and ID3 version 1 tags, well-formed and damaged. Run from anywhere;
rewrites fuzz/corpus/tag_import_fuzz/."""

import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tag_import_fuzz")
AUDIO = bytes(range(256)) * 2


def ape(version, items, count=None, size_delta=0):
    body = b""
    for key, value, flags in items:
        body += struct.pack("<II", len(value), flags) + key + b"\0" + value
    count = len(items) if count is None else count
    size = len(body) + 32 + size_delta

    def frame(flags):
        return b"APETAGEX" + struct.pack("<IIII", version, size, count, flags) + bytes(8)

    return frame(0xA0000000) + body + frame(0x80000000)


def id3v1(title, artist, album, year, comment, track, genre):
    def field(text, n):
        return text[:n].ljust(n, b"\0")

    tag = b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4)
    if track is None:
        tag += field(comment, 30)
    else:
        tag += field(comment, 28) + b"\0" + bytes([track])
    return tag + bytes([genre])


ITEMS = [(b"Title", b"Caf\xe9", 0), (b"Artist", b"Somebody\0", 0),
         (b"Index", b"0\x001\x002", 0), (b"Cover", b"\x89PNG\r\n\x1a\n", 3)]

SEEDS = {
    "ape2_items.bin": (0x00, AUDIO + ape(2000, ITEMS)),
    "ape1_latin1.bin": (0x09, AUDIO + ape(1000, ITEMS)),
    "ape2_given_title.bin": (0x41, AUDIO + ape(2000, ITEMS)),
    "ape2_duplicate_keys.bin": (0x00, AUDIO + ape(2000, [(b"Year", b"1", 0), (b"Year", b"2", 0)])),
    "ape2_count_past_items.bin": (0x00, AUDIO + ape(2000, ITEMS, count=100)),
    "ape2_value_past_items.bin": (0x00, AUDIO + ape(2000, [(b"Title", b"abc", 0)])[:32] +
                                  struct.pack("<II", 200, 0) + b"Title\0abc" +
                                  ape(2000, [(b"Title", b"abc", 0)])[-32:]),
    "ape2_larger_than_file.bin": (0x00, ape(2000, ITEMS, size_delta=4096)[-600:]),
    "ape2_footer_only.bin": (0x00, AUDIO + ape(2000, [])),
    "ape_bad_version.bin": (0x00, AUDIO + ape(1500, ITEMS)),
    "id3v11_track_genre.bin": (0x12, AUDIO + id3v1(b"Song", b"Band", b"Record", b"1999",
                                                   b"Nice", 7, 17)),
    "id3v10_full_comment.bin": (0x1B, AUDIO + id3v1(b"T\xe9", b"", b"", b"", b"c" * 30,
                                                    None, 255)),
    "id3v1_all_empty.bin": (0x00, AUDIO + id3v1(b"", b"", b"", b"", b"", 3, 17)),
    "id3v1_spaces.bin": (0x24, AUDIO + id3v1(b"   ", b"A  ", b"", b"    ", b" ", None, 147)),
    "utf16_text.bin": (0x00, b"\xff\xfeH\0i\0\x3d\xd8\x00\xde\x00\xdc"),
    "utf8_and_stray_bytes.bin": (0x00, "Caf\u00e9 \u20ac ".encode() + b"\xe9\xc0\x80\xed\xa0\x80\r"),
    "empty_tail.bin": (0x00, b""),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        os.remove(os.path.join(OUT, name))
    for name, (setup, tail) in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(bytes([setup]) + tail)


if __name__ == "__main__":
    main()
