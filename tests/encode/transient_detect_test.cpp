// Short-window transient detection: the detector passes on hand-built
// short-window energies (stationary, slow and fast rises, extreme slew
// rates, the estimate of a rising band), the threshold limit per band, the
// per-file rates and clamped window offsets, and the whole short-window
// analysis of a buffer: a click after silence flags the 64-point bands, a
// steady signal flags nothing, and extreme offsets keep every window inside
// the buffer.
#include "encode/transient_detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "encode/analysis_windows.h"
#include "encode/fft.h"
#include "runtime/codec_init.h"

namespace zlt {

namespace {

using P64 = float[TRANSIENT_WINDOWS64][TRANSIENT_LINES64];
using P256 = float[TRANSIENT_WINDOWS256][TRANSIENT_LINES256];

constexpr float QUIET = 1e-9f;

TransientChannelState reset_state() {
    float athp[TRANSIENT_PARTITIONS];
    std::fill(athp, athp + TRANSIENT_PARTITIONS, QUIET);
    TransientChannelState st;
    transient_reset(&st, athp);
    return st;
}

// Every line of window j holds level(j): band energies are level * width.
template <typename F>
void fill64(P64 p, F level) {
    for (int j = 0; j < TRANSIENT_WINDOWS64; ++j)
        for (int l = 0; l < TRANSIENT_LINES64; ++l) p[j][l] = level(j);
}

int width64(int i) {
    return TRANSIENT_BANDS_64[i].end - TRANSIENT_BANDS_64[i].start + 1;
}
int width256(int i) {
    return TRANSIENT_BANDS_256[i].end - TRANSIENT_BANDS_256[i].start + 1;
}

TEST(TransientTables, BandsLieInsideTheirSpectraAndMapOntoThePartitions) {
    for (int i = 0; i < TRANSIENT_BANDS256; ++i) {
        const TransientBand& b = TRANSIENT_BANDS_256[i];
        if (i < TRANSIENT_FIRST256) {
            EXPECT_EQ(b.end, -1);
            continue;
        }
        EXPECT_GE(b.start, 0);
        EXPECT_LE(b.end, TRANSIENT_LINES256 - 1);
        EXPECT_LE(b.start, b.end);
        EXPECT_GT(b.weight, 0.0f);
        EXPECT_LE(3 * i + 2, TRANSIENT_PARTITIONS - 1);
    }
    for (int i = 0; i < TRANSIENT_BANDS64; ++i) {
        const TransientBand& b = TRANSIENT_BANDS_64[i];
        if (i < TRANSIENT_FIRST64) {
            EXPECT_EQ(b.end, -1);
            continue;
        }
        EXPECT_GE(b.start, 0);
        EXPECT_LE(b.end, TRANSIENT_LINES64 - 1);
        EXPECT_GT(b.weight, 0.0f);
        EXPECT_LE(6 * i + 5, TRANSIENT_PARTITIONS - 1);
    }
    // The top bands reach the last line of their spectra.
    EXPECT_EQ(TRANSIENT_BANDS_256[19].end, TRANSIENT_LINES256 - 1);
    EXPECT_EQ(TRANSIENT_BANDS_64[9].end, TRANSIENT_LINES64 - 1);
}

TEST(TransientDetect, StationaryEnergyNeverFlagsWhateverTheSlewRates) {
    for (float rate : {0.0f, 1.0f, 1.001f, 2.0f, 71.0f, 1e30f}) {
        SCOPED_TRACE(rate);
        TransientChannelState st = reset_state();
        P64 p;
        fill64(p, [](int) { return 0.25f; });
        TransientResult r;
        const TransientRates rates{rate, rate, 0.4f};
        // The first sub-block rises from the start-of-file energies; from the
        // second on the energy is the same in every window.
        detect_transients(p, rates, &st, &r);
        for (int sub = 0; sub < 4; ++sub) {
            detect_transients(p, rates, &st, &r);
            for (int i = 0; i < TRANSIENT_BANDS64; ++i) {
                EXPECT_EQ(r.flags64[i], 0) << "band " << i;
                const float expected =
                    i < TRANSIENT_FIRST64
                        ? 0.0f
                        : 0.25f * width64(i) * TRANSIENT_BANDS_64[i].weight * 0.4f;
                EXPECT_FLOAT_EQ(r.estimate64[i], expected) << "band " << i;
            }
        }
    }
}

struct RiseCase {
    const char* name;
    float growth;  // energy factor from one window to the next
    float s_a, s_b;
    bool flagged;
};

class TransientRise : public testing::TestWithParam<RiseCase> {};

TEST_P(TransientRise, FlagsFollowTheSlewRates) {
    const RiseCase& c = GetParam();
    TransientChannelState st = reset_state();
    P64 p;
    fill64(p, [](int) { return 1.0f; });
    TransientResult r;
    detect_transients(p, TransientRates{0.0f, 0.0f, 1.0f}, &st, &r);  // settle on level 1
    fill64(p, [&](int j) { return std::pow(c.growth, static_cast<float>(j + 1)); });
    detect_transients(p, TransientRates{c.s_a, c.s_b, 1.0f}, &st, &r);
    for (int i = 0; i < TRANSIENT_FIRST64; ++i) EXPECT_EQ(r.flags64[i], 0);
    for (int i = TRANSIENT_FIRST64; i < TRANSIENT_BANDS64; ++i)
        EXPECT_EQ(r.flags64[i], c.flagged ? 1 : 0) << "band " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Rates, TransientRise,
    testing::Values(
        // 1.5 per window: below s_a = 2, but 2.25 over two windows beats s_b = 2.
        RiseCase{"slow_rise_over_two_windows", 1.5f, 2.0f, 2.0f, true},
        RiseCase{"slow_rise_below_both", 1.5f, 2.0f, 3.0f, false},
        RiseCase{"fast_rise", 3.0f, 2.0f, 100.0f, true},
        RiseCase{"tiny_rise_zero_rates", 1.0001f, 0.0f, 0.0f, true},
        RiseCase{"huge_rise_huge_rates", 1000.0f, 1e30f, 1e30f, false}),
    [](const testing::TestParamInfo<RiseCase>& p) { return std::string(p.param.name); });

TEST(TransientDetect, EstimateOfABandThatOnlyRisesIsThePreviousLastEnergy) {
    TransientChannelState st = reset_state();
    P256 p;
    for (int j = 0; j < TRANSIENT_WINDOWS256; ++j)
        for (int l = 0; l < TRANSIENT_LINES256; ++l) p[j][l] = 2.0f;
    TransientResult r;
    const TransientRates rates{100.0f, 200.0f, 5.0f};
    detect_transients(p, rates, &st, &r);  // last = 2 * width
    for (int j = 0; j < TRANSIENT_WINDOWS256; ++j)
        for (int l = 0; l < TRANSIENT_LINES256; ++l) p[j][l] = 3.0f + static_cast<float>(j);
    detect_transients(p, rates, &st, &r);
    EXPECT_EQ(r.estimate256[0], 0.0f);
    EXPECT_EQ(r.flags256[0], 0);
    for (int i = TRANSIENT_FIRST256; i < TRANSIENT_BANDS256; ++i) {
        EXPECT_EQ(r.flags256[i], 0) << "band " << i;  // 2.5x at most: far below the rates
        EXPECT_FLOAT_EQ(r.estimate256[i], 2.0f * width256(i) * TRANSIENT_BANDS_256[i].weight * 5.0f)
            << "band " << i;
        EXPECT_FLOAT_EQ(st.last256[i], 5.0f * width256(i));
        EXPECT_FLOAT_EQ(st.before_last256[i], 4.0f * width256(i));
    }
}

TEST(TransientDetect, EstimateIsTheQuietestWindowThatDidNotRise) {
    TransientChannelState st = reset_state();
    P64 p;
    fill64(p, [](int) { return 1.0f; });
    TransientResult r;
    detect_transients(p, TransientRates{2.0f, 2.0f, 1.0f}, &st, &r);
    // A dip to 0.125 at window 4, then a rise back to 1 (8x: flagged).
    fill64(p, [](int j) { return j == 4 ? 0.125f : 1.0f; });
    detect_transients(p, TransientRates{2.0f, 2.0f, 0.5f}, &st, &r);
    for (int i = TRANSIENT_FIRST64; i < TRANSIENT_BANDS64; ++i) {
        EXPECT_EQ(r.flags64[i], 1);
        EXPECT_FLOAT_EQ(r.estimate64[i], 0.125f * width64(i) * TRANSIENT_BANDS_64[i].weight * 0.5f);
    }
}

TEST(TransientLimit, FlaggedBandsLimitExactlyTheirPartitions) {
    TransientResult r{};
    r.flags256[7] = 1;
    r.estimate256[7] = 0.5f;
    r.estimate256[8] = 0.001f;  // not flagged: no effect
    r.flags64[9] = 1;
    r.estimate64[9] = 2.0f;
    float thr[TRANSIENT_PARTITIONS];
    for (int b = 0; b < TRANSIENT_PARTITIONS; ++b) thr[b] = 1.0f + static_cast<float>(b % 3);
    float before[TRANSIENT_PARTITIONS];
    std::copy(thr, thr + TRANSIENT_PARTITIONS, before);
    transient_limit(r, thr);
    for (int b = 0; b < TRANSIENT_PARTITIONS; ++b) {
        float expected = before[b];
        if (b >= 21 && b <= 23) expected = std::min(expected, 0.5f);  // 3 * 7 .. 3 * 7 + 2
        if (b >= 54) expected = std::min(expected, 2.0f);             // 6 * 9 .. 6 * 9 + 5
        EXPECT_EQ(thr[b], expected) << "partition " << b;
    }
}

// The file's parameters of the detectors: transdetect, shortthr, the rate and
// aux.
SignalParams detector_params(const float td[4], float fs, int aux0, int aux1) {
    SignalParams p{};
    for (int i = 0; i < 4; ++i) p.transdetect[i] = td[i];
    p.shortthr[0] = 5.0f;
    p.shortthr[1] = 0.4f;
    p.sampleRate = fs;
    p.aux[0] = aux0;
    p.aux[1] = aux1;
    return p;
}

TEST(TransientSetup, RatesScaleWithTheSampleRateAndOffsetsAreClamped) {
    const float td[4] = {100.0f, 200.0f, 71.0f, 71.0f};
    struct Case {
        float fs;
        int aux0, aux1;
        int off256, off64;
    };
    const Case cases[] = {
        {44100.0f, 0, 0, 0, 0},
        {22050.0f, -360, 200, -360, 200},
        {48000.0f, 152, -408, 152, -408},
        {32000.0f, 153, 201, 152, 200},
        {44100.0f, -100000, -409, -360, -408},
        {44100.0f, 1 << 30, 1 << 30, 152, 200},
    };
    for (const Case& c : cases) {
        TransientConfig cfg;
        transient_setup(&cfg, detector_params(td, c.fs, c.aux0, c.aux1));
        const double scale = c.fs / 44100.0;
        EXPECT_NEAR(cfg.rates256.s_a, 100.0 * scale, 1e-4 * scale);
        EXPECT_NEAR(cfg.rates256.s_b, 200.0 * scale, 2e-4 * scale);
        EXPECT_NEAR(cfg.rates64.s_a, 71.0 * scale, 1e-4 * scale);
        EXPECT_NEAR(cfg.rates64.s_b, 71.0 * scale, 1e-4 * scale);
        EXPECT_EQ(cfg.rates256.scale, 5.0f);
        EXPECT_EQ(cfg.rates64.scale, 0.4f);
        EXPECT_EQ(cfg.offset256, c.off256);
        EXPECT_EQ(cfg.offset64, c.off64);
    }
}

// The whole analysis of one channel over a buffer: Hann windows, the
// profile's rates and scales.
class TransientAnalyse : public testing::Test {
protected:
    void SetUp() override {
        codec_init();
        const float td[4] = {100.0f, 200.0f, 71.0f, 71.0f};
        setup(td, 0, 0);
        st = reset_state();
    }
    // The profile's scales, shortthr 5 and 0.4.
    void setup(const float td[4], int aux0, int aux1) {
        transient_setup(&cfg, detector_params(td, 44100.0f, aux0, aux1));
    }
    void run(const float* buffer, TransientResult out[3]) {
        for (int k = 0; k < 3; ++k)
            transient_analyse(cfg, kernels, hann_windows(), &st, buffer, k, &out[k]);
    }
    TransientConfig cfg;
    TransientChannelState st;
    const SignalKernels kernels = signal_kernels(SignalForm::portable);
};

TEST_F(TransientAnalyse, ClickAfterSilenceFlagsThe64PointBandsOnceAndItsDecayDoesNot) {
    // Slew rates just above 1, so that any rise at all would flag a band.
    const float td[4] = {1.01f, 1.01f, 1.01f, 1.01f};
    setup(td, 0, 0);
    std::vector<float> buf(TRANSIENT_BUFFER_SAMPLES, 0.0f);
    TransientResult out[3];
    run(buf.data(), out);
    run(buf.data(), out);
    // A struck sound at sample 892: a click decaying by 0.995 per sample.
    // Sub-block 1's 64-point windows start at 792 + 32j, so windows 2 and 3
    // are the first to contain it; no window of sub-block 0 (408..823)
    // reaches it. From sub-block 2 on every window holds a pure exponential,
    // each a scaled-down copy of the one before.
    for (int n = 892; n < TRANSIENT_BUFFER_SAMPLES; ++n)
        buf[n] = std::pow(0.995f, static_cast<float>(n - 892));
    run(buf.data(), out);
    for (int i = 0; i < TRANSIENT_BANDS64; ++i) {
        const int reached = i >= TRANSIENT_FIRST64 ? 1 : 0;
        EXPECT_EQ(out[0].flags64[i], 0) << "band " << i;
        EXPECT_EQ(out[1].flags64[i], reached) << "band " << i;
        EXPECT_EQ(out[2].flags64[i], 0) << "band " << i;
    }
    for (int i = 0; i < TRANSIENT_BANDS256; ++i) EXPECT_EQ(out[2].flags256[i], 0) << "band " << i;
}

TEST_F(TransientAnalyse, SteadySignalSetsNoFlag) {
    // Tones at multiples of fs/32: the signal repeats every 32 samples, so
    // every short window of both sizes sees exactly the same samples.
    std::vector<float> tones(TRANSIENT_BUFFER_SAMPLES);
    for (int n = 0; n < TRANSIENT_BUFFER_SAMPLES; ++n) {
        float s = 0.0f;
        for (int m = 1; m < 16; ++m)
            s += 0.05f * std::cos(6.2831853f * static_cast<float>(m * (n % 32)) / 32.0f +
                                  0.3f * static_cast<float>(m));
        tones[n] = s;
    }
    TransientResult out[3];
    run(tones.data(), out);  // the first sub-block rises from the quiet start
    for (int frame = 0; frame < 2; ++frame) {
        run(tones.data(), out);
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i < TRANSIENT_BANDS64; ++i) EXPECT_EQ(out[k].flags64[i], 0);
            for (int i = 0; i < TRANSIENT_BANDS256; ++i) EXPECT_EQ(out[k].flags256[i], 0);
        }
    }
}

TEST_F(TransientAnalyse, OffsetsOutsideTheirRangesKeepEveryWindowInsideTheBuffer) {
    // A buffer of exactly 1792 samples on the heap: a window leaving it is an
    // out-of-bounds read that the sanitizer build reports.
    const std::unique_ptr<float[]> buf(new float[TRANSIENT_BUFFER_SAMPLES]);
    for (int n = 0; n < TRANSIENT_BUFFER_SAMPLES; ++n) buf[n] = (n % 7 == 0) ? 0.5f : -0.1f;
    const float td[4] = {100.0f, 200.0f, 71.0f, 71.0f};
    const int extremes[][2] = {{-100000, -100000}, {100000, 100000}, {-361, 201}, {153, -409}};
    for (const auto& e : extremes) {
        setup(td, e[0], e[1]);
        TransientResult out[3];
        run(buf.get(), out);
        EXPECT_GE(cfg.offset256 + TRANSIENT_BASE256, 0);
        EXPECT_LE(2 * 384 + TRANSIENT_BASE256 + cfg.offset256 + 2 * 128 + 256,
                  TRANSIENT_BUFFER_SAMPLES);
        EXPECT_GE(cfg.offset64 + TRANSIENT_BASE64, 0);
        EXPECT_LE(2 * 384 + TRANSIENT_BASE64 + cfg.offset64 + 11 * 32 + 64,
                  TRANSIENT_BUFFER_SAMPLES);
    }
    // The last sample is reached at the largest offsets: a click there shows
    // in the last 256-point window of sub-block 2.
    setup(td, TRANSIENT_OFFSET256_MAX, TRANSIENT_OFFSET64_MAX);
    std::fill(buf.get(), buf.get() + TRANSIENT_BUFFER_SAMPLES, 0.0f);
    TransientResult out[3];
    run(buf.get(), out);
    buf[TRANSIENT_BUFFER_SAMPLES - 1] = 1.0f;
    run(buf.get(), out);
    EXPECT_EQ(out[2].flags256[19], 1);
    EXPECT_EQ(out[2].flags64[9], 1);
}

}  // namespace

namespace {

// Random levels that rise, fall and hold (ties), through many sub-blocks so
// the carried last / beforeLast matter: the fast passes against the plain
// ones, bit for bit, for both detectors and several slew rates.
template <typename P, int W, int L, int B>
void expect_fast_matches_plain(unsigned seed, float s_a, float s_b) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    TransientChannelState fast = reset_state();
    TransientChannelState plain = reset_state();
    P p;
    for (int sub = 0; sub < 40; ++sub) {
        const float level = std::pow(10.0f, 6.0f * u(rng) - 3.0f);
        for (int j = 0; j < W; ++j)
            for (int l = 0; l < L; ++l) {
                const float r = u(rng);
                // Some windows repeat the level exactly: ties are not rises.
                p[j][l] = r < 0.2f ? level : level * (0.05f + 4.0f * r * r);
            }
        TransientResult r_fast{}, r_plain{};
        const TransientRates rates{s_a, s_b, 0.7f};
        detect_transients(p, rates, &fast, &r_fast);
        detect_transients_plain(p, rates, &plain, &r_plain);
        const int* flags_fast = B == TRANSIENT_BANDS64 ? r_fast.flags64 : r_fast.flags256;
        const int* flags_plain = B == TRANSIENT_BANDS64 ? r_plain.flags64 : r_plain.flags256;
        const float* est_fast = B == TRANSIENT_BANDS64 ? r_fast.estimate64 : r_fast.estimate256;
        const float* est_plain = B == TRANSIENT_BANDS64 ? r_plain.estimate64 : r_plain.estimate256;
        for (int i = 0; i < B; ++i) {
            ASSERT_EQ(flags_fast[i], flags_plain[i]) << "sub-block " << sub << " band " << i;
            ASSERT_EQ(std::bit_cast<uint32_t>(est_fast[i]), std::bit_cast<uint32_t>(est_plain[i]))
                << "sub-block " << sub << " band " << i;
        }
    }
    ASSERT_EQ(std::memcmp(&fast, &plain, sizeof fast), 0);
}

}  // namespace

TEST(TransientDetect, BranchFreePassesGiveThePlainPassesBits) {
    const float rates[][2] = {
        {1.0f, 1.0f}, {1.5f, 3.0f}, {8.0f, 2.0f}, {0.0f, 0.0f}, {1e30f, 1e30f}};
    for (unsigned seed = 1; seed <= 4; ++seed)
        for (const auto& r : rates) {
            SCOPED_TRACE(::testing::Message()
                         << "seed " << seed << " s_a " << r[0] << " s_b " << r[1]);
            expect_fast_matches_plain<P64, TRANSIENT_WINDOWS64, TRANSIENT_LINES64,
                                      TRANSIENT_BANDS64>(seed, r[0], r[1]);
            expect_fast_matches_plain<P256, TRANSIENT_WINDOWS256, TRANSIENT_LINES256,
                                      TRANSIENT_BANDS256>(seed + 100, r[0], r[1]);
        }
}

}  // namespace zlt
