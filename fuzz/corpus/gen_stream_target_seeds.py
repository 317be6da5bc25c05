#!/usr/bin/env python3
"""Writes the seed inputs of the targets that take whole streams or frame
data, from the streams of decode_file_fuzz's corpus (short zltgen encodes of
type 255 and streams of versions 7 and 4..6 laid out bit by bit; run
gen_decode_file_seeds.py first when those change):

  frame_decode_fuzz  the set-up bytes that rebuild each stream's header
                     (family, stereo fields, band limit, rate or bit rate,
                     frame count), with and without the analysis reports,
                     then the stream's frame data, bit for bit after its
                     header
  player_fuzz        output, names and options, then one stream, or two
                     separated by "#NEXT#"
  http_fuzz          a URL form, then a response head and the stream as its
                     body, behind a redirection or not
  decode_diff_fuzz   each stream as it is (its last byte picks the cut)
  capi_fuzz          a script of reads, seeks, tells and tag look-ups, then
                     the stream

Rewrites those targets' corpus folders, keeping the inputs fuzzing found
(named found_*).

usage: gen_stream_target_seeds.py"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def streams():
    folder = os.path.join(HERE, "decode_file_fuzz")
    out = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            out[os.path.splitext(name)[0]] = f.read()
    return out


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def clear(target):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        if not name.startswith("found_"):
            os.remove(os.path.join(folder, name))


def legacy_bits(data):
    """The bits of a stream of versions 4..7: little-endian 32-bit words, each
    read from bit 31 down."""
    data = data + b"\0" * (-len(data) % 4)
    bits = []
    for i in range(0, len(data), 4):
        word = struct.unpack_from("<I", data, i)[0]
        bits += [(word >> s) & 1 for s in range(31, -1, -1)]
    return bits


def field(bits, at, n):
    v = 0
    for b in bits[at:at + n]:
        v = v << 1 | b
    return v


def pack_msb_first(bits):
    bits = bits + [0] * (-len(bits) % 8)
    return bytes(field(bits, i, 8) for i in range(0, len(bits), 8))


# The families of frame_decode_fuzz's first byte.
T255_STEREO, T255_MONO, V7, V7_1, V4, V5, V6 = range(7)


def frame_seed(data, reports):
    """frame_decode_fuzz's input that rebuilds data's header (as far as the
    harness's header can say it) followed by data's frames; None for inputs
    that are no stream of a known family."""
    dump = bytes([0xFF]) if reports else b""
    flag = 0x80 if reports else 0
    if data[:4] == b"ZLQ\xff" and len(data) >= 32:
        header_size = struct.unpack_from(">H", data, 4)[0]
        frames = struct.unpack_from(">I", data, 8)[0]
        bands = struct.unpack_from(">H", data, 20)[0]
        channels = data[24]
        family = T255_MONO if channels == 1 else T255_STEREO
        setup = bytes([family | flag]) + dump
        body = data[6 + max(header_size, 26):]
        # frames, stereo (ms field), band, rate (last frame length)
        return setup + bytes([(min(frames, 256) - 1) % 256, (bands >> 6) & 15, (bands >> 10) & 31, 255]) + body
    bits = legacy_bits(data)
    if data[:3] == b"ZLQ" and data[3] in (0x07, 0x17):
        bits = legacy_bits(data)
        # The type byte and "ZLQ" are the first word, read from bit 31 down.
        frames = field(bits, 32, 32)
        intensity, ms = bits[64], bits[65]
        band = field(bits, 66, 6)
        rate = field(bits, 78, 2)
        gapless = bits[160]
        last = field(bits, 161, 11)
        family = V7 if data[3] == 0x07 else V7_1
        stereo = intensity | ms << 1 | gapless << 2
        rate_byte = rate | (round((max(last, 1) - 1) * 255 / 1151) & ~3)
        setup = bytes([family | flag]) + dump
        return setup + bytes([(min(frames, 256) - 1) % 256, stereo, band, rate_byte]) + pack_msb_first(bits[200:])
    version = field(bits, 11, 10)
    if version in (4, 5, 6) and field(bits, 26, 6) == 1:
        bitrate = field(bits, 0, 9)
        intensity, ms = bits[9], bits[10]
        band = field(bits, 21, 5)
        count_bits = 16 if version == 4 else 32
        frames = field(bits, 32, count_bits)
        family = {4: V4, 5: V5, 6: V6}[version]
        setup = bytes([family | flag]) + dump
        return setup + bytes([(min(frames, 256) - 1) % 256, intensity | ms << 1, band, bitrate // 2 & 255]) + \
            pack_msb_first(bits[32 + count_bits:])
    return None


def capi_script(ops):
    """capi_fuzz's set-up: the call count (memory source), three bytes per
    call, the piece seed."""
    out = bytes([len(ops)])
    for op, arg in ops:
        out += bytes([op]) + struct.pack("<H", arg)
    return out + struct.pack("<I", 7)


def main():
    all_streams = streams()
    for target in ("frame_decode_fuzz", "player_fuzz", "http_fuzz", "decode_diff_fuzz", "capi_fuzz"):
        clear(target)
    for name, data in all_streams.items():
        for reports in (False, True):
            seed = frame_seed(data, reports)
            if seed is not None:
                write("frame_decode_fuzz", name + ("_reports" if reports else "") + ".bin", seed)
        write("decode_diff_fuzz", name + ".bin", data)

    real = {k: v for k, v in all_streams.items() if k.startswith("sv")}
    # player_fuzz: output kind (bits 0-1), two inputs (bit 2), options (bits 3-5), names.
    option = {"start": 0, "dur": 3, "scale_half": 5, "gain2": 10, "prev": 13, "aiff": 17,
              "raw_be": 20, "dump": 21, "silent": 23}
    plans = [
        ("wav_file", 0, 0, [], 0),
        ("directory_two", 1 | 4, 0b0100, [], 1),
        ("null_options", 2, 0, ["start", "dur", "gain2"], 2),
        ("pcm_raw_be_prev", 3, 0, ["raw_be", "prev", "scale_half"], 3),
        ("aiff_dump", 0, 0, ["aiff", "dump"], 0),
        ("two_silent", 0 | 4, 0b1000, ["silent"], 2),
    ]
    names = sorted(real)
    for i, (plan, out, name_bits, opts, pick) in enumerate(plans):
        for j, stream in enumerate((names[pick % len(names)], names[(pick + 5) % len(names)])):
            setup = out | (len(opts) << 3)
            head = bytes([setup, name_bits]) + bytes(option[o] for o in opts)
            first = all_streams[stream]
            second = all_streams[names[(pick + j + 2) % len(names)]]
            data = head + first + (b"#NEXT#" + second if out & 4 else b"")
            write("player_fuzz", f"{plan}_{stream}.bin", data)
    for name in ("id3v2_one_tag", "foreign_wave", "truncated", "huge_frame_count"):
        write("player_fuzz", f"wav_file_{name}.bin", bytes([0, 0]) + all_streams[name])

    # http_fuzz: URL form (bits 0-2), proxy (bit 3), decode (bit 4).
    ok = b"HTTP/1.0 200 OK\r\nContent-Type: audio/x-zlt\r\nIcy-Name: x\r\n\r\n"
    stream = all_streams["sv255_stereo"]
    write("http_fuzz", "plain_body.bin", bytes([0]) + ok + b"body bytes")
    write("http_fuzz", "decoded_stream.bin", bytes([0x10]) + ok + stream)
    write("http_fuzz", "credentials_redirect.bin",
          bytes([0x11]) + b"HTTP/1.1 302 Found\r\nLocation: /b.zlt\r\n\r\n#NEXT#" + ok + stream)
    write("http_fuzz", "absolute_redirect_proxy.bin",
          bytes([0x1A]) + b"HTTP/1.0 301 Moved\r\nLocation: http://127.0.0.1:1/x\r\n\r\n#NEXT#" + ok + stream)
    write("http_fuzz", "not_found.bin", bytes([2]) + b"HTTP/1.0 404 Not Found\r\n\r\n")
    write("http_fuzz", "no_status_space.bin", bytes([4]) + b"ICY200\n\n" + all_streams["sv7_intensity"])
    write("http_fuzz", "redirect_chain.bin",
          bytes([0x15]) + b"#NEXT#".join([b"HTTP/1.0 302 x\r\nLocation: /n\r\n\r\n"] * 6) + b"#NEXT#" + ok)

    # capi_fuzz: op % 9: 0 read s16, 1 read float, 2 seek within, 3 seek anywhere,
    # 4 tell, 5 tags, 6 counts, 7 level (arg & 15: 8 is 1e6, 10 just beyond,
    # 11 3e38, 13 FLT_MAX), 8 info, or with arg bit 15 an encode of the bytes
    # as floats (bits 0-11 frames - 1, 12 stereo, 13 two threads, 14 a length).
    scripts = {
        "read_all": [(0, 5000), (0, 5000), (1, 777), (0, 5000)],
        "seek_back_and_forth": [(0, 1000), (2, 2000), (0, 1200), (2, 10), (1, 3000), (4, 0)],
        "seek_far": [(3, 0x8001), (0, 100), (3, 0x8000), (3, 0x8002), (2, 500), (0, 100)],
        "tags_counts_levels": [(5, 0), (6, 0), (7, 5), (7, 3), (0, 2000), (6, 0), (8, 0)],
        "mixed_forms": [(1, 700), (0, 1000), (1, 1), (0, 451), (1, 2000), (0, 5000)],
        "extreme_levels": [(7, 11), (7, 13), (7, 10), (7, 8), (1, 1500), (0, 900), (7, 9),
                           (0, 3000)],
        "encode_floats": [(8, 0x8000 | 1499), (8, 0x8000 | 0x1000 | 0x4000 | 2999),
                          (8, 0x8000 | 0x2000 | 599)],
    }
    for name in ("sv255_stereo", "sv255_mono_32k", "sv7_gapless_tail", "sv5_128k_intensity",
                 "id3v2_one_tag", "truncated"):
        for script, ops in scripts.items():
            write("capi_fuzz", f"{script}_{name}.bin", capi_script(ops) + all_streams[name])
    callbacks = capi_script([(0, 3000), (3, 100), (2, 0), (0, 4000), (5, 0)])
    write("capi_fuzz", "callbacks_reports_sv255_stereo.bin",
          bytes([callbacks[0] | 0xC0]) + callbacks[1:] + all_streams["sv255_stereo"])


if __name__ == "__main__":
    main()
