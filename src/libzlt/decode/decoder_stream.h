// One stream being decoded, behind every zlt_decoder handle: the source and
// its 64 KiB ring, the identification of the first bytes (foreign formats,
// ID3v2 tags in front), the header and the tag at the end, and the frame
// loop as a pull: each step decodes one frame (or the stream's end) and
// leaves the samples it keeps in the frame's slot, which the reads drain.
//
// Sample bookkeeping, in sample frames: the synthesis output lags the stream
// by CODEC_DELAY_SAMPLES, so `skip` starts at the seek target + 481 and
// counts down while frames go by; whole frames before the target are parsed
// but not synthesised, except the one just before the first kept frame, so
// that the filter memory the first kept samples depend on holds this
// stream's signal. The last frame holds only LastFrameLength valid samples,
// which come out of the filterbank 481 samples late: when they run past the
// end of the last frame's slot, one more frame (the tail frame of a gapless
// stream, or silence) is synthesised for the rest.
//
// Owns everything it uses; allocates nothing after the open. Not for two
// threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decode/frame_decoder.h"
#include "decode/pcm_convert.h"
#include "decode/requantize.h"
#include "decode/synthesis.h"
#include "format/bit_reader.h"
#include "format/frame_format.h"
#include "format/stream_header.h"
#include "format/tag_reader.h"
#include "zlt/zlt.h"

namespace zlt {

// Where a decoded frame goes besides the output, for the player's analysis
// reports and progress line: called after every frame the decoder read,
// numbered from 0 (also one that then failed its check: sound is false;
// d.invalid tells one the decoder gave up inside).
using FrameObserver = void (*)(void* user, uint32_t number, bool sound, const FrameDecoder& d,
                               const BitReader& r, const Requantizer& q);

struct DecoderStream {
    // The source: its callbacks, whether it can seek, where the stream's
    // bytes begin (after the source's position at the open and any ID3v2
    // tags) and its size (0 when unknown).
    zlt_io io;
    void* user;
    bool seekable;
    int64_t stream_offset;
    int64_t source_bytes;
    bool source_failed;  // a read returned -1
    bool source_cut;     // ...and it ended the frames: the reads return ZLT_ERR_IO

    zlt_report_fn report;
    void* report_user;
    FrameObserver observer;
    void* observer_user;

    StreamHeader header;
    TagInfo tag;
    bool has_tag;
    std::vector<std::string> tag_keys;
    std::vector<std::string> tag_values;

    // Codec state.
    BitReader reader;
    FrameDecoder decoder;
    Requantizer requant;
    SynthesisChannel synth[MAX_CHANNELS];
    SynthesisFunctions synthesis;
    float gain;
    NoiseRegisters noise_at_start;  // the generator when the first frame is decoded
    int intensity_start;
    int channels;  // of the output: the header's

    // The frame loop.
    enum class Phase : uint8_t { frames, end, tail, ended };
    Phase phase;
    uint32_t next_frame;   // the frame the next step decodes
    bool started;          // a frame was decoded since the (re)start
    uint64_t skip;         // synthesis samples still to drop
    uint64_t tail_length;  // end phase: valid samples still owed after the last frame's slot
    uint64_t position;     // the sample frame the next read returns
    // The current frame's slot: its synthesised samples in one of the two
    // forms, and the kept ones not yet read ([pending_from, + pending_count)).
    // A float slot keeps the filter memories it was synthesised from, so
    // that a 16-bit read of its rest gets the 16-bit synthesis of the same
    // frame (slot16 then holds it too: slot16_ready), exactly as a plain
    // 16-bit decode has it; the float forms' sums may round the other way.
    bool slot_float;
    bool slot16_ready;
    bool slot_silent;  // zeros in both forms (gain 0 synthesises nothing)
    alignas(32) int16_t slot16[FRAME_SAMPLES * MAX_CHANNELS];
    alignas(32) float slotf[FRAME_SAMPLES * MAX_CHANNELS];
    SynthesisChannel slot_synth[MAX_CHANNELS];
    uint32_t pending_from;
    uint32_t pending_count;
    // The read's buffer where the next frame may be synthesised in place
    // (nullptr: the slot), and the frames so synthesised.
    void* direct;
    uint32_t direct_frames;
    bool want_float;  // the form the read in progress asks for

    int64_t damaged_frames;
    bool damage_pending;       // a read stopped before a damaged frame: the next one says so
    OverdriveStats overdrive;  // since the open
};

// Opens the stream on io/user into *s (constructed, not yet opened): fills
// the ring, identifies the bytes, skips ID3v2 tags, parses and validates the
// header and reads the tag. Reports go to report (may be null) as they
// happen. Returns ZLT_OK or the error. The tables must be built (codec_init).
[[nodiscard]] int decoder_stream_open(DecoderStream* s, const zlt_io& io, void* user,
                                      zlt_report_fn report, void* report_user);

// The info of an open stream.
void decoder_stream_info(const DecoderStream& s, zlt_info* info);

// Reads up to frames sample frames (16-bit or float), as zlt_decoder_read_*.
[[nodiscard]] long decoder_stream_read(DecoderStream* s, void* pcm, long frames, bool as_float);

// Moves to sample frame target, as zlt_decoder_seek.
[[nodiscard]] int decoder_stream_seek(DecoderStream* s, uint64_t target);

// Sets the linear output level for the frames not yet decoded.
void decoder_stream_set_gain(DecoderStream* s, float gain);

// Starts the noise generator from these registers (before the first frame;
// the generator then runs on from them after every seek to the start).
void decoder_stream_set_noise(DecoderStream* s, NoiseRegisters noise);

}  // namespace zlt
