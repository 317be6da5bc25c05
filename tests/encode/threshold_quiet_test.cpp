// Threshold in quiet: the model levels at chosen lines against the formulas
// evaluated here, the Tovik interpolation, the whole-decibel settings, the
// per-partition minimum, the loudness weights and their adaptive gain, and
// the highest subband from the bandwidth.
#include "encode/threshold_quiet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "encode/psy_model.h"

namespace zlt {

namespace {

// Value-initialising p leaves ltq_gain and ltq20 at zero, so with the ceiling at 200 dB the levels
// are those of the model alone. Each test then changes just the field it is about.
SignalParams params(int ltq, float fs) {
    SignalParams p{};
    p.sampleRate = fs;
    p.ltq = ltq;
    p.ltq_max = 200.0f;  // out of the way unless a test sets it
    p.bw = 20000.0f;
    p.tmn = 18.0f;
    p.nmt = 6.0f;
    p.minval = 3;
    return p;
}

double khz_of_line(int k, double fs) {
    return (k + 1) * fs / 1024000.0;
}

// Level in dB behind ath[k] (undoing the fixed -23 dB of the model's units).
double level_db(const ThresholdQuiet& t, int k, double gain_db = 0.0) {
    return 10.0 * std::log10(static_cast<double>(t.ath[k])) + 23.0 - gain_db;
}

double iso_db(double f) {
    // All three formulas take f in kHz and give dB before the fixed -23 dB; level_db adds that
    // back so the two sides compare directly.
    return 3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * std::pow(f - 3.3, 2)) +
           0.001 * std::pow(f, 4);
}
double ard_db(double f) {
    return 3 * std::pow(f, -0.8) - 5 * std::exp(-0.1 * std::pow(f - 3, 2)) +
           10 * std::exp(-std::pow(f - 0.1, 2)) + 1.5022693846297e-6 * std::pow(f, 6);
}
double quenby_db(double f) {
    return 9 * std::pow(f, -0.5) - 15 * std::exp(-0.1 * std::pow(f - 4, 2)) +
           15 * std::exp(-std::pow(f - 0.1, 2)) + 0.0341796875 * std::pow(f, 2.5) - 18;
}
// Tovik by its definition: linear in 40 * log10(f / 10) between entries.
double tovik_db(double hz) {
    // The clamp keeps both table reads in range. At 29853 Hz x is about 138.9995, so i is 138 and
    // entry 139 is the last one read; below 10 Hz x would go negative. A NaN becomes 10, because
    // fmax returns its other argument.
    hz = std::fmin(std::fmax(hz, 10.0), 29853.0);
    const double x = 40 * std::log10(hz / 10);
    const int i = static_cast<int>(x);
    // Table entries are hundredths of a dB, hence the division by 100.
    return ((i + 1 - x) * TOVIK_TABLE[i] + (x - i) * TOVIK_TABLE[i + 1]) / 100;
}

struct LineCase {
    const char* name;
    int ltq;
    float fs;
    int line;
    double (*expected)(double f_khz);
};

// Adapts the Hz argument of tovik_db to the kHz signature that LineCase::expected requires.
double tovik_at_khz(double f) {
    return tovik_db(1000 * f);
}
double mix_at_khz(double f) {
    return f <= 4.8 ? tovik_db(1000 * f) : 0.5 * (tovik_db(1000 * f) + ard_db(f));
}
// This switches curves at 4.8 kHz and does not compare the two levels, so above the edge the
// result is the ard value even where Tovik is lower.
double min_at_khz(double f) {
    return f <= 4.8 ? tovik_db(1000 * f) : ard_db(f);
}

// Selectors outside 0 to 5 (here 7 and -1) are expected to fall back to the ard formula.
const LineCase LINE_CASES[] = {
    {"iso_low", 0, 44100, 3, iso_db},
    {"iso_dip", 0, 44100, 76, iso_db},
    {"iso_high", 0, 48000, 400, iso_db},
    {"ard_low", 1, 44100, 0, ard_db},
    {"ard_mid", 1, 44100, 70, ard_db},
    {"ard_high", 1, 32000, 500, ard_db},
    {"unknown_is_ard", 7, 44100, 200, ard_db},
    {"negative_is_ard", -1, 44100, 20, ard_db},
    {"quenby_low", 2, 44100, 5, quenby_db},
    {"quenby_mid", 2, 44100, 93, quenby_db},
    {"tovik_low", 3, 44100, 1, tovik_at_khz},
    {"tovik_mid", 3, 37800, 150, tovik_at_khz},
    {"mix_below_edge", 4, 44100, 110, mix_at_khz},
    {"mix_above_edge", 4, 44100, 300, mix_at_khz},
    {"min_below_edge", 5, 48000, 100, min_at_khz},
    {"min_above_edge", 5, 48000, 450, min_at_khz},
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of LineCase. Failures then show the case name instead of raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class LtqLine : public testing::TestWithParam<LineCase> {};

TEST_P(LtqLine, level_follows_its_formula) {
    const LineCase& c = GetParam();
    ThresholdQuiet t{};
    ltq_compute(&t, params(c.ltq, c.fs));
    const double f = khz_of_line(c.line, c.fs);
    EXPECT_NEAR(level_db(t, c.line), c.expected(f), 1e-4) << "F = " << f << " kHz";
}

INSTANTIATE_TEST_SUITE_P(Models, LtqLine, testing::ValuesIn(LINE_CASES),
                         [](const testing::TestParamInfo<LineCase>& i) {
                             // The name becomes part of the test's name, so entries in LINE_CASES
                             // need unique names made of letters, digits and underscores.
                             return std::string(i.param.name);
                         });

TEST(Ltq, iso_model_at_the_lowest_lines_and_its_ceiling) {
    ThresholdQuiet t{};
    SignalParams p = params(0, 44100);
    ltq_compute(&t, p);
    EXPECT_NEAR(level_db(t, 0), 45.0, 0.1);
    EXPECT_NEAR(level_db(t, 1), 25.9, 0.1);
    p.ltq_max = 30.9f;  // acts as 30 dB
    ltq_compute(&t, p);
    EXPECT_NEAR(level_db(t, 0), 30.0, 1e-4);
    EXPECT_NEAR(level_db(t, 1), 25.9, 0.1);
}

TEST(Ltq, quenby_is_capped_eighteen_below_the_whole_decibel_ceiling) {
    ThresholdQuiet t{};
    SignalParams p = params(2, 44100);
    p.ltq_max = 25.8f;  // 25 - 18 = 7 dB cap inside the model, 25 dB afterwards
    ltq_compute(&t, p);
    for (int k : {0, 2, 40, 480}) {
        const double f = khz_of_line(k, 44100);
        EXPECT_NEAR(level_db(t, k), std::fmin(quenby_db(f), 7.0), 1e-4) << k;
    }
}

TEST(Ltq, gain_acts_in_whole_decibels) {
    ThresholdQuiet plain{}, quieter{};
    SignalParams p = params(1, 44100);
    ltq_compute(&plain, p);
    // A negative fraction tells truncation toward zero (-5) from rounding down (-6).
    p.ltq_gain = -5.7f;  // acts as -5 dB
    ltq_compute(&quieter, p);
    for (int k : {0, 100, 511})
        EXPECT_NEAR(10 * std::log10(quieter.ath[k] / plain.ath[k]), -5.0, 1e-4) << k;
}

TEST(Ltq, offset_reaches_ltq20_at_20_khz) {
    // At 40960 Hz line 499 (frequency of line 500) sits exactly at 20 kHz.
    ThresholdQuiet plain{}, raised{};
    SignalParams p = params(1, 40960);
    ltq_compute(&plain, p);
    p.ltq20 = 12.0f;
    ltq_compute(&raised, p);
    EXPECT_NEAR(10 * std::log10(raised.ath[499] / plain.ath[499]), 12.0, 1e-4);
    // The offset grows with the square of the frequency: 12 * (10 / 20)^2 = 3 dB. Taking ratios to
    // the plain run cancels the model's own curve.
    EXPECT_NEAR(10 * std::log10(raised.ath[249] / plain.ath[249]), 3.0, 1e-4);  // 10 kHz: a quarter
}

TEST(Ltq, ceiling_applies_after_the_offset) {
    ThresholdQuiet t{};
    SignalParams p = params(1, 44100);
    p.ltq20 = 100.0f;
    p.ltq_max = 60.9f;  // acts as 60 dB
    ltq_compute(&t, p);
    EXPECT_NEAR(level_db(t, 511), 60.0, 1e-4);
}

TEST(Tovik, interpolates_on_the_logarithmic_axis_and_clamps) {
    // Entries at exact grid frequencies and halfway points, by their definition.
    for (int i : {0, 1, 37, 80, 100, 120, 138}) {
        const double hz = 10 * std::pow(10.0, i / 40.0);
        // Rounding may put the position just under i and select the segment below. The
        // interpolation is continuous there, so the level still matches within the tolerance.
        EXPECT_NEAR(tovik_level(hz), TOVIK_TABLE[i] / 100.0, 1e-6) << i;
        const double mid = 10 * std::pow(10.0, (i + 0.5) / 40.0);
        EXPECT_NEAR(tovik_level(mid), (TOVIK_TABLE[i] + TOVIK_TABLE[i + 1]) / 200.0, 1e-6) << i;
        const double quarter = 10 * std::pow(10.0, (i + 0.25) / 40.0);
        EXPECT_NEAR(tovik_level(quarter), (3 * TOVIK_TABLE[i] + TOVIK_TABLE[i + 1]) / 400.0, 1e-6)
            << i;
    }
    EXPECT_NEAR(tovik_level(5.0), 96.69, 1e-9);
    EXPECT_NEAR(tovik_level(29853.0), 99.99, 1e-9);
    EXPECT_NEAR(tovik_level(40000.0), 99.99, 1e-9);
    // NaN must land on the bottom entry, as any frequency below 10 Hz does, and never reach the
    // conversion to an index.
    EXPECT_NEAR(tovik_level(std::nan("")), 96.69, 1e-9);
}

TEST(Tovik, lines_above_the_table_at_high_rates_use_its_top) {
    ThresholdQuiet t{};
    ltq_compute(&t, params(3, 96000));
    EXPECT_GT(khz_of_line(511, 96000), 29.853);
    EXPECT_NEAR(level_db(t, 511), 99.99, 1e-4);
}

TEST(Ltq, partition_minimum_and_its_reciprocal) {
    for (int ltq : {0, 1, 3}) {
        ThresholdQuiet t{};
        ltq_compute(&t, params(ltq, 44100));
        for (int b = 0; b < LTQ_PARTITIONS; ++b) {
            float lowest = t.ath[PSY_PARTITION_START[b]];
            for (int k = PSY_PARTITION_START[b]; k <= PSY_PARTITION_END[b]; ++k)
                lowest = std::fmin(lowest, t.ath[k]);
            // The minimum is one of the ath values unchanged, so equality is exact; the reciprocal
            // is rounded and gets a tolerance. PSY_PARTITION_END is inclusive.
            EXPECT_EQ(t.athp[b], lowest) << b;
            EXPECT_FLOAT_EQ(t.inv_athp[b] * t.athp[b], 1.0f) << b;
        }
    }
}

TEST(Ltq, loudness_weights_follow_their_formula_and_peak_near_3_khz) {
    ThresholdQuiet t{};
    ltq_compute(&t, params(1, 44100));
    int peak = 0;
    for (int b = 0; b < LTQ_PARTITIONS; ++b) {
        const double h = (PSY_PARTITION_START[b] + PSY_PARTITION_END[b] + 3) * 44100.0 / 2048;
        const double y = std::log10(h) - 3.5;
        // The squared term peaks at 10^3.5 = 3162 Hz, and the term linear in h pulls the maximum
        // down to about 2.5 kHz, hence the 2000 to 3500 Hz bounds below.
        const double w = std::pow(10.0, (3 - 10 * y * y - 0.00033333333 * h) / 10);
        EXPECT_NEAR(t.loudness_weight[b], w, w * 1e-5) << b;
        if (t.loudness_weight[b] > t.loudness_weight[peak]) peak = b;
    }
    const double peak_hz =
        (PSY_PARTITION_START[peak] + PSY_PARTITION_END[peak] + 3) * 44100.0 / 2048;
    EXPECT_GT(peak_hz, 2000.0);
    EXPECT_LT(peak_hz, 3500.0);
}

struct BandCase {
    float bw, fs;
    int expected;
};

// The result is bw divided by the subband width fs / 64, truncated and held to 1..31. At 44100 Hz
// a subband is 689.06 Hz wide: 1400 gives 2.03 and so 2, 1377 gives 1.998 and so 1. The 1e30 case
// has a quotient that no int can hold, so the limit must act before the conversion.
TEST(Ltq, highest_subband_from_the_bandwidth) {
    const BandCase cases[] = {
        {20000, 44100, 29}, {0, 44100, 1},      {25000, 44100, 31}, {-300, 44100, 1},
        {1400, 44100, 2},   {1377, 44100, 1},   {16000, 32000, 31}, {15999, 32000, 31},
        {15000, 32000, 30}, {22000, 48000, 29}, {1e30f, 44100, 31},
    };
    for (const BandCase& c : cases)
        EXPECT_EQ(highest_subband(c.bw, c.fs), c.expected) << c.bw << " Hz at " << c.fs;
    ThresholdQuiet t{};
    ltq_compute(&t, params(1, 44100));
    EXPECT_EQ(t.max_band, 29);
}

// A var of zero or less switches the adaptation off: even with huge energies the gain is exactly 1
// and the carried loudness is not touched.
TEST(Ltq, adaptive_gain_off_is_exactly_one) {
    float eb[LTQ_PARTITIONS];
    for (float& e : eb) e = 1e9f;
    ThresholdQuiet t{};
    ltq_compute(&t, params(1, 44100));
    for (float var : {0.0f, -2.0f}) {
        float loudness = 0.0f;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(ltq_gain_for_block(t.loudness_weight, var, 0.013378f, eb, &loudness), 1.0f);
        EXPECT_EQ(loudness, 0.0f);
    }
}

TEST(Ltq, adaptive_gain_smooths_the_weighted_loudness) {
    ThresholdQuiet t{};
    ltq_compute(&t, params(1, 44100));
    float eb[LTQ_PARTITIONS];
    double s = 0;
    for (int b = 0; b < LTQ_PARTITIONS; ++b) {
        eb[b] = 1e6f * static_cast<float>(b + 1);
        s += static_cast<double>(t.loudness_weight[b]) * eb[b];
    }
    const float a98 = 0.013378f, var = 2.0f;
    float loudness = 0.0f;
    double sm = 0;
    for (int i = 0; i < 4; ++i) {
        const float g = ltq_gain_for_block(t.loudness_weight, var, a98, eb, &loudness);
        // The loudness is updated first and the gain uses the new value. Starting from zero, sm is
        // 0.013378 * s after one block and about 0.02658 * s after two.
        sm += (s - sm) * a98;
        EXPECT_NEAR(loudness, sm, sm * 1e-5) << i;
        EXPECT_NEAR(g, 1 + var * 5.023772e-8 * sm, 1e-5 * g) << i;
        EXPECT_GE(g, 1.0f);
    }
    // Silence afterwards lets the loudness decay by 1 - a98 per sub-block.
    float silent[LTQ_PARTITIONS] = {};
    // Saved before the call, which overwrites loudness through the pointer.
    const float before = loudness;
    (void)ltq_gain_for_block(t.loudness_weight, var, a98, silent, &loudness);
    EXPECT_NEAR(loudness, before * (1 - a98), before * 1e-6);
}

TEST(Ltq, setup_fills_the_model_and_returns_the_highest_subband) {
    auto m = std::make_unique<PsyModel>();
    ThresholdQuiet t{};
    SignalParams p = params(4, 44100);
    p.bw = 16000.0f;
    const int max_band = setup_thresholds(m.get(), &t, p);
    // 16000 / 689.06 = 23.2, truncated to 23; the return value and t.max_band must agree.
    EXPECT_EQ(max_band, 23);
    EXPECT_EQ(t.max_band, 23);
    EXPECT_EQ(m->cfg.fs, 44100.0f);
    // ASSERT stops at the first differing line, so one bad copy does not print a failure for every
    // line.
    for (int k = 0; k < LTQ_LINES; ++k) ASSERT_EQ(m->cfg.ath[k], t.ath[k]) << k;
    for (int b = 0; b < LTQ_PARTITIONS; ++b) {
        ASSERT_EQ(m->cfg.athp[b], t.athp[b]) << b;
        ASSERT_EQ(m->cfg.inv_athp[b], t.inv_athp[b]) << b;
    }
    // The spreading matrix was built: every target column sums to 1.
    for (int i = 0; i < PSY_PARTITIONS; ++i) {
        double sum = 0;
        for (int j = 0; j < PSY_PARTITIONS; ++j) sum += m->cfg.spreading[j][i];
        EXPECT_NEAR(sum, 1.0, 1e-4) << i;
    }
}

}  // namespace

}  // namespace zlt
