#!/usr/bin/env python3
"""Writes the seed inputs of decode_file_fuzz: short type-255 streams made by
zltgen (stereo and mono, with and without the tail frame), the same behind
ID3v2 tags, cut short, with a frame count far beyond the data, with invalid
header fields, and a few foreign formats. The last byte of each input also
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
    }
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        os.remove(os.path.join(OUT, name))
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
