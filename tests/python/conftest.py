"""Fixtures of the tests of zlt for Python: a test signal, its stream as
zltcoder writes it, and zltplay's decode of a stream (the oracles), with
the programs of the build tree (ZLTPLAY_PATH, ZLTCODER_PATH)."""

import os
import subprocess
import wave

import numpy as np
import pytest

import zlt

RATE = 44100

# The library on the kernels the programs it is compared with run:
# ZLT_FORCE_PORTABLE makes both portable (the library reads no environment).
if os.environ.get("ZLT_FORCE_PORTABLE", "0") not in ("", "0"):
    assert zlt._native.lib.zlt_use_portable_code(1) == 0


def make_signal(seconds=2.5, channels=2, seed=7):
    """16-bit test audio: two tones per channel, a rising sweep, bursts of
    noise, and a second of digital silence in the middle."""
    n = int(seconds * RATE)
    t = np.arange(n) / RATE
    rng = np.random.default_rng(seed)
    out = np.empty((n, channels))
    for c in range(channels):
        out[:, c] = (
            6000 * np.sin(2 * np.pi * (220 + 110 * c) * t)
            + 3000 * np.sin(2 * np.pi * (300 + 2000 * t) * t)
            + np.where((t * 10).astype(int) % 7 == 3, rng.uniform(-4000, 4000, n), 0)
        )
    out[int(0.9 * RATE) : int(1.9 * RATE)] = 0
    return np.round(out).astype(np.int16)


def write_wave(path, pcm, rate=RATE):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(pcm.shape[1])
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.ascontiguousarray(pcm, "<i2").tobytes())


# The programs run without what the interpreter needed preloaded (a
# sanitizer's runtime, which they carry themselves).
PROGRAM_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def program(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.skip("%s is not set (the build tree's program)" % variable)
    return path


@pytest.fixture(scope="session")
def zltcoder():
    """zltcoder(pcm, *options) -> the stream's bytes for that PCM."""
    coder = program("ZLTCODER_PATH")

    def encode(tmp, pcm, *options, rate=RATE):
        tmp = tmp / "zltcoder"
        tmp.mkdir(exist_ok=True)
        wav, out = tmp / "in.wav", tmp / "out.zlt"
        out.unlink(missing_ok=True)
        write_wave(wav, pcm, rate)
        # zltcoder writes its table report into the folder it runs in.
        subprocess.run([coder, "--silent", *options, str(wav), str(out)], check=True, cwd=tmp,
                       env=PROGRAM_ENV)
        return out.read_bytes()

    return encode


@pytest.fixture(scope="session")
def zltplay(tmp_path_factory):
    """zltplay(stream bytes or path, *options) -> its 16-bit output as
    (frames, channels), and its exit status."""
    player = program("ZLTPLAY_PATH")
    tmp = tmp_path_factory.mktemp("zltplay")

    def decode(stream, *options, channels=2):
        path = stream
        if isinstance(stream, (bytes, bytearray)):
            path = tmp / "in.zlt"
            path.write_bytes(stream)
        raw = tmp / "out.raw"
        status = subprocess.run(
            [player, "--silent", *options, "--raw-le", str(path), str(raw)], env=PROGRAM_ENV
        ).returncode
        return np.frombuffer(raw.read_bytes(), "<i2").reshape(-1, channels), status

    return decode


@pytest.fixture(scope="session")
def signal():
    return make_signal()


@pytest.fixture(scope="session")
def stream(tmp_path_factory, zltcoder, signal):
    """The signal's stream (--standard), as bytes."""
    return zltcoder(tmp_path_factory.mktemp("stream"), signal)


@pytest.fixture(scope="session")
def stream_path(tmp_path_factory, stream):
    path = tmp_path_factory.mktemp("stream_file") / "signal.zlt"
    path.write_bytes(stream)
    return path


@pytest.fixture(scope="session")
def full(stream_path, zltplay):
    """zltplay's decode of the stream: what every read and seek must give."""
    pcm, status = zltplay(stream_path)
    assert status == 0
    return pcm


def frame_offsets(stream):
    """Where the frames of a type-255 stream begin (each length field
    counts the bytes after it)."""
    offsets, p = [], 32
    while p + 2 <= len(stream):
        offsets.append(p)
        p += 2 + int.from_bytes(stream[p : p + 2], "big")
    return offsets


def with_gains(stream, title_gain=0, title_peak=0, album_gain=0, album_peak=0):
    """The stream with these replay-gain fields in its header (gains in
    hundredths of a decibel, peaks as 16-bit magnitudes)."""
    b = bytearray(stream)
    b[12:14] = title_peak.to_bytes(2, "big")
    b[14:16] = title_gain.to_bytes(2, "big", signed=True)
    b[16:18] = album_peak.to_bytes(2, "big")
    b[18:20] = album_gain.to_bytes(2, "big", signed=True)
    return bytes(b)
