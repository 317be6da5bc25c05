// Mid/side thresholds: identical channels make S the weaker channel in every
// mode, with the mode's threshold for S and t for M; left and right more than
// 6 dB apart leave t alone in the pull-down modes; the pull-down and floor
// formulas on chosen energies; modes 3 and 4 when M/S is no better than L/R;
// an unhandled mode reports itself once per partition and acts as mode 10.
#include "encode/ms_threshold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "encode/analysis_windows.h"
#include "encode/fft.h"
#include "encode/spectrum.h"
#include "runtime/codec_init.h"

namespace zlt {

namespace {

constexpr int NB = PSY_PARTITIONS;

// Expected thresholds for one partition, from the mode table.
struct Expect {
    float m, s;
};

// Identical channels: eb_S = 0, so S is the weaker channel and x = 0.
Expect identical_expect(int ms, int b, float t, float w, float eb_m) {
    switch (ms) {
        case 3:
        case 4:
            return b >= 1 ? Expect{t, MS_BIG} : Expect{t, t};
        case 5:
            return {t, 2.0f * t};
        case 6:
            return {t, t};
        case 11:
            return {t, t > 0.0f ? 0.25f * t : t};
        case 12:
            return {t, t > 0.0f ? 0.125f * t : t};
        case 13:
            return {t, t > 0.0f ? 0.0625f * t : t};
        case 15:
            return {t, t > 0.0f ? 0.0f : t};
        case 22:
            return {t, t > 0.0f ? std::max(0.0f, 0.025f * w * eb_m) : t};
        default:
            return {t, t > 0.0f ? 0.5f * t : t};  // 10 and unhandled modes
    }
}

constexpr int MODES[] = {3, 4, 5, 6, 10, 11, 12, 13, 15, 22, 2};

// A model configuration without the psychoacoustic set-up: partition weights
// from the table, a flat threshold in quiet, plain partition sums except
// 26..54 (the 44.1 kHz amplitude-mean range).
PsyConfig make_config() {
    PsyConfig cfg{};
    cfg.fs = 44100.0f;
    cfg.n_am = 55;
    for (int b = 0; b < NB; ++b)
        cfg.weight[b] =
            1.0f / static_cast<float>(PSY_PARTITION_END[b] - PSY_PARTITION_START[b] + 1);
    for (int k = 0; k < PSY_LINES; ++k) cfg.ath[k] = 1e-10f;
    return cfg;
}

std::vector<float> noise(int n, uint32_t seed) {
    std::vector<float> x(n);
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(seed)) * (0.3f / 2147483648.0f);
    }
    return x;
}

TEST(MsThreshold, IdenticalChannelsMakeSideTheWeakerInEveryMode) {
    codec_init();
    PsyConfig cfg = make_config();
    cfg.windows = hann_windows();
    cfg.kernels = signal_kernels(SignalForm::portable);
    const std::vector<float> x = noise(PSY_LONG_FFT, 12345u);
    PsySubblock base{};
    float phase[PSY_LINES];
    cfg.kernels.spectrum1024(cfg.windows, x.data(), base.power[PSY_L], phase);
    psy_partition_energies(cfg, base.power[PSY_L], base.eb[PSY_L]);
    for (int b = 0; b < NB; ++b) {
        base.eb[PSY_R][b] = base.eb[PSY_L][b];
        base.thr[PSY_L][b] = base.eb[PSY_L][b] * cfg.weight[b] * 0.02f;
        base.thr[PSY_R][b] = base.thr[PSY_L][b] * 1.5f;  // t follows the smaller one
    }
    base.gain[PSY_L] = 1.0f;
    base.gain[PSY_R] = 3.0f;
    for (int ms : MODES) {
        SCOPED_TRACE(ms);
        PsySubblock sub = base;
        float smr_m[PSY_SUBBANDS], smr_s[PSY_SUBBANDS];
        const int unknown =
            ms_analyse_subblock(cfg, ms, x.data(), x.data(), PSY_SUBBANDS - 1, &sub, smr_m, smr_s);
        EXPECT_EQ(unknown, ms == 2 ? NB : 0);
        for (int k = 0; k < PSY_LINES; ++k) ASSERT_EQ(sub.power[PSY_S][k], 0.0f);
        for (int b = 0; b < NB; ++b) {
            ASSERT_GT(sub.eb[PSY_M][b], 0.0f);
            EXPECT_EQ(sub.eb[PSY_S][b], 0.0f);
            // M = 2L and the mid/side power is halved: eb_M = 2 eb_L.
            EXPECT_NEAR(sub.eb[PSY_M][b], 2.0f * sub.eb[PSY_L][b], 1e-4f * sub.eb[PSY_M][b]);
            const float t = sub.thr[PSY_L][b] * sub.eb[PSY_M][b] / sub.eb[PSY_L][b];
            const Expect e = identical_expect(ms, b, t, cfg.weight[b], sub.eb[PSY_M][b]);
            EXPECT_FLOAT_EQ(sub.thr[PSY_M][b], e.m) << "partition " << b;
            EXPECT_FLOAT_EQ(sub.thr[PSY_S][b], e.s) << "partition " << b;
        }
        // Line thresholds from the mean gain (1 + 3) / 2 = 2: at least 2 * ath.
        for (int k = 0; k < PSY_LINES; ++k) {
            EXPECT_GE(sub.line_thr[PSY_S][k], 2.0f * cfg.ath[k] * 0.999f);
            EXPECT_GE(sub.line_thr[PSY_M][k], 2.0f * cfg.ath[k] * 0.999f);
        }
        // S carries nothing, so its SMR is 0 whatever its threshold; M's SMR
        // follows from its energy and its lowest line threshold.
        for (int sb = 0; sb < PSY_SUBBANDS; ++sb) {
            EXPECT_EQ(smr_s[sb], 0.0f);
            float lowest = sub.line_thr[PSY_M][16 * sb];
            for (int i = 1; i < 16; ++i)
                lowest = std::min(lowest, sub.line_thr[PSY_M][16 * sb + i]);
            EXPECT_FLOAT_EQ(smr_m[sb], sub.energy[PSY_M][sb] * 0.09007622f / lowest);
        }
    }
}

// Hand-built energies for ms_partition_thresholds.
struct Energies {
    float w[NB], l[NB], r[NB], m[NB], s[NB], tl[NB], tr[NB];
};

Energies make_energies(float el, float er, float em, float es) {
    Energies e{};
    for (int b = 0; b < NB; ++b) {
        e.w[b] = 0.25f;
        e.l[b] = el;
        e.r[b] = er;
        e.m[b] = em;
        e.s[b] = es;
        e.tl[b] = 0.5f;
        e.tr[b] = 0.8f;
    }
    return e;
}

int run_modes(int ms, const Energies& e, float thr_m[NB], float thr_s[NB]) {
    return ms_partition_thresholds(ms, e.w, e.l, e.r, e.m, e.s, e.tl, e.tr, thr_m, thr_s);
}

TEST(MsThreshold, ChannelsMoreThan6dBApartKeepTInThePullDownModes) {
    // eb_R = 4 eb_L exactly is already outside the 6 dB window.
    const Energies e = make_energies(1.0f, 4.0f, 4.5f, 0.5f);
    const float t = 0.5f * 4.5f / 4.0f;
    for (int ms : {10, 11, 12, 13, 15, 22}) {
        SCOPED_TRACE(ms);
        float tm[NB], ts[NB];
        run_modes(ms, e, tm, ts);
        for (int b = 0; b < NB; ++b) {
            EXPECT_FLOAT_EQ(tm[b], t);
            EXPECT_FLOAT_EQ(ts[b], t);
        }
    }
}

struct PullCase {
    int ms;
    float f, keep_x, keep_t;
};

TEST(MsThreshold, PullDownTowardsTheWeakerChannelsEnergyPerLine) {
    // L, R within 6 dB; M the weaker here. t = 0.5 * 8 / 3.
    const Energies e = make_energies(3.0f, 2.0f, 0.4f, 8.0f);
    const float t = 0.5f * 8.0f / 3.0f;
    const PullCase cases[] = {
        {10, 0.7079457640647888f, 0.5f, 0.5f},     {11, 0.6309573650360107f, 0.75f, 0.25f},
        {12, 0.5623413324356079f, 0.875f, 0.125f}, {13, 0.5011872053146362f, 0.9375f, 0.0625f},
        {15, 0.5011872053146362f, 1.0f, 0.0f},
    };
    for (const PullCase& c : cases) {
        SCOPED_TRACE(c.ms);
        float tm[NB], ts[NB];
        run_modes(c.ms, e, tm, ts);
        const float x = c.f * 0.25f * 0.4f;
        ASSERT_LT(x, t);
        for (int b = 0; b < NB; ++b) {
            EXPECT_FLOAT_EQ(tm[b], c.keep_x * x + c.keep_t * t);
            EXPECT_FLOAT_EQ(ts[b], t);
        }
    }
    // Mode 22: x = 0.5623 * 0.25 * 0.4 = 0.0562, floor 0.025 * 0.25 * 8 = 0.05.
    float tm[NB], ts[NB];
    run_modes(22, e, tm, ts);
    for (int b = 0; b < NB; ++b) {
        EXPECT_FLOAT_EQ(tm[b], 0.5623413324356079f * 0.25f * 0.4f);
        EXPECT_FLOAT_EQ(ts[b], t);
    }
    const Energies low = make_energies(3.0f, 2.0f, 0.1f, 8.0f);  // x = 0.0141 < floor 0.05
    run_modes(22, low, tm, ts);
    for (int b = 0; b < NB; ++b) EXPECT_FLOAT_EQ(tm[b], 0.025f * 0.25f * 8.0f);
    // When x is not below t nothing changes: x = 0.708 * 0.25 * 7.9 = 1.398 > t = 1.333.
    const Energies loud = make_energies(3.0f, 2.0f, 7.9f, 8.0f);
    run_modes(10, loud, tm, ts);
    for (int b = 0; b < NB; ++b) {
        EXPECT_FLOAT_EQ(tm[b], t);
        EXPECT_FLOAT_EQ(ts[b], t);
    }
    // Equal M and S energies: no weaker channel, no change.
    const Energies equal = make_energies(3.0f, 2.0f, 2.5f, 2.5f);
    for (int ms : {10, 11, 12, 13, 15, 22}) {
        run_modes(ms, equal, tm, ts);
        const float te = 0.5f * 2.5f / 3.0f;
        for (int b = 0; b < NB; ++b) {
            EXPECT_FLOAT_EQ(tm[b], te);
            EXPECT_FLOAT_EQ(ts[b], te);
        }
    }
}

TEST(MsThreshold, Modes3And4WhenMidSideIsNoMoreLopsidedThanLeftRight) {
    // r_MS = 2/3 >= r_LR = 1/2: mode 3 gives up both, mode 4 keeps t; the
    // first partition is never touched.
    const Energies e = make_energies(1.0f, 2.0f, 2.0f, 3.0f);
    const float t = 0.5f * 3.0f / 2.0f;
    float tm[NB], ts[NB];
    run_modes(3, e, tm, ts);
    EXPECT_FLOAT_EQ(tm[0], t);
    EXPECT_FLOAT_EQ(ts[0], t);
    for (int b = 1; b < NB; ++b) {
        EXPECT_EQ(tm[b], MS_BIG);
        EXPECT_EQ(ts[b], MS_BIG);
    }
    run_modes(4, e, tm, ts);
    for (int b = 0; b < NB; ++b) {
        EXPECT_FLOAT_EQ(tm[b], t);
        EXPECT_FLOAT_EQ(ts[b], t);
    }
    // All four silent: t = 0, and both ratios count as 1, so mode 3 gives up both.
    const Energies silent = make_energies(0.0f, 0.0f, 0.0f, 0.0f);
    run_modes(3, silent, tm, ts);
    EXPECT_EQ(tm[0], 0.0f);
    EXPECT_EQ(ts[0], 0.0f);
    for (int b = 1; b < NB; ++b) {
        EXPECT_EQ(tm[b], MS_BIG);
        EXPECT_EQ(ts[b], MS_BIG);
    }
}

TEST(MsThreshold, UnhandledModeReportsOncePerPartitionAndActsAsMode10) {
    const Energies e = make_energies(3.0f, 2.0f, 0.4f, 8.0f);
    float ref_m[NB], ref_s[NB];
    run_modes(10, e, ref_m, ref_s);
    for (int ms : {1, 2, 7, 14, -3}) {
        SCOPED_TRACE(ms);
        float tm[NB], ts[NB];
        EXPECT_EQ(run_modes(ms, e, tm, ts), NB);
        for (int b = 0; b < NB; ++b) {
            EXPECT_EQ(tm[b], ref_m[b]);
            EXPECT_EQ(ts[b], ref_s[b]);
        }
    }
    float tm[NB], ts[NB];
    EXPECT_EQ(run_modes(15, e, tm, ts), 0);
}

}  // namespace

}  // namespace zlt
