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
 *    and the optional report callback (zlt_report_fn).
 *  - Text (tag keys and values, paths) is UTF-8.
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

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version and errors --------------------------------------------------- */

#define ZLT_VERSION_MAJOR 1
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

/* ---- Processor-specific code ------------------------------------------------ */

/* By default the library runs the fastest forms of its kernels that the
 * processor supports (the synthesis filterbank, the FFT and the
 * psychoacoustic model's kernels). The encoder's forms give the same bits as
 * the portable C forms; the AVX2 synthesis differs from the portable one by
 * at most one unit in rare 16-bit samples. With a nonzero argument every
 * handle of the process uses the portable forms.
 * The choice is made once per process, when the first handle is created:
 * call this before that. Returns ZLT_OK, or ZLT_ERR_STATE when the choice
 * has already been made the other way. */
ZLT_EXPORT int zlt_use_portable_code(int portable);

/* ---- I/O callbacks ---------------------------------------------------------- */

/* How a handle reaches its bytes. A decoder needs read; an encoder needs
 * write. seek and tell are optional (NULL): without seek, a decoder cannot
 * seek backwards or read the tags at the end of a stream, and an encoder
 * cannot rewrite its header at the end (the header then keeps the length
 * given with zlt_encoder_set_length, as for a pipe). user is passed through
 * unchanged. */
typedef struct zlt_io {
    /* Reads up to size bytes into buffer. Returns the bytes read (fewer is
     * fine), 0 at the end of the data, or -1 on an error. */
    long (*read)(void* user, void* buffer, size_t size);
    /* Writes size bytes. Returns the bytes written (fewer only when the
     * output failed) or -1 on an error. */
    long (*write)(void* user, const void* data, size_t size);
    /* Moves to offset relative to whence (SEEK_SET, SEEK_CUR or SEEK_END of
     * <stdio.h>). Returns 0, or -1 when it cannot. */
    int (*seek)(void* user, int64_t offset, int whence);
    /* The current position in bytes, or -1 when unknown. */
    int64_t (*tell)(void* user);
} zlt_io;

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
 * them. It must not call back into the same decoder. */
typedef void (*zlt_report_fn)(void* user, const zlt_report* report);

/* ---- Decoding --------------------------------------------------------------- */

typedef struct zlt_decoder zlt_decoder;

/* Opens a stream. ID3 version 2 tags in front of it are skipped: by a seek,
 * or by reading past them where the source cannot seek (no io->seek, or one
 * that fails). On failure returns NULL and, when error is not NULL,
 * stores the reason (ZLT_ERR_NOT_ZLT, ZLT_ERR_VERSION, ZLT_ERR_DAMAGED,
 * ZLT_ERR_IO, ZLT_ERR_MEMORY, ZLT_ERR_ARGUMENT); on success stores ZLT_OK.
 *
 * zlt_decoder_open_file reads the file at path. zlt_decoder_open_memory
 * reads size bytes at data, which must stay valid and unchanged until the
 * decoder is closed. zlt_decoder_open_callbacks reads through io (copied;
 * read is required) with user passed to every call; the source stays the
 * caller's and is not closed by the library. zlt_decoder_open_ex is
 * zlt_decoder_open_callbacks with a report callback that also hears what
 * happens during the open (report may be NULL). */
ZLT_EXPORT zlt_decoder* zlt_decoder_open_file(const char* path, int* error);
ZLT_EXPORT zlt_decoder* zlt_decoder_open_memory(const void* data, size_t size, int* error);
ZLT_EXPORT zlt_decoder* zlt_decoder_open_callbacks(const zlt_io* io, void* user, int* error);
ZLT_EXPORT zlt_decoder* zlt_decoder_open_ex(const zlt_io* io, void* user, zlt_report_fn report,
                                            void* report_user, int* error);

/* Sets (or, with NULL, removes) the callback that hears of damaged frames
 * from now on. */
ZLT_EXPORT int zlt_decoder_set_report(zlt_decoder* decoder, zlt_report_fn report,
                                      void* report_user);

typedef struct zlt_info {
    long sample_rate; /* Hz */
    int channels;     /* 1 or 2 */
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
    int64_t frame_count;      /* frames of 1152 samples per channel in the header */
    const char* profile_name; /* the encoder's quality profile, e.g. "'Standard'", "n.a." */
    int encoder_version;      /* e.g. 195 for 1.95; 0 when unknown */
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
ZLT_EXPORT int zlt_decoder_get_info(zlt_decoder* decoder, zlt_info* info);

/* Decodes up to frames sample frames into pcm (room for frames x channels
 * values). Returns the sample frames written; 0 at the end of the stream; a
 * negative error: ZLT_ERR_DAMAGED when the next frame is damaged (it was
 * reported; the next call goes on after it), ZLT_ERR_IO when the source
 * failed (io->read returned -1) before the stream's end: not counted as
 * damage, and returned by every later read until a seek, which reads the
 * source again; ZLT_ERR_ARGUMENT. A read stops early at a damaged frame or
 * a failed source, so that it returns exactly the samples before it.
 * The 16-bit samples are rounded and clipped exactly as the zltplay program
 * writes them; zlt_decoder_read_float gives the same samples on the scale
 * -1..1 (divided by 32768, before clipping, so they may lie outside it).
 * The two may be mixed at any sample: 16-bit samples are always those of a
 * plain 16-bit decode, also after a float read of part of the same frame;
 * float samples read after a 16-bit read of part of a frame are the rest of
 * that frame's 16-bit samples divided by 32768. */
ZLT_EXPORT long zlt_decoder_read_s16(zlt_decoder* decoder, int16_t* pcm, long frames);
ZLT_EXPORT long zlt_decoder_read_float(zlt_decoder* decoder, float* pcm, long frames);

/* Moves to sample frame frame (0 = the start, in the counting of length):
 * the next read returns exactly the samples a decode from the start has
 * from there on. A frame at or beyond the end makes the next read return 0
 * and zlt_decoder_tell give the end.
 * Forward seeks work on any source; backward seeks need io->seek (files
 * and memory always have it). Returns ZLT_OK, ZLT_ERR_NOT_SEEKABLE,
 * ZLT_ERR_IO, ZLT_ERR_ARGUMENT. */
ZLT_EXPORT int zlt_decoder_seek(zlt_decoder* decoder, int64_t frame);

/* The sample frame the next read starts at; a negative error for a NULL
 * handle. */
ZLT_EXPORT int64_t zlt_decoder_tell(zlt_decoder* decoder);

/* Sets the output level, a linear factor (replay gain, a volume): 1 is the
 * stream's own level, 0 silence, a negative factor also inverts the
 * polarity. It acts on the frames not yet decoded, so set it before the
 * first read (or right after a seek) for a uniform level. The factor is
 * applied in single precision inside the requantization, so the 16-bit
 * output is the one zltplay writes at that level. Its magnitude is at most
 * 1e6 (full scale from a signal 120 dB below it); beyond, the single-
 * precision arithmetic would overflow. Returns ZLT_OK, or ZLT_ERR_ARGUMENT
 * for a value beyond 1e6 in magnitude or no number (NaN, infinities), which
 * leaves the level as it was. */
ZLT_EXPORT int zlt_decoder_set_gain(zlt_decoder* decoder, double gain);

/* The tag at the end of the stream: its items, in the tag's order. An APE
 * tag gives its text items (keys as stored, e.g. "Title", "Artist");
 * without one an ID3 version 1 tag (the last 128 bytes, never when the
 * stream ends in an APE tag's footer) gives its fields under the APE names
 * Title, Artist, Album, Year, Comment, Track and Genre. Values are UTF-8
 * (ID3 version 1 text is read as Latin-1). A stream from a source without
 * seek has no tags. zlt_decoder_tag_count returns the number of items (or
 * a negative error); zlt_decoder_tag stores pointers, valid until the
 * decoder is closed, to item index's key and value. Returns ZLT_OK or
 * ZLT_ERR_ARGUMENT. */
ZLT_EXPORT int zlt_decoder_tag_count(zlt_decoder* decoder);
ZLT_EXPORT int zlt_decoder_tag(zlt_decoder* decoder, int index, const char** key,
                               const char** value);

/* Frames found damaged so far (broken frames and an unexpected end). */
ZLT_EXPORT int64_t zlt_decoder_damaged_frames(zlt_decoder* decoder);

/* 16-bit samples that had to be clipped so far, and the largest magnitude
 * among them before clipping (either pointer may be NULL). Returns ZLT_OK or
 * ZLT_ERR_ARGUMENT. */
ZLT_EXPORT int zlt_decoder_clipping(zlt_decoder* decoder, int64_t* samples, long* max_level);

/* Closes the decoder (and the file of zlt_decoder_open_file). NULL is fine. */
ZLT_EXPORT void zlt_decoder_close(zlt_decoder* decoder);

/* ---- Encoding --------------------------------------------------------------- */

typedef struct zlt_encoder zlt_encoder;

/* A new encoder for PCM of sample_rate Hz (16000..64000) and channels 1 or
 * 2, with zltcoder's defaults (the --standard profile). Type-255 streams
 * always carry two channels; a mono input is coded as both. Returns NULL
 * with *error (when error is not NULL) set to ZLT_ERR_ARGUMENT or
 * ZLT_ERR_MEMORY. */
ZLT_EXPORT zlt_encoder* zlt_encoder_create(long sample_rate, int channels, int* error);

/* Applies one of zltcoder's options, named without the leading dashes:
 * "quality" "5.5", "xtreme" NULL, "ms" "3", "kbd" "4,2,-1", "fadeout" "3",
 * "skip" "1.5", "noco" NULL, "ape1" NULL, and the others zltcoder lists in
 * its long help. Values are checked as zltcoder checks them, and options
 * apply in call order, as on zltcoder's command line (a profile resets
 * what an earlier option set). Tag options ("artist", "tag" "Key=Value",
 * ...) add tag items. Options that only concern the program (console,
 * files, priority) are refused with ZLT_ERR_ARGUMENT, as are unknown names,
 * a missing value and a malformed one. Before zlt_encoder_start_* only;
 * afterwards ZLT_ERR_STATE. */
ZLT_EXPORT int zlt_encoder_set_option(zlt_encoder* encoder, const char* name, const char* value);

/* The input's length in sample frames, when it is known in advance (-1,
 * the default: unknown). It becomes the header's frame count, which stays
 * when the output cannot seek, and the fade-out ends at it; the stream ends
 * there: the write functions take no samples beyond it (see below). An
 * input that ends before it makes a shorter stream. Before start. */
ZLT_EXPORT int zlt_encoder_set_length(zlt_encoder* encoder, int64_t frames);

/* Threads the encoder may use, its caller's included: 1 (the default)
 * encodes on the calling thread; 2 or 3 run the psychoacoustic analysis a
 * few frames ahead on worker threads that sleep while they wait. The
 * stream is the same bits either way. Before start. */
ZLT_EXPORT int zlt_encoder_set_threads(zlt_encoder* encoder, int threads);

/* Adds a text item to the APE tag written after the stream (UTF-8 key and
 * value; an item with the same key is replaced). zlt_encoder_add_tag_item
 * takes value_size bytes of any content and item flags: ZLT_TAG_BINARY for
 * binary data, ZLT_TAG_READ_ONLY. Before zlt_encoder_finish. Returns ZLT_OK,
 * ZLT_ERR_ARGUMENT or ZLT_ERR_MEMORY. */
#define ZLT_TAG_READ_ONLY 1u
#define ZLT_TAG_BINARY 2u
ZLT_EXPORT int zlt_encoder_add_tag(zlt_encoder* encoder, const char* key, const char* value);
ZLT_EXPORT int zlt_encoder_add_tag_item(zlt_encoder* encoder, const char* key, const void* value,
                                        size_t value_size, unsigned flags);

/* Starts the stream: zlt_encoder_start_file creates (or truncates) the file
 * at path, zlt_encoder_start_callbacks writes through io (copied; write is
 * required; with seek and tell the header is rewritten at the end, at the
 * position where this stream's header began). Writes the stream header.
 * Returns ZLT_OK, ZLT_ERR_IO, ZLT_ERR_STATE (started before),
 * ZLT_ERR_ARGUMENT. */
ZLT_EXPORT int zlt_encoder_start_file(zlt_encoder* encoder, const char* path);
ZLT_EXPORT int zlt_encoder_start_callbacks(zlt_encoder* encoder, const zlt_io* io, void* user);

/* Encodes frames sample frames of interleaved PCM: 16-bit, or float on the
 * scale -1..1. Float values beyond it are coded as far as the format allows
 * (its largest scalefactor carries subband samples up to about 3.4); after
 * the "scale" option's factor, values beyond 1024 in magnitude (infinities
 * included) are clipped to 1024 and NaN is taken as 0, so any float is
 * taken. Frames are coded and written as soon as 1152 of them are there.
 * Returns the sample frames taken: frames, or fewer when the length given
 * with zlt_encoder_set_length is reached (then ZLT_ERR_STATE for a write
 * that can take none); samples after the length limit of the "dur" option
 * are taken and dropped. Errors: ZLT_ERR_IO when the output failed,
 * ZLT_ERR_STATE, ZLT_ERR_ARGUMENT. */
ZLT_EXPORT long zlt_encoder_write_s16(zlt_encoder* encoder, const int16_t* pcm, long frames);
ZLT_EXPORT long zlt_encoder_write_float(zlt_encoder* encoder, const float* pcm, long frames);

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
    int64_t frames_coded;  /* frames of 1152 samples written to the stream */
    int64_t bytes_written; /* stream bytes written so far (the tag included after finish) */
    int profile;           /* the profile in force (5..15; 10 is --standard) */
    const char* profile_name;
    double bandwidth_hz; /* the highest frequency the stream codes */
} zlt_encoder_stats;

/* Fills *stats. profile, profile_name and bandwidth_hz are final once the
 * encoder is started. Returns ZLT_OK or ZLT_ERR_ARGUMENT. */
ZLT_EXPORT int zlt_encoder_get_stats(zlt_encoder* encoder, zlt_encoder_stats* stats);

/* Frees the encoder; an unfinished stream is left as it is (its file of
 * zlt_encoder_start_file closed). NULL is fine. */
ZLT_EXPORT void zlt_encoder_destroy(zlt_encoder* encoder);

#ifdef __cplusplus
}
#endif

#endif /* ZLT_ZLT_H */
