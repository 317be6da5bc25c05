// Adaptive noise shaping and quantization.
//
// Shaping design: inside one subband the masking threshold is seen as 16
// line values W[n] (normalised to mean 1) at the frequencies n*pi/16 of the
// subband's own sample rate; odd subbands are spectrally inverted by the
// filterbank, so their lines are taken in reverse order. The autocorrelation
// of the inverse threshold 1/W, solved by Levinson-Durbin, gives the
// prediction-error filter A(z) = 1 - sum a_m z^-m whose power response
// |A|^2 follows W. The quantizer feeds its past errors through the
// predictor, so its noise is shaped by |A|^2. K = min W[n] / |A|^2 is the
// largest power of quantizer error whose shaped noise stays under W at every
// line, where white noise may only have Wmin; S / 16 = mean |A|^2 is what the
// filter adds to the total noise power. A filter is worth it when
// M = (K / Wmin) / (S / 16) exceeds 1 and S stays below the SMR. The gain
// M lets the allocation choose a coarser quantizer, through scfCost.
//
// Quantization rounds with the add-and-subtract of 1.5 * 2^23 in single
// precision (round_to_int), bit for bit what the noise estimate of the
// allocation assumes.
#include "encode/quantize.h"

#include <cmath>

#include "encode/quantizer_tables.h"
#include "runtime/zlt_assert.h"

#ifdef __FAST_MATH__
#error "the signal path depends on IEEE single-precision rounding"
#endif

namespace zlt {

namespace {

constexpr int LINES = 16;       // threshold lines per subband
constexpr int TRIG_ORDERS = 8;  // rows m = 0..7 of the response tables (0 unused)

constexpr int MAX_ORDER[SHAPING_SUBBANDS] = {6, 5, 4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1};

// AUTOCORR_COS[i][n] = cos(i n pi/16) / 16: the autocorrelation lag i of a
// power spectrum given at the 16 line frequencies.
float AUTOCORR_COS[SHAPING_MAX_ORDER + 1][LINES];
// RESPONSE_COS[m][n] = cos(m n pi/16), RESPONSE_NSIN[m][n] = -sin(m n pi/16):
// the real and imaginary parts of z^-m on the unit circle at line n.
float RESPONSE_COS[TRIG_ORDERS][LINES];
float RESPONSE_NSIN[TRIG_ORDERS][LINES];

// Seed of the minimum searches, and the guard added to the sums.
constexpr float SEARCH_START = 1e12f;
constexpr float TINY = 1e-30f;

// Designs the filter of one subband from its 16 threshold lines (already in
// the subband's frequency order). Returns the chosen order (0: none) with
// its coefficients in coef[0..order-1] and its gain in *gain.
int design_subband(const float* ZLT_RESTRICT lines, int max_order, float smr,
                   float* ZLT_RESTRICT coef, float* ZLT_RESTRICT gain) {
    float d = TINY;
    for (int n = 0; n < LINES; ++n) d += lines[n];

    float w[LINES];
    float inv_w[LINES];
    float w_min = SEARCH_START;
    for (int n = 0; n < LINES; ++n) {
        w[n] = lines[n] * 16.0f / d;
        inv_w[n] = 1.0f / w[n];
        if (w[n] < w_min) w_min = w[n];
    }
    // WATCHOUT: a zero threshold line (or a NaN) would turn the inverse
    // spectrum into infinities; no filter can shape noise under it.
    if (!(w_min > 0.0f)) return 0;

    float r[SHAPING_MAX_ORDER + 1];
    for (int i = 0; i <= max_order; ++i) {
        float acc = 0.0f;
        for (int n = 0; n < LINES; ++n) acc += inv_w[n] * AUTOCORR_COS[i][n];
        r[i] = acc;
    }

    // Levinson-Durbin, one order at a time: a[1..j] is the solution of
    // order j, err its prediction error.
    float a[SHAPING_MAX_ORDER + 1] = {};
    float err = r[0];
    float best = 1.0f;
    int best_order = 0;
    for (int j = 1; j <= max_order; ++j) {
        // WATCHOUT: a singular autocorrelation (possible only through
        // rounding) ends the recursion instead of dividing by zero.
        if (!(err > 0.0f)) break;
        float acc = r[j];
        for (int m = 1; m < j; ++m) acc -= a[m] * r[j - m];
        const float k = acc / err;
        float next[SHAPING_MAX_ORDER + 1];
        for (int m = 1; m < j; ++m) next[m] = a[m] - k * a[j - m];
        for (int m = 1; m < j; ++m) a[m] = next[m];
        a[j] = k;
        err = err * (1.0f - k * k);

        float k_min = SEARCH_START;
        float s = TINY;
        for (int n = 0; n < LINES; ++n) {
            float re = 0.0f;
            float im = 0.0f;
            for (int m = 1; m <= j; ++m) {
                re += a[m] * RESPONSE_COS[m][n];
                im += a[m] * RESPONSE_NSIN[m][n];
            }
            const float one_minus = 1.0f - re;
            const float g = one_minus * one_minus + im * im;
            const float ratio = w[n] / g;
            if (ratio < k_min) k_min = ratio;
            s += g;
        }
        const float m_gain = 16.0f * k_min / (s * w_min);
        // Strictly larger: of equal gains the lower order stays.
        if (m_gain > best && s < smr) {
            best = m_gain;
            best_order = j;
            for (int m = 0; m < SHAPING_MAX_ORDER; ++m) coef[m] = m < j ? a[m + 1] : 0.0f;
        }
    }
    *gain = best;
    return best_order;
}

// 36 samples of resolution r without feedback. Returns a bit per third that
// holds a nonzero integer.
int quantize_plain(const float* ZLT_RESTRICT x, int r, float correction, int32_t* ZLT_RESTRICT q) {
    const QuantizerTables& t = quantizer_tables();
    // WATCHOUT: the product of the two table values is formed first;
    // (x * correction) * inverse_step rounds differently.
    const float mult = t.inverse_step[r] * correction;
    const int32_t lo = t.min[r];
    const int32_t range = t.range[r];
    // OPT: one third at a time with the nonzero test counted rather than
    // branched on: the zero/nonzero pattern of real signals is random enough
    // to mispredict, and the branch-free loop vectorizes (the same rounding
    // per sample).
    int nonzero = 0;
    for (int third = 0; third < SCF_PER_BAND; ++third) {
        const float* ZLT_RESTRICT xt = x + 12 * third;
        int32_t* ZLT_RESTRICT qt = q + 12 * third;
        int count = 0;
        for (int i = 0; i < 12; ++i) {
            const int32_t a = round_to_int(xt[i] * mult);
            int32_t offset = a - lo;
            offset = offset < 0 ? 0 : offset > range ? range : offset;
            qt[i] = offset;
            count += offset != -lo ? 1 : 0;
        }
        nonzero |= (count != 0 ? 1 : 0) << third;
    }
    return nonzero;
}

// 36 samples of resolution r with the error fed back through coef (a_1..a_6,
// zero beyond the order).
// OPT: ORDER is the filter's order: the feedback sum stops there instead of
// adding the zero coefficients beyond it, which shortens the chain from one
// sample's error to the next. The integers are the same: a product 0 * e is
// a zero, and adding a zero changes at most the sign of a zero sum, which
// no rounding below can tell apart.
template <int ORDER>
int quantize_shaped(const float* ZLT_RESTRICT x, int r, float corr, const float* ZLT_RESTRICT coef,
                    int32_t* ZLT_RESTRICT q) {
    const QuantizerTables& t = quantizer_tables();
    const float step = t.step[r];
    const float inv_step = t.inverse_step[r];
    const int32_t lo = t.min[r];
    const int32_t hi = t.max[r];
    // e[SHAPING_MAX_ORDER + i] is the error of sample i; the six before
    // sample 0 start at zero in every subband and frame.
    float e[SHAPING_MAX_ORDER + SUBBAND_SAMPLES] = {};
    int nonzero = 0;
    for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
        float* ZLT_RESTRICT hist = e + SHAPING_MAX_ORDER + i;
        float feedback = 0.0f;
        for (int m = 1; m <= ORDER; ++m) feedback += coef[m - 1] * hist[-m];
        const float w = corr * x[i] - feedback;
        const int32_t a = round_to_int(w * inv_step);
        // The error uses the unclamped integer: only the stored offset is
        // limited to the quantizer's range.
        hist[0] = static_cast<float>(a) * step - corr * w;
        const int32_t clamped = a < lo ? lo : a > hi ? hi : a;
        q[i] = clamped - lo;
        nonzero |= (clamped != 0 ? 1 : 0) << (i / 12);  // no branch to mispredict
    }
    return nonzero;
}

int quantize_shaped_order(const float* x, int r, float corr, int order, const float* coef,
                          int32_t* q) {
    switch (order) {
        case 1:
            return quantize_shaped<1>(x, r, corr, coef, q);
        case 2:
            return quantize_shaped<2>(x, r, corr, coef, q);
        case 3:
            return quantize_shaped<3>(x, r, corr, coef, q);
        case 4:
            return quantize_shaped<4>(x, r, corr, coef, q);
        case 5:
            return quantize_shaped<5>(x, r, corr, coef, q);
        default:
            return quantize_shaped<SHAPING_MAX_ORDER>(x, r, corr, coef, q);
    }
}

}  // namespace

int shaping_design_band(const float* lines, int max_order, float smr, float* coef, float* gain) {
    ZLT_ASSERT(max_order >= 0 && max_order <= SHAPING_MAX_ORDER);
    for (int m = 0; m < SHAPING_MAX_ORDER; ++m) coef[m] = 0.0f;
    *gain = 1.0f;
    if (max_order == 0 || !(smr >= 1.0f)) return 0;
    return design_subband(lines, max_order, smr, coef, gain);
}

int quantize_band(const float* x, int r, float corr, int order, const float* coef, int32_t* q) {
    ZLT_ASSERT(r >= QUANT_RES_MIN && r <= QUANT_RES_MAX);
    return order > 0 ? quantize_shaped_order(x, r, corr, order, coef, q)
                     : quantize_plain(x, r, corr, q);
}

int shaping_max_order(int subband) {
    return subband >= 0 && subband < SHAPING_SUBBANDS ? MAX_ORDER[subband] : 0;
}

void noise_shaping_init() {
    const double pi = std::acos(-1.0);
    for (int n = 0; n < LINES; ++n) {
        for (int i = 0; i <= SHAPING_MAX_ORDER; ++i)
            AUTOCORR_COS[i][n] = static_cast<float>(std::cos(i * n * pi / 16.0) / 16.0);
        RESPONSE_COS[0][n] = 1.0f;
        RESPONSE_NSIN[0][n] = 0.0f;
        for (int m = 1; m < TRIG_ORDERS; ++m) {
            RESPONSE_COS[m][n] = static_cast<float>(std::cos(m * n * pi / 16.0));
            RESPONSE_NSIN[m][n] = static_cast<float>(-std::sin(m * n * pi / 16.0));
        }
    }
}

void noise_shaping_design(CodingFrame* f, int c, int maxBand, const float* lr_threshold,
                          const float* ms_threshold, const float* lr_smr, const float* ms_smr) {
    ZLT_ASSERT(c >= 0 && c < MAX_CHANNELS);
    NoiseShaping& ns = f->shaping[c];
    ns = {};
    const int last = maxBand < SUBBANDS - 1 ? maxBand : SUBBANDS - 1;
    for (int k = 0; k <= last; ++k) {
        const int max_order = shaping_max_order(k);
        if (max_order == 0) break;
        if (f->transient[k] != 0) continue;
        const int8_t* scf = f->frame.SCF[c][k];
        if (scf[0] != scf[1] || scf[0] != scf[2]) continue;
        const bool ms = f->frame.MS[k] != 0;
        const float smr = ms ? ms_smr[k] : lr_smr[k];
        if (!(smr >= 1.0f)) continue;
        const float* thr = (ms ? ms_threshold : lr_threshold) + LINES * k;
        float lines[LINES];
        for (int n = 0; n < LINES; ++n) lines[n] = (k & 1) != 0 ? thr[LINES - 1 - n] : thr[n];
        float gain = 1.0f;
        const int order = design_subband(lines, max_order, smr, ns.coef[k], &gain);
        ns.order[k] = static_cast<uint8_t>(order);
        if (gain > 1.0f) f->scfCost[c][k] *= gain;
    }
}

void quantize_channel(CodingFrame* f, int c, int maxBand, bool shaped) {
    ZLT_ASSERT(c >= 0 && c < MAX_CHANNELS);
    const int last = maxBand < SUBBANDS - 1 ? maxBand : SUBBANDS - 1;
    for (int k = 0; k <= last; ++k) {
        const int r = f->frame.Res[c][k];
        // 0 and 1 (noise) carry no integers; anything above the last class
        // has no quantizer to index.
        if (r <= 1 || r > QUANT_RES_MAX) continue;
        const float* x = f->samples[c] + k * SUBBAND_SAMPLES;
        int32_t* q = f->frame.Q[c][k];
        const int order = shaped ? f->shaping[c].order[k] : 0;
        const float corr = correction_table(*f)[r];
        const int nonzero = order > 0
                                ? quantize_shaped_order(x, r, corr, order, f->shaping[c].coef[k], q)
                                : quantize_plain(x, r, corr, q);
        for (int t = 0; t < SCF_PER_BAND; ++t)
            if ((nonzero & (1 << t)) == 0) f->frame.SCF[c][k][t] = -64;
        if (nonzero == 0) f->frame.Res[c][k] = 0;
    }
}

}  // namespace zlt
