// Requantization. Each band and third (12 samples) gets one gain per channel,
// g = scf(index) * c[resolution], and every sample is one multiply (plus one
// add for a mid/side pair). The stereo cases, with Q0/Q1 the integer samples
// of channel 0 (mid) and channel 1 (side), g0/g1 their gains:
//
//   mid/side   r0 != 0: copy -> Q0 g0, -(Q0 g1); r1 != 0 -> Q0 g0 + Q1 g1,
//                       Q0 g0 - Q1 g1; r1 = 0 -> Q0 g0 twice
//              r0 = 0:  r1 != 0 (not copy) -> Q1 g1, -(Q1 g1)
//   left/right r0 != 0: copy -> Q0 g0, Q0 g1; else Q0 g0, Q1 g1 (0 if r1 = 0)
//              r0 = 0:  r1 != 0 (not copy) -> 0, Q1 g1
//
// everything else is 0. A copy code in channel 1 (below 0 in type 255, -2 in
// versions 4..7) reuses channel 0's samples; its gain is channel 1's own
// scalefactor times the coefficient of channel 0's resolution. Type-255
// mid/side pairs that are not copies use the mid/side scalefactor entries,
// 3 dB below left/right, so that the pair is an orthonormal transform.
#include "decode/requantize.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "runtime/zlt_assert.h"

namespace zlt {

namespace {

// Largest sample magnitude L per resolution of the classes with a
// quantizer; c[r] = 32768 / (L + 0.5).
constexpr int LEVELS_255[] = {1,   2,   3,   4,    5,    7,    10,   15,    31,   63,
                              127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767};
constexpr int FIRST_LEVEL_RES_255 = 3;
constexpr int LEVELS_V4_TO_7[] = {1,   2,   3,    4,    7,    15,   31,    63,   127,
                                  255, 511, 1023, 2047, 4095, 8191, 16383, 32767};
constexpr int FIRST_LEVEL_RES_V4_TO_7 = 1;
static_assert(FIRST_LEVEL_RES_255 + int(std::size(LEVELS_255)) - 1 == COEF_TABLE_MAX);

constexpr float NOISE_COEF = 111.285965f;
constexpr float PLUS_MINUS_ONE_COEF_255 = 12612.409f;  // the -1..1 class of type 255
constexpr float UNUSED_COEF_0 = 65536.0f;              // resolution 0 is never requantized
constexpr float INTENSITY_GAIN = 0.8408964f;           // 2^-0.25

float& coef_at(Requantizer* q, int r) {
    return q->coef[r - COEF_TABLE_MIN];
}

float coef(const Requantizer* q, int r) {
    ZLT_ASSERT(r >= COEF_TABLE_MIN && r <= COEF_TABLE_MAX);
    return q->coef[r - COEF_TABLE_MIN];
}

float scf(const Requantizer* q, int index, int bias) {
    ZLT_ASSERT(index + bias >= 0 && index + bias < SCF_TABLE_ENTRIES);
    return q->scf[index + bias];
}

enum class Pair : uint8_t {
    zero,          // 0, 0
    left_only,     // Q0 g0, 0
    right_only,    // 0, Q1 g1
    both,          // Q0 g0, Q1 g1
    copy,          // Q0 g0, Q0 g1
    ms_mid_only,   // Q0 g0, Q0 g0
    ms_side_only,  // Q1 g1, -(Q1 g1)
    ms_both,       // Q0 g0 + Q1 g1, Q0 g0 - Q1 g1
    ms_copy,       // Q0 g0, -(Q0 g1)
};

Pair classify(bool ms, int r0, int r1, bool copy1) {
    if (r0 == 0) {
        if (r1 == 0 || copy1) return Pair::zero;
        return ms ? Pair::ms_side_only : Pair::right_only;
    }
    if (copy1) return ms ? Pair::ms_copy : Pair::copy;
    if (r1 == 0) return ms ? Pair::ms_mid_only : Pair::left_only;
    return ms ? Pair::ms_both : Pair::both;
}

constexpr int THIRD_SAMPLES = SUBBAND_SAMPLES / SCF_PER_BAND;

// The 12 samples of a third as floats, scaled: float(q[i]) * g. With the
// compiler's vector extensions four at a time (the same rounding per lane),
// else one by one.
// OPT: a vector conversion and multiply per four samples instead of a scalar
// conversion (with its dependency on the old register) per sample.
#if defined(__GNUC__)
typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));
struct Third {
    Float4 v[THIRD_SAMPLES / 4];
};
static_assert(THIRD_SAMPLES % 4 == 0);
inline Third scaled(const int32_t* ZLT_RESTRICT q, float g) {
    Third t;
    for (int k = 0; k < THIRD_SAMPLES / 4; ++k) {
        Int4 x;
        std::memcpy(&x, q + 4 * k, sizeof x);
        t.v[k] = __builtin_convertvector(x, Float4) * g;
    }
    return t;
}
inline Third operator+(const Third& a, const Third& b) {
    Third t;
    for (int k = 0; k < THIRD_SAMPLES / 4; ++k) t.v[k] = a.v[k] + b.v[k];
    return t;
}
inline Third operator-(const Third& a, const Third& b) {
    Third t;
    for (int k = 0; k < THIRD_SAMPLES / 4; ++k) t.v[k] = a.v[k] - b.v[k];
    return t;
}
inline Third operator-(const Third& a) {
    Third t;
    for (int k = 0; k < THIRD_SAMPLES / 4; ++k) t.v[k] = -a.v[k];
    return t;
}
#else
struct Third {
    float v[THIRD_SAMPLES];
};
inline Third scaled(const int32_t* ZLT_RESTRICT q, float g) {
    Third t;
    for (int i = 0; i < THIRD_SAMPLES; ++i) t.v[i] = static_cast<float>(q[i]) * g;
    return t;
}
inline Third operator+(const Third& a, const Third& b) {
    Third t;
    for (int i = 0; i < THIRD_SAMPLES; ++i) t.v[i] = a.v[i] + b.v[i];
    return t;
}
inline Third operator-(const Third& a, const Third& b) {
    Third t;
    for (int i = 0; i < THIRD_SAMPLES; ++i) t.v[i] = a.v[i] - b.v[i];
    return t;
}
inline Third operator-(const Third& a) {
    Third t;
    for (int i = 0; i < THIRD_SAMPLES; ++i) t.v[i] = -a.v[i];
    return t;
}
#endif
static_assert(sizeof(Third) == THIRD_SAMPLES * sizeof(float));

// The third into y[0..11].
// OPT: the band-major Y takes a third as whole-vector stores.
inline void store_third(float* ZLT_RESTRICT y, const Third& t) {
    std::memcpy(y, &t, sizeof t);
}
inline void zero_third(float* ZLT_RESTRICT y) {
    std::memset(y, 0, THIRD_SAMPLES * sizeof y[0]);
}

// One third of one band, of pair kind P: 12 samples from q0/q1 into y0/y1.
template <Pair P>
inline void requantize_third(const int32_t* ZLT_RESTRICT q0, const int32_t* ZLT_RESTRICT q1,
                             float g0, float g1, float* ZLT_RESTRICT y0, float* ZLT_RESTRICT y1) {
    if constexpr (P == Pair::zero) {
        zero_third(y0);
        zero_third(y1);
    } else if constexpr (P == Pair::left_only) {
        store_third(y0, scaled(q0, g0));
        zero_third(y1);
    } else if constexpr (P == Pair::right_only) {
        zero_third(y0);
        store_third(y1, scaled(q1, g1));
    } else if constexpr (P == Pair::both) {
        store_third(y0, scaled(q0, g0));
        store_third(y1, scaled(q1, g1));
    } else if constexpr (P == Pair::copy) {
        store_third(y0, scaled(q0, g0));
        store_third(y1, scaled(q0, g1));
    } else if constexpr (P == Pair::ms_mid_only) {
        const Third m = scaled(q0, g0);
        store_third(y0, m);
        store_third(y1, m);
    } else if constexpr (P == Pair::ms_side_only) {
        const Third side = scaled(q1, g1);
        store_third(y0, side);
        store_third(y1, -side);
    } else if constexpr (P == Pair::ms_both) {
        const Third m = scaled(q0, g0);
        const Third side = scaled(q1, g1);
        store_third(y0, m + side);
        store_third(y1, m - side);
    } else {
        static_assert(P == Pair::ms_copy);
        store_third(y0, scaled(q0, g0));
        store_third(y1, -scaled(q0, g1));
    }
}

// The three thirds of band b of pair kind P with their gains.
template <Pair P>
void requantize_thirds(const SubbandFrame& f, int b, const float* g0, const float* g1,
                       Requantizer* q) {
    constexpr int THIRD = SUBBAND_SAMPLES / SCF_PER_BAND;
    for (int t = 0; t < SCF_PER_BAND; ++t) {
        requantize_third<P>(&f.Q[0][b][t * THIRD], &f.Q[1][b][t * THIRD], g0[t], g1[t],
                            &q->Y[0][b][t * THIRD], &q->Y[1][b][t * THIRD]);
    }
}

// Band b of pair kind `pair`.
// OPT: the kind looked at once per band, not per third.
void requantize_band(Pair pair, const SubbandFrame& f, int b, const float* g0, const float* g1,
                     Requantizer* q) {
    switch (pair) {
        case Pair::zero:
            requantize_thirds<Pair::zero>(f, b, g0, g1, q);
            break;
        case Pair::left_only:
            requantize_thirds<Pair::left_only>(f, b, g0, g1, q);
            break;
        case Pair::right_only:
            requantize_thirds<Pair::right_only>(f, b, g0, g1, q);
            break;
        case Pair::both:
            requantize_thirds<Pair::both>(f, b, g0, g1, q);
            break;
        case Pair::copy:
            requantize_thirds<Pair::copy>(f, b, g0, g1, q);
            break;
        case Pair::ms_mid_only:
            requantize_thirds<Pair::ms_mid_only>(f, b, g0, g1, q);
            break;
        case Pair::ms_side_only:
            requantize_thirds<Pair::ms_side_only>(f, b, g0, g1, q);
            break;
        case Pair::ms_both:
            requantize_thirds<Pair::ms_both>(f, b, g0, g1, q);
            break;
        case Pair::ms_copy:
            requantize_thirds<Pair::ms_copy>(f, b, g0, g1, q);
            break;
    }
}

}  // namespace

void requant_setup(Requantizer* q, uint8_t stream_type, float scale) {
    q->type_255 = (stream_type & 0x08) != 0;
    // Versions 4..7: index 1 is unity and each step is -100/63 dB; type 255:
    // index 120 is unity and each step +1.5 dB. Powers in double, stored as
    // float.
    const double a = q->type_255 ? std::ldexp(1.0, -32) : 5.179474679231209;
    const double r = q->type_255 ? 1.189207115002721 : 0.8329806647658268;
    for (int e = 0; e < SCF_TABLE_ENTRIES; ++e)
        q->scf[e] = static_cast<float>(static_cast<double>(scale) * a * std::pow(r, e));

    for (float& c : q->coef) c = 0.0f;
    coef_at(q, 0) = UNUSED_COEF_0;
    if (q->type_255) {
        coef_at(q, 1) = NOISE_COEF;
        coef_at(q, 2) = PLUS_MINUS_ONE_COEF_255;
        for (int i = 0; i < int(std::size(LEVELS_255)); ++i)
            coef_at(q, FIRST_LEVEL_RES_255 + i) =
                static_cast<float>(32768.0 / (LEVELS_255[i] + 0.5));
    } else {
        coef_at(q, -1) = NOISE_COEF;
        for (int i = 0; i < int(std::size(LEVELS_V4_TO_7)); ++i)
            coef_at(q, FIRST_LEVEL_RES_V4_TO_7 + i) =
                static_cast<float>(32768.0 / (LEVELS_V4_TO_7[i] + 0.5));
    }
    std::memset(q->Y, 0, sizeof q->Y);
}

void requantize(Requantizer* q, const SubbandFrame& f, int max_band) {
    ZLT_ASSERT(max_band >= -1 && max_band < SUBBANDS);
    for (int b = 0; b <= max_band; ++b) {
        const int r0 = f.Res[0][b];
        const int r1 = f.Res[1][b];
        const bool copy1 = q->type_255 ? r1 < 0 : r1 < -1;
        const bool ms = f.MS[b] != 0;
        const Pair pair = classify(ms, r0, r1, copy1);
        const int bias = q->type_255 && ms && !copy1 ? SCF_ENTRY_BIAS_MS : SCF_ENTRY_BIAS;
        // Channel 1's coefficient: its own class, or channel 0's for a copy.
        const int r1_coef = copy1 ? r0 : r1;
        float g0[SCF_PER_BAND];
        float g1[SCF_PER_BAND];
        for (int t = 0; t < SCF_PER_BAND; ++t) {
            g0[t] = r0 != 0 ? scf(q, f.SCF[0][b][t], bias) * coef(q, r0) : 0.0f;
            g1[t] = pair != Pair::zero && r1_coef != 0
                        ? scf(q, f.SCF[1][b][t], bias) * coef(q, r1_coef)
                        : 0.0f;
        }
        requantize_band(pair, f, b, g0, g1, q);
    }
}

void requantize_intensity(Requantizer* q, const SubbandFrame& f, int start_band, int max_band) {
    ZLT_ASSERT(!q->type_255);
    ZLT_ASSERT(start_band >= 0 && max_band < SUBBANDS);
    for (int b = start_band; b <= max_band; ++b) {
        const int r0 = f.Res[0][b];
        const Pair pair = r0 != 0 ? Pair::copy : Pair::zero;
        float g0[SCF_PER_BAND] = {};
        float g1[SCF_PER_BAND] = {};
        for (int t = 0; t < SCF_PER_BAND && r0 != 0; ++t) {
            const float c = coef(q, r0);
            g0[t] = scf(q, f.SCF[0][b][t], SCF_ENTRY_BIAS) * c * INTENSITY_GAIN;
            g1[t] = scf(q, f.SCF[1][b][t], SCF_ENTRY_BIAS) * c * INTENSITY_GAIN;
        }
        requantize_band(pair, f, b, g0, g1, q);
    }
}

}  // namespace zlt
