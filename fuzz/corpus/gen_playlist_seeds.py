#!/usr/bin/env python3
"""Writes the seed inputs of playlist_fuzz: playlists with comments, empty
lines, CR LF and bare CR line ends, control bytes inside entries, absolute
and relative entries, drive letters, backslashes, URLs, an entry longer than
the name limit, and tree names with and without stream extensions (the
set-up byte: tree file count, "--sort", the playlist named in upper case,
the tree with its trailing separator, a missing directory). Rewrites
fuzz/corpus/playlist_fuzz/.

usage: gen_playlist_seeds.py"""

import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "playlist_fuzz")


def seed(setup, names, playlist):
    files = len(names)
    return bytes([(setup & 0xF0) | files]) + b"".join(n + b"\0" for n in names) + playlist


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        if not name.startswith("found_"):  # inputs fuzzing found stay
            os.remove(os.path.join(OUT, name))
    seeds = {
        "plain_lf": seed(0x40, [b"a.zlt", b"b.ZLT", b"c.zlq"],
                         b"#EXTM3U\n#EXTINF:1,x\na.zlt\nsub/b.zlx\n\n/abs/c.zlt\n"),
        "crlf_and_cr": seed(0x50, [b"d.zlx", b"e.txt"], b"one.zlt\r\ntwo.zlt\rthree.zlt\r\n\r\n"),
        "drive_letters": seed(0x40, [b"f.zlt"], b"D:\\music\\x.zlt\nD:rel.zlt\nC:\nsub\\y.zlq\n"),
        "urls": seed(0x00, [], b"http://host/a.zlt\nFTP://h/b.zlt\nHttp://u:p@h:81/c\n"),
        "control_bytes": seed(0xC0, [b"g h.zlt", b"\x01.zlt"], b"a\x01b.zlt\n\x7fdel.zlt\n\tx.zlt\n#only\n"),
        "long_entry": seed(0x40, [b"x" * 36 + b".zlt"], b"y" * 5000 + b".zlt\n" + b"z.zlt"),
        "upper_case_name": seed(0x60, [b"h.zlt"], b"ignored.zlt\n"),
        "no_separator": seed(0x10, [b"i.zlt", b"j.zlq"], b"k.zlt\n"),
        "names_like_dirs": seed(0x40, [b".", b"..", b"sub", b".zlt", b"a.zlt.zlx"], b""),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name + ".bin"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
