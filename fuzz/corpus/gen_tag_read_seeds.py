#!/usr/bin/env python3
"""Writes the seed inputs of tag_read_fuzz: whole small files ending in APE
1.0/2.0 or ID3 version 1 tags, well-formed, oversized and damaged. Run from
anywhere; rewrites fuzz/corpus/tag_read_fuzz/."""

import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tag_read_fuzz")
STREAM = bytes(range(256)) * 2


def ape(version, items, count=None, size_delta=0, header=True):
    body = b""
    for key, value in items:
        body += struct.pack("<II", len(value), 0) + key + b"\0" + value
    count = len(items) if count is None else count
    size = len(body) + 32 + size_delta

    def frame(flags):
        return b"APETAGEX" + struct.pack("<IIII", version, size, count, flags) + bytes(8)

    return (frame(0xA0000000) if header else b"") + body + frame(0x80000000)


def id3v1(title, artist, album, year, comment, track, genre):
    def field(text, n):
        return text[:n].ljust(n, b"\0")

    tag = b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4)
    if track is None:
        tag += field(comment, 30)
    else:
        tag += field(comment, 28) + b"\0" + bytes([track])
    return tag + bytes([genre])


ITEMS = [(b"Title", b"Song"), (b"title", b"lower"), (b"Artist", b"Band"), (b"Album", b"Record"),
         (b"Year", b"2001"), (b"Genre", b"Jazz"), (b"Comment", b"nice"), (b"Track", b"3/12")]

SEEDS = {
    "ape2_items.bin": STREAM + ape(2000, ITEMS),
    "ape1_no_header.bin": STREAM + ape(1000, ITEMS, header=False),
    "ape2_oversized.bin": STREAM + ape(2000, [(b"Title", b"x" * 8200)]),
    "ape2_count_past_items.bin": STREAM + ape(2000, ITEMS, count=100),
    "ape2_value_past_items.bin": STREAM + b"" +
                                 struct.pack("<II", 200, 0) + b"Title\0abc" +
                                 ape(2000, [(b"Title", b"abc")])[-32:],
    "ape2_larger_than_file.bin": ape(2000, ITEMS, size_delta=4096)[-200:],
    "ape2_footer_only.bin": STREAM + ape(2000, []),
    "id3v11_track.bin": STREAM + id3v1(b"Song", b"Band", b"Record", b"1999", b"Nice", 7, 17),
    "id3v1_genre_255.bin": STREAM + id3v1(b"Song", b"", b"", b"", b"c" * 30, None, 255),
    "id3v1_all_empty.bin": STREAM + id3v1(b"", b"", b"", b"", b"", 3, 17),
    "ape_then_id3v1.bin": STREAM + ape(2000, ITEMS) + id3v1(b"T", b"A", b"", b"", b"", 0, 1),
    "short.bin": b"TAG",
}
# APE 2.0 tags with their header whose lengths lie around 128 + 3: at 131
# bytes (one 51-byte comment) the "TAG" of the header's "APETAGEX" lies 128
# bytes before the end, where an ID3 version 1 tag would begin.
for n in range(40, 62):
    SEEDS[f"ape2_comment_{80 + n}_bytes.bin"] = STREAM + ape(2000, [(b"Comment", b"c" * n)])


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        os.remove(os.path.join(OUT, name))
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
