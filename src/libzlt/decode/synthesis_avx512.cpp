// The synthesis built for AVX-512 (this file alone gets -mavx512f and
// -mavx512bw): the portable form's kernels sixteen lanes wide. Every vector
// operation rounds as the scalar one in each lane and no multiply and add is
// fused (the tree builds with -ffp-contract=off), so the same bits as synth_c.
#include <cstring>
#include <utility>

#include "decode/synthesis.h"
#include "decode/synthesis_forms.h"
#include "decode/synthesis_tables.h"
#include "runtime/zlt_assert.h"

namespace zlt {

namespace synth_avx512_kernels {
#include "decode/synthesis_kernels.inc"
using Form = SynthKernels<16>;
}  // namespace synth_avx512_kernels

using synth_avx512_kernels::Form;

void synth_avx512(int16_t* out, SynthesisChannel* channel, const BandSamples& y, int stride,
                  OverdriveStats* stats) {
    Form::mono_any(out, channel, y, stride, stats);
}

void synth_stereo_avx512(int16_t* out, SynthesisChannel channels[MAX_CHANNELS],
                         const BandSamples y[MAX_CHANNELS], OverdriveStats* stats) {
    Form::stereo_checked(out, channels, y, stats);
}

void synth_float_avx512(float* out, SynthesisChannel* channel, const BandSamples& y, int stride) {
    Form::mono_any(out, channel, y, stride, nullptr);
}

void synth_stereo_float_avx512(float* out, SynthesisChannel channels[MAX_CHANNELS],
                               const BandSamples y[MAX_CHANNELS]) {
    Form::stereo_checked(out, channels, y, nullptr);
}

}  // namespace zlt
