// The synthesis built for SSE2: the portable form's kernels (four lanes wide)
// compiled with the instruction set named, so that the x86-64 choice does not
// hang on what the baseline of a given build happens to be. The same
// operations in the same order, so the same bits as synth_c.
#include <cstring>
#include <utility>

#include "decode/synthesis.h"
#include "decode/synthesis_forms.h"
#include "decode/synthesis_tables.h"
#include "runtime/zlt_assert.h"

namespace zlt {

namespace synth_sse2_kernels {
#include "decode/synthesis_kernels.inc"
using Form = SynthKernels<4>;
}  // namespace synth_sse2_kernels

using synth_sse2_kernels::Form;

void synth_sse2(int16_t* out, SynthesisChannel* channel, const BandSamples& y, int stride,
                OverdriveStats* stats) {
    Form::mono_any(out, channel, y, stride, stats);
}

void synth_stereo_sse2(int16_t* out, SynthesisChannel channels[MAX_CHANNELS],
                       const BandSamples y[MAX_CHANNELS], OverdriveStats* stats) {
    Form::stereo_checked(out, channels, y, stats);
}

void synth_float_sse2(float* out, SynthesisChannel* channel, const BandSamples& y, int stride) {
    Form::mono_any(out, channel, y, stride, nullptr);
}

void synth_stereo_float_sse2(float* out, SynthesisChannel channels[MAX_CHANNELS],
                             const BandSamples y[MAX_CHANNELS]) {
    Form::stereo_checked(out, channels, y, nullptr);
}

}  // namespace zlt
