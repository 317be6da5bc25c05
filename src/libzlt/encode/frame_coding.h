// The coding of one analysed frame, stage by stage, from the model's results
// to the values the frame writer codes: the side decisions (minimum SMR,
// stereo, scalefactors, transient flags), the allocation (noise-shaping
// filters and resolutions) and the quantization. Each stage works on a
// CodingFrame (coding_frame.h), whose samples hold the frame's subband
// samples when the first stage starts, with the file's parameters
// (SignalParams: maxBand, minSMR, ms, newcomb, ans, pns) and the frame's
// PsyResult (sub-block 0 holding the largest SMR of each signal and subband
// and, with noise shaping, the lowest line thresholds). No state of its own:
// the stream encoder codes every frame with code_frame; a caller that
// searches among choices may run the stages itself, on copies.
#pragma once

#include "encode/coding_frame.h"
#include "encode/psy_model.h"
#include "encode/signal_params.h"

namespace zlt {

// The side decisions: the minimum SMR (minSMR > 0), the mid/side decision of
// every subband (ms != 0; without it no band is a mid/side pair), the
// scalefactors of both channels (combined under newcomb) and the transient
// flags. Rewrites psy->smr[0] as the allocation reads it: each channel's
// array holds the mid or side values in mid/side bands.
void coding_decide_sides(CodingFrame* f, const SignalParams& p, PsyResult* psy);

// The allocation: the noise-shaping filters of both channels (ans > 0; their
// gains divide scfCost), then the resolution of every subband.
void coding_allocate(CodingFrame* f, const SignalParams& p, const PsyResult& psy);

// The quantization of both channels into f->frame.Q (shaped when ans > 0).
void coding_quantize(CodingFrame* f, const SignalParams& p);

// The three stages in their order: the frame f->frame is then ready for the
// frame writer, with max band p.maxBand.
void code_frame(CodingFrame* f, const SignalParams& p, PsyResult* psy);

}  // namespace zlt
