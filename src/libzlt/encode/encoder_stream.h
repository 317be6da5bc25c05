// One stream being encoded, behind every zlt_encoder handle: the settings in
// force, the input side of the frame loop (the skip at the start, the
// 1792-sample analysis buffers, the fades, the digital-silence marks), the
// analysis ahead of the coding, the coding stages and the frame writer, the
// header and its rewrite, and the APE tag.
//
// The loop takes its input as the reads of a reader would deliver it:
// encoder_stream_wanted says how many sample frames the next read asks for
// (the skip first, in pieces of at most 1152, then one frame's worth at a
// time), encoder_stream_feed takes what the read got. The C API turns a
// caller's PCM into such reads; zltcoder feeds its own reads, with the
// silence marks of their raw bytes.
//
// Owns everything it uses; allocates nothing per frame. Not for two threads
// at once (its analysis workers are its own).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "encode/analysis_filterbank.h"
#include "encode/analysis_stage.h"
#include "encode/coding_frame.h"
#include "encode/encoder_settings.h"
#include "encode/frame_writer.h"
#include "encode/optimize.h"
#include "encode/psy_model.h"
#include "encode/signal_kernels.h"
#include "encode/signal_params.h"
#include "format/bit_writer.h"
#include "format/frame_format.h"
#include "format/huffman_tables.h"
#include "zlt/zlt.h"

namespace zlt {

// Row stride of the reads a feed takes (the analysis buffer's length).
inline constexpr int ENCODER_ROW_STRIDE = ANALYSIS_BUFFER_SAMPLES;

// The largest magnitude the loop takes, on the 16-bit scale: 2^25, 1024
// times full scale (+60 dB). A feed clips every sample to it and takes NaN
// as 0.
//  - Nothing that reaches it can be coded: the largest scalefactor codes
//    subband samples up to 2^16.75 (+10.5 dB over full scale).
//  - It keeps the arithmetic defined: a subband sample is at most 1.7 times
//    the largest input sample and the largest scalefactor scales it by
//    2^-1.75, so the quantizer rounds nothing beyond 2^24 (the conversion to
//    an integer is defined below 2^31); infinities and NaN never reach the
//    model or the filterbank.
//  - It changes no stream zltcoder writes: its 16-bit scale times the
//    largest "scale" option (1000) stays below it, as do floats within
//    -1..1 (2^15) and those of any useful level.
inline constexpr float ENCODER_INPUT_LIMIT = 33554432.0f;

// The header's claim for an input whose length nobody gave: the longest
// stream the header's frame count can describe.
inline constexpr uint64_t ENCODER_UNKNOWN_LENGTH = uint64_t{0xFFFFFFFEu} * FRAME_SAMPLES;

// One item of the APE tag.
struct ApeItem {
    std::string key;
    std::string value;
    uint32_t flags;  // APE item flags
};

struct EncoderStream {
    EncoderSettings settings;
    double rate_hz;
    int channels;
    uint64_t length;  // the input's sample frames as announced
    int threads;

    // The output.
    zlt_io io;
    void* user;
    int64_t header_position;  // where the header was written; -1: unknown
    bool write_ok;

    std::vector<ApeItem> tag;

    enum class Phase : uint8_t { created, skipping, coding, flushed, finished };
    Phase phase;

    // The input side of the loop.
    float time[MAX_CHANNELS * ANALYSIS_BUFFER_SAMPLES];
    uint64_t total;      // sample frames the stream holds (shrinks at an early end)
    uint64_t skip_left;  // of the skip at the start
    uint64_t read;       // sample frames read for frames
    uint64_t frame;      // frames through the loop
    // Whether the block last read, and the block before it, were all zero
    // bytes. A read that delivers nothing leaves current_silent as it is; the
    // skip's reads count.
    bool current_silent;
    bool previous_silent;

    // Analysis and coding.
    SignalKernels kernels;  // of the filterbank and (a copy in psy) the model
    FilterbankState filterbank[MAX_CHANNELS];
    SignalParams signal;
    PsyModel psy;
    AnalysisStage analysis;
    uint32_t lead;  // frames the analysis runs ahead
    CodingFrame coding;
    FrameWriterState frame_writer;
    OptimizerState optimizer;  // the search of --optimize and the control of --bitrate
    BitWriter writer;
    CodeUsage usage;
    uint64_t frames_coded;

    // What zltcoder reports besides the stream: coding noise above the
    // model's allowance (when measured), lines of the unknown stereo mode.
    bool measure_noise;
    uint64_t coded_blocks;
    uint64_t noisy_blocks;
    uint64_t unknown_stereo_lines;
    // Called after every frame coded and written (zltcoder's progress line).
    void (*frame_done)(void* user, uint64_t frames_coded, uint64_t bytes_written);
    void* frame_done_user;
};

// Sets up a new stream for PCM of rate_hz and 1 or 2 channels with the
// start settings (encoder_settings_init), running on `kernels` (the
// library's choice, codec_kernels().signal_kernels, or any complete record:
// every form gives the same stream). The tables must be built (codec_init).
void encoder_stream_init(EncoderStream* s, double rate_hz, int channels,
                         const SignalKernels& kernels);

// Starts the stream on io/user: derives the file's profile and bandwidth,
// sets the analysis up, and (unless a skip comes first) writes the header.
// Returns ZLT_OK or ZLT_ERR_IO.
[[nodiscard]] int encoder_stream_start(EncoderStream* s, const zlt_io& io, void* user);

// Sample frames the next read asks for, 1..1152; 0 when the loop takes no
// more input.
[[nodiscard]] int encoder_stream_wanted(const EncoderStream& s);

// What the read got: `got` (0..wanted) sample frames of two rows, rows[c *
// stride + k] the sample k of channel c on the 16-bit scale, scaled (any
// float: clipped to ENCODER_INPUT_LIMIT, NaN taken as 0); silent when all
// the raw bytes were zero. Codes what the frames complete.
// Returns ZLT_OK or ZLT_ERR_IO (the output failed: nothing more is written).
[[nodiscard]] int encoder_stream_feed(EncoderStream* s, const float* rows, int stride, int got,
                                      bool silent);

// The end of the input: the rest of the frames, the codec delay included.
// Returns ZLT_OK or ZLT_ERR_IO.
[[nodiscard]] int encoder_stream_flush(EncoderStream* s);

// After the flush: the header's frame count and last-frame length rewritten
// (where the output can seek), then the APE tag. Returns ZLT_OK, or
// ZLT_ERR_IO when the tag could not be written or the rewrite failed after
// the output went to the header (a write or the seek back failed; the tag
// is then not written). An output that cannot go to the header keeps the
// header as written, as a pipe does.
[[nodiscard]] int encoder_stream_close(EncoderStream* s);

// The APE tag's bytes (header, items by increasing value length keeping the
// list order among equal lengths, footer); empty without items. Returns the
// tag size its header and footer carry (items + footer).
uint32_t build_ape_tag_bytes(const std::vector<ApeItem>& items, uint32_t version,
                             std::vector<uint8_t>* out);

// The tag size its header and footer carry for these items (items + footer,
// as a 64-bit count); 0 without items. Allocates nothing.
[[nodiscard]] uint64_t ape_tag_items_bytes(const std::vector<ApeItem>& items);

// Replaces the value and flags of the item with this key, or appends one.
void ape_item_set(std::vector<ApeItem>* items, std::string key, std::string value, uint32_t flags);

}  // namespace zlt
