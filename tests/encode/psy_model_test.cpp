// Psychoacoustic model: per-file constants against their formulas computed
// here in double (Bark spreading, MinVal, extents), the shared building
// blocks against hand-derived values, and the model as a whole on small
// signals built in code (silence, a steady tone, white noise, an attack).
#include "encode/psy_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "encode/analysis_windows.h"
#include "encode/fast_trig.h"
#include "encode/fft.h"
#include "encode/threshold_quiet.h"
#include "encode/transient_detect.h"
#include "runtime/codec_init.h"

namespace zlt {

namespace {

constexpr double PI = 3.14159265358979323846;

SignalParams quiet_params(float fs) {
    SignalParams p{};
    p.sampleRate = fs;
    p.maxBand = 31;
    p.tmn = 18.0f;
    p.nmt = 6.5f;
    p.minval = 1;
    // Slew rates so large that no short-window band is ever flagged.
    for (float& t : p.transdetect) t = 1e30f;
    p.shortthr[0] = p.shortthr[1] = 1.0f;
    return p;
}

// A model set up for fs with a smooth threshold in quiet of its own (so the
// tests do not depend on a particular threshold-in-quiet model), reset.
std::unique_ptr<PsyModel> make_model(const SignalParams& p) {
    codec_init();
    auto m = std::make_unique<PsyModel>();
    *m = PsyModel{};
    psy_init(m.get(), signal_kernels(SignalForm::portable));
    psy_setup(m.get(), PSY_SUBBLOCK_HOP, p.minval, p.sampleRate, p.tmn, p.nmt);
    for (int k = 0; k < PSY_LINES; ++k) m->cfg.ath[k] = 1e-3f * (1.0f + k / 512.0f);
    for (int b = 0; b < PSY_PARTITIONS; ++b) {
        m->cfg.athp[b] = m->cfg.ath[PSY_PARTITION_START[b]];
        m->cfg.inv_athp[b] = 1.0f / m->cfg.athp[b];
    }
    build_spreading_matrix(m.get(), p.sampleRate);
    transient_setup(&m->transient, p);
    psy_reset(m.get());
    return m;
}

// Spread energy of target partition i as the model defines it: sources
// within the extents only.
double spread_energy(const PsyModel& m, const float* eb, int i) {
    double e = 0.0;
    for (int j = 0; j < PSY_PARTITIONS; ++j)
        if (i >= j - m.cfg.spread_down && i < j + m.cfg.spread_up)
            e += static_cast<double>(eb[j]) * m.cfg.spreading[j][i];
    return e;
}

// The masking factor f of partition b in the sub-block just analysed, before
// the pre-echo limit: with post-masking off, the pre-echo history holds the
// unlimited threshold ecb * f * w.
double masking_factor(const PsyModel& m, int ch, int b) {
    return m.ch[ch].prev_thr[b] / (spread_energy(m, m.sub.eb[ch], b) * m.cfg.weight[b]);
}

struct Buffers {
    std::vector<float> signal;  // both channels, in time order
    float frame[2 * PSY_BUFFER_SAMPLES];

    // The analysis buffer of frame f: 640 samples before the frame's 1152.
    const float* at(int f) {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < PSY_BUFFER_SAMPLES; ++i) {
                const long pos = static_cast<long>(f) * 1152 + i - 640;
                frame[ch * PSY_BUFFER_SAMPLES + i] =
                    pos >= 0 && pos < static_cast<long>(signal.size()) ? signal[pos] : 0.0f;
            }
        return frame;
    }
};

uint32_t next_random(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state;
}

std::vector<float> white_noise(int n, float amplitude, uint32_t seed) {
    std::vector<float> x(n);
    for (float& v : x) {
        // Sum of four uniforms: close enough to Gaussian, flat spectrum.
        float s = 0.0f;
        for (int i = 0; i < 4; ++i) s += static_cast<float>(next_random(&seed) >> 8) / 16777216.0f;
        v = amplitude * (s - 2.0f);
    }
    return x;
}

TEST(PsyModelSetup, ExtentsAndAmplitudeMeanLimitFollowTheRate) {
    struct Case {
        float fs;
        int down, up, n_am;
    };
    const Case cases[] = {
        {44100.0f, 5, 8, 55},  {48000.0f, 5, 8, 54},   {37800.0f, 6, 10, 57},
        {32000.0f, 7, 12, 59}, {16000.0f, 14, 23, 60},
    };
    for (const Case& c : cases) {
        const auto m = make_model(quiet_params(c.fs));
        EXPECT_EQ(m->cfg.spread_down, c.down) << c.fs;
        EXPECT_EQ(m->cfg.spread_up, c.up) << c.fs;
        EXPECT_EQ(m->cfg.n_am, c.n_am) << c.fs;
    }
}

TEST(PsyModelSetup, TonalityBoundsAndSmoothingAt44100) {
    const auto m = make_model(quiet_params(44100.0f));
    const PsyConfig& c = m->cfg;
    EXPECT_NEAR(c.lo, 0.038250, 1e-6);
    EXPECT_NEAR(c.hi, 0.391401, 1e-6);
    EXPECT_NEAR(c.a50, 0.370039, 1e-6);
    EXPECT_NEAR(c.a85, 0.102683, 1e-6);
    EXPECT_NEAR(c.a98, 0.013378, 1e-6);
    EXPECT_NEAR(c.kv, 0.026667, 1e-6);
    // The mapping meets the tonal factor at lo and the noise factor at hi.
    EXPECT_NEAR(c.multiplier * std::pow(c.lo, c.exponent) / c.tonal, 1.0, 1e-5);
    EXPECT_NEAR(c.multiplier * std::pow(c.hi, c.exponent) / c.noise, 1.0, 1e-5);
    EXPECT_NEAR(10.0 * std::log10(c.tonal), -18.0, 1e-5);
    EXPECT_NEAR(10.0 * std::log10(c.noise), -6.5, 1e-5);
}

double bark(double f) {
    return 9.97074 * std::asinh(0.0011268 * f) - 6.25817 * std::asinh(0.000197193 * f);
}

TEST(PsyModelSetup, SpreadingMatrixFollowsTheBarkSlopesWithNormalisedColumns) {
    for (const float fs : {32000.0f, 44100.0f, 48000.0f}) {
        const auto m = make_model(quiet_params(fs));
        double s[PSY_PARTITIONS][PSY_PARTITIONS];
        for (int j = 0; j < PSY_PARTITIONS; ++j) {
            const int sum = PSY_PARTITION_START[j] + PSY_PARTITION_END[j];
            const double fj = sum * static_cast<double>(fs) / 2048.0;
            const double f_khz = (j == 0 ? 1 : sum) * static_cast<double>(fs) / 2048000.0;
            for (int i = 0; i < PSY_PARTITIONS; ++i) {
                const double fi = (PSY_PARTITION_START[i] + PSY_PARTITION_END[i]) *
                                  static_cast<double>(fs) / 2048.0;
                const double dz = bark(fi) - bark(fj);
                double a = -32.0 * dz;
                if (dz > 0.0) {
                    const double x = dz - 0.5;
                    a = (22.0 + 0.23 / f_khz) * dz + 8.0 * std::fmin(0.0, x * x - 2.0 * x);
                }
                s[j][i] = std::pow(10.0, -a / 10.0);
            }
        }
        for (int i = 0; i < PSY_PARTITIONS; ++i) {
            double column = 0.0;
            for (int j = 0; j < PSY_PARTITIONS; ++j) column += s[j][i];
            double model_column = 0.0;
            for (int j = 0; j < PSY_PARTITIONS; ++j) {
                const double expected = s[j][i] / column;
                EXPECT_NEAR(m->cfg.spreading[j][i], expected, 1e-6 * expected + 1e-30)
                    << "fs " << fs << " source " << j << " target " << i;
                model_column += m->cfg.spreading[j][i];
            }
            EXPECT_NEAR(model_column, 1.0, 1e-5);
        }
        // The Bark values themselves.
        for (const float hz : {100.0f, 1000.0f, 4000.0f, 15000.0f})
            EXPECT_NEAR(psy_bark(hz), bark(hz), 1e-5 * bark(hz));
    }
}

TEST(PsyModelSetup, MinValRequirementForChosenPartitions) {
    struct Case {
        float fs;
        int minval;
        float tmn, nmt;
        int partition;
        double expected_db;
    };
    const Case cases[] = {
        // minval 1: the lowest 11 centre positions require exactly tmn.
        {44100.0f, 1, 18.0f, 6.5f, 0, 18.0},
        {44100.0f, 1, 18.0f, 6.5f, 10, 18.0},
        // minval 3, nmt 10: s = 0.125, position 0 needs tmn + 120 s.
        {44100.0f, 3, 18.0f, 10.0f, 0, 33.0},
        {44100.0f, 3, 18.0f, 10.0f, 4, 18.0 + 50 * 0.125},
        // minval 2 limits s to 0.1.
        {44100.0f, 2, 18.0f, 10.0f, 0, 30.0},
        {44100.0f, 2, 18.0f, 10.0f, 10, 18.5},
        // Partition 11 is centred on line 11.5: halves round upwards to 12.
        {44100.0f, 3, 18.0f, 10.0f, 11, 18.0},
        // Partitions 15..19: centres 20, 22, 24, 26, 28 in 44.1 kHz lines.
        {44100.0f, 1, 20.0f, 8.0f, 15, 17.0},
        {44100.0f, 1, 20.0f, 8.0f, 16, 17.0},
        {44100.0f, 1, 20.0f, 8.0f, 17, 14.0},
        {44100.0f, 1, 20.0f, 8.0f, 18, 11.0},
        {44100.0f, 1, 20.0f, 8.0f, 19, 8.0},
        {44100.0f, 3, 18.0f, 10.0f, 59, 10.0},
        // At 48 kHz partitions 9 and 10 lie at 44.1-kHz positions 9.80 and
        // 10.88, rounded to 10 and 11.
        {48000.0f, 3, 18.0f, 10.0f, 10, 18.0},
        {48000.0f, 3, 18.0f, 10.0f, 9, 18.0 + 5 * 0.125},
    };
    for (const Case& c : cases) {
        SignalParams p = quiet_params(c.fs);
        p.minval = c.minval;
        p.tmn = c.tmn;
        p.nmt = c.nmt;
        const auto m = make_model(p);
        const double got = psy_minval_db(m->cfg.centre_hz[c.partition], c.minval, c.tmn, c.nmt);
        EXPECT_NEAR(got, c.expected_db, 1e-5) << "partition " << c.partition << " fs " << c.fs;
        EXPECT_NEAR(m->cfg.minval[c.partition], std::pow(10.0, -c.expected_db / 10.0),
                    1e-6 * std::pow(10.0, -c.expected_db / 10.0));
    }
}

TEST(PsyModelBlocks, SubbandEnergiesMoveTheEdgeShareAcrossEachBorder) {
    struct Case {
        int line;
        int sb_own, sb_other;
        float own, other;
    };
    const Case cases[] = {
        {80, 5, 4, 0.5f, 0.5f},  // first line of subband 5
        {83, 5, 4, 1.0f - 0.0361f, 0.0361f},
        {95, 5, 6, 0.5f, 0.5f},  // last line of subband 5
        {90, 5, 6, 1.0f - 0.000948f, 0.000948f},
        {87, 5, 4, 1.0f, 0.0f},     // middle lines stay put
        {3, 0, 1, 1.0f, 0.0f},      // subband 0 has no lower edge term
        {508, 31, 30, 1.0f, 0.0f},  // subband 31 has no upper edge term
        {496, 31, 30, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        float power[PSY_LINES] = {};
        power[c.line] = 1.0f;
        float e[PSY_SUBBANDS];
        psy_subband_energies(power, e);
        EXPECT_FLOAT_EQ(e[c.sb_own], c.own) << c.line;
        EXPECT_NEAR(e[c.sb_other], c.other, 1e-7) << c.line;
    }
    // The edge terms only move energy: the total is kept.
    uint32_t seed = 7;
    float power[PSY_LINES];
    double total = 0.0;
    for (float& p : power) {
        p = static_cast<float>(next_random(&seed) >> 8) / 16777216.0f;
        total += p;
    }
    float e[PSY_SUBBANDS];
    psy_subband_energies(power, e);
    double sum = 0.0;
    for (const float v : e) sum += v;
    EXPECT_NEAR(sum, total, 1e-4 * total);
}

TEST(PsyModelBlocks, SubbandEdgeLimitUsesTheMirrorLineOnly) {
    struct Case {
        int low_line;      // set to 1e-6, all others 1
        int limited_line;  // -1: nothing else changes
        float factor;      // limited value / 1e-6
    };
    const Case cases[] = {
        {95, 96, 2.0f},        {96, 95, 2.0f},        {93, 98, 8.5034f},   {98, 93, 8.5034f},
        {89, 102, 16722.408f}, {102, 89, 16722.408f}, {9, 22, 16722.408f}, {496, 495, 2.0f},
        {94, 97, 3.6023f},     {103, -1, 0.0f},       {104, -1, 0.0f},  // a = 7, 8: no partner
        {6, -1, 0.0f},    // subband 0's lower edge has no mirror below
        {505, -1, 0.0f},  // nor subband 31's upper edge above
    };
    for (const Case& c : cases) {
        float l[PSY_LINES];
        for (float& v : l) v = 1.0f;
        l[c.low_line] = 1e-6f;
        psy_limit_at_subband_edges(l);
        for (int k = 0; k < PSY_LINES; ++k) {
            float expected = 1.0f;
            if (k == c.low_line) expected = 1e-6f;
            if (k == c.limited_line) expected = 1e-6f * c.factor;
            EXPECT_FLOAT_EQ(l[k], expected) << "low " << c.low_line << " line " << k;
        }
    }
}

TEST(PsyModel, SilenceGivesTheThresholdInQuietAndNoSmr) {
    for (const int tmp_mask : {0, 1}) {
        SignalParams p = quiet_params(44100.0f);
        p.tmpMask = tmp_mask;
        const auto m = make_model(p);
        const float silence[2 * PSY_BUFFER_SAMPLES] = {};
        PsyResult r{};
        for (int f = 0; f < 2; ++f) {
            psy_analyse_frame(m.get(), p, silence, 31, 1, &r);
            for (int k = 0; k < PSY_SUBBLOCKS; ++k)
                for (int ch = 0; ch < 2; ++ch)
                    for (int sb = 0; sb < PSY_SUBBANDS; ++sb)
                        ASSERT_EQ(r.smr[k][ch][sb], 0.0f) << tmp_mask;
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int b = 0; b < PSY_PARTITIONS; ++b) {
                // Post-masking keeps its floor, the partition's threshold in quiet.
                const float thr = tmp_mask ? m->cfg.athp[b] : 0.0f;
                EXPECT_EQ(m->sub.thr[ch][b], thr) << b;
            }
        if (tmp_mask == 0) {
            for (int ch = 0; ch < 2; ++ch)
                for (int line = 0; line < PSY_ANS_LINES; ++line)
                    EXPECT_FLOAT_EQ(r.lineThreshold[2][ch][line], m->cfg.ath[line]);
        }
    }
}

TEST(PsyModel, SteadyToneDrivesItsPartitionToTheTonalFactor) {
    const SignalParams p = quiet_params(44100.0f);
    const auto m = make_model(p);
    Buffers in;
    // Centre of partition 40 (lines 103..110), different phases per channel.
    const double freq = 106.5 / 1024.0;
    in.signal.resize(4 * 1152);
    std::vector<float> right(in.signal.size());
    PsyResult r{};
    for (size_t i = 0; i < in.signal.size(); ++i)
        in.signal[i] = static_cast<float>(1000.0 * std::cos(2 * PI * freq * i + 0.3));
    for (int f = 0; f < 3; ++f) psy_analyse_frame(m.get(), p, in.at(f), 31, 0, &r);
    const double f40 = masking_factor(*m, 0, 40);
    EXPECT_NEAR(f40 / m->cfg.tonal, 1.0, 1e-3);
    EXPECT_NEAR(10.0 * std::log10(f40), -p.tmn, 0.01);
    // The tone's subbands (6 and 7 hold lines 96..127) get a large SMR.
    EXPECT_GT(r.smr[2][0][6], 1000.0f);
}

TEST(PsyModel, WhiteNoiseDrivesMostPartitionsToTheNoiseFactor) {
    const SignalParams p = quiet_params(44100.0f);
    const auto m = make_model(p);
    Buffers in;
    in.signal = white_noise(4 * 1152, 3000.0f, 12345);
    PsyResult r{};
    for (int f = 0; f < 3; ++f) psy_analyse_frame(m.get(), p, in.at(f), 31, 0, &r);
    int noise_like = 0;
    for (int b = 0; b < PSY_PARTITIONS; ++b) {
        const double expected = std::fmin(m->cfg.noise, m->cfg.minval[b]);
        if (std::fabs(masking_factor(*m, 0, b) / expected - 1.0) < 1e-3) ++noise_like;
    }
    EXPECT_GE(noise_like, 50) << "of 60 partitions";
}

TEST(PsyModel, AttackAfterSilenceRisesAtMostTenDecibelsPerSubblock) {
    const SignalParams p = quiet_params(44100.0f);
    const auto m = make_model(p);
    Buffers in;
    // Silence, then loud noise from the middle of frame 2's second sub-block.
    in.signal.assign(6 * 1152, 0.0f);
    const std::vector<float> noise = white_noise(3 * 1152, 10000.0f, 99);
    for (size_t i = 0; i < noise.size(); ++i) in.signal[2 * 1152 + 500 + i] = noise[i];
    PsyResult r{};
    bool limited = false;
    bool fell_at_once = false;
    for (int f = 0; f < 6; ++f) {
        const float* buf = in.at(f);
        for (int k = 0; k < PSY_SUBBLOCKS; ++k) {
            float before[PSY_PARTITIONS];
            for (int b = 0; b < PSY_PARTITIONS; ++b) before[b] = m->ch[0].prev_thr[b];
            psy_analyse_subblock(m.get(), p, buf, k, 31, 0, &r);
            for (int b = 0; b < PSY_PARTITIONS; ++b) {
                const float unlimited = m->ch[0].prev_thr[b];
                const float limited_thr = m->sub.thr[0][b];
                ASSERT_LE(limited_thr, 10.0f * before[b]) << "frame " << f << " sub-block " << k;
                ASSERT_EQ(limited_thr, std::fmin(unlimited, 10.0f * before[b]));
                if (unlimited > 10.0f * before[b]) limited = true;
                if (before[b] > 0.0f && unlimited < 0.1f * before[b] && limited_thr == unlimited)
                    fell_at_once = true;
            }
        }
    }
    EXPECT_TRUE(limited);
    EXPECT_TRUE(fell_at_once);
}

// The whole model with its attached stages and the file's own threshold in
// quiet, on a harmonic tone with noise bursts: every SMR and line threshold
// written is a finite, non-negative number, for the settings the profiles
// and options can combine.
TEST(PsyModel, AttachedStagesGiveFiniteResultsOnMusicLikeInput) {
    struct Case {
        const char* name;
        float fs;
        int ms, cvd, tmp_mask, ans;
        float ltq_var;
    };
    const Case cases[] = {
        {"plain", 44100.0f, 0, 0, 0, 0, 0.0f},
        {"standard_like", 44100.0f, 11, 2, 1, 6, 0.0f},
        {"adaptive_ltq", 48000.0f, 15, 1, 1, 3, 2.0f},
        {"mode3_low_rate", 32000.0f, 3, 2, 0, 1, 0.0f},
        {"mode22", 37800.0f, 22, 0, 1, 2, 1.0f},
    };
    for (const Case& c : cases) {
        SignalParams p = quiet_params(c.fs);
        p.ms = c.ms;
        p.cvd = c.cvd;
        p.tmpMask = c.tmp_mask;
        p.ans = c.ans;
        p.ltq_var = c.ltq_var;
        p.ltq = 5;
        p.ltq_max = 76.0f;
        p.bw = 20000.0f;
        p.transdetect[0] = p.transdetect[2] = 1.5f;
        p.transdetect[1] = p.transdetect[3] = 2.0f;
        codec_init();
        auto m = std::make_unique<PsyModel>();
        *m = PsyModel{};
        psy_init(m.get(), signal_kernels(SignalForm::portable));
        p.maxBand = setup_thresholds(m.get(), &m->ltq, p);
        transient_setup(&m->transient, p);
        psy_reset(m.get());

        Buffers in;
        in.signal = white_noise(6 * 1152, 800.0f, 31);
        for (size_t i = 0; i < in.signal.size(); ++i) {
            double tone = 0.0;
            for (int h = 1; h <= 10; ++h)
                tone += std::pow(0.8, h) * std::sin(2 * PI * 150.0 * h * i / c.fs);
            const bool burst = (i / 1500) % 3 == 2;
            in.signal[i] = static_cast<float>(5000.0 * tone) + (burst ? in.signal[i] : 0.0f);
        }
        std::vector<float> stereo(2 * PSY_BUFFER_SAMPLES);
        PsyResult r{};
        for (int f = 0; f < 6; ++f) {
            const float* buf = in.at(f);
            // Right channel: the same signal, quieter and a little delayed.
            for (int i = 0; i < PSY_BUFFER_SAMPLES; ++i) {
                stereo[i] = buf[i];
                stereo[PSY_BUFFER_SAMPLES + i] = 0.5f * buf[i < 3 ? 0 : i - 3];
            }
            psy_analyse_frame(m.get(), p, stereo.data(), 31, c.ans, &r);
            const int signals = c.ms != 0 ? PSY_SIGNALS : PSY_CHANNELS;
            for (int k = 0; k < PSY_SUBBLOCKS; ++k)
                for (int sig = 0; sig < signals; ++sig) {
                    for (int sb = 0; sb < PSY_SUBBANDS; ++sb) {
                        const float v = r.smr[k][sig][sb];
                        ASSERT_TRUE(std::isfinite(v) && v >= 0.0f)
                            << c.name << " frame " << f << " signal " << sig << " subband " << sb;
                    }
                    if (c.ans > 0)
                        for (int line = 0; line < PSY_ANS_LINES; ++line) {
                            const float v = r.lineThreshold[k][sig][line];
                            ASSERT_TRUE(std::isfinite(v) && v > 0.0f) << c.name << " line " << line;
                        }
                }
        }
    }
}

}  // namespace

// The tap-by-tap spreading against the row-by-row plain form, bit for bit,
// at rates with few and with many taps (and 4 kHz, beyond the tap table,
// where the plain form runs): energies over a wide range with zeros, and
// sources that are not finite.
TEST(PsyModelBlocks, TapByTapSpreadingGivesThePlainBits) {
    std::mt19937 rng(20261225u);
    std::uniform_real_distribution<float> decade(-20.0f, 12.0f);
    std::uniform_int_distribution<int> pick(0, 9);
    for (float fs : {4000.0f, 8000.0f, 22050.0f, 32000.0f, 44100.0f, 48000.0f}) {
        auto m = std::make_unique<PsyModel>();
        psy_setup(m.get(), PSY_SUBBLOCK_HOP, 2, fs, 18.0f, 6.0f);
        build_spreading_matrix(m.get(), fs);
        if (fs == 4000.0f) {
            EXPECT_EQ(m->cfg.spread_taps, 0);
        } else {
            EXPECT_EQ(m->cfg.spread_taps, m->cfg.spread_down + m->cfg.spread_up);
        }
        for (int trial = 0; trial < 50; ++trial) {
            SCOPED_TRACE(::testing::Message() << "fs " << fs << " trial " << trial);
            float eb[PSY_PARTITIONS], cb[PSY_PARTITIONS];
            for (int b = 0; b < PSY_PARTITIONS; ++b) {
                eb[b] = pick(rng) == 0 ? 0.0f : std::pow(10.0f, decade(rng));
                cb[b] = pick(rng) == 0 ? 0.0f : eb[b] * 0.01f * pick(rng);
            }
            if (trial == 1) eb[17] = INFINITY;
            if (trial == 2) cb[40] = NAN;
            float fast_e[PSY_PARTITIONS], fast_t[PSY_PARTITIONS];
            float plain_e[PSY_PARTITIONS], plain_t[PSY_PARTITIONS];
            psy_spread(m->cfg, eb, cb, fast_e, fast_t);
            psy_spread_plain(m->cfg, eb, cb, plain_e, plain_t);
            ASSERT_EQ(std::memcmp(fast_e, plain_e, sizeof fast_e), 0);
            ASSERT_EQ(std::memcmp(fast_t, plain_t, sizeof fast_t), 0);
        }
    }
}

}  // namespace zlt
