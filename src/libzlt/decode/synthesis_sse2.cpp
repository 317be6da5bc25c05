// The synthesis built for SSE2: the portable form's kernels (four lanes wide)
// compiled with the instruction set named, so that the x86-64 choice does not
// hang on what the baseline of a given build happens to be. The same
// operations in the same order, so the same bits as synth_c.
#include <cstring>

#include "decode/synthesis.h"
#include "decode/synthesis_forms.h"
#include "decode/synthesis_tables.h"
#include "runtime/zlt_assert.h"

namespace synth_sse2_kernels {
#include "decode/synthesis_kernels.inc"
}  // namespace synth_sse2_kernels

void synth_sse2(int16_t* out, SynthesisChannel* channel, const float Y[SUBBAND_SAMPLES][SUBBANDS],
                int stride, OverdriveStats* stats) {
    using namespace synth_sse2_kernels;
    ZLT_ASSERT(channel->offset >= 0 && channel->offset < V_WRAP &&
               channel->offset % SLOT_STEP == 0);
    ZLT_ASSERT(stride >= 1);
    switch (stride) {
        case 1:
            synth_lanes<1>(out, channel, Y, 1, stats);
            break;
        case 2:
            synth_lanes<2>(out, channel, Y, 2, stats);
            break;
        default:
            synth_lanes<0>(out, channel, Y, stride, stats);
            break;
    }
}

void synth_stereo_sse2(int16_t* out, SynthesisChannel channels[MAX_CHANNELS],
                       const float Y[MAX_CHANNELS][SUBBAND_SAMPLES][SUBBANDS],
                       OverdriveStats* stats) {
    synth_sse2_kernels::synth_stereo_lanes(out, channels, Y, stats);
}
