// The coding search of "--optimize" and the bit-rate control.
//
// Cost of a choice for one subband of one coded signal (left, right, mid or
// side): J = bits + weight * NMR^3. bits are what the frame writer will
// spend on it; NMR is the noise-to-mask ratio: the model's SMR m of the
// subband (the signal's energy over its mask) times the ratio N of the
// noise left after decoding to the signal, divided by the gain of a
// noise-shaping filter where one applies. The cube makes the bands whose
// noise is well above the mask count most and those below it nearly not at
// all, so that the weight trades bits against audible noise: a large
// weight keeps every band under its mask with the fewest bits, a small one
// spreads the noise where the bits run short. A subband not coded leaves
// all of its signal as noise (N = 1); noise substitution is given the
// noise ratio of a tuning constant, since its noise has the band's own
// level and envelope; the +-1 class and the quantizer classes are measured
// after quantization, with the levels the decoder reconstructs.
//
// Per subband the search tries: not coded; noise substitution when the
// samples are noise-like (nearly unpredictable and steady over the three
// thirds) and the quality is a low one; the +-1 class with the scalefactors
// that match the thirds' mean magnitudes; and the quantizer classes around
// the one whose noise meets the mask, for the thirds' own scalefactors, one
// index shared by the three thirds, and both raised by up to RAISES steps.
// Left/right and mid/side are compared by the sum of both channels' costs.
// Bands are decided from 0 upwards so that each resolution code is costed
// against its neighbour.
#include "encode/optimize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "encode/allocation.h"
#include "encode/profiles.h"
#include "encode/quantize.h"
#include "encode/quantizer_tables.h"
#include "runtime/zlt_assert.h"

#ifdef __FAST_MATH__
#error "the signal path depends on IEEE single-precision rounding"
#endif

namespace zlt {

namespace {

constexpr int THIRD = SUBBAND_SAMPLES / SCF_PER_BAND;
constexpr float INV_SQRT2 = 0.70710677f;
constexpr int SCF_SILENT = -64;
constexpr int RAISES = 2;  // coarser scalefactor steps tried beyond a choice's own

// Decoder levels: noise substitution's noise samples have an RMS of
// sqrt(4 * (256^2 - 1) / 12) = 147.80 and are scaled by 111.285965; the
// +-1 class reconstructs +-12612.409; both times 2^(s/4 - 30) for index s.
constexpr double NOISE_RMS_LEVEL = 147.80391 * 111.285965;
constexpr double PLUS_MINUS_ONE_LEVEL = 12612.409;

// Rate control: dB of mask shift per frame's worth of excess bits, and per
// frame and frame's worth; the shift's range.
constexpr double RATE_GAIN_P = 0.75;
constexpr double RATE_GAIN_I = 0.011;
constexpr double RATE_OFFSET_MIN_DB = -30.0;
constexpr double RATE_OFFSET_MAX_DB = 40.0;

// The search's constants, tuned on the corpus of bench/quality_vs_peers.py
// in both PEAQ versions: the exponent of the NMR in the cost (3: the noise
// of the worst bands counts most, the bands below the mask cost nearly
// nothing), the noise ratio given to noise substitution, the least
// prediction residual of a noise-like subband, and the lowest subband
// substituted (about 6.9 kHz at 44.1 kHz).
constexpr float NOISE_SUBSTITUTION_RATIO = 0.3f;
constexpr double NOISE_LIKE_RESIDUAL = 0.6;
constexpr int NOISE_SUBSTITUTION_FIRST_BAND = 10;

int clamp_scf(double s) {
    return static_cast<int>(std::clamp(std::lround(s), 0L, static_cast<long>(SCF_MAX)));
}

// One subband of one signal as the search sees it.
struct BandInput {
    const float* v;      // 36 samples, not normalised
    float m;             // SMR, shifted by the rate control
    bool transient;      // noise measured per third
    float shaping_gain;  // of the filter designed for it (1: none)
    int shaping_order;
    const float* shaping_coef;
    int c;
    int k;
    int prev_res;
    float weight;             // bits per unit of NMR^3
    bool noise_substitution;  // may be substituted (when noise-like)
    bool plus_minus_one;      // may take the +-1 class
};

struct Choice {
    float j;
    int r;
    int8_t scf[SCF_PER_BAND];
    uint8_t order;
    float x[SUBBAND_SAMPLES];  // normalised samples
    int32_t q[SUBBAND_SAMPLES];
};

struct Search {
    const BandInput* in;
    const FrameWriterState* writer;
    const float* correction;
    Choice* best;
};

float cost(const BandInput& in, uint32_t bits, float nmr) {
    return static_cast<float>(bits) + in.weight * (nmr * nmr * nmr);
}

void take(Search* s, float j, int r, const int8_t scf[3], int order, const float* x,
          const int32_t* q) {
    Choice* b = s->best;
    if (!(j < b->j)) return;
    b->j = j;
    b->r = r;
    std::memcpy(b->scf, scf, sizeof b->scf);
    b->order = static_cast<uint8_t>(order);
    if (x != nullptr) std::memcpy(b->x, x, sizeof b->x);
    if (q != nullptr) std::memcpy(b->q, q, sizeof b->q);
}

// Class r (3..21) on the normalised samples x with scalefactors idx. Returns
// the NMR (negative when nothing quantized to nonzero) and offers the choice.
float try_class(Search* s, const float* x, const int idx[3], int r, int order, const float* coef) {
    const BandInput& in = *s->in;
    const QuantizerTables& t = quantizer_tables();
    int32_t q[SUBBAND_SAMPLES];
    const int nonzero = quantize_band(x, r, s->correction[r], order, coef, q);
    if (nonzero == 0) return -1.0f;
    const float step = t.step[r];
    const int32_t lo = t.min[r];
    float noise[SCF_PER_BAND] = {};
    float signal[SCF_PER_BAND] = {};
    for (int th = 0; th < SCF_PER_BAND; ++th) {
        for (int i = th * THIRD; i < (th + 1) * THIRD; ++i) {
            const float e = static_cast<float>(q[i] + lo) * step - x[i];
            noise[th] += e * e;
            signal[th] += x[i] * x[i];
        }
    }
    float n;
    if (in.transient) {
        n = 0.0f;
        for (int th = 0; th < SCF_PER_BAND; ++th)
            n = std::max(n, (1e-30f + noise[th]) / (1e-30f + signal[th]));
    } else {
        n = (1e-30f + noise[0] + noise[1] + noise[2]) /
            (1e-30f + signal[0] + signal[1] + signal[2]);
    }
    const float nmr = in.m * n / (order > 0 ? in.shaping_gain : 1.0f);
    int8_t scf[SCF_PER_BAND];
    for (int th = 0; th < SCF_PER_BAND; ++th)
        scf[th] = static_cast<int8_t>((nonzero & (1 << th)) != 0 ? idx[th] : SCF_SILENT);
    const uint32_t bits = band_sample_bits(q, r) +
                          band_scalefactor_bits(*s->writer, in.c, in.k, scf) +
                          resolution_code_bits(in.k, in.prev_res, r);
    take(s, cost(in, bits, nmr), r, scf, order, x, q);
    return nmr;
}

// The quantizer classes for scalefactors idx: from the class whose step
// meets the mask on average, down while the cost falls and up until it has
// risen twice with the noise under the mask.
void try_classes(Search* s, const int idx[3]) {
    const BandInput& in = *s->in;
    float x[SUBBAND_SAMPLES];
    float power = 0.0f;
    for (int th = 0; th < SCF_PER_BAND; ++th) {
        const float g = scf_gain(idx[th]);
        for (int i = th * THIRD; i < (th + 1) * THIRD; ++i) {
            x[i] = in.v[i] * g;
            power += x[i] * x[i];
        }
    }
    power /= SUBBAND_SAMPLES;
    if (!(power > 0.0f)) return;
    const bool shaped =
        in.shaping_order > 0 && !in.transient && idx[0] == idx[1] && idx[1] == idx[2];
    const int order = shaped ? in.shaping_order : 0;
    const float* coef = shaped ? in.shaping_coef : nullptr;
    const float gain = order > 0 ? in.shaping_gain : 1.0f;
    const QuantizerTables& t = quantizer_tables();
    int start = QUANT_RES_MAX;
    for (int r = QUANT_RES_MIN; r <= QUANT_RES_MAX; ++r) {
        if (in.m * t.step[r] * t.step[r] / (12.0f * power) <= gain) {
            start = r;
            break;
        }
    }
    int rises = 0;
    for (int r = start; r <= QUANT_RES_MAX; ++r) {
        const float j_before = s->best->j;
        const float nmr = try_class(s, x, idx, r, order, coef);
        const bool improved = s->best->j < j_before;
        if (!improved && nmr >= 0.0f && nmr < 1.0f && ++rises >= 2) break;
        if (improved) rises = 0;
    }
    for (int r = start - 1; r >= QUANT_RES_MIN; --r) {
        const float j_before = s->best->j;
        (void)try_class(s, x, idx, r, order, coef);
        if (!(s->best->j < j_before)) break;
    }
}

// Whether the samples are noise-like: the residual of the best order-2
// prediction keeps at least flat_residual of the energy, and no third holds
// more than four times another's energy.
bool noise_like(const float* v, const float e[3]) {
    for (int a = 0; a < SCF_PER_BAND; ++a)
        for (int b = 0; b < SCF_PER_BAND; ++b)
            if (e[a] > 4.0f * e[b]) return false;
    double r0 = 0.0, r1 = 0.0, r2 = 0.0;
    for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
        r0 += static_cast<double>(v[i]) * v[i];
        if (i >= 1) r1 += static_cast<double>(v[i]) * v[i - 1];
        if (i >= 2) r2 += static_cast<double>(v[i]) * v[i - 2];
    }
    if (!(r0 > 0.0)) return false;
    const double k1 = r1 / r0;
    const double k2 = r2 / r0;
    const double den = 1.0 - k1 * k1;
    if (den <= 1e-9) return false;
    const double a1 = k1 * (1.0 - k2) / den;
    const double a2 = (k2 - k1 * k1) / den;
    const double residual = 1.0 - a1 * k1 - a2 * k2;
    return residual >= NOISE_LIKE_RESIDUAL;
}

// The best choice for one subband of one signal.
void search_band(const BandInput& in, const FrameWriterState& writer, const float* correction,
                 Choice* best) {
    best->j = 3.0e38f;
    best->r = 0;
    std::memset(best->scf, 0, sizeof best->scf);
    best->order = 0;
    float e[SCF_PER_BAND];
    float peak[SCF_PER_BAND];
    float mag[SCF_PER_BAND];
    for (int th = 0; th < SCF_PER_BAND; ++th) {
        e[th] = peak[th] = mag[th] = 0.0f;
        for (int i = th * THIRD; i < (th + 1) * THIRD; ++i) {
            e[th] += in.v[i] * in.v[i];
            peak[th] = std::max(peak[th], std::fabs(in.v[i]));
            mag[th] += std::fabs(in.v[i]);
        }
    }
    Search s{&in, &writer, correction, best};
    // Not coded: the whole signal is the noise.
    const int8_t none[SCF_PER_BAND] = {0, 0, 0};
    take(&s, cost(in, resolution_code_bits(in.k, in.prev_res, 0), in.m), 0, none, 0, nullptr,
         nullptr);
    if (!(e[0] + e[1] + e[2] > 0.0f)) return;

    // Noise substitution.
    if (in.noise_substitution && noise_like(in.v, e)) {
        int8_t scf[SCF_PER_BAND];
        for (int th = 0; th < SCF_PER_BAND; ++th) {
            const double rms = std::sqrt(static_cast<double>(e[th]) / THIRD);
            scf[th] = static_cast<int8_t>(
                rms > 0.0 ? clamp_scf(4.0 * (30.0 + std::log2(rms / NOISE_RMS_LEVEL))) : 0);
        }
        const uint32_t bits = band_scalefactor_bits(writer, in.c, in.k, scf) +
                              resolution_code_bits(in.k, in.prev_res, 1);
        take(&s, cost(in, bits, in.m * NOISE_SUBSTITUTION_RATIO), 1, scf, 0, nullptr, nullptr);
    }

    // The +-1 class: each third at its mean magnitude.
    if (in.plus_minus_one && !in.transient) {
        int8_t scf[SCF_PER_BAND];
        float noise = 0.0f;
        for (int th = 0; th < SCF_PER_BAND; ++th) {
            const double mean = static_cast<double>(mag[th]) / THIRD;
            const int idx =
                mean > 0.0 ? clamp_scf(4.0 * (30.0 + std::log2(mean / PLUS_MINUS_ONE_LEVEL))) : 0;
            scf[th] = static_cast<int8_t>(idx);
            const float a = static_cast<float>(PLUS_MINUS_ONE_LEVEL * std::exp2(idx / 4.0 - 30.0));
            for (int i = th * THIRD; i < (th + 1) * THIRD; ++i) {
                const float d = (in.v[i] >= 0.0f ? a : -a) - in.v[i];
                noise += d * d;
            }
        }
        const float n = noise / (e[0] + e[1] + e[2]);
        int32_t q[SUBBAND_SAMPLES];
        for (int i = 0; i < SUBBAND_SAMPLES; ++i) q[i] = in.v[i] >= 0.0f ? 1 : 0;
        const uint32_t bits = SUBBAND_SAMPLES + band_scalefactor_bits(writer, in.c, in.k, scf) +
                              resolution_code_bits(in.k, in.prev_res, 2);
        take(&s, cost(in, bits, in.m * n), 2, scf, 0, in.v, q);
    }

    // The quantizer classes: the thirds' own indices and one shared index,
    // each also coarser by 1..RAISES steps.
    int own[SCF_PER_BAND];
    for (int th = 0; th < SCF_PER_BAND; ++th) own[th] = scf_index(peak[th]);
    const int shared = std::max({own[0], own[1], own[2]});
    const bool distinct = own[0] != shared || own[1] != shared || own[2] != shared;
    for (int raise = 0; raise <= RAISES; ++raise) {
        if (shared + raise > SCF_MAX) break;
        if (distinct) {
            const int idx[SCF_PER_BAND] = {own[0] + raise, own[1] + raise, own[2] + raise};
            try_classes(&s, idx);
        }
        if (!in.transient || !distinct) {
            const int idx[SCF_PER_BAND] = {shared + raise, shared + raise, shared + raise};
            try_classes(&s, idx);
        }
    }
}

// A shaping filter for subband k of one signal from its line thresholds.
int design(const float* thresholds, int k, float smr, float* coef, float* gain) {
    *gain = 1.0f;
    const int max_order = shaping_max_order(k);
    if (thresholds == nullptr || max_order == 0) {
        for (int m = 0; m < SHAPING_MAX_ORDER; ++m) coef[m] = 0.0f;
        return 0;
    }
    constexpr int LINES = 16;
    float lines[LINES];
    const float* thr = thresholds + LINES * k;
    for (int n = 0; n < LINES; ++n) lines[n] = (k & 1) != 0 ? thr[LINES - 1 - n] : thr[n];
    return shaping_design_band(lines, max_order, smr, coef, gain);
}

// The quality of the profile the search codes with for quality q, and the
// weight of its distortion (bits per unit of NMR^3): from quality 4 to 5 the
// model of quality 5 with a weight that grows ninefold per quality step;
// above, the quality's own model; below 4 the model of the quality (of 3
// below 3) with the threshold in quiet of quality 5, at least 16 kHz of
// bandwidth and noise substitution, which the corpus grades better at the
// same rate than the raised threshold in quiet, the narrower bands and the
// looser masking of those profiles. A weight much below 0.5 leaves every
// band far above its mask, which grades worse than a looser model does.
float model_quality(float q) {
    if (q >= 4.0f && q < 5.0f) return 5.0f;
    return q < 3.0f ? 3.0f : q;
}

constexpr float LOW_RATE_QUALITY = 4.0f;  // below it: the low-rate profile
constexpr float LOW_RATE_BANDWIDTH_HZ = 16000.0f;

float distortion_weight(float q) {
    if (q >= 5.0f) return 10.0f;
    if (q >= LOW_RATE_QUALITY) return static_cast<float>(10.0 * std::pow(9.0, q - 5.0));
    return static_cast<float>(3.0 * std::exp2(1.5 * (q - 3.5)));
}

// Mean kbit/s of the corpus (bench/quality_vs_peers.py) at qualities 2..8.
struct RatePoint {
    float kbps;
    float quality;
};
constexpr RatePoint DESCRIBED_RATES[] = {
    {21.6f, 0.0f},  {32.1f, 1.0f},  {58.3f, 2.0f},  {82.9f, 3.0f},  {96.8f, 3.5f}, {123.9f, 4.0f},
    {140.0f, 4.5f}, {163.0f, 5.0f}, {194.1f, 6.0f}, {223.6f, 7.0f}, {256.8f, 8.0f}};
constexpr RatePoint OPTIMIZED_RATES[] = {
    {56.4f, 0.0f},  {67.1f, 1.0f},  {76.6f, 2.0f},  {81.2f, 2.5f},  {86.2f, 3.0f},
    {99.0f, 3.5f},  {111.0f, 3.9f}, {130.6f, 4.0f}, {144.1f, 4.5f}, {158.5f, 5.0f},
    {185.6f, 6.0f}, {212.1f, 7.0f}, {238.5f, 8.0f}};

}  // namespace

void encoder_apply_quality(EncoderSettings* s, float q) {
    apply_quality(s, s->optimize ? model_quality(q) : q);
    s->quality = q;
    if (s->optimize && q < LOW_RATE_QUALITY) {
        const ProfileRow& standard = profile_row(5);
        s->ltq_gain = standard.ltq_gain;
        s->ltq20 = standard.ltq20;
        s->bw = std::max(s->bw, LOW_RATE_BANDWIDTH_HZ);
    }
}

float quality_for_bitrate(float kbps, bool optimized) {
    const RatePoint* p = optimized ? OPTIMIZED_RATES : DESCRIBED_RATES;
    const int n = optimized ? static_cast<int>(std::size(OPTIMIZED_RATES))
                            : static_cast<int>(std::size(DESCRIBED_RATES));
    if (kbps <= p[0].kbps) return p[0].quality;
    for (int i = 1; i < n; ++i) {
        if (kbps <= p[i].kbps) {
            const float t = (kbps - p[i - 1].kbps) / (p[i].kbps - p[i - 1].kbps);
            return p[i - 1].quality + t * (p[i].quality - p[i - 1].quality);
        }
    }
    return p[n - 1].quality;
}

void optimizer_reset(OptimizerState* o, const EncoderSettings& s) {
    o->distortion_weight = distortion_weight(s.quality);
    o->noise_substitution = s.quality < LOW_RATE_QUALITY;
    const double fs = s.sampleRate > 0.0f ? s.sampleRate : 44100.0;
    o->sample_rate = fs;
    o->target_bits_per_frame = s.bitrate > 0.0f ? s.bitrate * 1000.0 * FRAME_SAMPLES / fs : 0.0;
    o->offset_db = 0.0;
    o->spent_bits = 0.0;
    o->frames = 0.0;
    o->excess_sum = 0.0;
}

void optimize_frame(OptimizerState* o, CodingFrame* f, PsyResult* psy, const EncoderSettings& st,
                    const FrameWriterState& writer) {
    const int max_band = st.maxBand;
    auto& smr = psy->smr[0];
    if (st.minSMR > 0.0f) apply_min_smr(smr, max_band, st.minSMR);
    transient_flags(*psy, f);
    const float shift = static_cast<float>(std::pow(10.0, -o->offset_db / 10.0));
    const float* correction = correction_table(*f);
    const bool stereo_choice = st.ms != 0;
    const bool shaping = st.ans > 0;
    std::memset(f->frame.MS, 0, sizeof f->frame.MS);
    f->shaping[0] = NoiseShaping{};
    f->shaping[1] = NoiseShaping{};
    int prev[MAX_CHANNELS] = {0, 0};
    for (int k = 0; k <= max_band; ++k) {
        float* l = f->samples[0] + k * SUBBAND_SAMPLES;
        float* r = f->samples[1] + k * SUBBAND_SAMPLES;
        float mid[SUBBAND_SAMPLES];
        float side[SUBBAND_SAMPLES];
        for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
            mid[i] = (l[i] + r[i]) * INV_SQRT2;
            side[i] = (l[i] - r[i]) * INV_SQRT2;
        }
        const bool transient = f->transient[k] != 0;
        Choice best[2][MAX_CHANNELS];
        float coef[2][MAX_CHANNELS][SHAPING_MAX_ORDER];
        float total[2] = {0.0f, 3.0e38f};
        const int options = stereo_choice ? 2 : 1;
        for (int ms = 0; ms < options; ++ms) {
            total[ms] = 0.0f;
            for (int c = 0; c < MAX_CHANNELS; ++c) {
                const int sig = ms != 0 ? PSY_M + c : PSY_L + c;
                BandInput in{};
                in.v = ms != 0 ? (c == 0 ? mid : side) : (c == 0 ? l : r);
                in.m = smr[sig][k] * shift;
                in.transient = transient;
                in.shaping_order = design(shaping ? psy->lineThreshold[0][sig] : nullptr, k,
                                          smr[sig][k], coef[ms][c], &in.shaping_gain);
                in.shaping_coef = coef[ms][c];
                in.c = c;
                in.k = k;
                in.prev_res = prev[c];
                in.weight = o->distortion_weight;
                in.noise_substitution =
                    o->noise_substitution && k >= NOISE_SUBSTITUTION_FIRST_BAND && !transient;
                in.plus_minus_one = true;
                search_band(in, writer, correction, &best[ms][c]);
                total[ms] += best[ms][c].j;
            }
        }
        const int ms = total[1] < total[0] ? 1 : 0;
        f->frame.MS[k] = static_cast<uint8_t>(ms);
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            const Choice& b = best[ms][c];
            f->frame.Res[c][k] = static_cast<int8_t>(b.r);
            std::memcpy(f->frame.SCF[c][k], b.scf, sizeof b.scf);
            float* x = f->samples[c] + k * SUBBAND_SAMPLES;
            if (b.r >= 2) {
                std::memcpy(x, b.x, sizeof b.x);
                std::memcpy(f->frame.Q[c][k], b.q, sizeof b.q);
            }
            f->shaping[c].order[k] = b.order;
            for (int m = 0; m < SHAPING_MAX_ORDER; ++m)
                f->shaping[c].coef[k][m] = b.order > 0 ? coef[ms][c][m] : 0.0f;
            f->scfCost[c][k] = 1.0f;
            prev[c] = b.r;
        }
    }
    for (int c = 0; c < MAX_CHANNELS; ++c)
        for (int k = max_band + 1; k < SUBBANDS; ++k) f->frame.Res[c][k] = 0;
}

void rate_control_scale_smr(const OptimizerState& o, PsyResult* psy, int max_band) {
    if (o.target_bits_per_frame <= 0.0 || o.offset_db == 0.0) return;
    const float shift = static_cast<float>(std::pow(10.0, -o.offset_db / 10.0));
    for (auto& signal : psy->smr[0])
        for (int k = 0; k <= max_band; ++k) signal[k] *= shift;
}

void rate_control_frame_done(OptimizerState* o, uint32_t frame_bits) {
    if (o->target_bits_per_frame <= 0.0) return;
    o->spent_bits += frame_bits;
    o->frames += 1.0;
    // The bits spent beyond the target so far, in frames' worth, and its
    // sum over the frames: the mask moves with both (a
    // proportional-integral control of the running total), so that the
    // total returns to the target within about a hundred frames and stays
    // there whatever shift the music needs.
    const double excess = o->spent_bits / o->target_bits_per_frame - o->frames;
    o->excess_sum += excess;
    o->offset_db = std::clamp(RATE_GAIN_P * excess + RATE_GAIN_I * o->excess_sum,
                              RATE_OFFSET_MIN_DB, RATE_OFFSET_MAX_DB);
}

}  // namespace zlt
