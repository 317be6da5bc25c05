"""Seeks and blocks against slices of the full decode (zltplay's)."""

import io

import numpy as np
import pytest

import zlt
from test_read_write import Unseekable


@pytest.fixture
def f(stream_path):
    with zlt.ZltFile(stream_path) as f:
        yield f


END = None  # the position of the stream's end


@pytest.mark.parametrize(
    "moves, position",
    [
        ([(0, zlt.SEEK_SET)], 0),
        ([(481, zlt.SEEK_SET)], 481),
        ([(1152, zlt.SEEK_SET)], 1152),
        ([(50000, zlt.SEEK_SET), (-20000, zlt.SEEK_CUR)], 30000),
        ([(5000, zlt.SEEK_SET), (7000, zlt.SEEK_CUR)], 12000),
        ([(-1000, zlt.SEEK_END)], -1000),
        ([(-1, zlt.SEEK_END), (-90000, zlt.SEEK_CUR)], -90001),
        ([(0, zlt.SEEK_END)], END),
        ([(10**8, zlt.SEEK_SET)], END),  # past the end: the end
        ([(-10, zlt.SEEK_END), (10**8, zlt.SEEK_CUR)], END),
    ],
)
def test_seek_lands_where_the_full_decode_has_it(f, full, moves, position):
    """position: from the start, from the end when negative."""
    expected = len(full) if position is END else position % len(full)
    for offset, whence in moves:
        at = f.seek(offset, whence)
    assert at == f.tell() == expected
    np.testing.assert_array_equal(f.read(1500, dtype="int16"), full[expected : expected + 1500])


@pytest.mark.parametrize("offset, whence", [(-1, zlt.SEEK_SET), (-10**7, zlt.SEEK_END),
                                            (-1, zlt.SEEK_CUR)])
def test_seek_before_the_start_is_refused(f, offset, whence):
    with pytest.raises(ValueError):
        f.seek(offset, whence)
    assert f.tell() == 0


def test_random_seeks_and_reads_match_the_full_decode(f, full):
    rng = np.random.default_rng(2027)
    for _ in range(40):
        start = int(rng.integers(0, len(full) + 1))
        count = int(rng.integers(0, 5000))
        assert f.seek(start) == start
        dtype = ["int16", "float32"][int(rng.integers(0, 2))]
        data = f.read(count, dtype=dtype)
        if dtype == "float32":
            data = np.clip(np.rint(data.astype(np.float64) * 32768), -32768, 32767)
        np.testing.assert_array_equal(data, full[start : start + count])
        assert f.tell() == min(start + count, len(full))


def test_an_unseekable_source_seeks_forward_only(stream, full):
    with zlt.ZltFile(Unseekable(stream)) as f:
        assert not f.seekable()
        f.seek(3000)
        np.testing.assert_array_equal(f.read(100, dtype="int16"), full[3000:3100])
        with pytest.raises(zlt.ZltError, match="source cannot seek"):
            f.seek(0)
        f.seek(40000)
        np.testing.assert_array_equal(f.read(dtype="int16"), full[40000:])


def expected_blocks(data, blocksize, overlap, fill_value):
    """Blocks as python-soundfile cuts them: each starts blocksize -
    overlap after the one before, the last ends at the end (padded with
    fill_value when given)."""
    blocks, start = [], 0
    while True:
        block = data[start : start + blocksize]
        if fill_value is not None and len(block) < blocksize:
            pad = np.full((blocksize - len(block),) + data.shape[1:], fill_value, data.dtype)
            block = np.concatenate([block, pad])
        blocks.append(block)
        if start + blocksize >= len(data):
            return blocks
        start += blocksize - overlap


@pytest.mark.parametrize(
    "blocksize, overlap, fill_value, start, frames",
    [
        (4096, 0, None, 0, -1),
        (4096, 1024, None, 0, -1),
        (1000, 999, None, 100000, -1),
        (5000, 100, 0, 0, -1),
        (3000, 0, None, 2000, 10000),
        (3000, 0, None, 2000, 9000),  # ends on a block's end
        (10**6, 10, None, 0, -1),  # longer than the stream
        (777, 5, -1, 0, 20000),
    ],
)
def test_blocks_are_slices_of_the_full_decode(stream_path, full, blocksize, overlap, fill_value,
                                              start, frames):
    got = list(zlt.blocks(stream_path, blocksize, overlap, frames=frames, start=start,
                          dtype="int16", fill_value=fill_value))
    part = full[start:] if frames < 0 else full[start : start + frames]
    want = expected_blocks(part, blocksize, overlap, fill_value)
    assert len(got) == len(want)
    for g, w in zip(got, want):
        np.testing.assert_array_equal(g, w)


def test_blocks_fill_out(stream_path, full):
    out = np.empty((2048, 2), np.int16)
    seen = []
    with zlt.ZltFile(stream_path) as f:
        f.seek(len(full) - 5000)
        for block in f.blocks(out=out, overlap=48):
            assert block.base is out or block is out
            seen.append(block.copy())
    want = expected_blocks(full[-5000:], 2048, 48, None)
    assert [len(b) for b in seen] == [len(w) for w in want]
    for g, w in zip(seen, want):
        np.testing.assert_array_equal(g, w)


def test_blocks_of_a_file_object(stream, full):
    got = np.concatenate(list(zlt.blocks(io.BytesIO(stream), 10000, dtype="int16")))
    np.testing.assert_array_equal(got, full)
