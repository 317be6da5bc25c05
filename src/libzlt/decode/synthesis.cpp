// Portable synthesis filterbank. Per slot (32 subband samples of one
// channel):
//
//  1. The write offset into V moves down by 64. V holds the last 16 matrixing
//     outputs (1024 values) at V[offset..offset + 1023]; when the offset would
//     go negative it restarts at old + 1088 and the 960 values still needed
//     move from V[0..959] to V[1152..2111], once every 18 slots.
//  2. Matrixing: V[offset + i] = sum_k cos((16 + i)(2k + 1) pi / 64) Y[k],
//     i = 0..63. With S the 32-point DCT-II of Y, S[m] = sum_k
//     cos(m (2k + 1) pi / 64) Y[k], the 64 outputs are S[16..31], 0,
//     -S[31..1], -S[0..15] (cos is antisymmetric about m = 32 and m = 64).
//     S comes from Lee's recursive factorisation: the even outputs are the
//     half-size DCT of x[k] + x[N-1-k], the odd ones the pairwise sums of the
//     half-size DCT of (x[k] - x[N-1-k]) / (2 cos((2k + 1) pi / 2N)); 80
//     multiplies for N = 32.
//  3. Window: out[j] = 16613376 + sum over the 16 terms of D * V, in single
//     precision, the terms in the order D[j], D[j + 32], ..., D[j + 480]; the
//     offset is added last so the sum keeps its fraction until then, and the
//     store as float rounds it to the nearest integer (see pcm_convert.h).
#include "decode/synthesis.h"

#include <cstdlib>
#include <cstring>

#include "decode/synthesis_forms.h"
#include "decode/synthesis_tables.h"
#include "runtime/cpu_features.h"
#include "runtime/zlt_assert.h"

namespace {

#include "decode/synthesis_kernels.inc"

// out[m] = sum_k cos(m (2k + 1) pi / 2N) in[k], m = 0..N-1 (unnormalised
// DCT-II); N a power of two.
template <int N>
inline void dct2(const float* ZLT_RESTRICT in, float* ZLT_RESTRICT out) {
    if constexpr (N == 1) {
        out[0] = in[0];
    } else {
        constexpr int H = N / 2;
        float sums[H];
        float diffs[H];
        float even[H];
        float odd[H];
        for (int k = 0; k < H; ++k) {
            sums[k] = in[k] + in[N - 1 - k];
            diffs[k] = (in[k] - in[N - 1 - k]) * LEE_FACTORS<N>.h[k];
        }
        dct2<H>(sums, even);
        dct2<H>(diffs, odd);
        for (int m = 0; m < H; ++m) out[2 * m] = even[m];
        for (int m = 0; m < H - 1; ++m) out[2 * m + 1] = odd[m] + odd[m + 1];
        out[N - 1] = odd[H - 1];
    }
}

// The 64 matrixing outputs from the DCT-II S of one slot: S[16..31], 0,
// -S[31..1], -S[0..15].
inline void scatter_matrix_outputs(const float* ZLT_RESTRICT s, float* ZLT_RESTRICT v) {
    for (int i = 0; i < 16; ++i) v[i] = s[16 + i];
    v[16] = 0.0f;
    for (int i = 17; i < 48; ++i) v[i] = -s[48 - i];
    for (int i = 48; i < 64; ++i) v[i] = -s[i - 48];
}

// The 64 matrixing outputs of one slot into v[0..63].
inline void matrix_slot(const float* ZLT_RESTRICT y, float* ZLT_RESTRICT v) {
    float s[SUBBANDS];
    dct2<SUBBANDS>(y, s);
    scatter_matrix_outputs(s, v);
}

// The 32 window sums (without the rounding offset) for the history at v.
inline void window_slot(const float* ZLT_RESTRICT v, float* ZLT_RESTRICT sums) {
    float acc[SYNTH_SLOT_OUTPUTS] = {};
    for (int m = 0; m < SYNTH_WINDOW_TERMS; ++m) {
        const float* ZLT_RESTRICT w = SYNTH_WINDOW.by_term[m];
        const float* ZLT_RESTRICT x = v + 64 * m + 32 * (m & 1);
        for (int j = 0; j < SYNTH_SLOT_OUTPUTS; ++j) acc[j] += w[j] * x[j];
    }
    for (int j = 0; j < SYNTH_SLOT_OUTPUTS; ++j) sums[j] = acc[j];
}

}  // namespace

void synthesis_channel_reset(SynthesisChannel* channel) {
    std::memset(channel->V, 0, sizeof channel->V);
    channel->offset = 0;
}

void synth_reference(int16_t* out, SynthesisChannel* channel,
                     const float Y[SUBBAND_SAMPLES][SUBBANDS], int stride, OverdriveStats* stats) {
    ZLT_ASSERT(channel->offset >= 0 && channel->offset < V_WRAP &&
               channel->offset % SLOT_STEP == 0);
    ZLT_ASSERT(stride >= 1);
    float* ZLT_RESTRICT V = channel->V;
    int offset = channel->offset;
    for (int slot = 0; slot < SUBBAND_SAMPLES; ++slot) {
        offset = advance_offset(V, offset);
        float* ZLT_RESTRICT v = V + offset;
        matrix_slot(Y[slot], v);
        float sums[SYNTH_SLOT_OUTPUTS];
        window_slot(v, sums);
        int16_t* ZLT_RESTRICT o = out + slot * SYNTH_SLOT_OUTPUTS * stride;
        for (int j = 0; j < SYNTH_SLOT_OUTPUTS; ++j)
            o[j * stride] = pcm16_from_offset_float(sums[j] + PCM_ROUND_OFFSET, stats);
    }
    channel->offset = offset;
}

void synth_float(float* out, SynthesisChannel* channel, const float Y[SUBBAND_SAMPLES][SUBBANDS],
                 int stride) {
    ZLT_ASSERT(channel->offset >= 0 && channel->offset < V_WRAP &&
               channel->offset % SLOT_STEP == 0);
    ZLT_ASSERT(stride >= 1);
    constexpr float SCALE = 1.0f / 32768.0f;  // exact: a power of two
    float* ZLT_RESTRICT V = channel->V;
    int offset = channel->offset;
    for (int slot = 0; slot < SUBBAND_SAMPLES; ++slot) {
        offset = advance_offset(V, offset);
        float* ZLT_RESTRICT v = V + offset;
        matrix_slot(Y[slot], v);
        float sums[SYNTH_SLOT_OUTPUTS];
        window_slot(v, sums);
        float* ZLT_RESTRICT o = out + slot * SYNTH_SLOT_OUTPUTS * stride;
        for (int j = 0; j < SYNTH_SLOT_OUTPUTS; ++j) o[j * stride] = sums[j] * SCALE;
    }
    channel->offset = offset;
}

void synth_c(int16_t* out, SynthesisChannel* channel, const float Y[SUBBAND_SAMPLES][SUBBANDS],
             int stride, OverdriveStats* stats) {
    ZLT_ASSERT(channel->offset >= 0 && channel->offset < V_WRAP &&
               channel->offset % SLOT_STEP == 0);
    ZLT_ASSERT(stride >= 1);
#if defined(__GNUC__)
    // OPT: mono and interleaved stereo with the stride known to the compiler.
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
#else
    synth_reference(out, channel, Y, stride, stats);
#endif
}

void synth_stereo_c(int16_t* out, SynthesisChannel channels[MAX_CHANNELS],
                    const float Y[MAX_CHANNELS][SUBBAND_SAMPLES][SUBBANDS], OverdriveStats* stats) {
#if defined(__GNUC__)
    synth_stereo_lanes(out, channels, Y, stats);
#else
    synth_reference(out, &channels[0], Y[0], 2, stats);
    synth_reference(out + 1, &channels[1], Y[1], 2, stats);
#endif
}

SynthesisFunctions synthesis_functions(SynthesisForm form) {
    switch (form) {
        case SynthesisForm::portable:
            return {synth_c, synth_stereo_c};
#if defined(ZLT_HAVE_X86_SYNTHESIS)
        case SynthesisForm::sse2:
            if (cpu_features().sse2) return {synth_sse2, synth_stereo_sse2};
            break;
        case SynthesisForm::avx2_fma:
            if (cpu_features().avx2 && cpu_features().fma) return {synth_avx2, synth_stereo_avx2};
            break;
#else
        case SynthesisForm::sse2:
        case SynthesisForm::avx2_fma:
            break;
#endif
    }
    return {nullptr, nullptr};
}

SynthesisForm select_synthesis_form(bool portable_only) {
    if (portable_only) return SynthesisForm::portable;
    if (synthesis_functions(SynthesisForm::avx2_fma).mono != nullptr)
        return SynthesisForm::avx2_fma;
    if (synthesis_functions(SynthesisForm::sse2).mono != nullptr) return SynthesisForm::sse2;
    return SynthesisForm::portable;
}
