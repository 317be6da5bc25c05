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

// ---- The fast form ---------------------------------------------------------------
// The same arithmetic as matrix_slot and window_slot, operation for
// operation, so its outputs are bit-identical to synth_reference:
//  - matrixing runs LANES slots at once, lane l holding slot s0 + l: every
//    value of the recursion is a vector of LANES floats, and each vector
//    operation rounds exactly as the scalar one per lane;
//  - the window sums of all 32 outputs advance together over the 16 terms in
//    vector accumulators that stay in registers, in the same term order.
// It is written with the compiler's vector extensions (4 x float, which the
// baseline instruction set holds in one register); a compiler without them
// runs the plain form instead.
#if defined(__GNUC__)

constexpr int LANES = 4;  // slots matrixed together; divides SUBBAND_SAMPLES
static_assert(SUBBAND_SAMPLES % LANES == 0);

constexpr int WINDOW_BLOCK = 8;  // 16-bit outputs per packed vector
static_assert(SYNTH_SLOT_OUTPUTS % WINDOW_BLOCK == 0);

typedef float Float4 __attribute__((vector_size(16)));
typedef uint32_t Uint4 __attribute__((vector_size(16)));
typedef int16_t Short8 __attribute__((vector_size(16)));
inline Float4 load4(const float* p) {
    Float4 x;
    std::memcpy(&x, p, sizeof x);
    return x;
}
inline void store4(float* p, Float4 x) { std::memcpy(p, &x, sizeof x); }

// The 32 samples of one slot from the history at v into o[0], o[stride], ...
// (Stride 0: the run-time stride, else the one the compiler may fold.) The
// window sums run in the term order of window_slot.
// OPT: the offset sum's bit pattern minus the bias is the rounded output
// whenever it fits in 16 bits (pcm_convert.h); the slot takes the full
// conversion only when one of its samples does not fit.
// WATCHOUT: the sums start from the first product, not from 0 as in
// window_slot; the two differ only in the sign of a zero sum, which the
// rounding offset then removes.
// OPT: vectors spelled out, because the compiler keeps plain float
// accumulators in memory across the 16 terms.
template <int Stride>
inline void window_slot_pcm(const float* ZLT_RESTRICT v, int16_t* ZLT_RESTRICT o, int stride,
                            OverdriveStats* stats) {
    if constexpr (Stride != 0) stride = Stride;
    Float4 offset_sum[SYNTH_SLOT_OUTPUTS / 4];
    Short8 pcm[SYNTH_SLOT_OUTPUTS / 8];
    Uint4 outside = {0, 0, 0, 0};  // nonzero lanes: some sample outside -32768..32767
    // OPT: all 32 outputs in one pass, so that eight independent sums hide
    // the latency of the additions.
    constexpr int VECTORS = SYNTH_SLOT_OUTPUTS / 4;
    Float4 acc[VECTORS];
    for (int k = 0; k < VECTORS; ++k)
        acc[k] = load4(SYNTH_WINDOW.by_term[0] + 4 * k) * load4(v + 4 * k);
#pragma GCC unroll 16
    for (int m = 1; m < SYNTH_WINDOW_TERMS; ++m) {
        const float* ZLT_RESTRICT w = SYNTH_WINDOW.by_term[m];
        const float* ZLT_RESTRICT x = v + 64 * m + 32 * (m & 1);
#pragma GCC unroll 8
        for (int k = 0; k < VECTORS; ++k) acc[k] += load4(w + 4 * k) * load4(x + 4 * k);
    }
    for (int b = 0; b < VECTORS / 2; ++b) {
        const Float4 s0 = acc[2 * b] + PCM_ROUND_OFFSET;
        const Float4 s1 = acc[2 * b + 1] + PCM_ROUND_OFFSET;
        offset_sum[2 * b] = s0;
        offset_sum[2 * b + 1] = s1;
        const Uint4 n0 = reinterpret_cast<Uint4>(s0) - static_cast<uint32_t>(PCM_ROUND_BIAS_BITS);
        const Uint4 n1 = reinterpret_cast<Uint4>(s1) - static_cast<uint32_t>(PCM_ROUND_BIAS_BITS);
        outside |= (n0 + 32768u) | (n1 + 32768u);
        // The low halves of the eight 32-bit values (little-endian lanes).
        pcm[b] = __builtin_shufflevector(reinterpret_cast<Short8>(n0), reinterpret_cast<Short8>(n1),
                                         0, 2, 4, 6, 8, 10, 12, 14);
    }
    outside >>= 16;
    if ((outside[0] | outside[1] | outside[2] | outside[3]) == 0) {
        for (int b = 0; b < SYNTH_SLOT_OUTPUTS / WINDOW_BLOCK; ++b)
            for (int j = 0; j < WINDOW_BLOCK; ++j) o[(b * WINDOW_BLOCK + j) * stride] = pcm[b][j];
    } else {
        for (int j = 0; j < SYNTH_SLOT_OUTPUTS; ++j)
            o[j * stride] = pcm16_from_offset_float(offset_sum[j / 4][j % 4], stats);
    }
}

// The DCT outputs of each lane, contiguous, with a zero after the last (so
// that the reversed middle part of V reads whole vectors).
struct LaneOutputs {
    alignas(16) float s[LANES][SUBBANDS + 4];
};

// The 4 x 4 transpose of r0..r3 (rows) into c0..c3.
inline void transpose4(Float4 r0, Float4 r1, Float4 r2, Float4 r3, Float4* c0, Float4* c1,
                       Float4* c2, Float4* c3) {
    const Float4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);  // r0[0] r1[0] r0[1] r1[1]
    const Float4 t1 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
    const Float4 t2 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
    const Float4 t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
    *c0 = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
    *c1 = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
    *c2 = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
    *c3 = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
}

// dct2 on LANES independent inputs, one vector per input index (lane l of
// in[k] is input k of slot l).
// OPT: vector locals, which the compiler keeps in registers where arrays of
// floats would go through the stack; forced inline so that the whole recursion
// is one straight-line block.
template <int N>
[[gnu::always_inline]] inline void dct2_vec(const Float4* ZLT_RESTRICT in,
                                            Float4* ZLT_RESTRICT out) {
    if constexpr (N == 1) {
        out[0] = in[0];
    } else {
        constexpr int H = N / 2;
        Float4 sums[H];
        Float4 diffs[H];
        Float4 even[H];
        Float4 odd[H];
        for (int k = 0; k < H; ++k) {
            sums[k] = in[k] + in[N - 1 - k];
            diffs[k] = (in[k] - in[N - 1 - k]) * LEE_FACTORS<N>.h[k];
        }
        dct2_vec<H>(sums, even);
        dct2_vec<H>(diffs, odd);
        for (int m = 0; m < H; ++m) out[2 * m] = even[m];
        for (int m = 0; m < H - 1; ++m) out[2 * m + 1] = odd[m] + odd[m + 1];
        out[N - 1] = odd[H - 1];
    }
}

// The DCT-II of slots y[0..3] into lanes.
inline void matrix_lanes(const float (*ZLT_RESTRICT y)[SUBBANDS], LaneOutputs* ZLT_RESTRICT lanes) {
    static_assert(LANES == 4);
    Float4 in[SUBBANDS];
    for (int k = 0; k < SUBBANDS; k += 4)
        transpose4(load4(y[0] + k), load4(y[1] + k), load4(y[2] + k), load4(y[3] + k), &in[k],
                   &in[k + 1], &in[k + 2], &in[k + 3]);
    Float4 s[SUBBANDS];
    dct2_vec<SUBBANDS>(in, s);
    for (int k = 0; k < SUBBANDS; k += 4) {
        Float4 c[4];
        transpose4(s[k], s[k + 1], s[k + 2], s[k + 3], &c[0], &c[1], &c[2], &c[3]);
        for (int l = 0; l < LANES; ++l) store4(lanes->s[l] + k, c[l]);
    }
    for (int l = 0; l < LANES; ++l) store4(lanes->s[l] + SUBBANDS, Float4{0.0f, 0.0f, 0.0f, 0.0f});
}

// scatter_matrix_outputs by whole vectors: v[16 + i] = -S[32 - i] for
// i = 1..31 is the reversed run S[1..32] (S[32] = 0), negated.
inline void scatter_lane(const float* ZLT_RESTRICT s, float* ZLT_RESTRICT v) {
    for (int i = 0; i < 16; i += 4) store4(v + i, load4(s + 16 + i));
    for (int i = 0; i < 32; i += 4) {
        const Float4 run = load4(s + 29 - i);  // S[29 - i..32 - i]
        Float4 x = -__builtin_shufflevector(run, run, 3, 2, 1, 0);
        // v[16] = 0, not -0: the same bits as the plain form.
        // OPT: cleared in the vector rather than by a separate store, which
        // the window's load of v[16..19] could not take from the store buffer.
        if (i == 0)
            x = reinterpret_cast<Float4>(reinterpret_cast<Uint4>(x) & Uint4{0, ~0u, ~0u, ~0u});
        store4(v + 16 + i, x);
    }
    for (int i = 0; i < 16; i += 4) store4(v + 48 + i, -load4(s + i));
}

// One slot of both channels of a stereo frame, from the histories at v0 and
// v1, into o[0..63] interleaved (left first). The window sums are those of
// window_slot_pcm, term for term.
// OPT: each window vector is loaded once for both channels (a quarter fewer
// loads, which bound the sums), and the two channels' 16-bit results are
// paired in the 32-bit lanes, so a slot is eight 16-byte stores instead of 64
// single samples. Half the outputs at a time, so that the eight sums stay in
// registers.
inline void window_pair_pcm(const float* ZLT_RESTRICT v0, const float* ZLT_RESTRICT v1,
                            int16_t* ZLT_RESTRICT o, OverdriveStats* stats) {
    constexpr int VECTORS = SYNTH_SLOT_OUTPUTS / 4;
    constexpr int HALF = VECTORS / 2;
    Float4 offset_sum0[VECTORS];
    Float4 offset_sum1[VECTORS];
    for (int h = 0; h < 2; ++h) {
        const int j0 = 16 * h;
        Float4 acc0[HALF];
        Float4 acc1[HALF];
        for (int k = 0; k < HALF; ++k) {
            const Float4 w = load4(SYNTH_WINDOW.by_term[0] + j0 + 4 * k);
            acc0[k] = w * load4(v0 + j0 + 4 * k);
            acc1[k] = w * load4(v1 + j0 + 4 * k);
        }
#pragma GCC unroll 16
        for (int m = 1; m < SYNTH_WINDOW_TERMS; ++m) {
            const float* ZLT_RESTRICT w = SYNTH_WINDOW.by_term[m] + j0;
            const int x = 64 * m + 32 * (m & 1) + j0;
#pragma GCC unroll 4
            for (int k = 0; k < HALF; ++k) {
                const Float4 wk = load4(w + 4 * k);
                acc0[k] += wk * load4(v0 + x + 4 * k);
                acc1[k] += wk * load4(v1 + x + 4 * k);
            }
        }
        for (int k = 0; k < HALF; ++k) {
            offset_sum0[HALF * h + k] = acc0[k] + PCM_ROUND_OFFSET;
            offset_sum1[HALF * h + k] = acc1[k] + PCM_ROUND_OFFSET;
        }
    }
    // Lane j of a pair: left sample in the first two bytes in memory.
    constexpr bool LITTLE = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    Uint4 pairs[VECTORS];
    Uint4 outside = {0, 0, 0, 0};  // nonzero lanes: some sample outside -32768..32767
    for (int k = 0; k < VECTORS; ++k) {
        const Uint4 n0 =
            reinterpret_cast<Uint4>(offset_sum0[k]) - static_cast<uint32_t>(PCM_ROUND_BIAS_BITS);
        const Uint4 n1 =
            reinterpret_cast<Uint4>(offset_sum1[k]) - static_cast<uint32_t>(PCM_ROUND_BIAS_BITS);
        outside |= (n0 + 32768u) | (n1 + 32768u);
        pairs[k] = LITTLE ? (n0 & 0xFFFFu) | n1 << 16 : n0 << 16 | (n1 & 0xFFFFu);
    }
    outside >>= 16;
    if ((outside[0] | outside[1] | outside[2] | outside[3]) == 0) {
        for (int k = 0; k < VECTORS; ++k) std::memcpy(o + 8 * k, &pairs[k], sizeof pairs[k]);
    } else {
        for (int j = 0; j < SYNTH_SLOT_OUTPUTS; ++j) {
            o[2 * j] = pcm16_from_offset_float(offset_sum0[j / 4][j % 4], stats);
            o[2 * j + 1] = pcm16_from_offset_float(offset_sum1[j / 4][j % 4], stats);
        }
    }
}
#endif  // __GNUC__

// Moves the write offset to the next slot's 64 values, carrying the history
// up at the wrap; returns the new offset.
inline int advance_offset(float* ZLT_RESTRICT V, int offset) {
    offset -= SLOT_STEP;
    if (offset < 0) {
        offset += V_WRAP;
        std::memcpy(V + V_WRAP, V, V_CARRY * sizeof V[0]);
    }
    return offset;
}

}  // namespace

void synthesis_channel_reset(SynthesisChannel* channel) {
    std::memset(channel->V, 0, sizeof channel->V);
    channel->offset = 0;
}

void synth_reference(int16_t* out, SynthesisChannel* channel,
                     const float Y[SUBBAND_SAMPLES][SUBBANDS], int stride, OverdriveStats* stats) {
    ZLT_ASSERT(channel->offset >= 0 && channel->offset < V_WRAP && channel->offset % SLOT_STEP == 0);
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

#if defined(__GNUC__)
namespace {

template <int Stride>
void synth_lanes(int16_t* out, SynthesisChannel* channel, const float Y[SUBBAND_SAMPLES][SUBBANDS],
                 int stride, OverdriveStats* stats) {
    float* ZLT_RESTRICT V = channel->V;
    int offset = channel->offset;
    for (int slot0 = 0; slot0 < SUBBAND_SAMPLES; slot0 += LANES) {
        LaneOutputs lanes;
        matrix_lanes(Y + slot0, &lanes);
        for (int l = 0; l < LANES; ++l) {
            offset = advance_offset(V, offset);
            float* ZLT_RESTRICT v = V + offset;
            scatter_lane(lanes.s[l], v);
            window_slot_pcm<Stride>(v, out + (slot0 + l) * SYNTH_SLOT_OUTPUTS * stride, stride,
                                    stats);
        }
    }
    channel->offset = offset;
}

}  // namespace
#endif  // __GNUC__

void synth_c(int16_t* out, SynthesisChannel* channel, const float Y[SUBBAND_SAMPLES][SUBBANDS],
             int stride, OverdriveStats* stats) {
    ZLT_ASSERT(channel->offset >= 0 && channel->offset < V_WRAP && channel->offset % SLOT_STEP == 0);
    ZLT_ASSERT(stride >= 1);
#if defined(__GNUC__)
    // OPT: mono and interleaved stereo with the stride known to the compiler.
    switch (stride) {
        case 1: synth_lanes<1>(out, channel, Y, 1, stats); break;
        case 2: synth_lanes<2>(out, channel, Y, 2, stats); break;
        default: synth_lanes<0>(out, channel, Y, stride, stats); break;
    }
#else
    synth_reference(out, channel, Y, stride, stats);
#endif
}

void synth_stereo_c(int16_t* out, SynthesisChannel channels[MAX_CHANNELS],
                    const float Y[MAX_CHANNELS][SUBBAND_SAMPLES][SUBBANDS], OverdriveStats* stats) {
#if defined(__GNUC__)
    SynthesisChannel* ZLT_RESTRICT left = &channels[0];
    SynthesisChannel* ZLT_RESTRICT right = &channels[1];
    ZLT_ASSERT(left->offset >= 0 && left->offset < V_WRAP && left->offset % SLOT_STEP == 0);
    ZLT_ASSERT(right->offset >= 0 && right->offset < V_WRAP && right->offset % SLOT_STEP == 0);
    int offset0 = left->offset;
    int offset1 = right->offset;
    for (int slot0 = 0; slot0 < SUBBAND_SAMPLES; slot0 += LANES) {
        LaneOutputs lanes0;
        LaneOutputs lanes1;
        matrix_lanes(Y[0] + slot0, &lanes0);
        matrix_lanes(Y[1] + slot0, &lanes1);
        for (int l = 0; l < LANES; ++l) {
            offset0 = advance_offset(left->V, offset0);
            offset1 = advance_offset(right->V, offset1);
            scatter_lane(lanes0.s[l], left->V + offset0);
            scatter_lane(lanes1.s[l], right->V + offset1);
            window_pair_pcm(left->V + offset0, right->V + offset1,
                            out + (slot0 + l) * SYNTH_SLOT_OUTPUTS * 2, stats);
        }
    }
    left->offset = offset0;
    right->offset = offset1;
#else
    synth_reference(out, &channels[0], Y[0], 2, stats);
    synth_reference(out + 1, &channels[1], Y[1], 2, stats);
#endif
}

SynthesizeStereoFn select_synthesis_stereo() { return synth_stereo_c; }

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
