"""Errors carry zlt_strerror's text (and the system's reason); damaged
frames warn and decoding goes on; handles on threads of their own."""

import errno
import io
import threading

import numpy as np
import pytest

import zlt
from conftest import RATE, frame_offsets, write_wave


@pytest.mark.parametrize(
    "make, error, text",
    [
        (lambda tmp: tmp / "missing.zlt", FileNotFoundError, "input/output error"),
        (lambda tmp: tmp, IsADirectoryError, "Is a directory"),
        (lambda tmp: tmp / "missing" / "x.zlt", FileNotFoundError, "No such file"),
    ],
    ids=["missing", "directory", "missing-folder"],
)
def test_files_that_cannot_be_read_say_why(tmp_path, make, error, text):
    with pytest.raises(error, match=text) as caught:
        zlt.read(make(tmp_path))
    assert isinstance(caught.value, zlt.ZltError)
    assert caught.value.code == -2  # ZLT_ERR_IO
    assert caught.value.errno in (errno.ENOENT, errno.EISDIR)


@pytest.mark.parametrize(
    "content, text",
    [
        (None, r"Microsoft WAVE.*not a ZLT stream"),
        (b"", "not a ZLT stream"),
        (b"ZLQ\x0e" + bytes(60), "unsupported stream version"),
        (b"plain words of text, nothing else" * 10, "not a ZLT stream"),
    ],
    ids=["wave", "empty", "future-version", "text"],
)
@pytest.mark.parametrize("as_file_object", [False, True], ids=["path", "BytesIO"])
def test_what_is_no_stream_is_refused_by_name(tmp_path, content, text, as_file_object):
    path = tmp_path / "in"
    if content is None:
        write_wave(path, np.zeros((100, 2), np.int16))
        content = path.read_bytes()
    path.write_bytes(content)
    with pytest.raises(zlt.ZltError, match=text):
        zlt.read(io.BytesIO(content) if as_file_object else path)


def damaged(stream):
    """The stream with the content of a frame in the middle overwritten."""
    b = bytearray(stream)
    at = frame_offsets(stream)[40]
    b[at + 4 : at + 40] = b"\xff" * 36
    return bytes(b)


def test_damaged_frames_warn_and_decoding_goes_on(tmp_path, stream, zltplay):
    bad = damaged(stream)
    # The player finds the damage too, and ends its output before it.
    player, status = zltplay(bad)
    assert status != 0
    with pytest.warns(zlt.ZltDamagedWarning, match=r"frame \d+ of 96 is damaged") as record:
        with zlt.ZltFile(io.BytesIO(bad)) as f:
            data = f.read(dtype="int16")
            damaged_frames = f.damaged_frames
    frames = [w.message.frame for w in record]
    assert len(frames) == damaged_frames >= 1
    assert frames == sorted(frames) and 40 <= frames[0] <= 42
    np.testing.assert_array_equal(data[: len(player)], player)
    assert len(data) > len(player)


def test_strict_raises_at_the_damaged_frame(stream):
    with zlt.ZltFile(io.BytesIO(damaged(stream)), strict=True) as f:
        with pytest.raises(zlt.ZltError, match="damaged stream") as caught:
            f.read()
        assert caught.value.code == -5
        assert f.damaged_frames == 1


def test_a_cut_stream_warns_of_its_end(stream, full):
    cut = stream[: len(stream) // 2]
    with pytest.warns(zlt.ZltDamagedWarning, match="ends inside frame"):
        data, _ = zlt.read(io.BytesIO(cut), dtype="int16")
    assert 0 < len(data) < len(full)
    np.testing.assert_array_equal(data, full[: len(data)])


class FailingReader(io.RawIOBase):
    """Reads fine up to a point, then fails."""

    def __init__(self, data, fail_at):
        self.inner, self.fail_at = io.BytesIO(data), fail_at

    def readable(self):
        return True

    def readinto(self, b):
        if self.inner.tell() >= self.fail_at:
            raise OSError(errno.EIO, "the disk went away")
        return self.inner.readinto(b[: max(0, min(len(b), self.fail_at - self.inner.tell()))])


def test_a_file_objects_own_error_comes_through(stream):
    with pytest.raises(OSError, match="the disk went away"):
        zlt.read(FailingReader(stream, len(stream) // 2))


def test_text_files_are_no_streams(stream_path):
    with open(stream_path, "r", encoding="latin-1") as text:
        with pytest.raises(TypeError):
            zlt.read(text)


def test_calls_that_do_not_fit_are_refused(tmp_path, stream_path, signal):
    f = zlt.ZltFile(stream_path)
    with pytest.raises(ValueError, match="mode 'r'"):
        f.write(signal)
    with pytest.raises(ValueError, match="dtype"):
        f.read(10, dtype="int32")
    f.close()
    with pytest.raises(ValueError, match="closed"):
        f.read(10)
    with pytest.raises(TypeError, match="samplerate and channels"):
        zlt.ZltFile(tmp_path / "x.zlt", "w")
    with pytest.raises(zlt.ZltError, match="invalid argument"):
        zlt.write(tmp_path / "x.zlt", signal, 8000)
    with pytest.raises(zlt.ZltError, match="option 'nosuch'.*invalid argument"):
        zlt.write(tmp_path / "x.zlt", signal, RATE, nosuch=1)
    with pytest.raises(zlt.ZltError, match="option 'silent'"):  # the program's, not the library's
        zlt.write(tmp_path / "x.zlt", signal, RATE, silent=True)
    with pytest.raises(TypeError, match="takes no value"):
        zlt.write(tmp_path / "x.zlt", signal, RATE, optimize=2)
    with pytest.raises(ValueError, match="unknown profile"):
        zlt.write(tmp_path / "x.zlt", signal, RATE, profile="loud")
    with pytest.raises(TypeError, match="int16 or floats"):
        zlt.write(tmp_path / "x.zlt", signal.astype(np.int32), RATE)
    with pytest.raises(ValueError, match="shaped"):
        zlt.write(tmp_path / "x.zlt", np.zeros((10, 2, 1)), RATE)


def in_threads(*jobs):
    results = [None] * len(jobs)
    errors = []

    def run(i, job):
        try:
            results[i] = job()
        except BaseException as e:  # noqa: B902 - reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(i, job)) for i, job in enumerate(jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]
    return results


def test_two_threads_each_with_a_file_of_its_own(stream_path, stream, full):
    def seeks_and_reads(source, seed):
        rng = np.random.default_rng(seed)
        with zlt.ZltFile(source) as f:
            out = []
            for _ in range(25):
                start = int(rng.integers(0, len(full)))
                f.seek(start)
                out.append((start, f.read(3000, dtype="int16")))
            return out

    results = in_threads(lambda: seeks_and_reads(stream_path, 1),
                         lambda: seeks_and_reads(io.BytesIO(stream), 2))
    for reads in results:
        for start, data in reads:
            np.testing.assert_array_equal(data, full[start : start + 3000])


def test_two_threads_each_with_an_encoder_of_its_own(signal, stream):
    def encode():
        out = io.BytesIO()
        zlt.write(out, signal, RATE)
        return out.getvalue()

    assert in_threads(encode, encode) == [stream, stream]
