#!/usr/bin/env python3
"""Rewrites a Standard MIDI File so that one instrument plays all of it.

usage: tools/midi_program.py PROGRAM IN.mid OUT.mid

Every program change of a melodic channel is set to PROGRAM (0..127, the
General MIDI number counted from 0), every channel starts on PROGRAM, and the
notes of the percussion channel (channel 10) are silenced (their note-on
velocity becomes 0). The corpus script renders the result with a sampled
sound font to get solo-instrument recordings of piano, harpsichord, strings
and brass.
"""
import struct
import sys

DRUMS = 9  # channel 10, counted from 0
DATA_BYTES = {0x8: 2, 0x9: 2, 0xA: 2, 0xB: 2, 0xC: 1, 0xD: 1, 0xE: 2}


def read_varlen(data, pos):
    value = 0
    while True:
        byte = data[pos]
        pos += 1
        value = (value << 7) | (byte & 0x7F)
        if byte < 0x80:
            return value, pos


def rewrite_track(track, program, first):
    out = bytearray(track)
    pos = 0
    status = 0
    while pos < len(out):
        _, pos = read_varlen(out, pos)
        byte = out[pos]
        if byte == 0xFF:
            length, pos = read_varlen(out, pos + 2)
            pos += length
            continue
        if byte in (0xF0, 0xF7):
            length, pos = read_varlen(out, pos + 1)
            pos += length
            continue
        if byte & 0x80:
            status = byte
            pos += 1
        kind, channel = status >> 4, status & 0x0F
        if kind == 0xC and channel != DRUMS:
            out[pos] = program
        if kind == 0x9 and channel == DRUMS:
            out[pos + 1] = 0
        pos += DATA_BYTES[kind]
    if first:
        prefix = bytearray()
        for channel in range(16):
            if channel != DRUMS:
                prefix += bytes([0, 0xC0 | channel, program])
        out = prefix + out
    return bytes(out)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[2])
    program = int(sys.argv[1])
    if not 0 <= program <= 127:
        sys.exit("midi_program: PROGRAM must be 0..127")
    data = open(sys.argv[2], "rb").read()
    if data[:4] != b"MThd":
        sys.exit("midi_program: not a Standard MIDI File")
    header_length = struct.unpack(">I", data[4:8])[0]
    out = bytearray(data[: 8 + header_length])
    pos = 8 + header_length
    first = True
    while pos + 8 <= len(data):
        tag = data[pos : pos + 4]
        length = struct.unpack(">I", data[pos + 4 : pos + 8])[0]
        body = data[pos + 8 : pos + 8 + length]
        if tag == b"MTrk":
            body = rewrite_track(body, program, first)
            first = False
        out += tag + struct.pack(">I", len(body)) + body
        pos += 8 + length
    open(sys.argv[3], "wb").write(out)


if __name__ == "__main__":
    main()
