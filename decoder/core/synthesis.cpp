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
#include "decoder/core/synthesis.h"

#include <cstdlib>
#include <cstring>

#include "common/zlt_assert.h"
#include "decoder/core/synthesis_tables.h"

namespace {

constexpr int SLOT_STEP = 64;                   // matrixing outputs per slot
constexpr int V_HISTORY = 1024;                 // values one window sum reads
constexpr int V_WRAP = FRAME_SAMPLES;           // where the offset restarts (+ old)
constexpr int V_CARRY = V_HISTORY - SLOT_STEP;  // values moved at the wrap
static_assert(V_WRAP + V_CARRY == SYNTH_V_SIZE);

constexpr double PI = 3.14159265358979323846;

// cos x for 0 <= x <= pi/2 by its Taylor series, in double, at compile time.
constexpr double cos_series(double x) {
    double term = 1.0;
    double sum = 1.0;
    for (int n = 1; n < 30; ++n) {
        term *= -x * x / ((2.0 * n - 1.0) * (2.0 * n));
        sum += term;
    }
    return sum;
}

// 1 / (2 cos((2k + 1) pi / 2N)), k = 0..N/2 - 1.
template <int N>
struct LeeFactors {
    float h[N / 2];
};
template <int N>
constexpr LeeFactors<N> make_lee_factors() {
    LeeFactors<N> f{};
    for (int k = 0; k < N / 2; ++k)
        f.h[k] = static_cast<float>(0.5 / cos_series(PI * (2 * k + 1) / (2.0 * N)));
    return f;
}
template <int N>
constexpr LeeFactors<N> LEE_FACTORS = make_lee_factors<N>();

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

// The 64 matrixing outputs of one slot into v[0..63].
inline void matrix_slot(const float* ZLT_RESTRICT y, float* ZLT_RESTRICT v) {
    float s[SUBBANDS];
    dct2<SUBBANDS>(y, s);
    for (int i = 0; i < 16; ++i) v[i] = s[16 + i];
    v[16] = 0.0f;
    for (int i = 17; i < 48; ++i) v[i] = -s[48 - i];
    for (int i = 48; i < 64; ++i) v[i] = -s[i - 48];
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

void synth_c(int16_t* out, SynthesisChannel* channel, const float Y[SUBBAND_SAMPLES][SUBBANDS],
             int stride, OverdriveStats* stats) {
    ZLT_ASSERT(channel->offset >= 0 && channel->offset < V_WRAP && channel->offset % SLOT_STEP == 0);
    ZLT_ASSERT(stride >= 1);
    float* ZLT_RESTRICT V = channel->V;
    int offset = channel->offset;
    for (int slot = 0; slot < SUBBAND_SAMPLES; ++slot) {
        offset -= SLOT_STEP;
        if (offset < 0) {
            offset += V_WRAP;
            std::memcpy(V + V_WRAP, V, V_CARRY * sizeof V[0]);
        }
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

SynthesizeFn select_synthesis() {
    // ZLT_FORCE_PORTABLE (set, not "0") keeps the portable form even where a
    // processor-specific one exists; the choice among those comes here.
    const char* force = std::getenv("ZLT_FORCE_PORTABLE");
    const bool portable_only = force != nullptr && force[0] != '\0' && std::strcmp(force, "0") != 0;
    if (!portable_only) {
        // No processor-specific forms yet.
    }
    return synth_c;
}
