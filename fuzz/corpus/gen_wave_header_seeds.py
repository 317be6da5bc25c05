#!/usr/bin/env python3
"""Writes the seed inputs of wave_header_fuzz: short WAVE files of every
sample size, the extensible header, chunks before the data, unknown sizes and
a few malformed headers. Run from anywhere; rewrites
fuzz/corpus/wave_header_fuzz/."""

import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wave_header_fuzz")
PCM_GUID = bytes([0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71])
FLOAT_GUID = bytes([0x03]) + PCM_GUID[1:]


def wave(channels=2, rate=44100, bits=16, frames=40, tag=1, guid=None, between=b"",
         data_size=None, riff=b"RIFF", form=b"WAVE", fmt=b"fmt "):
    width = (bits + 7) // 8
    align = channels * width
    body = bytes((i * 37 + 11) & 0xFF for i in range(frames * align))
    size = len(body) if data_size is None else data_size
    fmt_body = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    if guid is not None:
        fmt_body += struct.pack("<HHI", 22, bits, 3) + guid
    out = riff + struct.pack("<I", 4 + 8 + len(fmt_body) + len(between) + 8 + len(body))
    out += form + fmt + struct.pack("<I", len(fmt_body)) + fmt_body + between
    return out + b"data" + struct.pack("<I", size) + body


SEEDS = {
    "pcm16_stereo.wav": wave(),
    "pcm8_mono.wav": wave(channels=1, bits=8, rate=22050),
    "pcm24_stereo.wav": wave(bits=24, rate=48000),
    "pcm32_mono.wav": wave(channels=1, bits=32),
    "pcm20_in_3_bytes.wav": wave(bits=20),
    "extensible_pcm24.wav": wave(bits=24, tag=0xFFFE, guid=PCM_GUID),
    "extensible_float.wav": wave(bits=32, tag=0xFFFE, guid=FLOAT_GUID),
    "list_before_data.wav": wave(between=b"LIST" + struct.pack("<I", 6) + b"INFOda"),
    "size_unknown.wav": wave(data_size=0xFFFFFFFF),
    "size_zero.wav": wave(data_size=0),
    "size_not_whole_frames.wav": wave(data_size=158),
    "size_past_end.wav": wave(data_size=100000),
    "channels_3.wav": wave(channels=3),
    "channels_12.wav": wave(channels=12, frames=4),
    "channels_0.wav": wave(channels=0),
    "bits_0.wav": wave(bits=0),
    "bits_40.wav": wave(bits=40),
    "format_float.wav": wave(tag=3, bits=32),
    "no_riff.wav": wave(riff=b"RIFX"),
    "no_wave.wav": wave(form=b"AVI "),
    "no_fmt.wav": wave(fmt=b"JUNK"),
    "empty.wav": b"",
    "ff_after_junk.wav": b"abcd\xff\xff\xff\xff",
    "cut_in_fmt.wav": wave()[:30],
    "cut_in_data_size.wav": wave()[:42],
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        os.remove(os.path.join(OUT, name))
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
