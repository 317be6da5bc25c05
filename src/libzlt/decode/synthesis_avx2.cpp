// The synthesis built for AVX2 with fused multiply-adds (this file alone gets
// -mavx2 -mfma):
//  - matrixing eight slots at once, lane l holding slot s0 + l, with the
//    portable recursion operation for operation (no fused operations there:
//    V holds the same bits as with synth_c, so the forms never drift apart);
//  - the window sums eight outputs per vector, each term one fused
//    multiply-add. A fused product is not rounded before the addition, so a
//    sum may differ from synth_c's in its last bits, and a sample lying
//    within a hair of .5 may round to the neighbouring integer: the samples
//    agree with synth_c's within one unit.
// The conversion to 16 bits is the portable one (offset sum, bit pattern
// minus the bias), the clipping path and its statistics the same.
#include <immintrin.h>

#include <cstring>

#include "decode/synthesis.h"
#include "decode/synthesis_forms.h"
#include "decode/synthesis_tables.h"
#include "runtime/zlt_assert.h"

namespace synth_avx2_kernels {
#include "decode/synthesis_kernels.inc"

constexpr int WIDE = 8;  // slots matrixed together
static_assert(SUBBAND_SAMPLES % WIDE == LANES, "whole groups of eight, then one of four");

// The 8 x 8 transpose of r[0..7] (rows) into c[0..7].
inline void transpose8(const __m256* r, __m256* c) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
    const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]);
    const __m256 t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]);
    const __m256 t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44);
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44);
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44);
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44);
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    c[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    c[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    c[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    c[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    c[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    c[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    c[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    c[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// dct2_vec eight lanes wide (plain vector operations, rounded as the scalar
// ones: the file's -ffp-contract=off keeps them unfused).
template <int N>
[[gnu::always_inline]] inline void dct2_wide(const __m256* ZLT_RESTRICT in,
                                             __m256* ZLT_RESTRICT out) {
    if constexpr (N == 1) {
        out[0] = in[0];
    } else {
        constexpr int H = N / 2;
        __m256 sums[H];
        __m256 diffs[H];
        __m256 even[H];
        __m256 odd[H];
        for (int k = 0; k < H; ++k) {
            sums[k] = in[k] + in[N - 1 - k];
            diffs[k] = (in[k] - in[N - 1 - k]) * LEE_FACTORS<N>.h[k];
        }
        dct2_wide<H>(sums, even);
        dct2_wide<H>(diffs, odd);
        for (int m = 0; m < H; ++m) out[2 * m] = even[m];
        for (int m = 0; m < H - 1; ++m) out[2 * m + 1] = odd[m] + odd[m + 1];
        out[N - 1] = odd[H - 1];
    }
}

struct WideOutputs {
    alignas(32) float s[WIDE][SUBBANDS + 4];
};

// The DCT-II of slots y[0..7] into lanes (each followed by a zero, as
// LaneOutputs).
inline void matrix_wide(const float (*ZLT_RESTRICT y)[SUBBANDS], WideOutputs* ZLT_RESTRICT lanes) {
    __m256 in[SUBBANDS];
    for (int k = 0; k < SUBBANDS; k += WIDE) {
        __m256 rows[WIDE];
        for (int l = 0; l < WIDE; ++l) rows[l] = _mm256_loadu_ps(y[l] + k);
        transpose8(rows, in + k);
    }
    __m256 s[SUBBANDS];
    dct2_wide<SUBBANDS>(in, s);
    for (int k = 0; k < SUBBANDS; k += WIDE) {
        __m256 c[WIDE];
        transpose8(s + k, c);
        for (int l = 0; l < WIDE; ++l) _mm256_storeu_ps(lanes->s[l] + k, c[l]);
    }
    for (int l = 0; l < WIDE; ++l) _mm_storeu_ps(lanes->s[l] + SUBBANDS, _mm_setzero_ps());
}

constexpr int VECTORS8 = SYNTH_SLOT_OUTPUTS / 8;

// The 32 window sums of the history at v, plus the rounding offset.
[[gnu::always_inline]] inline void window_sums8(const float* ZLT_RESTRICT v, __m256* sum) {
    __m256 acc[VECTORS8];
    for (int k = 0; k < VECTORS8; ++k)
        acc[k] = _mm256_mul_ps(_mm256_load_ps(SYNTH_WINDOW.by_term[0] + 8 * k),
                               _mm256_load_ps(v + 8 * k));
#pragma GCC unroll 16
    for (int m = 1; m < SYNTH_WINDOW_TERMS; ++m) {
        const float* ZLT_RESTRICT w = SYNTH_WINDOW.by_term[m];
        const float* ZLT_RESTRICT x = v + 64 * m + 32 * (m & 1);
        for (int k = 0; k < VECTORS8; ++k)
            acc[k] = _mm256_fmadd_ps(_mm256_load_ps(w + 8 * k), _mm256_load_ps(x + 8 * k), acc[k]);
    }
    const __m256 offset = _mm256_set1_ps(PCM_ROUND_OFFSET);
    for (int k = 0; k < VECTORS8; ++k) sum[k] = _mm256_add_ps(acc[k], offset);
}

// The rounded outputs of offset sums (bit pattern minus the bias); `outside`
// collects whether any lies outside -32768..32767.
inline __m256i rounded8(__m256 sum, __m256i* outside) {
    const __m256i n =
        _mm256_sub_epi32(_mm256_castps_si256(sum), _mm256_set1_epi32(PCM_ROUND_BIAS_BITS));
    *outside = _mm256_or_si256(*outside, _mm256_add_epi32(n, _mm256_set1_epi32(32768)));
    return n;
}
inline bool any_outside(__m256i outside) {
    const __m256i high = _mm256_srli_epi32(outside, 16);
    return _mm256_testz_si256(high, high) == 0;
}

// One slot of one channel from the history at v into o[0], o[stride], ...
template <int Stride>
inline void window_slot8(const float* ZLT_RESTRICT v, int16_t* ZLT_RESTRICT o, int stride,
                         OverdriveStats* stats) {
    if constexpr (Stride != 0) stride = Stride;
    alignas(32) float offset_sum[SYNTH_SLOT_OUTPUTS];
    __m256 sum[VECTORS8];
    window_sums8(v, sum);
    __m256i outside = _mm256_setzero_si256();
    __m256i n[VECTORS8];
    for (int k = 0; k < VECTORS8; ++k) n[k] = rounded8(sum[k], &outside);
    if (!any_outside(outside)) {
        // In range: the saturating packs keep every value; they interleave
        // the 128-bit halves, which the 64-bit permute puts back in order.
        for (int b = 0; b < VECTORS8 / 2; ++b) {
            const __m256i packed =
                _mm256_permute4x64_epi64(_mm256_packs_epi32(n[2 * b], n[2 * b + 1]), 0xD8);
            if constexpr (Stride == 1) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 16 * b), packed);
            } else {
                alignas(32) int16_t pcm[16];
                _mm256_store_si256(reinterpret_cast<__m256i*>(pcm), packed);
                for (int j = 0; j < 16; ++j) o[(16 * b + j) * stride] = pcm[j];
            }
        }
        return;
    }
    for (int k = 0; k < VECTORS8; ++k) _mm256_store_ps(offset_sum + 8 * k, sum[k]);
    for (int j = 0; j < SYNTH_SLOT_OUTPUTS; ++j)
        o[j * stride] = pcm16_from_offset_float(offset_sum[j], stats);
}

// The offset sums of one slot of both channels, 16-bit and interleaved (left
// first) into o[0..63]: whole vectors of sample pairs where every sample fits,
// else sample by sample through the clipping path.
inline void store_pair8(const __m256* sum0, const __m256* sum1, int16_t* ZLT_RESTRICT o,
                        OverdriveStats* stats) {
    __m256i outside = _mm256_setzero_si256();
    __m256i pairs[VECTORS8];
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    for (int k = 0; k < VECTORS8; ++k) {
        const __m256i n0 = rounded8(sum0[k], &outside);
        const __m256i n1 = rounded8(sum1[k], &outside);
        // Little-endian: the left sample in the first two bytes of a pair.
        pairs[k] = _mm256_or_si256(_mm256_and_si256(n0, low), _mm256_slli_epi32(n1, 16));
    }
    if (!any_outside(outside)) {
        for (int k = 0; k < VECTORS8; ++k)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 16 * k), pairs[k]);
        return;
    }
    alignas(32) float offset_sum0[SYNTH_SLOT_OUTPUTS];
    alignas(32) float offset_sum1[SYNTH_SLOT_OUTPUTS];
    for (int k = 0; k < VECTORS8; ++k) {
        _mm256_store_ps(offset_sum0 + 8 * k, sum0[k]);
        _mm256_store_ps(offset_sum1 + 8 * k, sum1[k]);
    }
    for (int j = 0; j < SYNTH_SLOT_OUTPUTS; ++j) {
        o[2 * j] = pcm16_from_offset_float(offset_sum0[j], stats);
        o[2 * j + 1] = pcm16_from_offset_float(offset_sum1[j], stats);
    }
}

// Two consecutive slots of both channels (histories at v[slot][channel])
// into o[0..127], each slot as store_pair8 lays it out. Every sum is the one
// of window_sums8, term for term.
// OPT: each window vector is loaded once for four sums (two slots, two
// channels), half the outputs at a time so that the eight sums stay in
// registers: the loads bound these sums.
inline void window_quad8(const float* const (&v)[2][MAX_CHANNELS], int16_t* ZLT_RESTRICT o,
                         OverdriveStats* stats) {
    const __m256 offset = _mm256_set1_ps(PCM_ROUND_OFFSET);
    __m256 sum[2][MAX_CHANNELS][VECTORS8];
    for (int h = 0; h < 2; ++h) {
        const int j0 = 16 * h;
        __m256 acc[2][MAX_CHANNELS][2];
        for (int k = 0; k < 2; ++k) {
            const __m256 w = _mm256_load_ps(SYNTH_WINDOW.by_term[0] + j0 + 8 * k);
            for (int s = 0; s < 2; ++s)
                for (int c = 0; c < MAX_CHANNELS; ++c)
                    acc[s][c][k] = _mm256_mul_ps(w, _mm256_load_ps(v[s][c] + j0 + 8 * k));
        }
#pragma GCC unroll 16
        for (int m = 1; m < SYNTH_WINDOW_TERMS; ++m) {
            const float* ZLT_RESTRICT w = SYNTH_WINDOW.by_term[m] + j0;
            const int x = 64 * m + 32 * (m & 1) + j0;
            for (int k = 0; k < 2; ++k) {
                const __m256 wk = _mm256_load_ps(w + 8 * k);
                for (int s = 0; s < 2; ++s)
                    for (int c = 0; c < MAX_CHANNELS; ++c)
                        acc[s][c][k] =
                            _mm256_fmadd_ps(wk, _mm256_load_ps(v[s][c] + x + 8 * k), acc[s][c][k]);
            }
        }
        for (int s = 0; s < 2; ++s)
            for (int c = 0; c < MAX_CHANNELS; ++c)
                for (int k = 0; k < 2; ++k)
                    sum[s][c][2 * h + k] = _mm256_add_ps(acc[s][c][k], offset);
    }
    for (int s = 0; s < 2; ++s)
        store_pair8(sum[s][0], sum[s][1], o + 2 * SYNTH_SLOT_OUTPUTS * s, stats);
}

// The matrixing outputs of one group of slots: eight at once, and the last
// four of the frame through the four-lane kernel.
struct GroupOutputs {
    WideOutputs wide;
    LaneOutputs narrow;
    const float* lane(int l, bool narrow_group) const {
        return narrow_group ? narrow.s[l] : wide.s[l];
    }
};
inline int matrix_group(const float (*ZLT_RESTRICT y)[SUBBANDS], int slot0,
                        GroupOutputs* ZLT_RESTRICT g) {
    if (slot0 + WIDE <= SUBBAND_SAMPLES) {
        matrix_wide(y + slot0, &g->wide);
        return WIDE;
    }
    matrix_lanes(y + slot0, &g->narrow);
    return LANES;
}

template <int Stride>
void synth_wide(int16_t* out, SynthesisChannel* channel, const float Y[SUBBAND_SAMPLES][SUBBANDS],
                int stride, OverdriveStats* stats) {
    float* ZLT_RESTRICT V = channel->V;
    int offset = channel->offset;
    for (int slot0 = 0; slot0 < SUBBAND_SAMPLES;) {
        GroupOutputs g;
        const int count = matrix_group(Y, slot0, &g);
        for (int l = 0; l < count; ++l) {
            offset = advance_offset(V, offset);
            float* ZLT_RESTRICT v = V + offset;
            scatter_lane(g.lane(l, count == LANES), v);
            window_slot8<Stride>(v, out + (slot0 + l) * SYNTH_SLOT_OUTPUTS * stride, stride, stats);
        }
        slot0 += count;
    }
    channel->offset = offset;
}

}  // namespace synth_avx2_kernels

void synth_avx2(int16_t* out, SynthesisChannel* channel, const float Y[SUBBAND_SAMPLES][SUBBANDS],
                int stride, OverdriveStats* stats) {
    using namespace synth_avx2_kernels;
    ZLT_ASSERT(channel->offset >= 0 && channel->offset < V_WRAP &&
               channel->offset % SLOT_STEP == 0);
    ZLT_ASSERT(stride >= 1);
    switch (stride) {
        case 1:
            synth_wide<1>(out, channel, Y, 1, stats);
            break;
        case 2:
            synth_wide<2>(out, channel, Y, 2, stats);
            break;
        default:
            synth_wide<0>(out, channel, Y, stride, stats);
            break;
    }
}

void synth_stereo_avx2(int16_t* out, SynthesisChannel channels[MAX_CHANNELS],
                       const float Y[MAX_CHANNELS][SUBBAND_SAMPLES][SUBBANDS],
                       OverdriveStats* stats) {
    using namespace synth_avx2_kernels;
    SynthesisChannel* ZLT_RESTRICT left = &channels[0];
    SynthesisChannel* ZLT_RESTRICT right = &channels[1];
    ZLT_ASSERT(left->offset >= 0 && left->offset < V_WRAP && left->offset % SLOT_STEP == 0);
    ZLT_ASSERT(right->offset >= 0 && right->offset < V_WRAP && right->offset % SLOT_STEP == 0);
    int offset0 = left->offset;
    int offset1 = right->offset;
    for (int slot0 = 0; slot0 < SUBBAND_SAMPLES;) {
        GroupOutputs g0;
        GroupOutputs g1;
        const int count = matrix_group(Y[0], slot0, &g0);
        matrix_group(Y[1], slot0, &g1);
        // Two slots at a time: the second slot's matrixing outputs land
        // outside the 1024 values the first one's window reads (also across
        // the wrap, which moves V[0..959] up to 1152..2111), so both are
        // stored before the window sums.
        static_assert(WIDE % 2 == 0 && LANES % 2 == 0);
        for (int l = 0; l < count; l += 2) {
            const float* v[2][MAX_CHANNELS];
            for (int s = 0; s < 2; ++s) {
                offset0 = advance_offset(left->V, offset0);
                offset1 = advance_offset(right->V, offset1);
                scatter_lane(g0.lane(l + s, count == LANES), left->V + offset0);
                scatter_lane(g1.lane(l + s, count == LANES), right->V + offset1);
                v[s][0] = left->V + offset0;
                v[s][1] = right->V + offset1;
            }
            window_quad8(v, out + (slot0 + l) * SYNTH_SLOT_OUTPUTS * 2, stats);
        }
        slot0 += count;
    }
    left->offset = offset0;
    right->offset = offset1;
}
