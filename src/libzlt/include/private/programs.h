/*
 * programs.h - what the programs built from this tree (zltplay, zltcoder)
 * reach of libzlt beyond zlt.h: the few features of theirs that no other
 * client needs and that must stay exactly as they are. In C, with C types;
 * not installed, exported from libzlt.so for these programs only, and
 * without any promise beyond this tree.
 *
 *  - zltplay runs one noise generator across all the files of a run, shows
 *    tags as their bytes stand, and writes per-frame analysis reports.
 *  - zltcoder feeds its input in the reads the frame loop asks for, with
 *    the digital-silence mark of their raw bytes (an 8-bit input's zero
 *    bytes count, which no sample value says), carries those marks from
 *    file to file, prints the coder's diagnostics after each read, writes
 *    the code tables' counts to its table report and imports the tags of
 *    its inputs.
 */
#ifndef ZLT_PRIVATE_PROGRAMS_H
#define ZLT_PRIVATE_PROGRAMS_H

#include <stddef.h>
#include <stdint.h>

#include "zlt/zlt.h"

/* Exported from libzlt.so for the programs; not from zlt.dll, since the
 * Windows programs carry the static library. */
#if defined(_WIN32)
#define ZLTP_EXPORT
#else
#define ZLTP_EXPORT ZLT_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The codec's delay in sample frames, which the decoder removes. */
#define ZLTP_CODEC_DELAY_SAMPLES 481

/* ---- Decoders --------------------------------------------------------------- */

/* The noise generator's two registers now (after the last frame decoded),
 * and a start from given registers, before the first read: a run of
 * streams goes on with one generator. The start of the first stream is
 * {1, 1}. */
ZLTP_EXPORT void zltp_decoder_noise(const zlt_decoder* decoder, uint32_t registers[2]);
ZLTP_EXPORT void zltp_decoder_set_noise(zlt_decoder* decoder, const uint32_t registers[2]);

/* The tag as the player shows it: the texts as their bytes stand (ID3
 * version 1 text is not converted), the genre "???" for an unknown ID3
 * genre number, the track as "[%02d]" of its number or four spaces; empty
 * texts where the tag has none. Pointers valid until the decoder is
 * closed. Returns 1 with *texts filled when the stream has a tag, else 0. */
typedef struct zltp_tag_texts {
    const char* artist;
    const char* album;
    const char* genre;
    const char* year;
    const char* track;
    const char* title;
    const char* comment;
} zltp_tag_texts;
ZLTP_EXPORT int zltp_decoder_tag_texts(const zlt_decoder* decoder, zltp_tag_texts* texts);

#define ZLTP_BANDS 32
#define ZLTP_BAND_SAMPLES 36
#define ZLTP_SCF_PER_BAND 3
/* Reader positions noted in a frame: at its start (after its length field
 * and max band), after the resolutions and mid/side flags, after the
 * scalefactor selections, after the scalefactors, after the samples. */
#define ZLTP_SECTION_MARKS 5

/* One frame the decoder has read, as the analysis reports print it. */
typedef struct zltp_frame {
    uint32_t number;    /* counting from 0 in the stream (also frames before a seek target) */
    int sound;          /* 1: it passed its check; 0: broken, or cut off by the end */
    int complete;       /* 0: the decoder gave up inside it (a value the format cannot mean) */
    int stream_version; /* the stream's type byte */
    int channels;       /* of the frame decoder: 1 or 2 */
    /* Type 255: the frame's highest coded band, -1..31; versions 4 to 7:
     * the header's band limit. */
    int max_band;
    uint64_t position_bits; /* the reader's position at the frame's end, in bits */
    uint64_t section_bits[ZLTP_SECTION_MARKS];
    /* With contents (zltp_decoder_set_frame_observer), the frame's coded
     * content as the decoder holds it (an uncoded band keeps what an
     * earlier frame left) and per band and sample the requantized value:
     * scalefactor x quantizer coefficient x sample at the stream's level (a
     * copy band: the source channel's samples and coefficient with this
     * channel's scalefactor; an uncoded band at resolution 0's coefficient).
     * Zero without contents. */
    int8_t res[ZLT_MAX_CHANNELS][ZLTP_BANDS];
    uint8_t ms[ZLTP_BANDS];
    int8_t scf[ZLT_MAX_CHANNELS][ZLTP_BANDS][ZLTP_SCF_PER_BAND];
    int32_t q[ZLT_MAX_CHANNELS][ZLTP_BANDS][ZLTP_BAND_SAMPLES];
    float requant[ZLT_MAX_CHANNELS][ZLTP_BANDS][ZLTP_BAND_SAMPLES];
} zltp_frame;

/* Called after every frame the decoder reads, from inside its reads and
 * seeks, with a frame valid during the call only. */
typedef void (*zltp_frame_fn)(void* user, const zltp_frame* frame);

/* Sets (or, with NULL, removes) the frame observer; with contents nonzero
 * the frames carry their content too (which costs time per frame). */
ZLTP_EXPORT void zltp_decoder_set_frame_observer(zlt_decoder* decoder, zltp_frame_fn observer,
                                                 void* user, int contents);

/* ---- Encoders --------------------------------------------------------------- */

/* Where an encoder's frame loop stands. */
typedef struct zltp_encoder_loop {
    /* Sample frames the next read asks for, 1..1152: the skip at the start
     * in pieces of at most 1152, then a frame's worth at a time; 0 when the
     * loop takes no more input. */
    int wanted;
    int coding;      /* 1 once the skip is behind (the reads are frames') */
    int frames_left; /* 1 while frames of the stream remain to be coded */
    /* Whether the last block read and the block before it were digital
     * silence (both count as not silent at the start). */
    int current_silent;
    int previous_silent;
} zltp_encoder_loop;
ZLTP_EXPORT void zltp_encoder_loop_state(const zlt_encoder* encoder, zltp_encoder_loop* loop);

/* Starts a stream with the silence marks the previous one ended with
 * (before zlt_encoder_start_*). */
ZLTP_EXPORT void zltp_encoder_set_silence(zlt_encoder* encoder, int current_silent,
                                          int previous_silent);

/* A read of the loop's asking instead of zlt_encoder_write_*: got sample
 * frames (0..wanted; 0 ends the input) of two rows of floats on the 16-bit
 * scale, the input's scale already applied, rows[c * stride + k] sample k
 * of channel c (a mono input in both rows); silent when all their raw
 * bytes were zero. Codes what the frames complete. Returns ZLT_OK,
 * ZLT_ERR_IO (the output failed: nothing more is written) or
 * ZLT_ERR_STATE. */
ZLTP_EXPORT int zltp_encoder_feed(zlt_encoder* encoder, const float* rows, int stride, int got,
                                  int silent);

/* The end of the input: the rest of the frames, the codec delay's
 * included, so that the last progress line and the tag's size can be
 * reported before zlt_encoder_finish rewrites the header and appends the
 * tag. Returns ZLT_OK or ZLT_ERR_IO. */
ZLTP_EXPORT int zltp_encoder_end_input(zlt_encoder* encoder);

/* The coder's diagnostics owed since they were last taken: frames coded
 * in an unknown stereo mode, and table choices whose next-best table cost
 * more than 256 bits above the chosen one (the first ZLTP_CHOICE_NOTES of
 * them, and their count). Taking them clears them. */
#define ZLTP_CHOICE_NOTES 8
typedef struct zltp_choice_note {
    const char* table; /* the code table's name */
    uint32_t first;    /* bits of the chosen table */
    uint32_t second;   /* bits of the next best */
} zltp_choice_note;
typedef struct zltp_encoder_notes {
    uint64_t unknown_stereo;
    uint32_t choice_count;
    zltp_choice_note choices[ZLTP_CHOICE_NOTES];
} zltp_encoder_notes;
ZLTP_EXPORT void zltp_encoder_take_notes(zlt_encoder* encoder, zltp_encoder_notes* notes);

/* One of the 41 code tables of type-255 frames (0..ZLTP_CODE_TABLES-1, in
 * the order of the table report), with the counts of the encoder's stream
 * so far: codes written per symbol, and for the tables the writer chooses
 * among, how often this one was chosen and the bits it and the next best
 * cost in sum. Returns ZLT_OK or ZLT_ERR_ARGUMENT. */
#define ZLTP_CODE_TABLES 41
#define ZLTP_CODE_SYMBOLS 256
typedef struct zltp_code_table {
    const char* name; /* e.g. "DSCF" */
    int min_value;    /* the value of symbol 0 */
    int max_value;
    int symbols; /* 1..ZLTP_CODE_SYMBOLS */
    uint32_t uses[ZLTP_CODE_SYMBOLS];
    uint32_t choices;
    uint64_t chosen_bits;
    uint64_t next_best_bits;
} zltp_code_table;
ZLTP_EXPORT int zltp_encoder_code_table(const zlt_encoder* encoder, int table,
                                        zltp_code_table* out);

/* ---- Tags at the end of an input ------------------------------------------------ */

/* One item of a tag found by zltp_tail_tags. */
#define ZLTP_TAG_APE 1
#define ZLTP_TAG_ID3V1 2
typedef struct zltp_tag_item {
    int source;      /* ZLTP_TAG_APE or ZLTP_TAG_ID3V1 */
    int ape_version; /* ZLTP_TAG_APE: 1000 or 2000 */
    /* ZLTP_TAG_ID3V1: 1 for the tag's own 8-bit texts (Title, Artist,
     * Album, Year, Comment), 0 for the Genre's name and the Track's number
     * in decimal, which the library wrote. */
    int text;
    const char* key; /* key_bytes bytes (not zero-terminated for APE items) */
    size_t key_bytes;
    const uint8_t* value; /* value_bytes bytes as stored */
    size_t value_bytes;
    uint32_t flags; /* APE item flags (ZLT_TAG_READ_ONLY, ZLT_TAG_BINARY); 0 for ID3 */
} zltp_tag_item;
typedef void (*zltp_tag_item_fn)(void* user, const zltp_tag_item* item);

/* Hands to item the items of the tags at the end of the tail_bytes bytes
 * at tail (the end of a file): first those of an APE tag (version 1000 or
 * 2000) whose footer is the last 32 bytes, in its order, none when its
 * items lie partly before tail, take more than items_max bytes or one of
 * them is damaged; then the fields of an ID3 version 1 tag in the last 128
 * bytes that has a text: each text up to its first zero byte without
 * trailing spaces (empty ones left out), the genre when its number names
 * one, the track of a version 1.1 tag when it is not 0. The pointers are
 * valid during the call only. */
ZLTP_EXPORT void zltp_tail_tags(const uint8_t* tail, size_t tail_bytes, size_t items_max,
                                zltp_tag_item_fn item, void* user);

#ifdef __cplusplus
}
#endif

#endif /* ZLT_PRIVATE_PROGRAMS_H */
