// The coding stages of one frame, in the order each depends on the last.
#include "encode/frame_coding.h"

#include <cstring>

#include "encode/allocation.h"
#include "encode/quantize.h"

namespace zlt {

void coding_decide_sides(CodingFrame* f, const SignalParams& p, PsyResult* psy) {
    const int max_band = p.maxBand;
    if (p.minSMR > 0.0f) apply_min_smr(psy->smr[0], max_band, p.minSMR);
    if (p.ms != 0) {
        mid_side_decision(psy->smr[0], max_band, f);
    } else {
        // Without mid/side coding no band is a mid/side pair (the
        // noise-shaping design reads the flags).
        std::memset(f->frame.MS, 0, sizeof f->frame.MS);
    }
    for (int c = 0; c < MAX_CHANNELS; ++c) compute_scalefactors(f, c, max_band, p.newcomb);
    transient_flags(*psy, f);
}

void coding_allocate(CodingFrame* f, const SignalParams& p, const PsyResult& psy) {
    const int max_band = p.maxBand;
    if (p.ans > 0) {
        for (int c = 0; c < MAX_CHANNELS; ++c)
            noise_shaping_design(f, c, max_band, psy.lineThreshold[0][PSY_L + c],
                                 psy.lineThreshold[0][PSY_M + c], psy.smr[0][PSY_L + c],
                                 psy.smr[0][PSY_M + c]);
    }
    for (int c = 0; c < MAX_CHANNELS; ++c)
        allocate_resolutions(f, c, max_band, psy.smr[0][PSY_L + c], p.pns);
}

void coding_quantize(CodingFrame* f, const SignalParams& p) {
    for (int c = 0; c < MAX_CHANNELS; ++c) quantize_channel(f, c, p.maxBand, p.ans > 0);
}

void code_frame(CodingFrame* f, const SignalParams& p, PsyResult* psy) {
    coding_decide_sides(f, p, psy);
    coding_allocate(f, p, *psy);
    coding_quantize(f, p);
}

}  // namespace zlt
