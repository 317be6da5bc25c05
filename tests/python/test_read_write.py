"""Round trips: zlt.write gives zltcoder's stream for the same PCM and
options, zlt.read gives zltplay's samples, through every kind of file."""

import io
import os
import pathlib

import numpy as np
import pytest

import zlt
from conftest import RATE, make_signal


@pytest.mark.parametrize(
    "kwargs, options",
    [
        ({}, []),
        ({"profile": "xtreme"}, ["--xtreme"]),
        ({"profile": "thumb", "quality": 4.5}, ["--thumb", "--quality", "4.5"]),
        ({"optimize": True}, ["--optimize"]),
        ({"bitrate": 128}, ["--bitrate", "128"]),
        ({"bw": 12000, "noco": True}, ["--bw", "12000", "--noco"]),
        ({"tags": {"Artist": "Somebody", "Title": "Caf\u00e9"}},
         ["--artist", "Somebody", "--title", "Caf\u00e9"]),
    ],
    ids=["standard", "xtreme", "quality", "optimize", "bitrate", "options", "tags"],
)
def test_write_gives_zltcoders_stream(tmp_path, zltcoder, signal, kwargs, options):
    zlt.write(tmp_path / "out.zlt", signal, RATE, **kwargs)
    assert (tmp_path / "out.zlt").read_bytes() == zltcoder(tmp_path, signal, *options)


def test_mono_is_coded_as_both_channels(tmp_path, zltcoder):
    mono = make_signal(1.0, channels=1)
    zlt.write(tmp_path / "mono.zlt", mono[:, 0], RATE)
    assert (tmp_path / "mono.zlt").read_bytes() == zltcoder(tmp_path, mono)
    data, _ = zlt.read(tmp_path / "mono.zlt", dtype="int16")
    assert data.shape == (len(mono), 2)
    np.testing.assert_array_equal(data[:, 0], data[:, 1])


class Unseekable(io.RawIOBase):
    """A pipe's end: reads or writes, never seeks."""

    def __init__(self, data=b""):
        self.inner = io.BytesIO(data)

    def readable(self):
        return True

    def writable(self):
        return True

    def readinto(self, b):
        return self.inner.readinto(b)

    def write(self, b):
        return self.inner.write(b)


@pytest.mark.parametrize("dtype", ["int16", "float32", "float64"])
def test_the_same_stream_from_any_sample_type(tmp_path, signal, stream, dtype):
    # Floats on the scale -1..1: the encoder takes s / 32768 as s.
    data = signal if dtype == "int16" else (signal / 32768.0).astype(dtype)
    out = io.BytesIO()
    zlt.write(out, data, RATE)
    assert out.getvalue() == stream


def test_an_output_without_seek_keeps_the_length_given(signal, stream):
    out = Unseekable()
    zlt.write(out, signal, RATE)
    assert out.inner.getvalue() == stream


def test_int16_is_the_players_output(stream_path, full, signal):
    data, rate = zlt.read(stream_path, dtype="int16")
    assert rate == RATE
    assert data.dtype == np.int16
    assert data.shape == signal.shape
    np.testing.assert_array_equal(data, full)


def test_floats_are_the_sixteen_bit_samples_before_rounding(stream_path, full):
    f32, _ = zlt.read(stream_path, dtype="float32")
    f64, _ = zlt.read(stream_path)
    assert f32.dtype == np.float32 and f64.dtype == np.float64
    np.testing.assert_array_equal(f64, f32.astype(np.float64))
    rounded = np.clip(np.rint(f32.astype(np.float64) * 32768), -32768, 32767)
    np.testing.assert_array_equal(rounded, full)


def _fd(path, stack):
    fd = os.open(path, os.O_RDONLY)
    return fd


@pytest.mark.parametrize(
    "open_source",
    [
        pytest.param(lambda path, stack: str(path), id="str"),
        pytest.param(lambda path, stack: pathlib.Path(path), id="pathlib"),
        pytest.param(lambda path, stack: os.fsencode(path), id="bytes-path"),
        pytest.param(lambda path, stack: stack.enter_context(open(path, "rb")), id="open-file"),
        pytest.param(
            lambda path, stack: stack.enter_context(open(path, "rb", buffering=0)), id="raw-file"
        ),
        pytest.param(lambda path, stack: io.BytesIO(path.read_bytes()), id="BytesIO"),
        pytest.param(lambda path, stack: Unseekable(path.read_bytes()), id="unseekable"),
        pytest.param(_fd, id="descriptor"),
    ],
)
def test_every_kind_of_file_reads_the_same(stream_path, full, open_source):
    import contextlib

    with contextlib.ExitStack() as stack:
        data, _ = zlt.read(open_source(stream_path, stack), dtype="int16")
    np.testing.assert_array_equal(data, full)


@pytest.mark.parametrize(
    "frames, start, stop",
    [
        (-1, 0, None),
        (1000, 0, None),
        (1000, 50000, None),
        (-1, 50000, None),
        (-1, -2000, None),
        (-1, 100, 900),
        (-1, 1000, -1000),
        (-1, -500, -100),
        (-1, 900, 100),  # stop before start: nothing
        (-1, 10**9, None),  # past the end: nothing
        (10**9, 0, None),  # more than there is: what there is
    ],
)
def test_slices_are_those_of_the_full_decode(stream_path, full, frames, start, stop):
    data, _ = zlt.read(stream_path, frames, start, stop, dtype="int16")
    whole = full[start:stop] if frames < 0 else full[start:][:frames]
    np.testing.assert_array_equal(data, whole)


def test_fill_value_pads_past_the_end(stream_path, full):
    data, _ = zlt.read(stream_path, frames=300, start=len(full) - 100, dtype="int16",
                       fill_value=-7)
    np.testing.assert_array_equal(data[:100], full[-100:])
    assert (data[100:] == -7).all() and len(data) == 300


def test_out_is_filled_and_returned(stream_path, full):
    out = np.zeros((5000, 2), np.float32)
    data, _ = zlt.read(stream_path, start=1000, out=out)
    assert data is out or data.base is out
    expected, _ = zlt.read(stream_path, frames=5000, start=1000, dtype="float32")
    np.testing.assert_array_equal(out, expected)


def test_frames_and_stop_do_not_go_together(stream_path):
    with pytest.raises(TypeError):
        zlt.read(stream_path, frames=10, stop=20)


def test_a_written_file_reads_back_near_its_input(tmp_path, signal):
    zlt.write(tmp_path / "x.zlt", signal, RATE, profile="insane")
    data, rate = zlt.read(tmp_path / "x.zlt", dtype="int16")
    assert rate == RATE and data.shape == signal.shape
    error = data.astype(float) - signal
    snr = 10 * np.log10((signal.astype(float) ** 2).sum() / (error**2).sum())
    assert snr > 15


def test_zltfile_writes_block_by_block(tmp_path, signal, stream):
    with zlt.ZltFile(tmp_path / "b.zlt", "w", RATE, 2) as f:
        for i in range(0, len(signal), 3000):
            f.write(signal[i : i + 3000])
        assert f.frames == len(signal)
    assert (tmp_path / "b.zlt").read_bytes() == stream


@pytest.mark.parametrize("target", ["descriptor", "open-file", "path"])
def test_every_kind_of_output_writes_the_same(tmp_path, signal, stream, target):
    path = tmp_path / "out.zlt"
    if target == "descriptor":
        zlt.write(os.open(path, os.O_WRONLY | os.O_CREAT, 0o600), signal, RATE)
    elif target == "open-file":
        with open(path, "wb") as f:
            zlt.write(f, signal, RATE)
            assert not f.closed  # the caller's
    else:
        zlt.write(str(path), signal, RATE)
    assert path.read_bytes() == stream


def test_a_stream_of_unknown_length_reads_to_its_end(stream_path, full, monkeypatch):
    # Streams whose header gives no length read in growing parts.
    monkeypatch.setattr(zlt, "_GROW_FRAMES", 10000)
    with zlt.ZltFile(stream_path) as f:
        f._c_info.length = -1
        assert f.frames == -1 and f.duration is None
        f.seek(1234)
        np.testing.assert_array_equal(f.read(dtype="int16"), full[1234:])
        with pytest.raises(ValueError, match="unknown length"):
            f.seek(0, zlt.SEEK_END)
