// Portable synthesis filterbank, and the plain form all forms are checked
// against. Per slot (32 subband samples of one channel):
//
//  1. The write offset into V moves down by 64. V holds the last 16 matrixing
//     outputs (1024 values) at V[offset..offset + 1023]; when the offset would
//     go negative it restarts at old + 1088 and the 960 values still needed
//     move from V[0..959] to V[1152..2111], once every 18 slots.
//  2. Matrixing: V[offset + i] = sum_k cos((16 + i)(2k + 1) pi / 64) Y[k],
//     i = 0..63. With S the 32-point DCT-II of Y, S[m] = sum_k
//     cos(m (2k + 1) pi / 64) Y[k], the 64 outputs are S[16..31], 0,
//     -S[31..1], -S[0..15]. S comes from Lee's recursive factorisation (80
//     multiplies for N = 32).
//  3. Window: sum = D[j] V[offset + j], then + D[j + 32m] V[offset + j + 64m +
//     32 (m & 1)] for m = 1..15 in order, in single precision, each product
//     and sum rounded. The 16-bit sample adds 16613376 last, so the sum keeps
//     its fraction until then, and the store as float rounds it to the
//     nearest integer (see pcm_convert.h); the float sample is sum / 32768.
#include "decode/synthesis.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "decode/synthesis_forms.h"
#include "decode/synthesis_tables.h"
#include "runtime/cpu_features.h"
#include "runtime/zlt_assert.h"

namespace zlt {

namespace {

#include "decode/synthesis_kernels.inc"

// The 64 matrixing outputs of slot `slot` of y into v[0..63].
void matrix_slot(const BandSamples& y, int slot, float* ZLT_RESTRICT v) {
    float in[SUBBANDS];
    for (int k = 0; k < SUBBANDS; ++k) in[k] = y[k][slot];
    float s[SUBBANDS];
    dct2<SUBBANDS>(in, s);
    for (int i = 0; i < 16; ++i) v[i] = s[16 + i];
    v[16] = 0.0f;
    for (int i = 17; i < 48; ++i) v[i] = -s[48 - i];
    for (int i = 48; i < 64; ++i) v[i] = -s[i - 48];
}

// The window sum of output j for the history at v.
float window_sum(const float* ZLT_RESTRICT v, int j) {
    float sum = SYNTH_WINDOW.by_term[0][j] * v[j];
    for (int m = 1; m < SYNTH_WINDOW_TERMS; ++m)
        sum = sum + SYNTH_WINDOW.by_term[m][j] * v[64 * m + 32 * (m & 1) + j];
    return sum;
}

// The plain form for either output: emit(slot, j, sum).
template <class Emit>
void synth_plain(SynthesisChannel* channel, const BandSamples& y, Emit emit) {
    ZLT_ASSERT(channel->offset >= 0 && channel->offset < V_WRAP &&
               channel->offset % SLOT_STEP == 0);
    float* ZLT_RESTRICT V = channel->V;
    int offset = channel->offset;
    for (int slot = 0; slot < SUBBAND_SAMPLES; ++slot) {
        offset = advance_offset(V, offset);
        const float* v = V + offset;
        matrix_slot(y, slot, V + offset);
        for (int j = 0; j < SYNTH_SLOT_OUTPUTS; ++j) emit(slot, j, window_sum(v, j));
    }
    channel->offset = offset;
}

}  // namespace

void synthesis_channel_reset(SynthesisChannel* channel) {
    std::memset(channel->V, 0, sizeof channel->V);
    channel->offset = 0;
}

void synth_reference(int16_t* out, SynthesisChannel* channel, const BandSamples& y, int stride,
                     OverdriveStats* stats) {
    ZLT_ASSERT(stride >= 1);
    synth_plain(channel, y, [out, stride, stats](int slot, int j, float sum) {
        out[(slot * SYNTH_SLOT_OUTPUTS + j) * stride] =
            pcm16_from_offset_float(sum + PCM_ROUND_OFFSET, stats);
    });
}

void synth_reference_float(float* out, SynthesisChannel* channel, const BandSamples& y,
                           int stride) {
    ZLT_ASSERT(stride >= 1);
    synth_plain(channel, y, [out, stride](int slot, int j, float sum) {
        out[(slot * SYNTH_SLOT_OUTPUTS + j) * stride] = sum * FLOAT_OUTPUT_SCALE;
    });
}

#if defined(__GNUC__)

using Portable = SynthKernels<4>;

void synth_c(int16_t* out, SynthesisChannel* channel, const BandSamples& y, int stride,
             OverdriveStats* stats) {
    Portable::mono_any(out, channel, y, stride, stats);
}

void synth_stereo_c(int16_t* out, SynthesisChannel channels[MAX_CHANNELS],
                    const BandSamples y[MAX_CHANNELS], OverdriveStats* stats) {
    Portable::stereo_checked(out, channels, y, stats);
}

void synth_float_c(float* out, SynthesisChannel* channel, const BandSamples& y, int stride) {
    Portable::mono_any(out, channel, y, stride, nullptr);
}

void synth_stereo_float_c(float* out, SynthesisChannel channels[MAX_CHANNELS],
                          const BandSamples y[MAX_CHANNELS]) {
    Portable::stereo_checked(out, channels, y, nullptr);
}

#else

void synth_c(int16_t* out, SynthesisChannel* channel, const BandSamples& y, int stride,
             OverdriveStats* stats) {
    synth_reference(out, channel, y, stride, stats);
}

void synth_stereo_c(int16_t* out, SynthesisChannel channels[MAX_CHANNELS],
                    const BandSamples y[MAX_CHANNELS], OverdriveStats* stats) {
    for (int c = 0; c < MAX_CHANNELS; ++c) synth_reference(out + c, &channels[c], y[c], 2, stats);
}

void synth_float_c(float* out, SynthesisChannel* channel, const BandSamples& y, int stride) {
    synth_reference_float(out, channel, y, stride);
}

void synth_stereo_float_c(float* out, SynthesisChannel channels[MAX_CHANNELS],
                          const BandSamples y[MAX_CHANNELS]) {
    for (int c = 0; c < MAX_CHANNELS; ++c) synth_reference_float(out + c, &channels[c], y[c], 2);
}

#endif

SynthesisFunctions synthesis_functions(SynthesisForm form) {
    switch (form) {
        case SynthesisForm::portable:
            return {synth_c, synth_stereo_c, synth_float_c, synth_stereo_float_c};
#if defined(ZLT_HAVE_X86_SYNTHESIS)
        case SynthesisForm::sse2:
            if (cpu_features().sse2)
                return {synth_sse2, synth_stereo_sse2, synth_float_sse2, synth_stereo_float_sse2};
            break;
        case SynthesisForm::avx2:
            if (cpu_features().avx2)
                return {synth_avx2, synth_stereo_avx2, synth_float_avx2, synth_stereo_float_avx2};
            break;
        case SynthesisForm::avx512:
            if (cpu_features().avx512) {
                return {synth_avx512, synth_stereo_avx512, synth_float_avx512,
                        synth_stereo_float_avx512};
            }
            break;
#else
        case SynthesisForm::sse2:
        case SynthesisForm::avx2:
        case SynthesisForm::avx512:
            break;
#endif
    }
    return {nullptr, nullptr, nullptr, nullptr};
}

SynthesisForm select_synthesis_form(bool portable_only) {
    if (portable_only) return SynthesisForm::portable;
    if (synthesis_functions(SynthesisForm::avx512).mono != nullptr) return SynthesisForm::avx512;
    if (synthesis_functions(SynthesisForm::avx2).mono != nullptr) return SynthesisForm::avx2;
    if (synthesis_functions(SynthesisForm::sse2).mono != nullptr) return SynthesisForm::sse2;
    return SynthesisForm::portable;
}

const char* synthesis_form_name(SynthesisForm form) {
    switch (form) {
        case SynthesisForm::sse2:
            return "sse2";
        case SynthesisForm::avx2:
            return "avx2";
        case SynthesisForm::avx512:
            return "avx512";
        case SynthesisForm::portable:
            break;
    }
    return "portable";
}

}  // namespace zlt
