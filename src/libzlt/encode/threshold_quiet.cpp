// Threshold in quiet. Each model gives a level J in dB per spectral line k of
// the 1024-point spectrum, evaluated at the frequency of line k + 1; J gets
// the ltq20 offset (a parabola reaching ltq20 dB at 20 kHz), the ltq_max
// ceiling, and becomes linear power 10^((J + ltq_gain - 23) / 10) in the
// model's units. ltq_max and ltq_gain act as whole decibels (truncated toward
// zero). The levels are computed in double precision and stored as floats.
// The per-partition minimum feeds the pre-echo and post-masking starts and
// the loudness weights drive the adaptive threshold in quiet.
#include "encode/threshold_quiet.h"

#include <cmath>

#include "encode/psy_model.h"

#ifdef __FAST_MATH__
#error "the signal path depends on IEEE single-precision rounding: build without -ffast-math"
#endif

namespace zlt {

static_assert(LTQ_LINES == PSY_LINES && LTQ_PARTITIONS == PSY_PARTITIONS);

const short TOVIK_TABLE[TOVIK_ENTRIES] = {
    9669, 9669, 9626, 9512, 9353, 9113, 8882, 8676, 8469, 8243, 7997, 7748, 7492, 7239, 7000, 6762,
    6529, 6302, 6084, 5900, 5717, 5534, 5351, 5167, 5004, 4812, 4638, 4466, 4310, 4173, 4050, 3922,
    3723, 3577, 3451, 3281, 3132, 3036, 2902, 2760, 2658, 2591, 2441, 2301, 2212, 2125, 2018, 1900,
    1770, 1682, 1594, 1512, 1430, 1341, 1260, 1198, 1136, 1057, 998,  943,  887,  846,  744,  712,
    693,  668,  637,  606,  580,  555,  529,  502,  475,  448,  422,  398,  375,  351,  327,  322,
    312,  301,  291,  268,  246,  215,  182,  146,  107,  61,   13,   -35,  -96,  -156, -179, -235,
    -295, -350, -401, -421, -446, -499, -532, -535, -513, -476, -431, -313, -179, 8,    203,  403,
    580,  736,  881,  1022, 1154, 1251, 1348, 1421, 1479, 1399, 1285, 1193, 1287, 1519, 1914, 2369,
    3352, 4352, 5352, 6352, 7352, 8352, 9352, 9999, 9999, 9999, 9999, 9999,
};

namespace {

constexpr double TOVIK_LOW_HZ = 10.0;
constexpr double TOVIK_HIGH_HZ = 29853.0;
constexpr double MIX_EDGE_KHZ = 4.8;  // models 4 and 5 switch away from Tovik above this

double ard_db(double f) {
    return 3.0 * std::pow(f, -0.8) - 5.0 * std::exp(-0.1 * (f - 3.0) * (f - 3.0)) +
           10.0 * std::exp(-(f - 0.1) * (f - 0.1)) + 1.5022693846297e-6 * std::pow(f, 6.0);
}

}  // namespace

double tovik_level(double hz) {
    // The negated test also sends NaN to the low end.
    if (!(hz >= TOVIK_LOW_HZ)) hz = TOVIK_LOW_HZ;
    if (hz > TOVIK_HIGH_HZ) hz = TOVIK_HIGH_HZ;
    const double x = 40.0 * std::log10(hz / TOVIK_LOW_HZ);
    int i = static_cast<int>(x);
    // WATCHOUT: the clamp keeps x below 139, but guard the index against
    // log10 rounding so that T[i + 1] never leaves the table.
    if (i > TOVIK_ENTRIES - 2) i = TOVIK_ENTRIES - 2;
    if (i < 0) i = 0;
    return ((i + 1 - x) * TOVIK_TABLE[i] + (x - i) * TOVIK_TABLE[i + 1]) * 0.01;
}

double ltq_model_db(int ltq, double f, float ltq_max) {
    switch (ltq) {
        case 0:
            return 3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) +
                   0.001 * std::pow(f, 4.0);
        case 2: {
            const double q =
                9.0 * std::pow(f, -0.5) - 15.0 * std::exp(-0.1 * (f - 4.0) * (f - 4.0)) +
                15.0 * std::exp(-(f - 0.1) * (f - 0.1)) + 0.0341796875 * std::pow(f, 2.5) - 18.0;
            return std::fmin(q, std::trunc(static_cast<double>(ltq_max)) - 18.0);
        }
        case 3:
            return tovik_level(1000.0 * f);
        case 4: {
            const double t = tovik_level(1000.0 * f);
            return f <= MIX_EDGE_KHZ ? t : 0.5 * (t + ard_db(f));
        }
        case 5:
            return f <= MIX_EDGE_KHZ ? tovik_level(1000.0 * f) : ard_db(f);
        default:
            return ard_db(f);
    }
}

int highest_subband(float bw, float fs) {
    const double n = static_cast<double>(bw) * 64.0 / static_cast<double>(fs);
    // Compared before the conversion so that huge, infinite or NaN ratios
    // (a zero rate) never reach an int.
    if (!(n >= 2.0)) return 1;
    if (n >= 31.0) return 31;
    return static_cast<int>(n);
}

void ltq_compute(ThresholdQuiet* t, const SignalParams& p) {
    const double fs = p.sampleRate;
    const double ceiling_db = std::trunc(static_cast<double>(p.ltq_max));
    const double gain_db = std::trunc(static_cast<double>(p.ltq_gain));
    for (int k = 0; k < LTQ_LINES; ++k) {
        const double f = (k + 1) * fs / 1024000.0;  // kHz of line k + 1
        double j = ltq_model_db(p.ltq, f, p.ltq_max);
        j += p.ltq20 * 0.0025 * f * f;
        j = std::fmin(j, ceiling_db);
        t->ath[k] = static_cast<float>(std::pow(10.0, (j + gain_db - 23.0) / 10.0));
    }

    for (int b = 0; b < LTQ_PARTITIONS; ++b) {
        float lowest = 1e20f;
        for (int k = PSY_PARTITION_START[b]; k <= PSY_PARTITION_END[b]; ++k)
            lowest = std::fmin(lowest, t->ath[k]);
        t->athp[b] = lowest;
        t->inv_athp[b] = 1.0f / lowest;

        const float h =
            static_cast<float>((PSY_PARTITION_START[b] + PSY_PARTITION_END[b] + 3) * fs / 2048.0);
        const float y = std::log10(h) - 3.5f;
        const float level = (3.0f - 10.0f * y * y - 0.00033333333f * h) / 10.0f;
        t->loudness_weight[b] = std::pow(10.0f, level);
    }

    t->max_band = highest_subband(p.bw, p.sampleRate);
}

int setup_thresholds(PsyModel* m, ThresholdQuiet* t, const SignalParams& p) {
    psy_setup(m, PSY_SUBBLOCK_HOP, p.minval, p.sampleRate, p.tmn, p.nmt);
    ltq_compute(t, p);
    for (int k = 0; k < LTQ_LINES; ++k) m->cfg.ath[k] = t->ath[k];
    for (int b = 0; b < LTQ_PARTITIONS; ++b) {
        m->cfg.athp[b] = t->athp[b];
        m->cfg.inv_athp[b] = t->inv_athp[b];
    }
    build_spreading_matrix(m, p.sampleRate);
    return t->max_band;
}

float ltq_gain_for_block(const float loudness_weight[LTQ_PARTITIONS], float ltq_var, float a98,
                         const float eb[LTQ_PARTITIONS], float* loudness) {
    if (!(ltq_var > 0.0f)) return 1.0f;
    float s = 0.0f;
    for (int b = 0; b < LTQ_PARTITIONS; ++b) s += loudness_weight[b] * eb[b];
    *loudness += (s - *loudness) * a98;
    return 1.0f + ltq_var * 5.023772e-8f * *loudness;
}

}  // namespace zlt
