// The coding search of "--optimize": per frame, in place of the described
// stereo decision, scalefactors, allocation and quantization, every subband
// is coded by the choice of the least cost J = bits + weight * distortion
// among what the type-255 frame can carry: not coded, noise substitution
// (where the subband is noise-like), the +-1 class, and the quantizer
// classes 3..21 under several scalefactor choices (the three thirds' own
// indices, one shared index, coarser indices), each with its real bits
// (samples in their cheapest table, scalefactors against the writer's
// memory, the resolution code) and its noise measured after quantization
// against the model's mask; for mid/side bands the pair is chosen by the
// same cost. The streams use nothing beyond classes 0..21, mid/side flags
// and the scalefactor codes (no copy codes).
//
// Also here: the bit-rate control of "--bitrate", which shifts the mask the
// coding aims at, with or without the search, so that the stream's average
// bit rate meets the target.
//
// One OptimizerState per stream (EncoderStream owns it); no allocation.
#pragma once

#include <cstdint>

#include "encode/coding_frame.h"
#include "encode/encoder_settings.h"
#include "encode/frame_writer.h"
#include "encode/psy_model.h"

namespace zlt {

struct OptimizerState {
    // The search's choices for this stream (from the quality in force).
    float distortion_weight;  // bits a unit of NMR^3 is worth
    bool noise_substitution;  // noise-like subbands may be substituted
    // Bit-rate control: 0 target = none. The mask is shifted by offset_db
    // (positive: more noise allowed); the controller moves it by the
    // bits spent against the target.
    double target_bits_per_frame;
    double offset_db;
    double spent_bits;
    double frames;
    double excess_sum;
    double sample_rate;
};

// Applies quality q (0..10, as a preset or "--quality" does) and records it
// in s->quality: the described profile (apply_quality) without
// s->optimize; with it, the profile the search codes with for that quality
// (for qualities 4 to 5 the model of quality 5, which the search gives
// fewer bits where the quality asks for less).
void encoder_apply_quality(EncoderSettings* s, float q);

// The quality whose streams average about kbps on music, for the described
// encoder or (optimized) for the search: where "--bitrate" starts.
[[nodiscard]] float quality_for_bitrate(float kbps, bool optimized);

// Set-up for a new stream with the settings in force (sampleRate known).
void optimizer_reset(OptimizerState* o, const EncoderSettings& s);

// The coding of one analysed frame by the search: f->samples hold the
// filterbank's output of both channels, psy the model's result (sub-block 0
// of smr holding the maximum over the sub-blocks); fills f->frame (Res, MS,
// SCF, Q), f->samples (normalised), f->transient and f->shaping. writer is
// the frame writer's scalefactor memory before this frame.
void optimize_frame(OptimizerState* o, CodingFrame* f, PsyResult* psy, const EncoderSettings& s,
                    const FrameWriterState& writer);

// The rate control's shift of the mask for the next frame, applied by the
// described allocation to the SMRs (a factor 10^(-offset/10) on all four);
// does nothing without a target.
void rate_control_scale_smr(const OptimizerState& o, PsyResult* psy, int max_band);

// After every frame written: its bits (length field and padding included),
// for the rate control.
void rate_control_frame_done(OptimizerState* o, uint32_t frame_bits);

}  // namespace zlt
