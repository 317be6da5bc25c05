// The real FFT, the spectrum operations, the model's per-line kernel, the
// clear-voice detection and the analysis filterbank built for AVX2: this
// file alone gets -mavx2, and no fused multiply-adds, so its results are the
// portable form's bits while the radix-4 passes, the unpacking, the windows,
// powers and phases (with gathered table look-ups), the cepstral scores and
// the filterbank's sums run eight lanes wide. signal_kernels gathers them
// into one record, which the library's set-up chooses where the processor has
// AVX2.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "encode/analysis_filterbank_internal.h"
#include "encode/analysis_windows.h"
#include "encode/fast_trig.h"
#include "encode/fft_internal.h"
#include "encode/psy_model.h"
#include "encode/signal_forms.h"
#include "encode/spectrum.h"
#include "encode/voice_detect.h"

namespace zlt {

namespace signal_avx2 {

// fast_atan (LIMIT 64) or fast_cos (LIMIT 832) of eight values: the same
// clamps (a NaN lands on the first entry), the same rounding by 1.5 * 2^23
// and value + (t - c) slope as a multiply and an add, with the table
// entries gathered.
template <int LIMIT>
inline __m256 fast_trig8(const FastTrigEntry* table, __m256 x) {
    const __m256 lo = _mm256_set1_ps(-static_cast<float>(LIMIT));
    const __m256 hi = _mm256_set1_ps(static_cast<float>(LIMIT));
    const __m256 magic = _mm256_set1_ps(12582912.0f);
    __m256 t = _mm256_mul_ps(_mm256_set1_ps(64.0f), x);
    t = _mm256_blendv_ps(lo, t, _mm256_cmp_ps(t, lo, _CMP_GT_OQ));
    t = _mm256_blendv_ps(hi, t, _mm256_cmp_ps(t, hi, _CMP_LT_OQ));
    const __m256 c = _mm256_sub_ps(_mm256_add_ps(t, magic), magic);
    const __m256i index = _mm256_add_epi32(_mm256_cvttps_epi32(c), _mm256_set1_epi32(LIMIT));
    static_assert(sizeof(FastTrigEntry) == 8, "entries gathered with a stride of 8 bytes");
    static_assert(FAST_ATAN_HALF == 64 && FAST_COS_HALF == 832, "tables centred at the limits");
    const __m256 value = _mm256_i32gather_ps(&table[0].value, index, 8);
    const __m256 slope = _mm256_i32gather_ps(&table[0].slope, index, 8);
    return _mm256_add_ps(value, _mm256_mul_ps(_mm256_sub_ps(t, c), slope));
}

// OPT: the table look-ups of the phases as gathers, eight lines at a time.
void phase_pass(const float* ZLT_RESTRICT base, const float* ZLT_RESTRICT sign,
                const float* ZLT_RESTRICT ratio, float* ZLT_RESTRICT phase) {
    for (int k = 0; k < 512; k += 8) {
        const __m256 at = fast_trig8<FAST_ATAN_HALF>(FAST_ATAN_TABLE, _mm256_loadu_ps(ratio + k));
        _mm256_storeu_ps(phase + k, _mm256_add_ps(_mm256_loadu_ps(base + k),
                                                  _mm256_mul_ps(_mm256_loadu_ps(sign + k), at)));
    }
}

// OPT: the model's table cosines as gathers, eight lines at a time.
void cos_pass(const float* ZLT_RESTRICT phase, const float* ZLT_RESTRICT p1, float* ZLT_RESTRICT p2,
              float* ZLT_RESTRICT cos_delta) {
    static_assert(PSY_LINES % 8 == 0, "whole vectors of lines");
    const __m256 two = _mm256_set1_ps(2.0f);
    for (int k = 0; k < PSY_LINES; k += 8) {
        const __m256 ph = _mm256_loadu_ps(phase + k);
        const __m256 delta =
            _mm256_add_ps(_mm256_sub_ps(ph, _mm256_mul_ps(two, _mm256_loadu_ps(p1 + k))),
                          _mm256_loadu_ps(p2 + k));
        _mm256_storeu_ps(cos_delta + k, fast_trig8<FAST_COS_HALF>(FAST_COS_TABLE, delta));
        _mm256_storeu_ps(p2 + k, ph);
    }
}

#include "encode/fft_kernels.inc"

// Eight 4-value rows c0..c3 (lane g of row c is value c of group g) stored
// group by group: out[4 g + c] = row c, lane g.
inline void store_groups_of_four(__m256 c0, __m256 c1, __m256 c2, __m256 c3, float* out) {
    const __m256 t0 = _mm256_unpacklo_ps(c0, c1);  // groups 0, 1 | 4, 5: c0 c1 c0 c1
    const __m256 t1 = _mm256_unpackhi_ps(c0, c1);  // groups 2, 3 | 6, 7
    const __m256 t2 = _mm256_unpacklo_ps(c2, c3);
    const __m256 t3 = _mm256_unpackhi_ps(c2, c3);
    const __m256 g04 = _mm256_shuffle_ps(t0, t2, 0x44);  // group 0 | group 4
    const __m256 g15 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 g26 = _mm256_shuffle_ps(t1, t3, 0x44);
    const __m256 g37 = _mm256_shuffle_ps(t1, t3, 0xEE);
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(g04, g15, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(g26, g37, 0x20));
    _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(g04, g15, 0x31));
    _mm256_storeu_ps(out + 24, _mm256_permute2f128_ps(g26, g37, 0x31));
}

// OPT: the bit-reversed load as gathers, eight groups of four values j at
// a time (from m = 32 up). A group's four values sit at r0, r0 + m/2,
// r0 + m/4 and r0 + 3m/4 for r0 = rev(j), j a multiple of 4, since the
// low two bits of j reverse to the top two; the butterflies are those of
// load_first_stages_plain, lane by lane.
void load_first_stages(const float* a, int m, int shift, float* re, float* im) {
    if (m < 32) {
        load_first_stages_plain(a, m, shift, re, im);
        return;
    }
    const __m256i lanes = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const __m128i count = _mm_cvtsi32_si128(shift);
    const float* ai = a + 1;
    for (int j = 0; j < m; j += 32) {
        // rev(j + 4 g) for g = 0..7, from 32-bit reads of the 16-bit table.
        const __m256i raw =
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(fft_tables::bitrev + j), lanes, 2);
        const __m256i r0 = _mm256_srl_epi32(_mm256_and_si256(raw, low16), count);
        const __m256i p0 = _mm256_add_epi32(r0, r0);  // float offset of value 0
        const __m256i p1 = _mm256_add_epi32(p0, _mm256_set1_epi32(m));
        const __m256i p2 = _mm256_add_epi32(p0, _mm256_set1_epi32(m / 2));
        const __m256i p3 = _mm256_add_epi32(p0, _mm256_set1_epi32(m + m / 2));
        const __m256 x0r = _mm256_i32gather_ps(a, p0, 4), x0i = _mm256_i32gather_ps(ai, p0, 4);
        const __m256 x1r = _mm256_i32gather_ps(a, p1, 4), x1i = _mm256_i32gather_ps(ai, p1, 4);
        const __m256 x2r = _mm256_i32gather_ps(a, p2, 4), x2i = _mm256_i32gather_ps(ai, p2, 4);
        const __m256 x3r = _mm256_i32gather_ps(a, p3, 4), x3i = _mm256_i32gather_ps(ai, p3, 4);
        const __m256 s0r = _mm256_add_ps(x0r, x1r), s0i = _mm256_add_ps(x0i, x1i);
        const __m256 d0r = _mm256_sub_ps(x0r, x1r), d0i = _mm256_sub_ps(x0i, x1i);
        const __m256 s1r = _mm256_add_ps(x2r, x3r), s1i = _mm256_add_ps(x2i, x3i);
        const __m256 d1r = _mm256_sub_ps(x2r, x3r), d1i = _mm256_sub_ps(x2i, x3i);
        store_groups_of_four(_mm256_add_ps(s0r, s1r), _mm256_add_ps(d0r, d1i),
                             _mm256_sub_ps(s0r, s1r), _mm256_sub_ps(d0r, d1i), re + j);
        store_groups_of_four(_mm256_add_ps(s0i, s1i), _mm256_sub_ps(d0i, d1r),
                             _mm256_sub_ps(s0i, s1i), _mm256_add_ps(d0i, d1r), im + j);
    }
}

#include "encode/psy_kernels.inc"
#include "encode/spectrum_kernels.inc"
// After the spectra: the detection calls this form's spectrum2048 and
// cosine_transform.
#include "encode/voice_detect_kernels.inc"
}  // namespace signal_avx2

namespace filterbank_avx2_form {
using namespace filterbank_tables;
#include "encode/analysis_filterbank_kernels.inc"
}  // namespace filterbank_avx2_form

namespace signal_avx2 {

// x^y for four lanes, x positive, normal and finite: the exponent and the
// mantissa m in [sqrt(1/2), sqrt(2)) split off exactly in single precision,
// then ln m by its atanh series in t = (m - 1) / (m + 1) (|t| <= 0.1716,
// seven terms), y ln x and its exponential (a power of two times a Taylor
// series on |r| <= ln 2 / 2) in double precision, to about 1e-13, and one
// rounding to single precision at the end. So the result is the correctly
// rounded power except where it lies within that error of a halfway point:
// within one unit of std::pow.
inline __m128 pow4(__m128 x, __m128 y) {
    const __m128i bits = _mm_castps_si128(x);
    __m128i e = _mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127));
    __m128 m = _mm_castsi128_ps(
        _mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007fffff)), _mm_set1_epi32(0x3f800000)));
    const __m128 big = _mm_cmpgt_ps(m, _mm_set1_ps(1.41421356f));
    m = _mm_blendv_ps(m, _mm_mul_ps(m, _mm_set1_ps(0.5f)), big);
    e = _mm_sub_epi32(e, _mm_castps_si128(big));  // the mask is -1 where halved
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d md = _mm256_cvtps_pd(m);
    const __m256d t = _mm256_div_pd(_mm256_sub_pd(md, one), _mm256_add_pd(md, one));
    const __m256d t2 = _mm256_mul_pd(t, t);
    __m256d series = _mm256_set1_pd(1.0 / 13.0);
    for (const double c : {1.0 / 11.0, 1.0 / 9.0, 1.0 / 7.0, 1.0 / 5.0, 1.0 / 3.0, 1.0})
        series = _mm256_add_pd(_mm256_mul_pd(series, t2), _mm256_set1_pd(c));
    const __m256d ln2 = _mm256_set1_pd(0.69314718055994530942);
    const __m256d ln_m = _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), t), series);
    const __m256d ln_x = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(e), ln2), ln_m);
    // Beyond +-700 the result is far outside single precision anyway.
    __m256d z = _mm256_mul_pd(_mm256_cvtps_pd(y), ln_x);
    z = _mm256_max_pd(_mm256_min_pd(z, _mm256_set1_pd(700.0)), _mm256_set1_pd(-700.0));
    const __m256d n = _mm256_round_pd(_mm256_mul_pd(z, _mm256_set1_pd(1.44269504088896340736)),
                                      _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256d r = _mm256_sub_pd(z, _mm256_mul_pd(n, ln2));
    // e^r = sum r^k / k!, k = 0..12, by Horner.
    __m256d ex = _mm256_set1_pd(1.0 / 479001600.0);
    double factorial = 479001600.0;
    for (int k = 12; k >= 1; --k) {
        factorial /= k;
        ex = _mm256_add_pd(_mm256_mul_pd(ex, r), _mm256_set1_pd(1.0 / factorial));
    }
    const __m256i scale = _mm256_slli_epi64(
        _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(n)), _mm256_set1_epi64x(1023)),
        52);
    return _mm256_cvtpd_ps(_mm256_mul_pd(ex, _mm256_castsi256_pd(scale)));
}

void pow_lanes(const float* ZLT_RESTRICT x, const float* ZLT_RESTRICT y, float* ZLT_RESTRICT out,
               int n) {
    for (int i = 0; i < n; i += 4)
        _mm_storeu_ps(out + i, pow4(_mm_loadu_ps(x + i), _mm_loadu_ps(y + i)));
}

}  // namespace signal_avx2

SignalKernels signal_avx2_kernels() {
    SignalKernels k{};
    k.real_fft = signal_avx2::real_fft_kernel;
    k.spectrum64 = signal_avx2::spectrum64;
    k.spectrum256 = signal_avx2::spectrum256;
    k.spectrum1024 = signal_avx2::spectrum1024;
    k.spectrum_mid_side = signal_avx2::spectrum_mid_side;
    k.spectrum2048 = signal_avx2::spectrum2048;
    k.cosine_transform = signal_avx2::cosine_transform;
    k.unpredictability = signal_avx2::unpredictability;
    k.pow_lanes = signal_avx2::pow_lanes;
    k.detect_voice = signal_avx2::detect_voice_kernel;
    k.analysis_filterbank = filterbank_avx2_form::analysis_filterbank_kernel;
    return k;
}

}  // namespace zlt
