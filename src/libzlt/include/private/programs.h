// What the programs built from this tree (zltplay, zltcoder) reach of the
// library besides its C API: the hooks that keep their own features exactly
// as they were (the player's analysis reports and noise generator carried
// from stream to stream, its tag display; the encoder's settings record,
// its input blocks with their silence marks, the table report's counts).
// Not installed; nothing here is exported from the shared library.
#pragma once

#include "decode/decoder_stream.h"
#include "decode/frame_decoder.h"
#include "encode/encoder_settings.h"
#include "format/huffman_tables.h"
#include "format/stream_header.h"
#include "format/tag_reader.h"
#include "zlt/zlt.h"

// ---- decoders ----

// Calls observer after every frame the decoder reads (see FrameObserver).
void frontend_set_frame_observer(zlt_decoder* decoder, FrameObserver observer, void* user);

// The noise generator's registers now, and a start from given registers
// (before the first read), so that a run of streams goes on with one
// generator.
[[nodiscard]] NoiseRegisters frontend_noise(const zlt_decoder* decoder);
void frontend_set_noise(zlt_decoder* decoder, NoiseRegisters noise);

// The output level as zlt_decoder_set_gain sets it, taking any float (the
// player's level options are checked by the player).
void frontend_set_gain(zlt_decoder* decoder, float gain);

// The tag as the player shows it; nullptr when the stream has none.
[[nodiscard]] const TagInfo* frontend_tag_info(const zlt_decoder* decoder);

// The stream's header as parsed.
[[nodiscard]] const StreamHeader& frontend_header(const zlt_decoder* decoder);

// ---- encoders ----

// The whole settings record for the stream (before the start), replacing
// what zlt_encoder_set_option would build: zltcoder parses its command line
// itself, with its messages.
void frontend_encoder_use_settings(zlt_encoder* encoder, const EncoderSettings& settings);
// The settings in force; after the start with the file's profile, bandwidth
// (maxBand) and rate.
[[nodiscard]] const EncoderSettings& frontend_encoder_settings(const zlt_encoder* encoder);

// The loop's reads (see src/libzlt/encode/encoder_stream.h): the frames the next read
// asks for (0: no more input), what it got (rows of `stride` floats on the
// 16-bit scale, scaled; silent when its raw bytes were all zero), and the
// end of the input (the rest of the frames; the header rewrite and the tag
// follow with zlt_encoder_finish).
[[nodiscard]] int frontend_encoder_wanted(const zlt_encoder* encoder);
[[nodiscard]] int frontend_encoder_feed(zlt_encoder* encoder, const float* rows, int stride,
                                        int got, bool silent);
[[nodiscard]] int frontend_encoder_flush(zlt_encoder* encoder);

// Calls done after every frame coded and written, with the frames and the
// stream bytes so far.
void frontend_encoder_set_frame_observer(zlt_encoder* encoder,
                                         void (*done)(void* user, uint64_t frames_coded,
                                                      uint64_t bytes_written),
                                         void* user);

// The digital-silence marks of the last block and the one before, which
// zltcoder carries from file to file.
void frontend_encoder_set_silence(zlt_encoder* encoder, bool current, bool previous);
void frontend_encoder_silence(const zlt_encoder* encoder, bool* current, bool* previous);

// The code tables' statistics of the stream (for the table report), with
// the choices to note.
[[nodiscard]] CodeUsage* frontend_encoder_usage(zlt_encoder* encoder);

// Counting of coded subband blocks noisier than the model allowed.
void frontend_encoder_measure_noise(zlt_encoder* encoder, bool on);
void frontend_encoder_noise_counts(const zlt_encoder* encoder, uint64_t* coded, uint64_t* noisy);

// "Unknown stereo mode" lines owed since the last call.
[[nodiscard]] uint64_t frontend_encoder_take_unknown_stereo(zlt_encoder* encoder);

// The size the APE tag will have (items + footer, as its header says); 0
// without items.
[[nodiscard]] uint32_t frontend_encoder_tag_bytes(const zlt_encoder* encoder);

// True once the skip at the start is behind (the reads are frames'), and
// while frames of the loop remain (they are coded by the flush).
[[nodiscard]] bool frontend_encoder_coding(const zlt_encoder* encoder);
[[nodiscard]] bool frontend_encoder_frames_left(const zlt_encoder* encoder);

// The sample frames the stream holds as the loop knows them now.
[[nodiscard]] uint64_t frontend_encoder_total(const zlt_encoder* encoder);
