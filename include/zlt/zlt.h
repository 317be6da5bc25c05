/*
 * zlt.h - the ZLT audio codec library.
 *
 * ZLT is a perceptual subband audio codec. This library decodes every ZLT
 * stream family (type 255, written by current encoders and shown to users
 * as stream version 15.15, and the older stream versions 7 and 4 to 6) to
 * 16-bit or floating-point PCM, and encodes 16-bit or floating-point PCM
 * into type-255 streams with an optional APE tag.
 *
 * This header is the library's whole interface, in C (C11 or C++). Its
 * functions keep their meaning within a major version of the library; a
 * change of meaning comes with a new major version and a new soname.
 *
 * Conventions
 *  - Handles (zlt_decoder, zlt_encoder) are opaque, created and destroyed
 *    by the library. Any number of them may exist in one process, and each
 *    may be used from its own thread; a single handle must not be used by
 *    two threads at once. The library keeps no state that two handles
 *    share, except constant tables it builds once (thread-safely) and the
 *    process-wide choice of processor-specific code (zlt_use_portable_code).
 *  - Errors are negative int values (ZLT_ERR_*); ZLT_OK is 0. Functions
 *    that return counts return a negative error instead of a count.
 *    zlt_strerror names every error.
 *  - The library never prints, never exits the process and never reads the
 *    environment. It reports what it finds through return values, counts
 *    and the optional callbacks (zlt_report_fn, zlt_progress_fn).
 *  - Text (tag keys and values, paths) is UTF-8. Strings the library
 *    returns are static unless their function says otherwise.
 *  - PCM is interleaved: sample frame i of a stereo stream is pcm[2 i]
 *    (left), pcm[2 i + 1] (right). Lengths and positions are counted in
 *    sample frames (one sample per channel).
 */
#ifndef ZLT_ZLT_H
#define ZLT_ZLT_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(ZLT_STATIC)
#if defined(ZLT_BUILDING_LIBRARY)
#define ZLT_EXPORT __declspec(dllexport)
#else
#define ZLT_EXPORT __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ZLT_EXPORT __attribute__((visibility("default")))
#else
#define ZLT_EXPORT
#endif

/* Marks the functions whose result must not be dropped: the opens, which
 * return the only handle, and the reads and writes, whose count says how
 * many samples went through. */
#if defined(__GNUC__)
#define ZLT_WARN_UNUSED __attribute__((warn_unused_result))
#else
#define ZLT_WARN_UNUSED
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version and errors --------------------------------------------------- */

#define ZLT_VERSION_MAJOR 2
#define ZLT_VERSION_MINOR 0
#define ZLT_VERSION_PATCH 0

/* The library's version as "major.minor.patch" (a static string). */
ZLT_EXPORT const char* zlt_version(void);

#define ZLT_OK 0
/* An argument is invalid: a NULL handle or pointer, a value out of range,
 * an unknown option name or an option value zltcoder would refuse. */
#define ZLT_ERR_ARGUMENT (-1)
/* Reading or writing failed, or a file could not be opened or created. */
#define ZLT_ERR_IO (-2)
/* The data is not a ZLT stream (another format, or no header the library
 * recognises). */
#define ZLT_ERR_NOT_ZLT (-3)
/* A ZLT stream of a version or layout this library does not read. */
#define ZLT_ERR_VERSION (-4)
/* The stream is damaged: an invalid header, or (from the read functions) a
 * damaged frame at this point; reading may go on after it. */
#define ZLT_ERR_DAMAGED (-5)
/* Memory could not be allocated. */
#define ZLT_ERR_MEMORY (-6)
/* The call does not fit the handle's state (e.g. writing samples to an
 * encoder that was not started, or after zlt_encoder_finish). */
#define ZLT_ERR_STATE (-7)
/* A seek that needs a seekable source was asked of one that cannot seek. */
#define ZLT_ERR_NOT_SEEKABLE (-8)

/* A short English description of an error code (a static string; "unknown
 * error" for values that are no error code of this library). */
ZLT_EXPORT const char* zlt_strerror(int error);

/* Sample frames per channel in one coded frame (zlt_info.frame_count and
 * zlt_encoder_stats.frames_coded count these), and the most channels a
 * stream carries. */
#define ZLT_FRAME_SAMPLES 1152
#define ZLT_MAX_CHANNELS 2

/* ---- Processor-specific code ------------------------------------------------ */

/* By default the library runs the fastest forms of its kernels that the
 * processor supports (the synthesis filterbank, the FFT and the
 * psychoacoustic model's kernels). The encoder's forms give the same bits as
 * the portable C forms; the AVX2 synthesis differs from the portable one by
 * at most one unit in rare 16-bit samples. With a nonzero argument every
 * handle of the process uses the portable forms.
 * The choice is made once per process, when the first handle is created:
 * call this before that. Returns ZLT_OK (also when the choice was already
 * made this way), or ZLT_ERR_STATE when it has already been made the other
 * way. */
ZLT_EXPORT int zlt_use_portable_code(int portable);

/* ---- I/O callbacks ---------------------------------------------------------- */

/* How a handle reaches its bytes. A decoder needs read; an encoder needs
 * write. seek and tell are optional (NULL): without seek, a decoder cannot
 * seek backwards or read the tags at the end of a stream, and an encoder
 * cannot rewrite its header at the end (the header then keeps the length
 * given with zlt_encoder_set_length, as for a pipe). user is passed through
 * unchanged. The callbacks are called only from inside the library's
 * functions, on the calling thread. */
typedef struct zlt_io {
    /* Reads up to size bytes into buffer. Returns the bytes read (fewer is
     * fine, never more than size), 0 at the end of the data, or -1 on an
     * error. */
    int64_t (*read)(void* user, void* buffer, size_t size);
    /* Writes size bytes. Returns the bytes written (fewer only when the
     * output failed) or -1 on an error. */
    int64_t (*write)(void* user, const void* data, size_t size);
    /* Moves to offset relative to whence (SEEK_SET, SEEK_CUR or SEEK_END of
     * <stdio.h>). Returns 0, or -1 when it cannot. */
    int (*seek)(void* user, int64_t offset, int whence);
    /* The current position in bytes, or -1 when unknown. */
    int64_t (*tell)(void* user);
} zlt_io;

/* ---- Identification ----------------------------------------------------------- */

typedef enum zlt_probe_kind {
    /* Nothing this library recognises. */
    ZLT_PROBE_UNKNOWN = 0,
    /* A ZLT stream header: stream_version, rate and channels as it says. */
    ZLT_PROBE_STREAM = 1,
    /* An ID3 version 2 tag, which a ZLT stream may follow: id3v2_bytes. */
    ZLT_PROBE_ID3V2 = 2,
    /* Another audio format, named by foreign_name. */
    ZLT_PROBE_FOREIGN = 3
} zlt_probe_kind;

typedef struct zlt_probe_info {
    int kind; /* zlt_probe_kind */
    /* ZLT_PROBE_STREAM: the stream family's type byte: 255, 7 or 23 for
     * the families with the "ZLQ" magic, any other byte after "ZLQ" for a
     * version this library does not read, 4, 5 or 6 for the oldest family
     * (no magic; recognised by its version field). 0 otherwise. */
    int stream_version;
    /* 1 when this library decodes the family (4, 5, 6, 7, 23, 255). */
    int supported;
    /* 1 when the buffer holds at least the first 32 bytes of the stream,
     * the family is supported and its header holds values the decoder
     * accepts (the open then succeeds as far as the header goes); else 0. */
    int header_valid;
    /* The sampling rate in Hz as the header says it (0 when its field
     * holds 0); -1 when the buffer ends before it or the kind is not
     * ZLT_PROBE_STREAM. Versions 4 to 6 are always 44100 Hz. For a version
     * this library does not read, the header is read as the layout its type
     * byte's high bit selects: set, type 255's; clear, version 7's. */
    int32_t sample_rate;
    /* 1 or 2 as the header says; 0 when the buffer ends before the field,
     * the field holds another value, or the kind is not ZLT_PROBE_STREAM.
     * Versions 4 to 7 always carry two channels. */
    int channels;
    /* ZLT_PROBE_ID3V2: the tag's length in bytes (header, body and footer),
     * after which the data goes on; 0 when its size field is unreadable. */
    int64_t id3v2_bytes;
    /* ZLT_PROBE_FOREIGN: the format's name ("FLAC", "Microsoft WAVE",
     * "MPEG Layer 3", ...; a static string); NULL otherwise. */
    const char* foreign_name;
} zlt_probe_info;

/* Identifies the data that starts at data (size bytes; bytes past size
 * count as zero bytes, so that a short input is identified as the decoder
 * identifies it). This is the identification the decoders' opens make:
 * an open refuses a foreign format with its name and skips ID3 version 2
 * tags. Fills *info and returns its kind, or ZLT_ERR_ARGUMENT (data NULL
 * with size > 0, info NULL). Needs no handle and allocates nothing but a
 * reader's buffer while it checks a header (ZLT_ERR_MEMORY when that
 * fails). */
ZLT_EXPORT int zlt_probe(const void* data, size_t size, zlt_probe_info* info);

/* ---- Reports ---------------------------------------------------------------- */

/* What a decoder reports while it opens a stream and while it decodes. */
typedef enum zlt_report_kind {
    /* An ID3 version 2 tag in front of the stream: bytes is its length
     * (header, body and footer; 0 when its size field is unreadable). */
    ZLT_REPORT_ID3V2_TAG = 1,
    /* ... and that tag was skipped: the stream is read from bytes on. */
    ZLT_REPORT_ID3V2_SKIPPED = 2,
    /* The data is another audio format, named by text ("FLAC", "Microsoft
     * WAVE", "MPEG Layer 3", ...); the open fails with ZLT_ERR_NOT_ZLT. */
    ZLT_REPORT_FOREIGN_FORMAT = 3,
    /* A ZLT stream of a version this library does not read: value is its
     * type byte (version low nibble . high nibble). */
    ZLT_REPORT_UNSUPPORTED_VERSION = 4,
    /* No ZLT header: value is the version field found (neither 4..6 nor 7). */
    ZLT_REPORT_NOT_ZLT = 5,
    /* A version 4..6 header with a block size other than 1. */
    ZLT_REPORT_BAD_BLOCK_SIZE = 6,
    /* The header carries a value the decoder cannot work with: text names
     * the field ("MaxBand", "Channels", "SampleRate", "LastFrameLength"),
     * value holds it. The open fails with ZLT_ERR_DAMAGED. */
    ZLT_REPORT_INVALID_HEADER = 7,
    /* Frame number frame (counting from 0, of frame_count) decoded to bits
     * bits where its length field announced expected_bits, or to a value
     * the format cannot mean. Its samples are silence; decoding goes on at
     * the next frame where the stream allows. */
    ZLT_REPORT_BROKEN_FRAME = 8,
    /* The data ends inside frame number frame: the stream is cut short.
     * Nothing more is decoded. */
    ZLT_REPORT_UNEXPECTED_END = 9
} zlt_report_kind;

typedef struct zlt_report {
    int kind; /* zlt_report_kind */
    int64_t frame;
    int64_t frame_count;
    int64_t bits;
    int64_t expected_bits;
    int64_t bytes;
    unsigned value;
    const char* text; /* valid during the callback only; NULL when unused */
} zlt_report;

/* Called from inside the decoder's functions, on the thread that calls
 * them, with a report that is valid during the call only. It must not call
 * back into the same decoder. */
typedef void (*zlt_report_fn)(void* user, const zlt_report* report);

/* ---- Decoding --------------------------------------------------------------- */

typedef struct zlt_decoder zlt_decoder;

/* Opens a stream. ID3 version 2 tags in front of it are skipped: by a seek,
 * or by reading past them where the source cannot seek (no io->seek, or one
 * that fails). Returns the decoder, which the caller closes with
 * zlt_decoder_close; on failure returns NULL and, when error is not NULL,
 * stores the reason (ZLT_ERR_NOT_ZLT, ZLT_ERR_VERSION, ZLT_ERR_DAMAGED,
 * ZLT_ERR_IO, ZLT_ERR_MEMORY, ZLT_ERR_ARGUMENT); on success stores ZLT_OK.
 *
 * zlt_decoder_open_file reads the file at path (opened for reading, closed
 * by zlt_decoder_close; a path that cannot seek, such as a named pipe, is
 * read as a pipe; zlt_decoder_open_file_errno also tells the system's
 * reason of a failure). zlt_decoder_open_memory reads size bytes at data,
 * which must stay valid and unchanged until the decoder is closed.
 * zlt_decoder_open_callbacks reads through io (copied; read is required)
 * with user passed to every call, from the source's position on; the source
 * stays the caller's, must outlive the decoder and is not closed by the
 * library. Its report callback (NULL: none) hears what happens during the
 * open (a foreign format, ID3v2 tags, a refused or invalid header) and
 * afterwards of damaged frames, with report_user; zlt_decoder_set_report
 * changes it later. */
ZLT_EXPORT ZLT_WARN_UNUSED zlt_decoder* zlt_decoder_open_file(const char* path, int* error);
ZLT_EXPORT ZLT_WARN_UNUSED zlt_decoder* zlt_decoder_open_memory(const void* data, size_t size,
                                                                int* error);
ZLT_EXPORT ZLT_WARN_UNUSED zlt_decoder* zlt_decoder_open_callbacks(const zlt_io* io, void* user,
                                                                   zlt_report_fn report,
                                                                   void* report_user, int* error);

/* Sets (or, with NULL, removes) the callback that hears of damaged frames
 * from now on. Returns ZLT_OK or ZLT_ERR_ARGUMENT (decoder NULL). */
ZLT_EXPORT int zlt_decoder_set_report(zlt_decoder* decoder, zlt_report_fn report,
                                      void* report_user);

typedef struct zlt_info {
    int32_t sample_rate; /* Hz */
    int channels;        /* 1 or 2 */
    /* Sample frames a decode from the start gives (the codec delay of 481
     * samples removed, the last frame cut); -1 when unknown. */
    int64_t length;
    /* 1 when length is exact (type 255, and version 7 streams that carry
     * their last frame's length in the header); 0 when it is the most the
     * stream can give (the true length shows at the end of the decode). */
    int length_exact;
    /* The stream family's type byte: 4, 5, 6, 7, 23 (version 7.1) or 255;
     * shown to users as low nibble . high nibble (255 is "15.15"). */
    int stream_version;
    int64_t frame_count; /* frames of ZLT_FRAME_SAMPLES samples per channel in the header */
    /* The encoder's quality profile as the player shows it, e.g.
     * "'Standard'", "n.a." (a static string). */
    const char* profile_name;
    int encoder_version; /* e.g. 195 for 1.95; 0 when unknown */
    /* Kilobits per second: the nominal rate of versions 4..6 that have
     * one, else the stream's bytes before its trailing tag over its
     * duration; 0 when unknown (a source without a size). */
    double bitrate;
    /* Replay gain as the stream's header carries it: gains in hundredths of
     * a decibel, peaks as magnitudes on the 16-bit scale (0..65535, 0 when
     * unknown). */
    int title_gain;
    int album_gain;
    int title_peak;
    int album_peak;
    int peak_known; /* 1: title_peak was measured by the encoder, 0: estimated */
    /* Bytes of the stream before its trailing tag (the whole source without
     * one); 0 when unknown. */
    int64_t data_bytes;
} zlt_info;

/* Fills *info. Returns ZLT_OK or ZLT_ERR_ARGUMENT. */
ZLT_EXPORT int zlt_decoder_get_info(const zlt_decoder* decoder, zlt_info* info);

/* Decodes up to frames sample frames into pcm (room for frames x channels
 * values). Returns the sample frames written; 0 at the end of the stream; a
 * negative error: ZLT_ERR_DAMAGED when the next frame is damaged (it was
 * reported; the next call goes on after it), ZLT_ERR_IO when the source
 * failed (io->read returned -1) before the stream's end: not counted as
 * damage, and returned by every later read until a seek, which reads the
 * source again; ZLT_ERR_ARGUMENT (decoder NULL, frames negative, pcm NULL
 * with frames > 0). A read stops early at a damaged frame or a failed
 * source, so that it returns exactly the samples before it.
 * The 16-bit samples are rounded and clipped exactly as the zltplay program
 * writes them; zlt_decoder_read_float gives the same samples on the scale
 * -1..1 (divided by 32768, before clipping, so they may lie outside it).
 * The two may be mixed at any sample: 16-bit samples are always those of a
 * plain 16-bit decode, also after a float read of part of the same frame;
 * float samples read after a 16-bit read of part of a frame are the rest of
 * that frame's 16-bit samples divided by 32768. */
ZLT_EXPORT ZLT_WARN_UNUSED int64_t zlt_decoder_read_s16(zlt_decoder* decoder, int16_t* pcm,
                                                        int64_t frames);
ZLT_EXPORT ZLT_WARN_UNUSED int64_t zlt_decoder_read_float(zlt_decoder* decoder, float* pcm,
                                                          int64_t frames);

/* Moves to sample frame frame (0 = the start, in the counting of length):
 * the next read returns exactly the samples a decode from the start has
 * from there on. A frame at or beyond the end makes the next read return 0
 * and zlt_decoder_tell give the end.
 * Forward seeks work on any source; backward seeks need io->seek (files
 * and memory always have it). Returns ZLT_OK, ZLT_ERR_NOT_SEEKABLE,
 * ZLT_ERR_IO, ZLT_ERR_ARGUMENT. */
ZLT_EXPORT int zlt_decoder_seek(zlt_decoder* decoder, int64_t frame);

/* The sample frame the next read starts at; ZLT_ERR_ARGUMENT for a NULL
 * handle. */
ZLT_EXPORT int64_t zlt_decoder_tell(const zlt_decoder* decoder);

/* Sets the output level, a linear factor (replay gain, a volume): 1 is the
 * stream's own level, 0 silence, a negative factor also inverts the
 * polarity. It acts on the frames not yet decoded, so set it before the
 * first read (or right after a seek) for a uniform level. The factor is
 * applied in single precision inside the requantization, so the 16-bit
 * output is the one zltplay writes at that level. With replay gain
 * (zlt_decoder_set_replay_gain) this factor is the volume the replay gain
 * multiplies. The level applied (the volume times the replay gain) is at
 * most 1e6 in magnitude (full scale from a signal 120 dB below it); beyond,
 * the single-precision arithmetic would overflow. Returns ZLT_OK, or
 * ZLT_ERR_ARGUMENT (nothing changed) for a value beyond 1e6 in magnitude or
 * no number (NaN, infinities), or whose level with the replay gain is beyond
 * 1e6. */
ZLT_EXPORT int zlt_decoder_set_gain(zlt_decoder* decoder, double gain);

/* The tag at the end of the stream: its items, in the tag's order. An APE
 * tag gives its text items (keys as stored, e.g. "Title", "Artist");
 * without one an ID3 version 1 tag (the last 128 bytes, never when the
 * stream ends in an APE tag's footer) gives its fields under the APE names
 * Title, Artist, Album, Year, Comment, Track and Genre. Values are UTF-8
 * (ID3 version 1 text is read as Latin-1). A stream from a source without
 * seek has no tags. zlt_decoder_tag_count returns the number of items (or
 * ZLT_ERR_ARGUMENT); zlt_decoder_tag stores pointers, valid until the
 * decoder is closed, to item index's key and value (either pointer may be
 * NULL). Returns ZLT_OK or ZLT_ERR_ARGUMENT (index out of range). */
ZLT_EXPORT int zlt_decoder_tag_count(const zlt_decoder* decoder);
ZLT_EXPORT int zlt_decoder_tag(const zlt_decoder* decoder, int index, const char** key,
                               const char** value);

/* Frames found damaged so far (broken frames and an unexpected end), or
 * ZLT_ERR_ARGUMENT for a NULL handle. */
ZLT_EXPORT int64_t zlt_decoder_damaged_frames(const zlt_decoder* decoder);

/* 16-bit samples that had to be clipped so far, and the largest magnitude
 * among them before clipping (either pointer may be NULL). Returns ZLT_OK or
 * ZLT_ERR_ARGUMENT. */
ZLT_EXPORT int zlt_decoder_clipping(const zlt_decoder* decoder, int64_t* samples,
                                    int32_t* max_level);

/* Closes the decoder (and the file of zlt_decoder_open_file). NULL is fine. */
ZLT_EXPORT void zlt_decoder_close(zlt_decoder* decoder);

/* ---- For players: opening, replay gain, tags by key, time ------------------ */

/* Opens the file at path as zlt_decoder_open_file does, and tells why an
 * open failed with ZLT_ERR_IO.
 *   path          UTF-8 name of the file (opened for reading, closed by
 *                 zlt_decoder_close).
 *   error         when not NULL, receives ZLT_OK or the reason of a failure,
 *                 as zlt_decoder_open_file gives it.
 *   system_error  when not NULL, receives the system's reason behind
 *                 ZLT_ERR_IO as an errno value of <errno.h>: ENOENT (no such
 *                 file), EACCES (permission denied), EISDIR (a directory),
 *                 ...; 0 on success and for every other failure.
 * Returns the decoder, or NULL on failure. A path that cannot seek (a named
 * pipe, a terminal) is read as a pipe: forward seeks only, no tags
 * (zlt_decoder_seekable gives 0). */
ZLT_EXPORT ZLT_WARN_UNUSED zlt_decoder* zlt_decoder_open_file_errno(const char* path, int* error,
                                                                    int* system_error);

/* Opens the stream that a file descriptor reads, from its current position.
 *   fd            an open descriptor of the C library, readable (0 for
 *                 standard input, one from open() or fileno()). It stays
 *                 the caller's: the library reads through a duplicate
 *                 (dup) that zlt_decoder_close closes, so fd stays open and
 *                 must not be read or moved by anyone else until the
 *                 decoder is closed; the two share the file position, which
 *                 the decoder leaves where its reads took it. A descriptor
 *                 that cannot seek (a pipe, a socket, a terminal) is read
 *                 as a pipe: forward seeks only, no tags.
 *   error         as for zlt_decoder_open_file_errno; ZLT_ERR_ARGUMENT for
 *                 a negative fd.
 *   system_error  as for zlt_decoder_open_file_errno (EBADF for a
 *                 descriptor that is not open, EISDIR for a directory).
 * Returns the decoder, or NULL on failure. */
ZLT_EXPORT ZLT_WARN_UNUSED zlt_decoder* zlt_decoder_open_fd(int fd, int* error, int* system_error);

/* The system's reason (an errno value) behind the last failure of the
 * source of a decoder opened on a path or a descriptor: the read that made
 * zlt_decoder_read_s16 or _float return ZLT_ERR_IO, a failed seek. 0 when
 * the source has not failed, and always for memory and callback sources
 * (their callbacks know their own reasons). ZLT_ERR_ARGUMENT for NULL. */
ZLT_EXPORT int zlt_decoder_system_error(const zlt_decoder* decoder);

/* Whether the decoder's source can seek: 1 for files, memory, descriptors
 * of regular files and callbacks with io->seek; 0 for a pipe-like source,
 * which seeks only forward (by decoding) and has no tags at its end.
 * ZLT_ERR_ARGUMENT for NULL. */
ZLT_EXPORT int zlt_decoder_seekable(const zlt_decoder* decoder);

/* Which replay-gain value of the header zlt_decoder_set_replay_gain applies,
 * and which peak its clipping prevention looks at. The numbers are those of
 * zltplay's "--gain n". */
typedef enum zlt_gain_mode {
    /* No gain; the title (track) peak (zltplay's default). */
    ZLT_GAIN_NONE = 0,
    /* No gain; the album peak. */
    ZLT_GAIN_NONE_ALBUM_PEAK = 1,
    /* The title (track) gain and peak. */
    ZLT_GAIN_TRACK = 2,
    /* The album gain and peak. */
    ZLT_GAIN_ALBUM = 3
} zlt_gain_mode;

/* Applies the replay gain the stream's header carries (zlt_info's
 * title_gain and album_gain, hundredths of a decibel), as opusfile's
 * op_set_gain_offset does for its header gains.
 *   mode             a zlt_gain_mode (an int, so that every value is
 *                    defined; others are ZLT_ERR_ARGUMENT).
 *   preamp_db        decibels added to the selected gain (0: none); with
 *                    the gain G in hundredths of a decibel the gain factor
 *                    is g = 10^((G + 100 preamp_db) / 2000).
 *   clip_prevention  nonzero: the level is held at L = 32767 / (P + 1)
 *                    (P the selected peak, a 16-bit magnitude), so that the
 *                    loudest sample of the track or album just reaches full
 *                    scale; no damping when P is 0 (unknown). 0: none.
 * How it composes with zlt_decoder_set_gain: that factor is the volume v,
 * this the gain factor g and the damping d = min(1, L / |v g|) (1 without
 * clipping prevention); the decoder applies v d g, formed in double
 * precision as (v d) g and rounded once to single precision. The two may be
 * set in either order and as often as wanted: each call forms the level
 * again from the other's last setting, so a volume change keeps the replay
 * gain, and clipping prevention counts the volume in (as zltplay's --scale
 * with --prev; a negative volume keeps its polarity inversion). With mode
 * ZLT_GAIN_NONE, preamp_db 0 and clip_prevention 0 the level is the volume
 * alone (the default). For a volume of 0 and up, the 16-bit samples are
 * those zltplay writes with "--gain mode" ("--prev" for clip_prevention,
 * "--scale v" for the volume). Like the volume, the level acts on the
 * frames not yet decoded.
 * Returns ZLT_OK, or ZLT_ERR_ARGUMENT (decoder NULL, an unknown mode,
 * preamp_db not finite, or a resulting level that is not finite in single
 * precision) and changes nothing. */
ZLT_EXPORT int zlt_decoder_set_replay_gain(zlt_decoder* decoder, int mode, double preamp_db,
                                           int clip_prevention);

/* The output level and its parts, as zlt_decoder_set_replay_gain forms them. */
typedef struct zlt_level {
    double volume;  /* zlt_decoder_set_gain's factor; 1 by default */
    double gain;    /* the replay-gain factor with the pre-amp; 1 without */
    double damping; /* clipping prevention's factor, 0 < damping <= 1 (1 off) */
    double level;   /* volume x damping x gain as applied (single precision) */
} zlt_level;

/* Fills *level. Returns ZLT_OK or ZLT_ERR_ARGUMENT (a NULL pointer). */
ZLT_EXPORT int zlt_decoder_get_level(const zlt_decoder* decoder, zlt_level* level);

/* The value of the tag item whose key is key, compared without regard to
 * the case of ASCII letters ("artist" finds "Artist"; ID3 version 1 fields
 * are found under their APE names, see zlt_decoder_tag). The first such
 * item when there are several.
 *   key  UTF-8; NULL gives NULL.
 * Returns the value (UTF-8, valid until the decoder is closed), or NULL
 * when there is no such item, decoder is NULL, or the item is not text:
 * only text items are found here, so a binary item (cover art) under the
 * key gives NULL rather than bytes that are no text. */
ZLT_EXPORT const char* zlt_decoder_tag_get(const zlt_decoder* decoder, const char* key);

/* The stream's length in seconds: zlt_info.length over the sample rate
 * (when length_exact is 0, the most the stream can give). Returns a
 * negative value when the length is unknown or decoder is NULL. */
ZLT_EXPORT double zlt_decoder_length_seconds(const zlt_decoder* decoder);

/* The position in seconds: zlt_decoder_tell over the sample rate. Returns
 * a negative value for a NULL decoder. */
ZLT_EXPORT double zlt_decoder_tell_seconds(const zlt_decoder* decoder);

/* Seeks to the sample frame nearest to seconds x the sample rate (a half
 * rounds up), as zlt_decoder_seek does; a time at or beyond the end makes
 * the next read return 0.
 *   seconds  0 or more.
 * Returns ZLT_OK, ZLT_ERR_NOT_SEEKABLE, ZLT_ERR_IO, or ZLT_ERR_ARGUMENT
 * (decoder NULL, seconds negative or not a number). */
ZLT_EXPORT int zlt_decoder_seek_seconds(zlt_decoder* decoder, double seconds);

/* ---- Encoding --------------------------------------------------------------- */

typedef struct zlt_encoder zlt_encoder;

/* A new encoder for PCM of sample_rate Hz (16000..64000) and channels 1 or
 * 2, with zltcoder's defaults (the --standard profile). Type-255 streams
 * always carry two channels; a mono input is coded as both. Returns the
 * encoder, which the caller frees with zlt_encoder_destroy, or NULL with
 * *error (when error is not NULL) set to ZLT_ERR_ARGUMENT or
 * ZLT_ERR_MEMORY. */
ZLT_EXPORT ZLT_WARN_UNUSED zlt_encoder* zlt_encoder_create(int32_t sample_rate, int channels,
                                                           int* error);

/* Settings. Every setter and zlt_encoder_set_option is for an encoder not
 * yet started (afterwards ZLT_ERR_STATE) and acts in call order, as options
 * do on zltcoder's command line: a profile or quality rewrites every value
 * the profile table feeds (bw, ltq, ltq20, ltq_gain, ltq_max, ltq_var, tmn,
 * nmt, minSMR, tmpMask, cvd, ms, newcomb, ans, pns, shortthr, minval,
 * transdetect), so a value set before it is lost. Each returns ZLT_OK,
 * ZLT_ERR_ARGUMENT (encoder NULL, a value refused below) or ZLT_ERR_STATE. */

/* The quality profiles, by the index zlt_encoder_stats.profile shows (the
 * quality 0..10 plus 5): telephone quality 2, thumb 3, radio 4, standard 5
 * (the default), xtreme 6, insane 7, braindead 8. */
typedef enum zlt_profile {
    ZLT_PROFILE_TELEPHONE = 7,
    ZLT_PROFILE_THUMB = 8,
    ZLT_PROFILE_RADIO = 9,
    ZLT_PROFILE_STANDARD = 10,
    ZLT_PROFILE_XTREME = 11,
    ZLT_PROFILE_INSANE = 12,
    ZLT_PROFILE_BRAINDEAD = 13
} zlt_profile;

/* Applies a profile (a zlt_profile, taken as an int, as the header's other
 * enumerations are, so that any value a caller passes is defined); any
 * other value is ZLT_ERR_ARGUMENT. */
ZLT_EXPORT int zlt_encoder_set_profile(zlt_encoder* encoder, int profile);

/* Applies the quality 0..10 (below 0 and not a number: 0; above 10: 10); a
 * fraction blends the two neighbouring rows of the profile table in single
 * precision. 5 is the standard profile; useful values are 4.5 to 6.5. */
ZLT_EXPORT int zlt_encoder_set_quality(zlt_encoder* encoder, double quality);

/* The numeric settings, named after zltcoder's options. Each has a fixed
 * count of values (1 unless given). Integer settings take the value
 * truncated toward zero and held within the range of int (not a number: 0);
 * the others are kept in single precision unless given. Values are taken as
 * they come, unless one says otherwise: values far out of the useful range
 * give a poor stream but never undefined behaviour. */
typedef enum zlt_encoder_param {
    /* 2 values: linear gain of the left and right input channel, -1000 to
     * 1000 (otherwise ZLT_ERR_ARGUMENT, nothing changed); set with one
     * value, both channels take it. Default 1, 1. */
    ZLT_PARAM_SCALE = 1,
    /* Seconds of fade-in and fade-out (negative and not a number: 0). When
     * the two together exceed the input's length, each becomes half of it
     * at the start. Default 0. */
    ZLT_PARAM_FADEIN = 2,
    ZLT_PARAM_FADEOUT = 3,
    /* The fades' shape, 0.001 to 1000 (other values: 1, the default). */
    ZLT_PARAM_FADESHAPE = 4,
    /* Seconds of the input skipped at its start. Default 0. */
    ZLT_PARAM_SKIP = 5,
    /* Seconds encoded at most (double precision); default 1e99, no limit. */
    ZLT_PARAM_DUR = 6,
    /* The highest frequency coded, Hz (profile-fed). */
    ZLT_PARAM_BW = 7,
    /* Integer: the mid/side mode: 0 plain stereo, 1..6 mid/side modes, 10 to
     * 15 enhanced mid/side (profile-fed). */
    ZLT_PARAM_MS = 8,
    /* Integer: the order of the adaptive noise shaping, 0 (off) to 5 and 6;
     * any other value is 6 (profile-fed). */
    ZLT_PARAM_ANS = 9,
    /* Integer: clear-voice detection, 0 off, 1 on, 2 dual (profile-fed). */
    ZLT_PARAM_CVD = 10,
    /* Noise masks tone and tone masks noise, dB (profile-fed). */
    ZLT_PARAM_NMT = 11,
    ZLT_PARAM_TMN = 12,
    /* The threshold of noise substitution (profile-fed). */
    ZLT_PARAM_PNS = 13,
    /* The minimum signal-to-mask ratio over the coded bandwidth, dB
     * (profile-fed). */
    ZLT_PARAM_MIN_SMR = 14,
    /* Integer: temporal post-masking, 0 off, 1 on (profile-fed). */
    ZLT_PARAM_TMP_MASK = 15,
    /* Integer: the threshold-in-quiet model, 0 to 5 (profile-fed). */
    ZLT_PARAM_LTQ = 16,
    /* The threshold in quiet's offset at 20 kHz, its overall offset and its
     * ceiling, dB, and its adaptive variation (0 off) (profile-fed). */
    ZLT_PARAM_LTQ20 = 17,
    ZLT_PARAM_LTQ_GAIN = 18,
    ZLT_PARAM_LTQ_MAX = 19,
    ZLT_PARAM_LTQ_VAR = 20,
    /* Integer: how the model computes MinVal, 1 Ardley, 2 and 3 Tovik
     * (profile-fed). */
    ZLT_PARAM_MINVAL = 21,
    /* Integer: the model's combination setting (profile-fed). */
    ZLT_PARAM_NEWCOMB = 22,
    /* Integer: stored only; values above 31 become 32. Default 0. */
    ZLT_PARAM_PREDICT = 23,
    /* 2 values: the thresholds of the short FFTs (profile-fed). */
    ZLT_PARAM_SHORTTHR = 24,
    /* 4 values: the transient detector's slew rates x1, x2, y1, y2
     * (profile-fed). */
    ZLT_PARAM_TRANSDETECT = 25,
    /* 3 values: the shape values of the model's 64-, 256- and 1024-point
     * analysis windows (the 1792-point one stays Hann); -1 gives a Hann
     * window, as before the first setting. Reads back the values set last
     * (4, 2, -1 before: the defaults zltcoder's help shows). */
    ZLT_PARAM_KBD = 26,
    /* 1 to 10 integer values: experimental parameters of the model, set
     * from the first on (the rest keep theirs); read back as 10. Default 0. */
    ZLT_PARAM_AUX = 27,
    /* Integer: nonzero turns the quantizer's resolution correction off (the
     * "noco" option). Default 0. */
    ZLT_PARAM_NOCO = 28,
    /* Integer: the APE tag's version, 1000 or 2000 (the default); other
     * values are ZLT_ERR_ARGUMENT. */
    ZLT_PARAM_APE_VERSION = 29,
    /* Integer: nonzero counts the coded subband blocks whose noise after
     * quantization exceeds what the model allowed (zlt_encoder_stats'
     * coded_blocks and noisy_blocks; it costs time). Default 0. */
    ZLT_PARAM_NOISE_STATS = 30,
    /* Integer: nonzero codes every frame by a search for the fewest bits
     * that keep the model's masking (or, where the bits run short, the
     * least audible noise for them), using every coding choice the stream
     * format has; 0 codes as the profiles describe (the default). Either
     * way it rewrites the profile-fed values for the quality in force, as
     * a profile does. */
    ZLT_PARAM_OPTIMIZE = 31,
    /* An average bit rate aimed at, kbit/s, 32 to 320 (otherwise
     * ZLT_ERR_ARGUMENT, nothing changed): the quality starts at the one that
     * averages this rate and follows the stream's rate frame by frame; met
     * within 3 % on inputs of 30 s and more, with or without
     * ZLT_PARAM_OPTIMIZE. It rewrites the profile-fed values as a profile
     * does. Default 0: off (the quality holds). */
    ZLT_PARAM_BITRATE = 32
} zlt_encoder_param;

/* Sets a numeric setting (param: a zlt_encoder_param) from count values
 * (values[0..count-1]; count must be the setting's count, or 1 for
 * ZLT_PARAM_SCALE, or 1..10 for ZLT_PARAM_AUX). zlt_encoder_set_param sets
 * it from one value. An unknown param is ZLT_ERR_ARGUMENT. */
ZLT_EXPORT int zlt_encoder_set_params(zlt_encoder* encoder, int param, const double* values,
                                      int count);
ZLT_EXPORT int zlt_encoder_set_param(zlt_encoder* encoder, int param, double value);

/* Reads a numeric setting as it stands (after the start: as the stream
 * uses it, e.g. the fades shortened for a short input) into values, at most
 * capacity of them. Returns the setting's count of values (which may exceed
 * capacity), or ZLT_ERR_ARGUMENT (encoder NULL, an unknown param, values
 * NULL with capacity > 0). */
ZLT_EXPORT int zlt_encoder_get_param(const zlt_encoder* encoder, int param, double* values,
                                     int capacity);

/* Gives encoder every setting of from that the setters above and
 * zlt_encoder_set_option set (its profile-fed values included), not its tag
 * items, length, threads or progress callback: a batch encoder sets its
 * options once on one handle and copies them to each file's encoder.
 * Returns ZLT_OK, ZLT_ERR_ARGUMENT or ZLT_ERR_STATE (encoder started). */
ZLT_EXPORT int zlt_encoder_copy_settings(zlt_encoder* encoder, const zlt_encoder* from);

/* Applies one of zltcoder's options, named without the leading dashes, with
 * its value as text (NULL for the options without one). Numbers are read as
 * C's atof and atoi read them (the leading numeric part; 0 when there is
 * none) and then set as the setters above set them. The options:
 *   Profiles, no value: "telephone", "thumb", "radio", "standard" (also
 *     "normal"), "xtreme" (also "extreme"), "insane", "braindead".
 *   "quality" x: zlt_encoder_set_quality.
 *   One number each, as ZLT_PARAM_<NAME>: "fadein", "fadeout", "fadeshape",
 *     "skip" (also "start"), "dur" (also "duration"), "bw" (also
 *     "lowpass"), "ms", "ans", "cvd", "nmt", "tmn", "pns", "minSMR",
 *     "tmpMask", "ltq" (also "ath"), "ltq20" ("ath20"), "ltq_gain"
 *     ("ath_gain"), "ltq_max" ("ath_max"), "ltq_var" ("ath_var"), "minval",
 *     "newcomb", "predict"; "fade" x sets fadein and fadeout.
 *   "scale" "l" or "l,r": ZLT_PARAM_SCALE.
 *   "kbd" "x1,x2,x3", "shortthr" "x,y", "transdetect" "x1:x2,y1:y2": their
 *     settings, each number as scanf's %f reads it; fewer numbers are
 *     ZLT_ERR_ARGUMENT.
 *   "aux" "a1[,a2...]": 1 to 10 integers (none is ZLT_ERR_ARGUMENT).
 *   No value: "noco" (ZLT_PARAM_NOCO 1), "ape1", "ape2" (the tag's version
 *     1000 or 2000), "optimize" (ZLT_PARAM_OPTIMIZE 1).
 *   "bitrate" k: ZLT_PARAM_BITRATE.
 *   Tags: "tag" "Key=Value" adds an item (without "=", an empty value
 *     under the whole text as key); the shortcuts "artist", "album",
 *     "debutalbum", "publisher", "conductor", "title", "subtitle", "track",
 *     "comment", "composer", "copyright", "publicationright", "filename"
 *     (key "File"), "recordlocation", "recorddate", "ean/upc", "year" (also
 *     "releasedate"), "genre", "media", "index", "isrc", "abstract",
 *     "bibliography", "introplay" fill the key of their name (capitalised:
 *     "Artist", "Debut Album", "Record Location", "EAN/UPC", "ISRC", ...;
 *     zlt_encoder_option_info names it); in "index" and "introplay" a ";"
 *     separates list entries.
 * zltcoder's options that concern only the program (console, files,
 * priority, overwriting, deleting, its progress display and report) are no
 * options of the library: like unknown names, a missing or surplus value
 * and a malformed one, they give ZLT_ERR_ARGUMENT. Before the start only,
 * the tag options too (zlt_encoder_add_tag_item adds items until the end). */
ZLT_EXPORT int zlt_encoder_set_option(zlt_encoder* encoder, const char* name, const char* value);

typedef struct zlt_option_info {
    int takes_value; /* 1 when the option takes a value, 0 when none */
    /* Tag shortcuts: the item key they fill ("Artist", a static string) and
     * whether ";" separates list entries in the value; NULL and 0 for the
     * other options. */
    const char* tag_key;
    int tag_list;
} zlt_option_info;

/* Whether name is an option of zlt_encoder_set_option: fills *info and
 * returns ZLT_OK, or returns ZLT_ERR_ARGUMENT (unknown name, NULL). For
 * command lines that pass options through. */
ZLT_EXPORT int zlt_encoder_option_info(const char* name, zlt_option_info* info);

/* The input's length in sample frames, when it is known in advance (-1,
 * the default: unknown). It becomes the header's frame count, which stays
 * when the output cannot seek, and the fade-out ends at it; the stream ends
 * there: the write functions take no samples beyond it (see below). An
 * input that ends before it makes a shorter stream. Before start.
 * Returns ZLT_OK, ZLT_ERR_ARGUMENT (below -1) or ZLT_ERR_STATE. */
ZLT_EXPORT int zlt_encoder_set_length(zlt_encoder* encoder, int64_t frames);

/* Threads the encoder may use, its caller's included: 1 (the default)
 * encodes on the calling thread; 2 or 3 (more is taken as 3) run the
 * psychoacoustic analysis a few frames ahead on worker threads that sleep
 * while they wait. The stream is the same bits either way. Before start.
 * Returns ZLT_OK, ZLT_ERR_ARGUMENT (below 1) or ZLT_ERR_STATE. */
ZLT_EXPORT int zlt_encoder_set_threads(zlt_encoder* encoder, int threads);

/* Adds a text item to the APE tag written after the stream (UTF-8 key and
 * value, copied; an item with the same key is replaced).
 * zlt_encoder_add_tag_item takes value_size bytes of any content and item
 * flags: ZLT_TAG_BINARY for binary data, ZLT_TAG_READ_ONLY. Before
 * zlt_encoder_finish. Returns ZLT_OK, ZLT_ERR_ARGUMENT, ZLT_ERR_STATE or
 * ZLT_ERR_MEMORY. */
#define ZLT_TAG_READ_ONLY 1u
#define ZLT_TAG_BINARY 2u
ZLT_EXPORT int zlt_encoder_add_tag(zlt_encoder* encoder, const char* key, const char* value);
ZLT_EXPORT int zlt_encoder_add_tag_item(zlt_encoder* encoder, const char* key, const void* value,
                                        size_t value_size, unsigned flags);

/* Starts the stream: zlt_encoder_start_file creates (or truncates) the file
 * at path, which the encoder owns and closes; zlt_encoder_start_callbacks
 * writes through io (copied; write is required; with seek and tell the
 * header is rewritten at the end, at the position where this stream's
 * header began; the output stays the caller's and must outlive the
 * encoder's writes). Derives the stream's profile and bandwidth from the
 * settings and the rate, and writes the stream header (after the skip,
 * when one is set). Returns ZLT_OK, ZLT_ERR_IO, ZLT_ERR_STATE (started
 * before), ZLT_ERR_ARGUMENT. */
ZLT_EXPORT int zlt_encoder_start_file(zlt_encoder* encoder, const char* path);
ZLT_EXPORT int zlt_encoder_start_callbacks(zlt_encoder* encoder, const zlt_io* io, void* user);

/* Encodes frames sample frames of interleaved PCM: 16-bit, or float on the
 * scale -1..1. Float values beyond it are coded as far as the format allows
 * (its largest scalefactor carries subband samples up to about 3.4); after
 * the "scale" setting's factor, values beyond 1024 in magnitude (infinities
 * included) are clipped to 1024 and NaN is taken as 0, so any float is
 * taken. Frames are coded and written as soon as 1152 of them are there. A
 * block of input whose samples are all zero (+0.0 for float) counts as
 * digital silence: two such blocks in a row are coded as an empty frame.
 * Returns the sample frames taken: frames, or fewer when the length given
 * with zlt_encoder_set_length is reached (then ZLT_ERR_STATE for a write
 * that can take none); samples after the length limit of ZLT_PARAM_DUR are
 * taken and dropped. Errors: ZLT_ERR_IO when the output failed,
 * ZLT_ERR_STATE, ZLT_ERR_ARGUMENT. */
ZLT_EXPORT ZLT_WARN_UNUSED int64_t zlt_encoder_write_s16(zlt_encoder* encoder, const int16_t* pcm,
                                                         int64_t frames);
ZLT_EXPORT ZLT_WARN_UNUSED int64_t zlt_encoder_write_float(zlt_encoder* encoder, const float* pcm,
                                                           int64_t frames);

/* Ends the stream: codes the samples still held and the codec delay, writes
 * the last frames, rewrites the header's frame count and last-frame length
 * where the output can seek, and appends the APE tag when there are items.
 * The file of zlt_encoder_start_file is closed. The stream's bytes are the
 * bytes zltcoder writes for the same PCM and the same options. An output
 * whose seek to the header fails keeps the header as written (as a pipe
 * does); once the output went to the header, a failure of the rewrite (a
 * write there, the seek back to the end) is ZLT_ERR_IO, and the tag is then
 * not written. Returns ZLT_OK, ZLT_ERR_IO or ZLT_ERR_STATE. */
ZLT_EXPORT int zlt_encoder_finish(zlt_encoder* encoder);

typedef struct zlt_encoder_stats {
    int64_t frames_in;     /* sample frames taken by the write functions */
    int64_t frames_coded;  /* frames of ZLT_FRAME_SAMPLES samples written to the stream */
    int64_t bytes_written; /* stream bytes written so far (the tag included after finish) */
    /* The sample frames the stream holds as known now: the length given
     * with zlt_encoder_set_length (without one, the most a header can
     * describe, 4294967294 x 1152), from the start on cut by the skip and
     * duration settings, and at an early end of the input cut to the
     * frames taken. */
    int64_t length;
    int profile;              /* the profile in force (5..15; 10 is standard) */
    const char* profile_name; /* its name, e.g. "Standard" (a static string) */
    double bandwidth_hz;      /* the highest frequency the stream codes */
    /* The size the APE tag has as its items stand (items and footer, as
     * its header says; its own header of 32 bytes comes on top); 0 without
     * items. */
    int64_t tag_bytes;
    /* With ZLT_PARAM_NOISE_STATS: subband blocks coded so far, and those of
     * them whose noise exceeds the model's allowance; 0 without. */
    int64_t coded_blocks;
    int64_t noisy_blocks;
} zlt_encoder_stats;

/* Fills *stats. profile, profile_name and bandwidth_hz are final once the
 * encoder is started. Returns ZLT_OK or ZLT_ERR_ARGUMENT. */
ZLT_EXPORT int zlt_encoder_get_stats(const zlt_encoder* encoder, zlt_encoder_stats* stats);

/* Called after every frame coded and written, from inside the write
 * functions and zlt_encoder_finish on the calling thread, with the stats
 * as they stand (valid during the call only). It must not call back into
 * the same encoder. */
typedef void (*zlt_progress_fn)(void* user, const zlt_encoder_stats* stats);

/* Sets (or, with NULL, removes) the progress callback, at any time.
 * Returns ZLT_OK or ZLT_ERR_ARGUMENT (encoder NULL). */
ZLT_EXPORT int zlt_encoder_set_progress(zlt_encoder* encoder, zlt_progress_fn progress, void* user);

/* Frees the encoder; an unfinished stream is left as it is (its file of
 * zlt_encoder_start_file closed). NULL is fine. */
ZLT_EXPORT void zlt_encoder_destroy(zlt_encoder* encoder);

#ifdef __cplusplus
}
#endif

#endif /* ZLT_ZLT_H */
