"""libzlt through ctypes: where the library is found, and the C API's types
and functions as the package calls them.

The library is looked for, in this order, at
  1. the path in the environment variable ZLT_LIBRARY;
  2. the path ``make install`` recorded beside this file (_installed.py);
  3. the system's own search: the name ctypes.util.find_library gives for
     "zlt", then the soname libzlt.so.2 (LD_LIBRARY_PATH, the run-time
     linker's cache and directories).
The first that loads is taken; its major version must be this package's.
"""

import ctypes
import ctypes.util
import os
import sys

MAJOR = 2
SONAMES = {
    "win32": ["zlt.dll", "libzlt.dll"],
    "darwin": ["libzlt.%d.dylib" % MAJOR, "libzlt.dylib"],
}.get(sys.platform, ["libzlt.so.%d" % MAJOR])

c_int = ctypes.c_int
c_int32 = ctypes.c_int32
c_int64 = ctypes.c_int64
c_double = ctypes.c_double
c_size_t = ctypes.c_size_t
c_void_p = ctypes.c_void_p
c_char_p = ctypes.c_char_p
c_uint = ctypes.c_uint
POINTER = ctypes.POINTER

# Error codes (zlt.h).
OK = 0
ERR_ARGUMENT = -1
ERR_IO = -2
ERR_NOT_ZLT = -3
ERR_VERSION = -4
ERR_DAMAGED = -5
ERR_MEMORY = -6
ERR_STATE = -7
ERR_NOT_SEEKABLE = -8

# Report kinds that concern damage, and the tag item flag for binary data.
REPORT_FOREIGN_FORMAT = 3
REPORT_BROKEN_FRAME = 8
REPORT_UNEXPECTED_END = 9
TAG_BINARY = 2

PROBE_FOREIGN = 3

PROFILES = {
    "telephone": 7,
    "thumb": 8,
    "radio": 9,
    "standard": 10,
    "normal": 10,
    "xtreme": 11,
    "extreme": 11,
    "insane": 12,
    "braindead": 13,
}

GAIN_MODES = {"none": 0, "none_album_peak": 1, "track": 2, "album": 3}

READ_FN = ctypes.CFUNCTYPE(c_int64, c_void_p, c_void_p, c_size_t)
WRITE_FN = ctypes.CFUNCTYPE(c_int64, c_void_p, c_void_p, c_size_t)
SEEK_FN = ctypes.CFUNCTYPE(c_int, c_void_p, c_int64, c_int)
TELL_FN = ctypes.CFUNCTYPE(c_int64, c_void_p)


class Io(ctypes.Structure):
    _fields_ = [("read", READ_FN), ("write", WRITE_FN), ("seek", SEEK_FN), ("tell", TELL_FN)]


class Info(ctypes.Structure):
    _fields_ = [
        ("sample_rate", c_int32),
        ("channels", c_int),
        ("length", c_int64),
        ("length_exact", c_int),
        ("stream_version", c_int),
        ("frame_count", c_int64),
        ("profile_name", c_char_p),
        ("encoder_version", c_int),
        ("bitrate", c_double),
        ("title_gain", c_int),
        ("album_gain", c_int),
        ("title_peak", c_int),
        ("album_peak", c_int),
        ("peak_known", c_int),
        ("data_bytes", c_int64),
    ]


class Report(ctypes.Structure):
    _fields_ = [
        ("kind", c_int),
        ("frame", c_int64),
        ("frame_count", c_int64),
        ("bits", c_int64),
        ("expected_bits", c_int64),
        ("bytes", c_int64),
        ("value", c_uint),
        ("text", c_char_p),
    ]


REPORT_FN = ctypes.CFUNCTYPE(None, c_void_p, POINTER(Report))


class Level(ctypes.Structure):
    _fields_ = [("volume", c_double), ("gain", c_double), ("damping", c_double), ("level", c_double)]


class OptionInfo(ctypes.Structure):
    _fields_ = [("takes_value", c_int), ("tag_key", c_char_p), ("tag_list", c_int)]


class ProbeInfo(ctypes.Structure):
    _fields_ = [
        ("kind", c_int),
        ("stream_version", c_int),
        ("supported", c_int),
        ("header_valid", c_int),
        ("sample_rate", c_int32),
        ("channels", c_int),
        ("id3v2_bytes", c_int64),
        ("foreign_name", c_char_p),
    ]


# name: (result, argument types)
_PROTOTYPES = {
    "zlt_version": (c_char_p, []),
    "zlt_strerror": (c_char_p, [c_int]),
    "zlt_use_portable_code": (c_int, [c_int]),
    "zlt_probe": (c_int, [c_void_p, c_size_t, POINTER(ProbeInfo)]),
    "zlt_decoder_open_file_errno": (c_void_p, [c_char_p, POINTER(c_int), POINTER(c_int)]),
    "zlt_decoder_open_fd": (c_void_p, [c_int, POINTER(c_int), POINTER(c_int)]),
    "zlt_decoder_open_callbacks": (
        c_void_p,
        [POINTER(Io), c_void_p, REPORT_FN, c_void_p, POINTER(c_int)],
    ),
    "zlt_decoder_set_report": (c_int, [c_void_p, REPORT_FN, c_void_p]),
    "zlt_decoder_get_info": (c_int, [c_void_p, POINTER(Info)]),
    "zlt_decoder_read_s16": (c_int64, [c_void_p, c_void_p, c_int64]),
    "zlt_decoder_read_float": (c_int64, [c_void_p, c_void_p, c_int64]),
    "zlt_decoder_seek": (c_int, [c_void_p, c_int64]),
    "zlt_decoder_tell": (c_int64, [c_void_p]),
    "zlt_decoder_set_gain": (c_int, [c_void_p, c_double]),
    "zlt_decoder_set_replay_gain": (c_int, [c_void_p, c_int, c_double, c_int]),
    "zlt_decoder_get_level": (c_int, [c_void_p, POINTER(Level)]),
    "zlt_decoder_tag_count": (c_int, [c_void_p]),
    "zlt_decoder_tag": (c_int, [c_void_p, c_int, POINTER(c_char_p), POINTER(c_char_p)]),
    "zlt_decoder_tag_get": (c_char_p, [c_void_p, c_char_p]),
    "zlt_decoder_damaged_frames": (c_int64, [c_void_p]),
    "zlt_decoder_system_error": (c_int, [c_void_p]),
    "zlt_decoder_seekable": (c_int, [c_void_p]),
    "zlt_decoder_close": (None, [c_void_p]),
    "zlt_encoder_create": (c_void_p, [c_int32, c_int, POINTER(c_int)]),
    "zlt_encoder_set_profile": (c_int, [c_void_p, c_int]),
    "zlt_encoder_set_quality": (c_int, [c_void_p, c_double]),
    "zlt_encoder_set_option": (c_int, [c_void_p, c_char_p, c_char_p]),
    "zlt_encoder_option_info": (c_int, [c_char_p, POINTER(OptionInfo)]),
    "zlt_encoder_set_length": (c_int, [c_void_p, c_int64]),
    "zlt_encoder_add_tag_item": (c_int, [c_void_p, c_char_p, c_void_p, c_size_t, c_uint]),
    "zlt_encoder_start_callbacks": (c_int, [c_void_p, POINTER(Io), c_void_p]),
    "zlt_encoder_write_s16": (c_int64, [c_void_p, c_void_p, c_int64]),
    "zlt_encoder_write_float": (c_int64, [c_void_p, c_void_p, c_int64]),
    "zlt_encoder_finish": (c_int, [c_void_p]),
    "zlt_encoder_destroy": (None, [c_void_p]),
}


def _candidates():
    env = os.environ.get("ZLT_LIBRARY")
    if env:
        yield env
    try:
        from . import _installed
    except ImportError:
        pass
    else:
        yield _installed.LIBRARY
    found = ctypes.util.find_library("zlt")
    if found:
        yield found
    yield from SONAMES


def _load():
    tried = []
    for name in _candidates():
        try:
            lib = ctypes.CDLL(name)
            lib.zlt_version.restype = c_char_p
            version = lib.zlt_version().decode()
        except (OSError, AttributeError) as e:
            tried.append("%s (%s)" % (name, e))
            continue
        if int(version.split(".")[0]) != MAJOR:
            tried.append("%s (version %s)" % (name, version))
            continue
        for func, (restype, argtypes) in _PROTOTYPES.items():
            f = getattr(lib, func)
            f.restype = restype
            f.argtypes = argtypes
        return lib, name
    raise OSError(
        "libzlt %d.x was not found; set ZLT_LIBRARY to the path of libzlt.so.%d. Tried: %s"
        % (MAJOR, MAJOR, "; ".join(tried))
    )


lib, library_path = _load()
library_version = lib.zlt_version().decode()


def strerror(code):
    return lib.zlt_strerror(code).decode()
