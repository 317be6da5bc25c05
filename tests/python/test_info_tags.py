"""zlt.info, tags by key in any case, and replay gain as zltplay applies it."""

import numpy as np
import pytest

import zlt
from conftest import RATE, with_gains


@pytest.fixture(scope="session")
def tagged(tmp_path_factory, signal):
    path = tmp_path_factory.mktemp("tagged") / "tagged.zlt"
    zlt.write(path, signal, RATE, profile="radio",
              tags={"Artist": "Some Band", "Title": "Caf\u00e9", "Cover Art (Front)": b"\x89PNG\0"})
    return path


def test_info_describes_the_stream(tagged, signal):
    info = zlt.info(tagged)
    assert info.name == str(tagged)
    assert (info.samplerate, info.channels, info.frames) == (RATE, 2, len(signal))
    assert info.length_exact
    assert info.duration == pytest.approx(len(signal) / RATE)
    assert (info.stream_version, info.stream_version_text) == (255, "15.15")
    assert info.encoder_version == 195
    assert 30 < info.bitrate < 320
    assert (info.title_gain, info.album_gain) == (0.0, 0.0)
    assert dict(info.tags) == {"Artist": "Some Band", "Title": "Caf\u00e9"}
    text = repr(info)
    assert "samplerate: 44100 Hz" in text and "Artist: Some Band" in text


def test_info_gives_the_headers_gains_and_peaks(tmp_path, stream):
    path = tmp_path / "gains.zlt"
    path.write_bytes(with_gains(stream, -612, 24576, 250, 16384))
    info = zlt.info(path)
    assert (info.title_gain, info.album_gain) == (-6.12, 2.5)
    assert (info.title_peak, info.album_peak) == (0.75, 0.5)


@pytest.mark.parametrize(
    "key, value",
    [
        ("Artist", "Some Band"),
        ("artist", "Some Band"),
        ("ARTIST", "Some Band"),
        ("tItLe", "Caf\u00e9"),
        ("Cover Art (Front)", None),  # binary: not text, not here
        ("Artis", None),
        ("", None),
    ],
)
def test_tags_are_found_by_key_in_any_case(tagged, key, value):
    with zlt.ZltFile(tagged) as f:
        assert f.tags.get(key) == value
        assert f.tag(key) == value  # the library's own lookup
        assert (key in f.tags) == (value is not None)


@pytest.mark.parametrize(
    "mode, gain, clip",
    [
        ("none", 0, False),
        ("none", 0, True),
        ("none_album_peak", 1, True),
        ("track", 2, False),
        ("track", 2, True),
        ("album", 3, False),
        ("album", 3, True),
    ],
)
@pytest.mark.parametrize("volume", [1.0, 0.5])
def test_replay_gain_is_the_players(tmp_path, stream, zltplay, mode, gain, clip, volume):
    # Gains that raise the level so far that clipping prevention damps.
    loud = with_gains(stream, 900, 21000, 1200, 16000)
    path = tmp_path / "loud.zlt"
    path.write_bytes(loud)
    player, _ = zltplay(path, "--gain", str(gain), "--prev" if clip else "--noprev",
                        "--scale", str(volume))
    with zlt.ZltFile(path) as f:
        f.volume = volume
        f.set_replay_gain(mode, clip_prevention=clip)
        assert f.volume == volume
        np.testing.assert_array_equal(f.read(dtype="int16"), player)


def test_a_preamp_is_a_higher_gain_in_the_header(stream):
    import io

    with zlt.ZltFile(io.BytesIO(with_gains(stream, -300))) as f:
        f.set_replay_gain("track", preamp=4.0, clip_prevention=False)
        raised = f.read(dtype="float32")
    with zlt.ZltFile(io.BytesIO(with_gains(stream, 100))) as f:
        f.set_replay_gain("track", clip_prevention=False)
        np.testing.assert_array_equal(f.read(dtype="float32"), raised)


def test_unknown_gain_modes_are_refused(stream_path):
    with zlt.ZltFile(stream_path) as f:
        with pytest.raises(ValueError):
            f.set_replay_gain("loud")
        with pytest.raises(zlt.ZltError, match="invalid argument"):
            f.set_replay_gain("track", preamp=float("nan"))
