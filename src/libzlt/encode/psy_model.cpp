// Psychoacoustic model. Per sub-block and channel: a Hann-windowed
// 1024-point spectrum with phase; subband energies with the filterbank's
// transition-band edge terms; partition energies; the unpredictability of
// every line, predicted from the magnitude and phase of the two previous
// sub-blocks; energy and unpredictability spread over the Bark scale; a
// tonality ratio mapped to a required signal-to-noise ratio between the
// tonal and the noise-like factor, never below the per-partition minimum;
// then temporal post-masking, the short-window transient limit and the
// pre-echo limit per partition; the threshold in quiet added in amplitude
// per line; the subband-edge limit; and finally the SMR per subband.
// All per-frame arithmetic is single precision; per-file constants are
// computed in double and stored in single precision.
#include "encode/psy_model.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "encode/analysis_windows.h"
#include "encode/fast_trig.h"
#include "encode/ms_threshold.h"
#include "encode/signal_forms.h"
#include "encode/spectrum.h"
#include "encode/voice_detect.h"
#include "runtime/zlt_assert.h"

namespace zlt {

const int16_t PSY_PARTITION_START[PSY_PARTITIONS] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  13,  15,  17,
    19,  21,  23,  25,  27,  29,  31,  33,  35,  37,  39,  41,  44,  47,  50,
    53,  56,  60,  64,  68,  73,  78,  83,  89,  96,  103, 111, 120, 129, 139,
    150, 162, 175, 189, 204, 220, 238, 257, 278, 301, 326, 354, 385, 420, 460};
const int16_t PSY_PARTITION_END[PSY_PARTITIONS] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  12,  14,  16,  18,
    20,  22,  24,  26,  28,  30,  32,  34,  36,  38,  40,  43,  46,  49,  52,
    55,  59,  63,  67,  72,  77,  82,  88,  95,  102, 110, 119, 128, 138, 149,
    161, 174, 188, 203, 219, 237, 256, 277, 300, 325, 353, 384, 419, 459, 511};

namespace signal_portable {

void cos_pass(const float* ZLT_RESTRICT phase, const float* ZLT_RESTRICT p1, float* ZLT_RESTRICT p2,
              float* ZLT_RESTRICT cos_delta) {
    for (int k = 0; k < PSY_LINES; ++k) {
        cos_delta[k] = fast_cos(phase[k] - 2.0f * p1[k] + p2[k]);
        p2[k] = phase[k];
    }
}

#include "encode/psy_kernels.inc"

}  // namespace signal_portable

namespace {

constexpr int AMPLITUDE_MEAN_FIRST = 26;         // partitions below always use plain sums
constexpr float SMR_ENERGY_SCALE = 0.09007622f;  // subband energy to subband power units

float plain_sum(const float* ZLT_RESTRICT x, int start, int end) {
    float s = 0.0f;
    for (int k = start; k <= end; ++k) s += x[k];
    return s;
}

// Partition sums of x, in the mean-amplitude form (from root_x = sqrt(x))
// for partitions 26..n_am-1.
void partition_sums(const PsyConfig& cfg, const float* ZLT_RESTRICT x,
                    const float* ZLT_RESTRICT root_x, float* ZLT_RESTRICT out) {
    for (int b = 0; b < PSY_PARTITIONS; ++b) {
        const int start = PSY_PARTITION_START[b];
        const int end = PSY_PARTITION_END[b];
        if (b >= AMPLITUDE_MEAN_FIRST && b < cfg.n_am) {
            const float s = plain_sum(root_x, start, end);
            out[b] = s * s * cfg.weight[b];
        } else {
            out[b] = plain_sum(x, start, end);
        }
    }
}

// The lines whose roots partition_sums reads: those of the mean-amplitude
// partitions 26..n_am-1 (an empty range when there are none).
struct LineRange {
    int first;
    int end;  // one past the last
};

LineRange amplitude_mean_lines(const PsyConfig& cfg) {
    if (cfg.n_am <= AMPLITUDE_MEAN_FIRST) return {0, 0};
    return {PSY_PARTITION_START[AMPLITUDE_MEAN_FIRST], PSY_PARTITION_END[cfg.n_am - 1] + 1};
}

double bark_of(double hz) {
    return 9.97074 * std::asinh(0.0011268 * hz) - 6.25817 * std::asinh(0.000197193 * hz);
}

// Round to nearest, halves upwards, of a non-negative value.
int round_half_up(double x) {
    return static_cast<int>(std::floor(x + 0.5));
}

}  // namespace

float psy_bark(float hz) {
    return static_cast<float>(bark_of(hz));
}

float psy_minval_db(float centre_hz, int minval, float tmn, float nmt) {
    constexpr int slope_weight[11] = {120, 100, 80, 60, 50, 40, 30, 20, 15, 10, 5};
    const int n = round_half_up(static_cast<double>(centre_hz) / (44100.0 / 1024.0));
    double s = nmt * 0.0125;
    if (minval == 2) s = std::min(s, 0.1);
    if (minval <= 1) s = 0.0;
    double v;
    if (n <= 10)
        v = tmn + slope_weight[n] * s;
    else if (n <= 18)
        v = tmn;
    else if (n <= 22)
        v = 0.75 * tmn + 0.25 * nmt;
    else if (n <= 24)
        v = 0.5 * (static_cast<double>(tmn) + nmt);
    else if (n <= 26)
        v = 0.25 * tmn + 0.75 * nmt;
    else
        v = nmt;
    return static_cast<float>(v);
}

void psy_init(PsyModel* m, const SignalKernels& kernels) {
    m->cfg.kernels = kernels;
}

void psy_setup(PsyModel* m, int hop, int minval, float fs, float tmn, float nmt) {
    PsyConfig& c = m->cfg;
    const double rate = fs;
    const double hop_ratio = hop / 576.0;
    c.fs = fs;
    c.n_am = 0;
    for (int b = 0; b < PSY_PARTITIONS; ++b) {
        const int lines = PSY_PARTITION_END[b] - PSY_PARTITION_START[b] + 1;
        c.weight[b] = 1.0f / static_cast<float>(lines);
        c.centre_hz[b] =
            static_cast<float>((PSY_PARTITION_START[b] + PSY_PARTITION_END[b]) * rate / 2048.0);
        if (PSY_PARTITION_END[b] * rate <= 14950400.0) c.n_am = b + 1;
    }
    c.spread_down = static_cast<int>(std::ceil(220500.0 / rate));
    c.spread_up = static_cast<int>(std::ceil(352800.0 / rate));

    const double ft = std::pow(10.0, -tmn / 10.0);
    const double fn = std::pow(10.0, -nmt / 10.0);
    const double lo = 2530.2553597837687 * hop_ratio / rate;
    const double hi = 25891.161221265793 * hop_ratio / rate;
    const double e = std::log(ft / fn) / std::log(lo / hi);
    c.tonal = static_cast<float>(ft);
    c.noise = static_cast<float>(fn);
    c.lo = static_cast<float>(lo);
    c.hi = static_cast<float>(hi);
    c.exponent = static_cast<float>(e);
    c.multiplier = static_cast<float>(ft * std::pow(lo, -e));
    for (int b = 0; b < PSY_PARTITIONS; ++b)
        c.minval[b] = static_cast<float>(
            std::pow(10.0, -psy_minval_db(c.centre_hz[b], minval, tmn, nmt) / 10.0));

    const double t = (44100.0 / rate) * hop_ratio;
    c.a50 = static_cast<float>(1.0 - std::pow(0.5, t));
    c.a85 = static_cast<float>(1.0 - std::pow(0.85, t));
    c.a98 = static_cast<float>(1.0 - std::pow(0.98, t));
    c.kv = static_cast<float>(1764.0 * hop_ratio / rate);
}

void build_spreading_matrix(PsyModel* m, float fs) {
    PsyConfig& c = m->cfg;
    const double rate = fs;
    double bark[PSY_PARTITIONS];
    for (int b = 0; b < PSY_PARTITIONS; ++b) bark[b] = bark_of(c.centre_hz[b]);
    double s[PSY_PARTITIONS][PSY_PARTITIONS];
    for (int j = 0; j < PSY_PARTITIONS; ++j) {
        // Partition 0 holds only line 0 (0 Hz); its slope uses half a line.
        const int line_sum = j == 0 ? 1 : PSY_PARTITION_START[j] + PSY_PARTITION_END[j];
        const double source_khz = line_sum * rate / 2048000.0;
        for (int i = 0; i < PSY_PARTITIONS; ++i) {
            const double dz = bark[i] - bark[j];
            double a_db;
            if (dz <= 0.0) {
                a_db = -32.0 * dz;
            } else {
                const double d = dz - 0.5;
                a_db = (22.0 + 0.23 / source_khz) * dz + 8.0 * std::min(0.0, d * d - 2.0 * d);
            }
            s[j][i] = std::pow(10.0, -a_db / 10.0);
        }
    }
    for (int i = 0; i < PSY_PARTITIONS; ++i) {
        double sum = 0.0;
        for (int j = 0; j < PSY_PARTITIONS; ++j) sum += s[j][i];
        for (int j = 0; j < PSY_PARTITIONS; ++j)
            c.spreading[j][i] = static_cast<float>(s[j][i] / sum);
    }
    const int taps = c.spread_down + c.spread_up;
    c.spread_taps = taps <= PSY_SPREAD_TAPS_MAX ? taps : 0;
    for (int t = 0; t < PSY_SPREAD_TAPS_MAX; ++t)
        for (int i = 0; i < PSY_SPREAD_LANES; ++i) {
            const int j = i - c.spread_up + 1 + t;
            const bool reached =
                t < c.spread_taps && i < PSY_PARTITIONS && j >= 0 && j < PSY_PARTITIONS;
            c.spread_tap[t][i] = reached ? c.spreading[j][i] : 0.0f;
        }
}

void psy_subband_energies(const float power[PSY_LINES], float energy[PSY_SUBBANDS]) {
    const float* ZLT_RESTRICT p = power;
    for (int sb = 0; sb < PSY_SUBBANDS; ++sb) {
        const int base = 16 * sb;
        float e = 0.0f;
        for (int i = 0; i < 16; ++i) e += p[base + i];
        // Edge terms: energy that the filterbank's transition bands move
        // across each border, mirrored line by line.
        if (sb > 0) {
            float lower = 0.0f;
            for (int i = 0; i < 7; ++i) lower += PSY_EDGE_T[i] * (p[base - 1 - i] - p[base + i]);
            e += lower;
        }
        if (sb < PSY_SUBBANDS - 1) {
            float upper = 0.0f;
            for (int i = 0; i < 7; ++i)
                upper += PSY_EDGE_T[i] * (p[base + 16 + i] - p[base + 15 - i]);
            e += upper;
        }
        energy[sb] = e;
    }
}

void psy_partition_energies(const PsyConfig& cfg, const float power[PSY_LINES],
                            float eb[PSY_PARTITIONS]) {
    float root[PSY_LINES];
    const LineRange r = amplitude_mean_lines(cfg);
    for (int k = r.first; k < r.end; ++k) root[k] = std::sqrt(power[k]);
    partition_sums(cfg, power, root, eb);
}

void psy_line_thresholds(const PsyConfig& cfg, const float thr[PSY_PARTITIONS], float gain,
                         float line_thr[PSY_LINES]) {
    float root_quiet[PSY_LINES];
    if (gain == 1.0f) {
        std::memcpy(root_quiet, cfg.root_ath, sizeof root_quiet);  // sqrt(1 * ath), exactly
    } else {
        for (int k = 0; k < PSY_LINES; ++k) root_quiet[k] = std::sqrt(gain * cfg.ath[k]);
    }
    for (int b = 0; b < PSY_PARTITIONS; ++b) {
        const float masked = std::sqrt(thr[b]);
        for (int k = PSY_PARTITION_START[b]; k <= PSY_PARTITION_END[b]; ++k) {
            const float a = masked + root_quiet[k];
            line_thr[k] = a * a;
        }
    }
    psy_limit_at_subband_edges(line_thr);
}

namespace {

// The edge limit's lane tables for a whole subband of 16 lines: the inverse
// edge weight of the lower mirror (lines 0..6) and of the upper mirror
// (lines 9..15), and which lines take which.
struct EdgeLanes {
    float lower[16];
    float upper[16];
    uint32_t use_lower[16];
    uint32_t use_upper[16];
};

constexpr EdgeLanes make_edge_lanes() {
    EdgeLanes e{};
    for (int a = 0; a < 16; ++a) {
        e.lower[a] = a < 7 ? PSY_EDGE_R[a] : 1.0f;
        e.upper[a] = a >= 9 ? PSY_EDGE_R[15 - a] : 1.0f;
        e.use_lower[a] = a < 7 ? ~0u : 0u;
        e.use_upper[a] = a >= 9 ? ~0u : 0u;
    }
    return e;
}

constexpr EdgeLanes EDGE_LANES = make_edge_lanes();

inline uint32_t bits_of(float x) {
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline float float_of(uint32_t u) {
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

}  // namespace

// OPT: subbands 1..30 take all 16 lines in one branch-free pass (both
// mirrors formed for every line, the unused one masked off by bits), which
// vectorizes; the comparisons and products are those of the plain form, so
// the results are its bits (tested). Subbands 0 and 31 keep the plain loops
// for their one edge.
void psy_limit_at_subband_edges(float line_thr[PSY_LINES]) {
    // Every comparison reads the values from before the limit. The mirrors
    // run backwards: they are read forwards from a reversed copy,
    // reversed[i] = line_thr[PSY_LINES - 1 - i] before the limit; a
    // subband's own lines are read in place before its pass changes them.
    float reversed[PSY_LINES];
    for (int i = 0; i < PSY_LINES; ++i) reversed[i] = line_thr[PSY_LINES - 1 - i];
    // Mirror of line a across subband sb's lower border: line 16 sb - 1 - a;
    // across its upper border: line 16 sb + 31 - a.
    auto below = [&reversed](int sb) { return reversed + PSY_LINES - 16 * sb; };
    auto above = [&reversed](int sb) { return reversed + PSY_LINES - 32 - 16 * sb; };
    for (int a = 9; a < 16; ++a)
        line_thr[a] = std::min(line_thr[a], above(0)[a] * PSY_EDGE_R[15 - a]);
    for (int sb = 1; sb < PSY_SUBBANDS - 1; ++sb) {
        float* ZLT_RESTRICT line = line_thr + 16 * sb;
        const float* ZLT_RESTRICT lower_mirror = below(sb);
        const float* ZLT_RESTRICT upper_mirror = above(sb);
        for (int a = 0; a < 16; ++a) {
            const float x = line[a];
            const float lo = lower_mirror[a] * EDGE_LANES.lower[a];
            const float hi = upper_mirror[a] * EDGE_LANES.upper[a];
            // std::min(x, m) is m only when m < x.
            const uint32_t take_lo = EDGE_LANES.use_lower[a] & (0u - static_cast<uint32_t>(lo < x));
            const uint32_t take_hi = EDGE_LANES.use_upper[a] & (0u - static_cast<uint32_t>(hi < x));
            const uint32_t keep = ~(take_lo | take_hi);
            line[a] =
                float_of((bits_of(x) & keep) | (bits_of(lo) & take_lo) | (bits_of(hi) & take_hi));
        }
    }
    float* last = line_thr + 16 * (PSY_SUBBANDS - 1);
    const float* last_mirror = below(PSY_SUBBANDS - 1);
    for (int a = 0; a < 7; ++a) last[a] = std::min(last[a], last_mirror[a] * PSY_EDGE_R[a]);
}

// The plain form: every line near a border against its mirror, one edge at
// a time.
void psy_limit_at_subband_edges_plain(float line_thr[PSY_LINES]) {
    // Every comparison reads the values from before the limit.
    float before[PSY_LINES];
    std::memcpy(before, line_thr, sizeof before);
    // Lines a = 0..6 of subbands 1..31 look below their lower border, lines
    // a = 9..15 of subbands 0..30 above their upper border; subband 0's lower
    // edge, subband 31's upper edge and the lines a = 7, 8 are left alone.
    for (int sb = 1; sb < PSY_SUBBANDS; ++sb)
        for (int a = 0; a < 7; ++a) {
            const int k = 16 * sb + a;
            line_thr[k] = std::min(line_thr[k], before[k - 2 * a - 1] * PSY_EDGE_R[a]);
        }
    for (int sb = 0; sb < PSY_SUBBANDS - 1; ++sb)
        for (int a = 9; a < 16; ++a) {
            const int k = 16 * sb + a;
            line_thr[k] = std::min(line_thr[k], before[k + 31 - 2 * a] * PSY_EDGE_R[15 - a]);
        }
}

void psy_subband_smr(const float energy[PSY_SUBBANDS], const float line_thr[PSY_LINES],
                     int last_subband, float smr[PSY_SUBBANDS]) {
    for (int sb = 0; sb <= last_subband; ++sb) {
        float lowest = line_thr[16 * sb];
        for (int i = 1; i < 16; ++i) lowest = std::min(lowest, line_thr[16 * sb + i]);
        smr[sb] = energy[sb] * SMR_ENERGY_SCALE / lowest;
    }
}

namespace {

inline bool all_finite(const float* x, int n) {
    uint32_t bad = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t u;
        std::memcpy(&u, &x[i], sizeof u);
        bad |= static_cast<uint32_t>((u & 0x7f800000u) == 0x7f800000u);
    }
    return bad == 0;
}

void spread_plain(const PsyConfig& cfg, const float* ZLT_RESTRICT eb, const float* ZLT_RESTRICT cb,
                  float* ZLT_RESTRICT ecb, float* ZLT_RESTRICT ct);

// Spreading of energy and weighted unpredictability: source j
// reaches the targets max(0, j - D) <= i < min(60, j + U). Every target sums
// its sources in increasing j.
// OPT: tap by tap over all targets at once (64 lanes, the sources read at a
// shift), so the sums stay in place and vectorize without the unaligned
// read-after-write of one shifted row per source. Each target still adds
// its sources in increasing j; the added weights of 0 outside the reach
// leave the sums as they are for finite sources (a product of +-0 added to
// a sum that is never -0), so the result is spread_plain's bits; sources
// that are not finite take spread_plain.
void spread(const PsyConfig& cfg, const float* ZLT_RESTRICT eb, const float* ZLT_RESTRICT cb,
            float* ZLT_RESTRICT ecb, float* ZLT_RESTRICT ct) {
    const int taps = cfg.spread_taps;
    if (taps == 0 || !all_finite(eb, PSY_PARTITIONS) || !all_finite(cb, PSY_PARTITIONS)) {
        spread_plain(cfg, eb, cb, ecb, ct);
        return;
    }
    // Source j at index j + U - 1, zeros around.
    constexpr int PAD = PSY_SPREAD_TAPS_MAX;
    float e_ext[PSY_SPREAD_LANES + 2 * PAD] = {};
    float t_ext[PSY_SPREAD_LANES + 2 * PAD] = {};
    const int shift = cfg.spread_up - 1;
    std::memcpy(e_ext + shift, eb, PSY_PARTITIONS * sizeof(float));
    std::memcpy(t_ext + shift, cb, PSY_PARTITIONS * sizeof(float));
    float e_sum[PSY_SPREAD_LANES] = {};
    float t_sum[PSY_SPREAD_LANES] = {};
    for (int t = 0; t < taps; ++t) {
        const float* ZLT_RESTRICT w = cfg.spread_tap[t];
        const float* ZLT_RESTRICT e = e_ext + t;
        const float* ZLT_RESTRICT u = t_ext + t;
        for (int i = 0; i < PSY_SPREAD_LANES; ++i) {
            e_sum[i] += e[i] * w[i];
            t_sum[i] += u[i] * w[i];
        }
    }
    std::memcpy(ecb, e_sum, PSY_PARTITIONS * sizeof(float));
    std::memcpy(ct, t_sum, PSY_PARTITIONS * sizeof(float));
}

// The plain form: sources outside, targets inside, over a contiguous
// matrix row.
void spread_plain(const PsyConfig& cfg, const float* ZLT_RESTRICT eb, const float* ZLT_RESTRICT cb,
                  float* ZLT_RESTRICT ecb, float* ZLT_RESTRICT ct) {
    for (int i = 0; i < PSY_PARTITIONS; ++i) ecb[i] = ct[i] = 0.0f;
    for (int j = 0; j < PSY_PARTITIONS; ++j) {
        const int first = std::max(0, j - cfg.spread_down);
        const int end = std::min(PSY_PARTITIONS, j + cfg.spread_up);
        const float* ZLT_RESTRICT row = cfg.spreading[j];
        const float e = eb[j];
        const float t = cb[j];
        for (int i = first; i < end; ++i) {
            ecb[i] += e * row[i];
            ct[i] += t * row[i];
        }
    }
}

using PowLanesFn = decltype(SignalKernels::pow_lanes);

// The fast form's powers of one pass, gathered into consecutive lanes
// (only the partitions that need one) and computed by one call.
struct PowBatch {
    static constexpr int LANES = PSY_PARTITIONS + 3;  // padded to whole groups of four
    float base[LANES];
    float exponent[LANES];
    float out[LANES];
    int lane[PSY_PARTITIONS];  // partition b's lane, where added
    int count = 0;

    void add(int b, float x, float y) {
        lane[b] = count;
        base[count] = x;
        exponent[count] = y;
        ++count;
    }
    void run(PowLanesFn pow_lanes) {
        int n = count;
        for (; n % 4 != 0; ++n) base[n] = exponent[n] = 1.0f;
        pow_lanes(base, exponent, out, n);
    }
    float of(int b) const { return out[lane[b]]; }
};

// Tonality ratio to masking factor, at most MinVal, as a threshold
// per line.
void partition_thresholds(const PsyConfig& cfg, const float* ZLT_RESTRICT ecb,
                          const float* ZLT_RESTRICT ct, float* ZLT_RESTRICT thr) {
    // OPT: in the fast form the powers of all partitions that need one come
    // from one call, within one unit of std::pow; the choices below are the
    // plain form's.
    const PowLanesFn pow_lanes = cfg.kernels.pow_lanes;
    PowBatch powers;
    if (pow_lanes != nullptr) {
        for (int b = 0; b < PSY_PARTITIONS; ++b) {
            if (ecb[b] == 0.0f) continue;
            const float ratio = ct[b] / ecb[b];
            if (ratio < cfg.hi && ratio > cfg.lo) powers.add(b, ratio, cfg.exponent);
        }
        powers.run(pow_lanes);
    }
    for (int b = 0; b < PSY_PARTITIONS; ++b) {
        float f = cfg.tonal;
        if (ecb[b] != 0.0f) {
            const float ratio = ct[b] / ecb[b];
            if (ratio >= cfg.hi)
                f = cfg.noise;
            else if (ratio > cfg.lo)
                f = cfg.multiplier *
                    (pow_lanes != nullptr ? powers.of(b) : std::pow(ratio, cfg.exponent));
        }
        f = std::min(f, cfg.minval[b]);
        thr[b] = ecb[b] * f * cfg.weight[b];
    }
}

// Temporal post-masking in units of the threshold in quiet.
void temporal_postmask(const PsyConfig& cfg, PsyChannelState* ZLT_RESTRICT st,
                       float* ZLT_RESTRICT thr) {
    // OPT: the fast form's powers in one call, as in partition_thresholds;
    // a base that is not finite keeps std::pow.
    const PowLanesFn pow_lanes = cfg.kernels.pow_lanes;
    PowBatch powers;
    if (pow_lanes != nullptr) {
        for (int b = 0; b < PSY_PARTITIONS; ++b) {
            const float p = st->post_prev[b] * cfg.inv_athp[b];
            if (p > 1.0f && p <= FLT_MAX) powers.add(b, p, st->post_exp[b]);
        }
        powers.run(pow_lanes);
    }
    for (int b = 0; b < PSY_PARTITIONS; ++b) {
        const float x = thr[b] * cfg.inv_athp[b];
        const float p = st->post_prev[b] * cfg.inv_athp[b];
        float g = 1.0f;
        if (p > 1.0f)
            g = pow_lanes != nullptr && p <= FLT_MAX ? powers.of(b) : std::pow(p, st->post_exp[b]);
        st->post_fast[b] += (x - st->post_fast[b]) * cfg.a50;
        st->post_slow[b] += (x - st->post_slow[b]) * cfg.a85;
        if (g < x) {
            st->post_exp[b] = st->post_fast[b] > st->post_slow[b]
                                  ? 0.6f * st->post_slow[b] / st->post_fast[b] + 0.2f
                                  : 0.8f;
        }
        st->post_prev[b] = std::max(x, g) * cfg.athp[b];
        thr[b] = st->post_prev[b];
    }
}

// Pre-echo limit: a threshold may rise by at most 10 dB per sub-block against the
// previous sub-block's threshold before its own limit.
void pre_echo_limit(PsyChannelState* ZLT_RESTRICT st, float* ZLT_RESTRICT thr) {
    for (int b = 0; b < PSY_PARTITIONS; ++b) {
        const float unlimited = thr[b];
        thr[b] = std::min(unlimited, 10.0f * st->prev_thr[b]);
        st->prev_thr[b] = unlimited;
    }
}

}  // namespace

void psy_spread(const PsyConfig& cfg, const float eb[PSY_PARTITIONS],
                const float cb[PSY_PARTITIONS], float ecb[PSY_PARTITIONS],
                float ct[PSY_PARTITIONS]) {
    spread(cfg, eb, cb, ecb, ct);
}

void psy_spread_plain(const PsyConfig& cfg, const float eb[PSY_PARTITIONS],
                      const float cb[PSY_PARTITIONS], float ecb[PSY_PARTITIONS],
                      float ct[PSY_PARTITIONS]) {
    spread_plain(cfg, eb, cb, ecb, ct);
}

void psy_set_windows(PsyModel* m, float v64, float v256, float v1024, float v1792) {
    set_windows(&m->cfg.windows, v64, v256, v1024, v1792);
}

void psy_reset(PsyModel* m) {
    m->cfg.windows = hann_windows();
    for (int k = 0; k < PSY_LINES; ++k) m->cfg.root_ath[k] = std::sqrt(m->cfg.ath[k]);
    for (PsyChannelState& st : m->ch) {
        st = PsyChannelState{};
        for (int b = 0; b < PSY_PARTITIONS; ++b) {
            st.prev_thr[b] = m->cfg.athp[b];
            st.post_prev[b] = m->cfg.athp[b];
        }
    }
    for (TransientChannelState& d : m->detector) transient_reset(&d, m->cfg.athp);
    std::memset(&m->detections, 0, sizeof m->detections);
}

void psy_detect_voice(const PsyConfig& cfg, const SignalParams& params, const float* buffer,
                      PsyDetections* out) {
    for (int ch = 0; ch < PSY_CHANNELS; ++ch) {
        out->has_voice_marks[ch] = false;
        if (params.cvd != 0)
            out->has_voice_marks[ch] =
                cfg.kernels.detect_voice(cfg.windows, buffer + ch * PSY_BUFFER_SAMPLES, params.cvd,
                                         out->voice_marks[ch], nullptr);
    }
}

void psy_detect_transients(PsyModel* m, const float* buffer, int ch, PsyDetections* out) {
    ZLT_ASSERT(ch >= 0 && ch < PSY_CHANNELS);
    for (int k = 0; k < PSY_SUBBLOCKS; ++k)
        transient_analyse(m->transient, m->cfg.kernels, m->cfg.windows, &m->detector[ch],
                          buffer + ch * PSY_BUFFER_SAMPLES, k, &out->transients[k][ch]);
}

void psy_detect_frame(PsyModel* m, const SignalParams& params, const float* buffer,
                      PsyDetections* out) {
    psy_detect_voice(m->cfg, params, buffer, out);
    for (int ch = 0; ch < PSY_CHANNELS; ++ch) psy_detect_transients(m, buffer, ch, out);
}

namespace {

void analyse_detected_subblock(PsyModel* m, const SignalParams& params, const float* buffer, int k,
                               int last_subband, int ans, const PsyDetections& detections,
                               PsyResult* out);

}  // namespace

void psy_analyse_detected(PsyModel* m, const SignalParams& params, const float* buffer,
                          int last_subband, int ans, const PsyDetections& detections,
                          PsyResult* out) {
    ZLT_ASSERT(last_subband >= 0 && last_subband < PSY_SUBBANDS);
    out->unknown_stereo_mode = 0;
    for (int k = 0; k < PSY_SUBBLOCKS; ++k)
        analyse_detected_subblock(m, params, buffer, k, last_subband, ans, detections, out);
}

void psy_analyse_frame(PsyModel* m, const SignalParams& params, const float* buffer,
                       int last_subband, int ans, PsyResult* out) {
    psy_detect_frame(m, params, buffer, &m->detections);
    psy_analyse_detected(m, params, buffer, last_subband, ans, m->detections, out);
}

void psy_analyse_subblock(PsyModel* m, const SignalParams& params, const float* buffer, int k,
                          int last_subband, int ans, PsyResult* out) {
    ZLT_ASSERT(k >= 0 && k < PSY_SUBBLOCKS);
    for (int ch = 0; ch < PSY_CHANNELS; ++ch)
        transient_analyse(m->transient, m->cfg.kernels, m->cfg.windows, &m->detector[ch],
                          buffer + ch * PSY_BUFFER_SAMPLES, k, &m->detections.transients[k][ch]);
    analyse_detected_subblock(m, params, buffer, k, last_subband, ans, m->detections, out);
}

namespace {

void analyse_detected_subblock(PsyModel* m, const SignalParams& params, const float* buffer, int k,
                               int last_subband, int ans, const PsyDetections& detections,
                               PsyResult* out) {
    const PsyConfig& cfg = m->cfg;
    PsySubblock& sub = m->sub;

    for (int ch = 0; ch < PSY_CHANNELS; ++ch) {
        PsyChannelState& st = m->ch[ch];
        float* ZLT_RESTRICT power = sub.power[ch];
        cfg.kernels.spectrum1024(
            cfg.windows, buffer + ch * PSY_BUFFER_SAMPLES + PSY_SUBBLOCK_HOP * k, power, sub.phase);
        psy_subband_energies(power, sub.energy[ch]);

        float magnitude[PSY_LINES];
        float c[PSY_LINES];
        cfg.kernels.unpredictability(&st, power, sub.phase, magnitude, c);
        partition_sums(cfg, power, magnitude, sub.eb[ch]);
        if (detections.has_voice_marks[ch]) {
            const uint8_t* marks = detections.voice_marks[ch];
            for (int line = 0; line < 300; ++line)
                if (marks[line] != 0) c[line] = std::min(c[line], marks[line] * 0.01f * cfg.kv);
        }
        // OPT: roots only of the lines the mean-amplitude sums read.
        float weighted[PSY_LINES];
        float root_weighted[PSY_LINES];
        for (int line = 0; line < PSY_LINES; ++line) weighted[line] = power[line] * c[line];
        const LineRange roots = amplitude_mean_lines(cfg);
        for (int line = roots.first; line < roots.end; ++line)
            root_weighted[line] = std::sqrt(weighted[line]);
        float cb[PSY_PARTITIONS];
        partition_sums(cfg, weighted, root_weighted, cb);

        float ecb[PSY_PARTITIONS];
        float ct[PSY_PARTITIONS];
        spread(cfg, sub.eb[ch], cb, ecb, ct);
        partition_thresholds(cfg, ecb, ct, sub.thr[ch]);
    }

    for (int ch = 0; ch < PSY_CHANNELS; ++ch)
        sub.gain[ch] = ltq_gain_for_block(m->ltq.loudness_weight, params.ltq_var, cfg.a98,
                                          sub.eb[ch], &m->ch[ch].loudness);

    for (int ch = 0; ch < PSY_CHANNELS; ++ch) {
        PsyChannelState& st = m->ch[ch];
        float* thr = sub.thr[ch];
        if (params.tmpMask != 0) temporal_postmask(cfg, &st, thr);
        const TransientResult& tr = detections.transients[k][ch];
        std::memcpy(out->transient256[ch][k], tr.flags256, sizeof out->transient256[ch][k]);
        std::memcpy(out->transient64[ch][k], tr.flags64, sizeof out->transient64[ch][k]);
        transient_limit(tr, thr);
        pre_echo_limit(&st, thr);
        psy_line_thresholds(cfg, thr, sub.gain[ch], sub.line_thr[ch]);
        psy_subband_smr(sub.energy[ch], sub.line_thr[ch], last_subband, out->smr[k][ch]);
    }

    if (params.ms != 0) {
        const float* left = buffer + PSY_SUBBLOCK_HOP * k;
        out->unknown_stereo_mode +=
            ms_analyse_subblock(cfg, params.ms, left, left + PSY_BUFFER_SAMPLES, last_subband, &sub,
                                out->smr[k][PSY_M], out->smr[k][PSY_S]);
    }
    if (ans > 0) {
        const int signals = params.ms != 0 ? PSY_SIGNALS : PSY_CHANNELS;
        for (int s = 0; s < signals; ++s)
            std::memcpy(out->lineThreshold[k][s], sub.line_thr[s], sizeof out->lineThreshold[k][s]);
    }
}

}  // namespace

static_assert(PSY_BANDS256 == TRANSIENT_BANDS256 && PSY_BANDS64 == TRANSIENT_BANDS64);
static_assert(PSY_VOICE_MARKS == VOICE_MARK_BYTES && PSY_BUFFER_SAMPLES == VOICE_BUFFER_SAMPLES);
static_assert(PSY_PARTITIONS == LTQ_PARTITIONS && PSY_LINES == LTQ_LINES);

}  // namespace zlt
