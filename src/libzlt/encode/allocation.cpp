// Stereo decision, scalefactors, transient flags and resolution allocation.
//
// Scalefactor indices step by 2^(1/4) (1.5 dB) of the peak amplitude of a
// third; they come from the float exponent of a^8 rather than a logarithm, so
// an index costs three multiplications and a shift. Neighbouring thirds may
// share an index (coarser for the thirds that take it), which saves side
// information at the price of quantizing them relative to a larger peak; the
// price, scfCost, divides the SMR the allocation must meet. The allocation
// then picks per subband the coarsest quantizer class whose noise-to-signal
// ratio stays under the mask, and spends what margin is left by raising the
// scalefactors further (coarser steps relative to the signal, cheaper
// indices). Every result ends up in the stream, so the noise estimate uses
// the quantizer's own single-precision rounding, not an approximation.
#include "encode/allocation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "encode/allocation_internal.h"
#include "encode/quantizer_tables.h"
#include "runtime/zlt_assert.h"

#ifdef __FAST_MATH__
#error "the signal path depends on IEEE single-precision rounding"
#endif

namespace zlt {

namespace {

constexpr int SCF_COUNT = 128;  // indices 0..127
constexpr int THIRD = SUBBAND_SAMPLES / SCF_PER_BAND;

// Combination cost by index difference 0..11; any other difference is 255.
constexpr int COMBINATION_COST[12] = {0, 2, 5, 9, 15, 23, 36, 54, 79, 116, 169, 246};
constexpr int COMBINATION_BLOCKED = 255;

// Cost of one third raised by k steps, k = 0..9; three unchanged thirds sum
// to exactly 1. Larger k (reachable only with very large newcomb) continue
// the ratio RAISE_RATIO per step.
constexpr float RAISE_COST[10] = {0.33333334f, 0.48040652f, 0.69237131f, 0.99785912f, 1.4381341f,
                                  2.0726671f,  2.9871683f,  4.3051658f,  6.204689f,   8.9423189f};
constexpr float RAISE_RATIO = 1.4412196f;

constexpr float INV_SQRT2 = 0.70710677f;
constexpr float SCF_STEP_DOWN = 0.8408964f;   // 2^(-1/4): samples after an index raise
constexpr float ENERGY_TO_PEAK = 0.2802988f;  // peak^2 of 12 noise samples per unit energy
constexpr float NOISE_FLOOR = 1e-30f;

// Transient detector bands in lines: 256-point bands (four lines per
// subband) and 64-point bands (one line per subband).
constexpr int BAND256_LO[PSY_BANDS256] = {0,  0,  1,  2,  3,  4,  6,  7,  9,  11,
                                          13, 16, 19, 24, 30, 37, 47, 59, 75, 96};
constexpr int BAND256_HI[PSY_BANDS256] = {1,  2,  3,  4,  5,  7,  8,  9,  11, 13,
                                          15, 19, 23, 29, 37, 47, 59, 75, 96, 127};
constexpr int BAND64_LO[PSY_BANDS64] = {0, 0, 0, 1, 2, 3, 5, 7, 11, 18};
constexpr int BAND64_HI[PSY_BANDS64] = {0, 1, 2, 3, 4, 5, 7, 11, 18, 31};

float g_gain[SCF_COUNT];
float g_raise_cost[SCF_COUNT];

// Upper byte of the IEEE pattern of y >= 0 (sign bit and upper seven
// exponent bits): 0 for zero and subnormals, 127 for infinity.
inline int upper_byte(float y) {
    return static_cast<int8_t>(static_cast<uint8_t>(std::bit_cast<uint32_t>(y) >> 24));
}

// Whether a third may take an index d steps above its own at threshold t.
// WATCHOUT: a negative difference would lower a third's index below what its
// peak needs (normalised samples beyond 2^15); it is never allowed, even
// when t reaches the blocked cost 255.
inline bool fits(int d, int t) {
    return d >= 0 && scf_combination_cost(d) <= t;
}
inline bool fits(int d1, int d2, int t) {
    return d1 >= 0 && d2 >= 0 && scf_combination_cost(d1) + scf_combination_cost(d2) <= t;
}

// The seven combination rules in order: a common index for all three thirds
// first (from third 0, 1, then 2), else one pair.
void combine(int s[SCF_PER_BAND], int t) {
    const int s0 = s[0], s1 = s[1], s2 = s[2];
    if (fits(s0 - s1, s0 - s2, t)) {
        s[1] = s[2] = s0;
    } else if (fits(s1 - s2, s1 - s0, t)) {
        s[0] = s[2] = s1;
    } else if (fits(s2 - s1, s2 - s0, t)) {
        s[0] = s[1] = s2;
    } else if (fits(s0 - s1, t)) {
        s[1] = s0;
    } else if (fits(s1 - s0, t)) {
        s[0] = s1;
    } else if (fits(s1 - s2, t)) {
        s[2] = s1;
    } else if (fits(s2 - s1, t)) {
        s[1] = s2;
    }
}

// Sum of squared errors and of squared inputs of n samples at class r, in
// sample order.
struct NoiseSums {
    float noise;
    float signal;
};

inline NoiseSums noise_sums(const float* ZLT_RESTRICT v, int n, float correction, float step,
                            float inverse_step) {
    float noise = 0.0f;
    float signal = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float f = v[i] * correction;
        const float q = static_cast<float>(round_to_int(f * inverse_step));
        const float e = q * step - f;
        noise += e * e;
        signal += f * f;
    }
    return {noise, signal};
}

// Noise substitution needs a steady subband: no third above twice an earlier
// one's energy (no onset) nor below a quarter of it (no sharp decay).
bool noise_like(float x, float y, float z) {
    return x >= y * 0.5f && y >= z * 0.5f && x >= z * 0.5f && y >= x * 0.25f && z >= y * 0.25f &&
           z >= x * 0.25f;
}

// Evens out thirds whose energies are close, so that the noise fill does not
// flutter between indices.
void smooth_energies(float* x, float* y, float* z) {
    if (*x >= 0.8f * *y) {
        if (*x >= 0.8f * *z && *y > 0.8f * *z) {
            *x = *y = *z = (*x + *y + *z) * 0.33333334f;
        } else {
            *x = *y = (*x + *y) * 0.5f;
        }
    } else if (*y >= 0.8f * *z) {
        *y = *z = (*y + *z) * 0.5f;
    }
}

// ---- Several tries at once ------------------------------------------------
// The search tries classes in increasing order and the tuning tries one more
// raise at a time; each try is a noise estimate over the same 36 samples.
// The fast form evaluates several tries together, one per vector lane: every
// lane runs the scalar estimate operation for operation (the same products,
// the same rounding, the sums in sample order), so each lane is bit-identical
// to noise_to_signal. The sums of one lane form a chain of 36 dependent
// additions; OPT: lanes in two vector groups keep two chains in flight. It
// is written with the compiler's vector extensions (4 x float, one register
// of the baseline instruction set); a compiler without them runs the scalar
// estimate once per try.
#if defined(__GNUC__)

typedef float Float4 __attribute__((vector_size(16)));

inline Float4 splat(float x) {
    return Float4{x, x, x, x};
}

// G groups of four lanes; input(i, g) gives group g's sample i. The groups
// are independent, so their sums interleave instead of waiting on each
// other's additions.
template <int G, bool TRANSIENT, typename Input>
inline void ratios(Input input, const Float4 (&correction)[G], const Float4 (&step)[G],
                   const Float4 (&inverse_step)[G], Float4 (&out)[G]) {
    // WATCHOUT: the same add-and-subtract as round_to_int; the rounded value
    // stays a float, which equals round_to_int's integer below 2^22.
    const Float4 round = splat(12582912.0f);
    const Float4 floor = splat(NOISE_FLOOR);
    constexpr int RUN = TRANSIENT ? THIRD : SUBBAND_SAMPLES;
    for (int g = 0; g < G; ++g) out[g] = splat(0.0f);
    for (int t = 0; t < SUBBAND_SAMPLES; t += RUN) {
        Float4 noise[G];
        Float4 signal[G];
        for (int g = 0; g < G; ++g) noise[g] = signal[g] = splat(0.0f);
        for (int i = t; i < t + RUN; ++i) {
            for (int g = 0; g < G; ++g) {
                const Float4 f = input(i, g) * correction[g];
                const Float4 q = (f * inverse_step[g] + round) - round;
                const Float4 e = q * step[g] - f;
                noise[g] += e * e;
                signal[g] += f * f;
            }
        }
        for (int g = 0; g < G; ++g) {
            const Float4 ratio = (floor + noise[g]) / (floor + signal[g]);
            out[g] = out[g] < ratio ? ratio : out[g];  // std::max lane by lane
        }
    }
}

#endif

}  // namespace

#if defined(__GNUC__)

void class_ratios(const float* ZLT_RESTRICT v, int first, bool transient,
                  const float* ZLT_RESTRICT classes, float out[CLASS_TRIES]) {
    constexpr int G = CLASS_TRIES / 4;
    const QuantizerTables& q = quantizer_tables();
    Float4 correction[G], step[G], inverse_step[G];
    for (int j = 0; j < CLASS_TRIES; ++j) {
        const int r = std::min(first + j, static_cast<int>(QUANT_RES_MAX));
        correction[j / 4][j % 4] = classes[r];
        step[j / 4][j % 4] = q.step[r];
        inverse_step[j / 4][j % 4] = q.inverse_step[r];
    }
    auto input = [v](int i, int) { return splat(v[i]); };
    Float4 n[G];
    if (transient) {
        ratios<G, true>(input, correction, step, inverse_step, n);
    } else {
        ratios<G, false>(input, correction, step, inverse_step, n);
    }
    std::memcpy(out, n, sizeof n);
}

void raise_ratios(const float* ZLT_RESTRICT v, int r, const float* ZLT_RESTRICT classes,
                  float out[RAISE_TRIES]) {
    static_assert(RAISE_TRIES == 4);
    const QuantizerTables& q = quantizer_tables();
    // Lane j holds v * c^(j + 1) formed by j + 1 successive products, as
    // j + 1 single raises leave it; the factors of 1 are exact.
    const float c = SCF_STEP_DOWN;
    const Float4 c0 = splat(c), c1 = {1.0f, c, c, c}, c2 = {1.0f, 1.0f, c, c},
                 c3 = {1.0f, 1.0f, 1.0f, c};
    auto input = [&](int i, int) { return ((splat(v[i]) * c0) * c1) * c2 * c3; };
    const Float4 correction[1] = {splat(classes[r])};
    const Float4 step[1] = {splat(q.step[r])};
    const Float4 inverse_step[1] = {splat(q.inverse_step[r])};
    Float4 n[1];
    ratios<1, false>(input, correction, step, inverse_step, n);
    std::memcpy(out, n, sizeof n);
}

#else

void class_ratios(const float* v, int first, bool transient, const float* correction,
                  float out[CLASS_TRIES]) {
    for (int j = 0; j < CLASS_TRIES; ++j)
        out[j] = noise_to_signal(v, std::min(first + j, QUANT_RES_MAX), transient, correction);
}

void raise_ratios(const float* v, int r, const float* correction, float out[RAISE_TRIES]) {
    float x[SUBBAND_SAMPLES];
    std::memcpy(x, v, sizeof x);
    for (int j = 0; j < RAISE_TRIES; ++j) {
        for (float& s : x) s *= SCF_STEP_DOWN;
        out[j] = noise_to_signal(x, r, false, correction);
    }
}

#endif

void allocation_tables_init() {
    for (int s = 0; s < SCF_COUNT; ++s) {
        // 2^(30 - s/4) = 2^(30 - q) * 2^(-j/4) for s = 4q + j; the fraction
        // rounded to single precision once, the power of two exact.
        const int q = s >> 2;
        const int j = s & 3;
        g_gain[s] = std::ldexp(static_cast<float>(std::exp2(-j / 4.0)), 30 - q);
    }
    for (int k = 0; k < SCF_COUNT; ++k) {
        g_raise_cost[k] = k < 10 ? RAISE_COST[k] : g_raise_cost[k - 1] * RAISE_RATIO;
    }
}

float scf_gain(int s) {
    ZLT_ASSERT(s >= 0 && s < SCF_COUNT);
    return g_gain[s];
}

int scf_index(float a) {
    float y = a * a;
    y = y * y;
    y = y * y;
    return upper_byte(y / 32.0f);
}

int scf_index_of_energy(float e) {
    float y = ENERGY_TO_PEAK * e;
    y = y * y;
    y = y * y;
    return upper_byte(y / 32.0f);
}

int scf_combination_cost(int d) {
    return d >= 0 && d < 12 ? COMBINATION_COST[d] : COMBINATION_BLOCKED;
}

float scf_raise_cost(int k) {
    ZLT_ASSERT(k >= 0 && k < SCF_COUNT);
    return g_raise_cost[k];
}

void apply_min_smr(SmrArrays smr, int maxBand, float minSMR) {
    const float limit = std::pow(10.0f, minSMR / 10.0f);
    for (int signal = 0; signal < PSY_SIGNALS; ++signal) {
        // The side signal gets half the limit.
        const float b = signal == PSY_S ? limit * 0.5f : limit;
        float* v = smr[signal];
        float c = 0.0f;
        for (int k = maxBand; k >= 0; --k) {
            c = std::min(std::max(c, v[k]), b);
            if (c > v[k]) v[k] = c;
        }
    }
}

void mid_side_decision(SmrArrays smr, int maxBand, CodingFrame* f) {
    std::memset(f->frame.MS, 0, static_cast<size_t>(maxBand + 1));
    for (int k = 0; k <= maxBand; ++k) {
        // An SMR at or below 1 needs no bits, whatever its value.
        const float lr = std::max(smr[PSY_L][k], 1.0f) * std::max(smr[PSY_R][k], 1.0f);
        const float ms = std::max(smr[PSY_M][k], 1.0f) * std::max(smr[PSY_S][k], 1.0f);
        if (!(ms < lr)) continue;
        f->frame.MS[k] = 1;
        float* ZLT_RESTRICT l = f->samples[0] + k * SUBBAND_SAMPLES;
        float* ZLT_RESTRICT r = f->samples[1] + k * SUBBAND_SAMPLES;
        for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
            const float a = l[i];
            const float b = r[i];
            l[i] = (a + b) * INV_SQRT2;
            r[i] = (a - b) * INV_SQRT2;
        }
        smr[PSY_L][k] = smr[PSY_M][k];
        smr[PSY_R][k] = smr[PSY_S][k];
    }
}

void compute_scalefactors(CodingFrame* f, int c, int maxBand, int newcomb) {
    for (int k = 0; k <= maxBand; ++k) {
        float* ZLT_RESTRICT x = f->samples[c] + k * SUBBAND_SAMPLES;
        int s[SCF_PER_BAND];
        int original[SCF_PER_BAND];
        for (int t = 0; t < SCF_PER_BAND; ++t) {
            const float* third = x + t * THIRD;
            float peak = 0.0f;
            float energy = 0.0f;
            for (int i = 0; i < THIRD; ++i) {
                peak = std::max(peak, std::fabs(third[i]));
                energy += third[i] * third[i];
            }
            f->energy[c][k][t] = energy;
            s[t] = original[t] = scf_index(peak);
        }
        if (newcomb > 0) combine(s, newcomb);
        f->scfCost[c][k] = g_raise_cost[s[0] - original[0]] + g_raise_cost[s[1] - original[1]] +
                           g_raise_cost[s[2] - original[2]];
        for (int t = 0; t < SCF_PER_BAND; ++t) {
            f->frame.SCF[c][k][t] = static_cast<int8_t>(s[t]);
            const float g = g_gain[s[t]];
            float* third = x + t * THIRD;
            for (int i = 0; i < THIRD; ++i) third[i] *= g;
        }
    }
}

void transient_flags(const PsyResult& psy, CodingFrame* f) {
    std::memset(f->transient, 0, sizeof f->transient);
    auto flagged = [](const auto& flags, int band) {
        for (int ch = 0; ch < PSY_CHANNELS; ++ch) {
            for (int b = 0; b < PSY_SUBBLOCKS; ++b) {
                if (flags[ch][b][band]) return true;
            }
        }
        return false;
    };
    for (int i = 0; i < PSY_BANDS256; ++i) {
        if (!flagged(psy.transient256, i)) continue;
        for (int k = BAND256_LO[i] >> 2; k <= BAND256_HI[i] >> 2; ++k) f->transient[k] = 1;
    }
    // A line of the 64-point spectrum spans one subband.
    for (int i = 0; i < PSY_BANDS64; ++i) {
        if (!flagged(psy.transient64, i)) continue;
        const int lo = std::clamp(BAND64_LO[i], 0, SUBBANDS - 1);
        const int hi = std::clamp(BAND64_HI[i], 0, SUBBANDS - 1);
        for (int k = lo; k <= hi; ++k) f->transient[k] = 1;
    }
}

float noise_to_signal(const float* samples, int r, bool transient, const float* classes) {
    ZLT_ASSERT(r >= QUANT_RES_MIN && r <= QUANT_RES_MAX);
    const QuantizerTables& q = quantizer_tables();
    const float correction = classes[r];
    const float step = q.step[r];
    const float inverse_step = q.inverse_step[r];
    if (!transient) {
        const NoiseSums n = noise_sums(samples, SUBBAND_SAMPLES, correction, step, inverse_step);
        return (NOISE_FLOOR + n.noise) / (NOISE_FLOOR + n.signal);
    }
    // A transient third must not hide its noise behind the others' signal.
    float worst = 0.0f;
    for (int t = 0; t < SCF_PER_BAND; ++t) {
        const NoiseSums n = noise_sums(samples + t * THIRD, THIRD, correction, step, inverse_step);
        worst = std::max(worst, (NOISE_FLOOR + n.noise) / (NOISE_FLOOR + n.signal));
    }
    return worst;
}

void allocate_resolutions(CodingFrame* f, int c, int maxBand, const float smr[PSY_SUBBANDS],
                          float pns) {
    int8_t* res = f->frame.Res[c];
    for (int k = 0; k <= maxBand; ++k) {
        const float m = smr[k] / f->scfCost[c][k];
        if (m <= 1.0f) {
            res[k] = 0;
            continue;
        }
        int8_t* scf = f->frame.SCF[c][k];
        float x = f->energy[c][k][0];
        float y = f->energy[c][k][1];
        float z = f->energy[c][k][2];
        if (k > 0 && res[k - 1] < 5 && static_cast<float>(k) * pns > m && noise_like(x, y, z)) {
            smooth_energies(&x, &y, &z);
            scf[0] = static_cast<int8_t>(scf_index_of_energy(x));
            scf[1] = static_cast<int8_t>(scf_index_of_energy(y));
            scf[2] = static_cast<int8_t>(scf_index_of_energy(z));
            res[k] = 1;
            continue;
        }

        float* ZLT_RESTRICT v = f->samples[c] + k * SUBBAND_SAMPLES;
        const bool transient = f->transient[k] != 0;
        // The first class whose noise fits under the mask, else the finest.
        int r = 0;
        float g = 0.0f;
        for (int first = QUANT_RES_MIN; r == 0; first += CLASS_TRIES) {
            float n[CLASS_TRIES];
            class_ratios(v, first, transient, correction_table(*f), n);
            for (int j = 0; j < CLASS_TRIES && r == 0; ++j) {
                g = m * n[j];
                if (g <= 1.0f || first + j == QUANT_RES_MAX) r = first + j;
            }
        }
        res[k] = static_cast<int8_t>(r);

        // Spend the margin on coarser scalefactors. Not for transients: the
        // margin of a transient third is what keeps its pre-echo masked.
        if (transient || !(g > 0.0f && g < 1.0f)) continue;
        const int room = SCF_MAX - std::max({scf[0], scf[1], scf[2]});
        int raised = 0;
        for (bool more = true; more && raised < room;) {
            float n[RAISE_TRIES];
            raise_ratios(v, r, correction_table(*f), n);
            const int tries = std::min(RAISE_TRIES, room - raised);
            int fit = 0;
            while (fit < tries && m * n[fit] <= 1.0f) ++fit;
            for (int j = 0; j < fit; ++j) {
                for (int i = 0; i < SUBBAND_SAMPLES; ++i) v[i] *= SCF_STEP_DOWN;
            }
            raised += fit;
            more = fit == RAISE_TRIES;
        }
        for (int t = 0; t < SCF_PER_BAND; ++t) scf[t] = static_cast<int8_t>(scf[t] + raised);
    }
}

}  // namespace zlt
