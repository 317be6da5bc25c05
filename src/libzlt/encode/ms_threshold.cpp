// Mid/side thresholds. M = L + R and S = L - R get one common partition
// threshold t: the smaller of the two left/right thresholds (after the
// pre-echo limit), scaled by how much stronger the stronger of M and S is
// than the stronger of L and R. The mode then adjusts it: modes 3 and 4 may
// give up the weaker of M and S (or, in mode 3, both) by setting its
// threshold to BIG; modes 10 to 15 pull the weaker channel's threshold down
// towards a level a little below its own energy per line, keeping a share of
// t; mode 22 does the same but never goes more than 16 dB under the stronger
// channel's energy per line. Line thresholds, the subband-edge limit and the
// SMRs then follow as for left and right, with the mean of the two gains.
#include "encode/ms_threshold.h"

#include <algorithm>
#include <cstdio>

#include "encode/spectrum.h"
#include "runtime/zlt_assert.h"

#ifdef __FAST_MATH__
#error "the signal path depends on IEEE single-precision rounding"
#endif

namespace zlt {

namespace {

// Pull-down of the weaker channel in modes 10..15: x = f * w * eb_weaker and,
// when x < t, thr_weaker = keep_x * x + keep_t * t.
struct PullDown {
    float f;
    float keep_x;
    float keep_t;
};

constexpr PullDown PULL_10 = {0.7079457640647888f, 0.5f, 0.5f};        // -1.5 dB, half of t
constexpr PullDown PULL_11 = {0.6309573650360107f, 0.75f, 0.25f};      // -2 dB
constexpr PullDown PULL_12 = {0.5623413324356079f, 0.875f, 0.125f};    // -2.5 dB
constexpr PullDown PULL_13 = {0.5011872053146362f, 0.9375f, 0.0625f};  // -3 dB
constexpr PullDown PULL_15 = {0.5011872053146362f, 1.0f, 0.0f};        // -3 dB, none of t
constexpr float F_22 = 0.5623413324356079f;
constexpr float FLOOR_22 = 0.025f;  // 16 dB under the stronger channel's energy per line

// min/max of two energies; two zero energies count as equal (ratio 1).
float ratio(float a, float b) {
    const float lo = std::min(a, b);
    const float hi = std::max(a, b);
    return hi > 0.0f ? lo / hi : 1.0f;
}

}  // namespace

int ms_partition_thresholds(int ms, const float weight[PSY_PARTITIONS],
                            const float eb_l[PSY_PARTITIONS], const float eb_r[PSY_PARTITIONS],
                            const float eb_m[PSY_PARTITIONS], const float eb_s[PSY_PARTITIONS],
                            const float thr_l[PSY_PARTITIONS], const float thr_r[PSY_PARTITIONS],
                            float thr_m[PSY_PARTITIONS], float thr_s[PSY_PARTITIONS]) {
    ZLT_ASSERT(ms != 0);  // mode 0 means no mid/side analysis at all
    const PullDown* pull = nullptr;
    bool unknown = false;
    switch (ms) {
        case 3:
        case 4:
        case 5:
        case 6:
        case 22:
            break;
        case 10:
            pull = &PULL_10;
            break;
        case 11:
            pull = &PULL_11;
            break;
        case 12:
            pull = &PULL_12;
            break;
        case 13:
            pull = &PULL_13;
            break;
        case 15:
            pull = &PULL_15;
            break;
        default:
            unknown = true;
            pull = &PULL_10;
            break;
    }

    for (int b = 0; b < PSY_PARTITIONS; ++b) {
        const float lr_max = std::max(eb_l[b], eb_r[b]);
        const float ms_max = std::max(eb_m[b], eb_s[b]);
        const float t = lr_max > 0.0f ? std::min(thr_l[b], thr_r[b]) * ms_max / lr_max : 0.0f;
        float tm = t;
        float ts = t;
        // S is the weaker channel unless M has the smaller energy.
        const bool side_weaker = eb_s[b] <= eb_m[b];
        float& weaker = side_weaker ? ts : tm;
        const float eb_weaker = side_weaker ? eb_s[b] : eb_m[b];
        const float eb_stronger = side_weaker ? eb_m[b] : eb_s[b];

        if (ms == 3 || ms == 4) {
            if (b >= 1) {
                if (ratio(eb_m[b], eb_s[b]) < ratio(eb_l[b], eb_r[b])) {
                    weaker = MS_BIG;
                } else if (ms == 3) {
                    tm = MS_BIG;
                    ts = MS_BIG;
                }
            }
        } else if (ms == 5) {
            ts = 2.0f * t;
        } else if (ms == 6) {
            // t for both.
        } else {
            // Modes 10..22 act only where left and right lie within 6 dB of
            // each other, and only when M and S differ.
            const bool balanced = eb_r[b] < 4.0f * eb_l[b] && eb_l[b] < 4.0f * eb_r[b];
            if (balanced && eb_m[b] != eb_s[b]) {
                if (ms == 22) {
                    const float x = F_22 * weight[b] * eb_weaker;
                    if (x < t) weaker = std::max(x, FLOOR_22 * weight[b] * eb_stronger);
                } else {
                    const float x = pull->f * weight[b] * eb_weaker;
                    if (x < t) weaker = pull->keep_x * x + pull->keep_t * t;
                }
            }
        }
        thr_m[b] = tm;
        thr_s[b] = ts;
    }
    // WATCHOUT: the front end reports every such partition, once per
    // partition and sub-block (180 lines a frame), so that a bad mode number
    // cannot go unnoticed.
    return unknown ? PSY_PARTITIONS : 0;
}

int ms_analyse_subblock(const PsyConfig& cfg, int ms, const float* left, const float* right,
                        int last_subband, PsySubblock* sub, float smr_m[PSY_SUBBANDS],
                        float smr_s[PSY_SUBBANDS]) {
    cfg.kernels.spectrum_mid_side(cfg.windows, left, right, sub->power[PSY_M], sub->power[PSY_S]);
    for (int c = PSY_M; c <= PSY_S; ++c) {
        psy_subband_energies(sub->power[c], sub->energy[c]);
        psy_partition_energies(cfg, sub->power[c], sub->eb[c]);
    }
    const int unknown = ms_partition_thresholds(ms, cfg.weight, sub->eb[PSY_L], sub->eb[PSY_R],
                                                sub->eb[PSY_M], sub->eb[PSY_S], sub->thr[PSY_L],
                                                sub->thr[PSY_R], sub->thr[PSY_M], sub->thr[PSY_S]);
    const float gain = (sub->gain[PSY_L] + sub->gain[PSY_R]) * 0.5f;
    psy_line_thresholds(cfg, sub->thr[PSY_M], gain, sub->line_thr[PSY_M]);
    psy_line_thresholds(cfg, sub->thr[PSY_S], gain, sub->line_thr[PSY_S]);
    psy_subband_smr(sub->energy[PSY_M], sub->line_thr[PSY_M], last_subband, smr_m);
    psy_subband_smr(sub->energy[PSY_S], sub->line_thr[PSY_S], last_subband, smr_s);
    return unknown;
}

}  // namespace zlt
