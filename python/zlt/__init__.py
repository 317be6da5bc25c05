"""ZLT audio streams as numpy arrays, over libzlt.

Shaped like python-soundfile::

    data, samplerate = zlt.read("song.zlt")            # float64, (frames, channels)
    zlt.write("copy.zlt", data, samplerate, profile="xtreme", optimize=True)
    print(zlt.info("song.zlt"))
    with zlt.ZltFile("song.zlt") as f:
        f.seek(44100)
        for block in f.blocks(4096, overlap=512, dtype="float32"):
            ...

A file is a path, a file descriptor, or a Python file object opened in
binary mode (io.BytesIO, an open file); file objects are read and written
through libzlt's I/O callbacks. Samples: "int16" are zltplay's 16-bit
output; "float32" the library's float samples (the same before their
rounding, on the scale -1..1, which they may exceed); "float64" those
widened. Errors raise ZltError with zlt_strerror's text (input and output
errors with the system's reason are also the matching OSError); a damaged
frame is decoded as silence with a ZltDamagedWarning, or raises with
strict=True.
"""

import ctypes
import errno as _errno
import os
import warnings
from collections.abc import Mapping
from os import SEEK_CUR, SEEK_END, SEEK_SET

import numpy as np

from . import _native
from ._native import lib as _lib

__version__ = "2.0.0"
library_version = _native.library_version
library_path = _native.library_path

__all__ = [
    "read",
    "write",
    "info",
    "blocks",
    "ZltFile",
    "ZltInfo",
    "Tags",
    "ZltError",
    "ZltDamagedWarning",
    "SEEK_SET",
    "SEEK_CUR",
    "SEEK_END",
    "library_version",
    "library_path",
]

_DTYPES = {"float64": np.float64, "float32": np.float32, "int16": np.int16}
# Float samples are read in blocks of this many frames and widened to float64.
_WIDEN_FRAMES = 65536
# Reads of unknown length grow by blocks of this many frames.
_GROW_FRAMES = 1 << 18


# ---- errors ------------------------------------------------------------------------


class ZltError(Exception):
    """libzlt refused a call or failed. ``code`` is the ZLT_ERR_* value (a
    negative int); the text is zlt_strerror's, after what was being done."""

    code = None


class ZltIOError(ZltError, OSError):
    """ZLT_ERR_IO with the system's reason: also the OSError of that errno
    (FileNotFoundError, IsADirectoryError, PermissionError, ...)."""


class ZltDamagedWarning(UserWarning):
    """A damaged frame was decoded as silence (or the stream ended inside a
    frame); decoding went on. ``frame`` is its number, counted from 0."""

    frame = None


_OS_ERROR_CLASSES = {
    _errno.ENOENT: FileNotFoundError,
    _errno.EISDIR: IsADirectoryError,
    _errno.ENOTDIR: NotADirectoryError,
    _errno.EACCES: PermissionError,
    _errno.EPERM: PermissionError,
}
_io_error_classes = {}


def _io_error_class(err):
    base = _OS_ERROR_CLASSES.get(err)
    if base is None:
        return ZltIOError
    if base not in _io_error_classes:
        _io_error_classes[base] = type("Zlt" + base.__name__, (ZltIOError, base), {})
    return _io_error_classes[base]


def _error(code, doing=None, system_error=0, filename=None):
    text = _native.strerror(code)
    if system_error:
        e = _io_error_class(system_error)(
            system_error, "%s: %s" % (text, os.strerror(system_error)), filename
        )
    else:
        e = ZltError("%s: %s" % (doing, text) if doing else text)
    e.code = code
    return e


def _check(status, doing):
    if status < 0:
        raise _error(status, doing)
    return status


# ---- file objects through the callbacks ------------------------------------------


class _PythonFile:
    """The zlt_io callbacks over a Python file object. An exception raised
    inside a callback is kept (the callback returns -1 to the library) and
    raised again by raise_pending once the library's call has returned."""

    def __init__(self, f):
        self.f = f
        self.pending = None
        try:
            seekable = f.seekable()
        except (AttributeError, OSError, ValueError):
            seekable = False
        # The callbacks live as long as this object, which the file's
        # handle keeps.
        self._fns = (
            _native.READ_FN(self._read) if hasattr(f, "read") else _native.READ_FN(),
            _native.WRITE_FN(self._write) if hasattr(f, "write") else _native.WRITE_FN(),
            _native.SEEK_FN(self._seek) if seekable else _native.SEEK_FN(),
            _native.TELL_FN(self._tell) if seekable else _native.TELL_FN(),
        )
        self.io = _native.Io(*self._fns)

    def _keep(self, e):
        if self.pending is None:
            self.pending = e
        return -1

    def _read(self, user, buffer, size):
        try:
            view = memoryview((ctypes.c_char * size).from_address(buffer)).cast("B")
            if hasattr(self.f, "readinto"):
                n = self.f.readinto(view)
                return 0 if n is None else n
            data = self.f.read(size)
            view[: len(data)] = data
            return len(data)
        except BaseException as e:  # noqa: B902 - handed back after the call
            return self._keep(e)

    def _write(self, user, data, size):
        try:
            n = self.f.write(ctypes.string_at(data, size))
            return size if n is None else n
        except BaseException as e:  # noqa: B902
            return self._keep(e)

    def _seek(self, user, offset, whence):
        try:
            self.f.seek(offset, whence)
            return 0
        except BaseException as e:  # noqa: B902
            return self._keep(e)

    def _tell(self, user):
        try:
            return self.f.tell()
        except BaseException as e:  # noqa: B902
            return self._keep(e)

    def raise_pending(self):
        if self.pending is not None:
            e, self.pending = self.pending, None
            raise e


def _is_path(file):
    return isinstance(file, (str, bytes, os.PathLike))


def _name_of(file):
    if _is_path(file):
        return os.fsdecode(file)
    if isinstance(file, int):
        return file
    return getattr(file, "name", repr(file))


# ---- tags and info -----------------------------------------------------------------


def _ascii_lower(text):
    return text.encode("utf-8", "surrogateescape").lower()


class Tags(Mapping):
    """The stream's text tag items in the tag's order. Keys keep their
    spelling ("Artist") and are found without regard to the case of ASCII
    letters, as zlt_decoder_tag_get finds them: tags["artist"]."""

    def __init__(self, items=()):
        self._items = list(items)

    def _find(self, key):
        if isinstance(key, str):
            wanted = _ascii_lower(key)
            for k, v in self._items:
                if _ascii_lower(k) == wanted:
                    return k, v
        return None

    def __getitem__(self, key):
        found = self._find(key)
        if found is None:
            raise KeyError(key)
        return found[1]

    def __contains__(self, key):
        return self._find(key) is not None

    def __iter__(self):
        return (k for k, _ in self._items)

    def __len__(self):
        return len(self._items)

    def __repr__(self):
        return "Tags(%r)" % dict(self._items)


class ZltInfo:
    """What zlt.info tells of a stream (see the attributes' comments)."""

    def __init__(self, name, c_info, tags):
        self.name = name
        self.samplerate = c_info.sample_rate  # Hz
        self.channels = c_info.channels
        # Sample frames a full decode gives (-1 unknown); length_exact False:
        # the most the stream can give.
        self.frames = c_info.length
        self.length_exact = bool(c_info.length_exact)
        self.duration = self.frames / self.samplerate if self.frames >= 0 else None  # seconds
        # The family's type byte (4..7, 23, 255), shown as low.high nibble.
        self.stream_version = c_info.stream_version
        v = c_info.stream_version
        self.stream_version_text = "%d.%d" % (v & 15, v >> 4)
        profile = (c_info.profile_name or b"").decode("utf-8", "replace")
        self.profile = profile.strip("'")  # "Standard", "n.a."
        self.encoder_version = c_info.encoder_version  # 195 for 1.95; 0 unknown
        self.bitrate = c_info.bitrate  # kbit/s; 0 unknown
        # Replay gain from the header: gains in dB, peaks as magnitudes
        # relative to full scale (1.0), None when unknown.
        self.title_gain = c_info.title_gain / 100.0
        self.album_gain = c_info.album_gain / 100.0
        self.title_peak = c_info.title_peak / 32768.0 if c_info.title_peak else None
        self.album_peak = c_info.album_peak / 32768.0 if c_info.album_peak else None
        self.peak_known = bool(c_info.peak_known)
        self.tags = tags

    def __repr__(self):
        duration = "unknown" if self.duration is None else "%.3f s" % self.duration
        lines = [
            "%s" % self.name,
            "samplerate: %d Hz" % self.samplerate,
            "channels: %d" % self.channels,
            "frames: %d%s" % (self.frames, "" if self.length_exact else " (at most)"),
            "duration: %s" % duration,
            "stream version: %s" % self.stream_version_text,
            "profile: %s" % self.profile,
            "bit rate: %.1f kbit/s" % self.bitrate,
            "title gain: %+.2f dB, peak %s"
            % (self.title_gain, "unknown" if self.title_peak is None else "%.4f" % self.title_peak),
            "album gain: %+.2f dB, peak %s"
            % (self.album_gain, "unknown" if self.album_peak is None else "%.4f" % self.album_peak),
        ]
        lines += ["%s: %s" % item for item in self.tags.items()]
        return "\n".join(lines)


# ---- the file --------------------------------------------------------------------


class ZltFile:
    """A ZLT stream opened for reading (mode "r") or writing ("w"), as a
    context manager.

    Reading: ZltFile(file, strict=False). read, seek, tell, blocks; the
    attributes samplerate, channels, frames (-1 unknown), tags, info.
    strict=True raises ZltError at a damaged frame instead of warning.

    Writing: ZltFile(file, "w", samplerate, channels, profile="standard",
    quality=None, tags=None, length=None, **options): a profile name
    (telephone, thumb, radio, standard, xtreme, insane, braindead), a
    quality 0..10, tag items (a mapping of keys to str, or bytes for binary
    items), the sample frames to come when known (the header's count for an
    output that cannot seek) and zltcoder's options by name: optimize=True,
    bitrate=160, bw=16000, ... (True for the options without a value).
    write(data) encodes; close() (or leaving the with block) finishes the
    stream.
    """

    def __init__(
        self,
        file,
        mode="r",
        samplerate=None,
        channels=None,
        profile="standard",
        quality=None,
        tags=None,
        length=None,
        strict=False,
        closefd=True,
        **options,
    ):
        if mode not in ("r", "w"):
            raise ValueError("mode must be 'r' or 'w', not %r" % (mode,))
        self.name = _name_of(file)
        self.mode = mode
        self.strict = strict
        self._decoder = None
        self._encoder = None
        self._source = None
        self._owned = None
        self._reports = []
        self._frames_written = 0
        if mode == "r":
            if samplerate is not None or channels is not None or options:
                raise TypeError("samplerate, channels and options are for mode 'w'")
            self._open_decoder(file, closefd)
        else:
            if samplerate is None or channels is None:
                raise TypeError("mode 'w' needs samplerate and channels")
            self._open_encoder(file, closefd, samplerate, channels, profile, quality, tags,
                               length, options)

    # -- opening

    def _on_report(self, user, report):
        r = report.contents
        text = r.text.decode("utf-8", "replace") if r.text else None
        self._reports.append((r.kind, r.frame, r.frame_count, r.bits, r.expected_bits, text))

    def _open_decoder(self, file, closefd):
        error = ctypes.c_int(0)
        system_error = ctypes.c_int(0)
        self._report_fn = _native.REPORT_FN(self._on_report)
        if _is_path(file):
            path = os.fsencode(file)
            d = _lib.zlt_decoder_open_file_errno(path, ctypes.byref(error), ctypes.byref(system_error))
        elif isinstance(file, int):
            d = _lib.zlt_decoder_open_fd(file, ctypes.byref(error), ctypes.byref(system_error))
            if d and closefd:
                self._owned = file
        else:
            self._source = _PythonFile(file)
            d = _lib.zlt_decoder_open_callbacks(
                ctypes.byref(self._source.io), None, self._report_fn, None, ctypes.byref(error)
            )
            self._source.raise_pending()
        if not d:
            raise _error(error.value, self._open_failure(file, error.value), system_error.value,
                         self.name)
        self._decoder = d
        self._reports.clear()  # the open's (ID3v2 tags); damage reports follow
        _lib.zlt_decoder_set_report(d, self._report_fn, None)
        c_info = _native.Info()
        _lib.zlt_decoder_get_info(d, ctypes.byref(c_info))
        self._c_info = c_info
        self.samplerate = c_info.sample_rate
        self.channels = c_info.channels
        self.tags = Tags(self._read_tags())

    def _open_failure(self, file, code):
        doing = "opening %r" % (self.name,)
        foreign = [r[5] for r in self._reports if r[0] == _native.REPORT_FOREIGN_FORMAT]
        if foreign:
            return doing + " (%s)" % foreign[0]
        if code == _native.ERR_NOT_ZLT and _is_path(file):
            # Which format it is instead, as the open's report would say.
            try:
                with open(file, "rb") as f:
                    head = f.read(4096)
            except OSError:
                return doing
            probe = _native.ProbeInfo()
            kind = _lib.zlt_probe(head, len(head), ctypes.byref(probe))
            if kind == _native.PROBE_FOREIGN and probe.foreign_name:
                doing += " (%s)" % probe.foreign_name.decode()
        return doing

    def _read_tags(self):
        items = []
        key = ctypes.c_char_p()
        value = ctypes.c_char_p()
        for i in range(_lib.zlt_decoder_tag_count(self._decoder)):
            _lib.zlt_decoder_tag(self._decoder, i, ctypes.byref(key), ctypes.byref(value))
            items.append(
                (
                    (key.value or b"").decode("utf-8", "replace"),
                    (value.value or b"").decode("utf-8", "replace"),
                )
            )
        return items

    def _open_encoder(self, file, closefd, samplerate, channels, profile, quality, tags, length,
                      options):
        error = ctypes.c_int(0)
        e = _lib.zlt_encoder_create(int(samplerate), int(channels), ctypes.byref(error))
        if not e:
            raise _error(error.value, "creating an encoder for %r Hz, %r channels"
                         % (samplerate, channels))
        self._encoder = e
        try:
            self.samplerate = int(samplerate)
            self.channels = int(channels)
            self._apply_settings(profile, quality, tags, length, options)
            if _is_path(file):
                self._owned = open(file, "wb")
                target = self._owned
            elif isinstance(file, int):
                self._owned = target = open(file, "wb", closefd=closefd)
            else:
                target = file
            self._source = _PythonFile(target)
            status = _lib.zlt_encoder_start_callbacks(e, ctypes.byref(self._source.io), None)
            self._source.raise_pending()
            _check(status, "starting the stream")
        except BaseException:
            self._release()
            raise
        self.tags = Tags((k, v) for k, v in (tags or {}).items() if isinstance(v, str))

    def _apply_settings(self, profile, quality, tags, length, options):
        e = self._encoder
        if profile is not None:
            if profile not in _native.PROFILES:
                raise ValueError("unknown profile %r (one of %s)"
                                 % (profile, ", ".join(sorted(_native.PROFILES))))
            _check(_lib.zlt_encoder_set_profile(e, _native.PROFILES[profile]), "profile")
        if quality is not None:
            _check(_lib.zlt_encoder_set_quality(e, float(quality)), "quality %r" % (quality,))
        for name, value in options.items():
            self._apply_option(name, value)
        for key, value in (tags or {}).items():
            if isinstance(value, str):
                data, flags = value.encode("utf-8"), 0
            elif isinstance(value, (bytes, bytearray, memoryview)):
                data, flags = bytes(value), _native.TAG_BINARY
            else:
                raise TypeError("tag %r: a str or bytes value, not %r" % (key, type(value).__name__))
            _check(_lib.zlt_encoder_add_tag_item(e, key.encode("utf-8"), data, len(data), flags),
                   "tag %r" % (key,))
        if length is not None:
            _check(_lib.zlt_encoder_set_length(e, int(length)), "length %r" % (length,))

    def _apply_option(self, name, value):
        option = _native.OptionInfo()
        raw = name.encode("utf-8")
        _check(_lib.zlt_encoder_option_info(raw, ctypes.byref(option)), "option %r" % (name,))
        if not option.takes_value:
            if value is False or value is None:
                return
            if value is not True:
                raise TypeError("option %r takes no value: give True" % (name,))
            text = None
        elif isinstance(value, bool):
            raise TypeError("option %r takes a value, not %r" % (name, value))
        elif isinstance(value, (list, tuple)):
            text = ",".join(str(v) for v in value).encode("utf-8")
        else:
            text = str(value).encode("utf-8")
        _check(_lib.zlt_encoder_set_option(self._encoder, raw, text),
               "option %r = %r" % (name, value))

    # -- state

    @property
    def closed(self):
        return self._decoder is None and self._encoder is None

    def _need(self, mode):
        if self.closed:
            raise ValueError("I/O operation on a closed ZltFile")
        if self.mode != mode:
            raise ValueError("not allowed in mode %r" % (self.mode,))

    @property
    def frames(self):
        """Sample frames: of the stream (-1 when unknown), or written so far."""
        if self.mode == "w":
            return self._frames_written
        return self._c_info.length

    def __len__(self):
        return max(self.frames, 0)

    @property
    def duration(self):
        return self.frames / self.samplerate if self.frames >= 0 else None

    @property
    def info(self):
        self._need("r")
        return ZltInfo(self.name, self._c_info, self.tags)

    @property
    def damaged_frames(self):
        self._need("r")
        return _lib.zlt_decoder_damaged_frames(self._decoder)

    def seekable(self):
        return self.mode == "r" and not self.closed and _lib.zlt_decoder_seekable(self._decoder) == 1

    def tag(self, key):
        """The value of the text item key (any case), or None: the library's
        own lookup (zlt_decoder_tag_get)."""
        self._need("r")
        value = _lib.zlt_decoder_tag_get(self._decoder, key.encode("utf-8"))
        return None if value is None else value.decode("utf-8", "replace")

    def set_replay_gain(self, mode="track", preamp=0.0, clip_prevention=True):
        """Applies the header's replay gain to the frames not yet decoded:
        mode "track", "album", "none" or "none_album_peak" (zltplay's --gain
        2, 3, 0, 1), preamp in dB, clipping prevention against the mode's
        peak; it multiplies the volume."""
        self._need("r")
        if mode not in _native.GAIN_MODES:
            raise ValueError("unknown gain mode %r" % (mode,))
        _check(_lib.zlt_decoder_set_replay_gain(self._decoder, _native.GAIN_MODES[mode],
                                                float(preamp), 1 if clip_prevention else 0),
               "replay gain")

    @property
    def volume(self):
        self._need("r")
        level = _native.Level()
        _lib.zlt_decoder_get_level(self._decoder, ctypes.byref(level))
        return level.volume

    @volume.setter
    def volume(self, factor):
        self._need("r")
        _check(_lib.zlt_decoder_set_gain(self._decoder, float(factor)), "volume %r" % (factor,))

    # -- reading

    def tell(self):
        self._need("r")
        return _lib.zlt_decoder_tell(self._decoder)

    def seek(self, frames, whence=SEEK_SET):
        """Moves to a sample frame (sample-exact) and returns it. whence:
        SEEK_SET (from the start), SEEK_CUR (from here), SEEK_END (from the
        end). A place past the end is the end."""
        self._need("r")
        if whence == SEEK_SET:
            target = frames
        elif whence == SEEK_CUR:
            target = self.tell() + frames
        elif whence == SEEK_END:
            if self.frames < 0:
                raise ValueError("SEEK_END on a stream of unknown length")
            target = self.frames + frames
        else:
            raise ValueError("whence must be SEEK_SET, SEEK_CUR or SEEK_END")
        if target < 0:
            raise ValueError("seek to frame %d, before the start" % target)
        status = _lib.zlt_decoder_seek(self._decoder, int(target))
        if self._source is not None:
            self._source.raise_pending()
        if status < 0:
            raise self._read_error(status, "seeking to frame %d" % target)
        return self.tell()

    def _read_error(self, status, doing):
        system_error = _lib.zlt_decoder_system_error(self._decoder) if status == _native.ERR_IO else 0
        return _error(status, "%s of %r" % (doing, self.name), system_error, None)

    def _damage(self):
        kind, frame, count, bits, expected, _ = (
            self._reports.pop() if self._reports else (0, -1, -1, 0, 0, None)
        )
        if kind == _native.REPORT_UNEXPECTED_END:
            text = "%r: the stream ends inside frame %d of %d" % (self.name, frame, count)
        else:
            text = "%r: frame %d of %d is damaged (%d bits where its length says %d)" % (
                self.name, frame, count, bits, expected)
        self._reports.clear()
        if self.strict:
            e = ZltError("%s: %s" % (text, _native.strerror(_native.ERR_DAMAGED)))
            e.code = _native.ERR_DAMAGED
            e.frame = frame
            raise e
        w = ZltDamagedWarning(text + "; decoded as silence")
        w.frame = frame
        warnings.warn(w, stacklevel=2)

    def _read_into(self, array, frames):
        """Decodes up to frames sample frames into the C-contiguous array
        (int16 or float32, frames x channels); returns the frames read."""
        read = _lib.zlt_decoder_read_s16 if array.dtype == np.int16 else _lib.zlt_decoder_read_float
        width = array.itemsize * self.channels
        base = array.ctypes.data
        got = 0
        while got < frames:
            n = read(self._decoder, base + got * width, frames - got)
            if self._source is not None:
                self._source.raise_pending()
            if n == _native.ERR_DAMAGED:
                self._damage()
                continue
            if n < 0:
                raise self._read_error(n, "reading")
            if n == 0:
                break
            got += n
        return got

    def _read_frames(self, out, frames):
        """Fills out[:frames] (any of the dtypes); returns the frames read."""
        if out.dtype != np.float64:
            return self._read_into(out, frames)
        block = np.empty((min(frames, _WIDEN_FRAMES), self.channels), np.float32)
        got = 0
        while got < frames:
            n = self._read_into(block, min(frames - got, len(block)))
            out[got : got + n] = block[:n]
            got += n
            if n < len(block) and got < frames:
                break
        return got

    def _remaining(self):
        return self.frames - self.tell() if self.frames >= 0 else None

    def _empty(self, frames, dtype, always_2d):
        shape = (frames, self.channels) if always_2d or self.channels > 1 else (frames,)
        return np.empty(shape, dtype)

    def read(self, frames=-1, dtype="float64", always_2d=False, fill_value=None, out=None):
        """Reads frames sample frames from here (-1: to the end) as an array
        of dtype ("float64", "float32", "int16"), shaped (frames, channels),
        or (frames,) for mono unless always_2d. Fewer at the end, unless
        fill_value is given: then the rest is that value. out: an array of
        the right dtype and shape to fill instead (its length is the count);
        returns it, or the filled part of it without fill_value."""
        self._need("r")
        if out is not None:
            dtype = out.dtype.name
            frames = len(out)
            if out.ndim not in (1, 2) or (out.ndim == 2 and out.shape[1] != self.channels) or (
                out.ndim == 1 and self.channels != 1
            ):
                raise ValueError("out must be shaped (frames, %d)" % self.channels)
            if not out.flags.c_contiguous:
                raise ValueError("out must be C-contiguous")
        if dtype not in _DTYPES:
            raise ValueError("dtype must be one of %s, not %r" % (", ".join(_DTYPES), dtype))
        remaining = self._remaining()
        if frames < 0 and remaining is None:
            return self._read_unknown(dtype, always_2d)
        if frames < 0 or (out is None and fill_value is None and frames > remaining):
            frames = max(remaining, 0)
        data = self._empty(frames, dtype, always_2d) if out is None else out
        got = self._read_frames(data.reshape(frames, self.channels), frames)
        if got < frames:
            if fill_value is not None:
                data[got:] = fill_value
            else:
                data = data[:got]
        return data

    def _read_unknown(self, dtype, always_2d):
        parts = []
        while True:
            part = self._empty(_GROW_FRAMES, dtype, always_2d)
            got = self._read_frames(part.reshape(_GROW_FRAMES, self.channels), _GROW_FRAMES)
            parts.append(part[:got])
            if got < _GROW_FRAMES:
                return np.concatenate(parts)

    def _frames_to_read(self, frames, fill_value):
        remaining = self._remaining()
        if frames < 0:
            return remaining
        if remaining is not None and frames > remaining and fill_value is None:
            return remaining
        return frames

    def blocks(self, blocksize=None, overlap=0, frames=-1, dtype="float64", always_2d=False,
               fill_value=None, out=None):
        """Yields blocks of blocksize sample frames from here, each starting
        overlap frames before the end of the one before, for frames sample
        frames (-1: to the end). The last block is shorter unless fill_value
        fills it up. With out (an array of blocksize frames) every block is
        written into it and out (or its filled part) is yielded."""
        self._need("r")
        if out is not None:
            if blocksize is not None and blocksize != len(out):
                raise ValueError("blocksize and len(out) differ")
            blocksize = len(out)
            dtype = out.dtype.name
        if blocksize is None:
            raise TypeError("give blocksize or out")
        if not 0 <= overlap < blocksize:
            raise ValueError("overlap must be at least 0 and less than blocksize")
        left = self._frames_to_read(frames, fill_value)
        carry = None
        while left is None or left > 0:
            start = 0 if carry is None else len(carry)
            need = blocksize - start if left is None else min(blocksize - start, left)
            fresh = self.read(need, dtype, always_2d=True)
            if len(fresh) == 0:
                return
            block = fresh if carry is None else np.concatenate([carry, fresh])
            if left is not None:
                left -= len(fresh)
            if fill_value is not None and len(block) < blocksize:
                block = np.concatenate(
                    [block, np.full((blocksize - len(block), self.channels), fill_value, block.dtype)]
                )
            carry = block[len(block) - overlap :].copy() if overlap else None
            if not always_2d and self.channels == 1:
                block = block[:, 0]
            if out is not None:
                out[: len(block)] = block
                block = out if len(block) == len(out) else out[: len(block)]
            yield block
            if len(fresh) < need:
                return

    # -- writing

    def write(self, data):
        """Encodes sample frames: an array shaped (frames, channels), or
        (frames,) for mono, of int16 (16-bit samples) or floats (the scale
        -1..1, as float32)."""
        self._need("w")
        data = np.asarray(data)
        if data.ndim == 1 and self.channels == 1:
            data = data.reshape(-1, 1)
        if data.ndim != 2 or data.shape[1] != self.channels:
            raise ValueError(
                "data must be shaped (frames, %d), not %r" % (self.channels, data.shape)
            )
        if data.dtype == np.int16:
            pcm, write = np.ascontiguousarray(data), _lib.zlt_encoder_write_s16
        elif np.issubdtype(data.dtype, np.floating):
            pcm, write = np.ascontiguousarray(data, np.float32), _lib.zlt_encoder_write_float
        else:
            raise TypeError("samples must be int16 or floats, not %s" % data.dtype)
        n = write(self._encoder, pcm.ctypes.data, len(pcm))
        self._source.raise_pending()
        _check(n, "writing to %r" % (self.name,))
        self._frames_written += len(pcm)

    # -- closing

    def _release(self):
        if self._decoder is not None:
            _lib.zlt_decoder_close(self._decoder)
            self._decoder = None
        if self._encoder is not None:
            _lib.zlt_encoder_destroy(self._encoder)
            self._encoder = None
        owned, self._owned = self._owned, None
        if isinstance(owned, int):
            os.close(owned)
        elif owned is not None:
            owned.close()

    def close(self):
        """Closes the file; a stream being written is finished first (its
        last frames, the header's count, the tag)."""
        if self._encoder is not None:
            try:
                status = _lib.zlt_encoder_finish(self._encoder)
                self._source.raise_pending()
                _check(status, "finishing %r" % (self.name,))
            finally:
                self._release()
        self._release()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        # A stream being written that was never closed is left unfinished.
        if hasattr(self, "_owned"):
            self._release()

    def __repr__(self):
        return "ZltFile(%r, mode=%r, samplerate=%r, channels=%r)" % (
            self.name,
            self.mode,
            getattr(self, "samplerate", None),
            getattr(self, "channels", None),
        )


# ---- functions ---------------------------------------------------------------------


def _start_frames(f, frames, start, stop):
    if frames >= 0 and stop is not None:
        raise TypeError("give frames or stop, not both")
    total = f.frames
    if total < 0:
        if start < 0 or (stop is not None and stop < 0):
            raise ValueError("negative positions need a stream of known length")
        if start:
            f.seek(start)
        if frames < 0 and stop is not None:
            frames = max(stop - start, 0)
        return frames
    start, stop, _ = slice(start, stop).indices(total)
    if stop < start:
        stop = start
    if frames < 0:
        frames = stop - start
    if start:
        f.seek(start)
    return frames


def read(file, frames=-1, start=0, stop=None, dtype="float64", always_2d=False, fill_value=None,
         out=None, strict=False):
    """Decodes a stream: returns (data, samplerate), data shaped (frames,
    channels), or (frames,) for mono unless always_2d. frames sample frames
    from start on (-1: to stop, or the end); start and stop count from the
    end when negative, as in a slice."""
    with ZltFile(file, strict=strict) as f:
        frames = _start_frames(f, frames, start, stop)
        data = f.read(frames, dtype, always_2d, fill_value, out)
        return data, f.samplerate


def blocks(file, blocksize=None, overlap=0, frames=-1, start=0, stop=None, dtype="float64",
           always_2d=False, fill_value=None, out=None, strict=False):
    """Yields the stream in blocks, as ZltFile.blocks, from start to stop."""
    with ZltFile(file, strict=strict) as f:
        frames = _start_frames(f, frames, start, stop)
        yield from f.blocks(blocksize, overlap, frames, dtype, always_2d, fill_value, out)


def write(file, data, samplerate, profile="standard", quality=None, tags=None, **options):
    """Encodes data (shaped (frames, channels) or (frames,) for mono; int16
    or floats on the scale -1..1) into a stream with the profile, quality,
    tag items and zltcoder options given (see ZltFile). Type-255 streams
    carry two channels: a mono input is coded as both."""
    data = np.asarray(data)
    channels = 1 if data.ndim == 1 else data.shape[1]
    with ZltFile(file, "w", samplerate, channels, profile=profile, quality=quality, tags=tags,
                 length=len(data), **options) as f:
        f.write(data)


def info(file):
    """The stream's rate, channels, length, duration, stream version,
    profile, bit rate, replay gains and peaks, and tags, as a ZltInfo."""
    with ZltFile(file) as f:
        return f.info
