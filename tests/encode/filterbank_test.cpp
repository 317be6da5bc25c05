// Analysis filterbank against its direct definition in double: subband
// sample i of subband k is sum_{j=0..511} C[j] X_i[j] cos((2k+1)((j mod 64)
// - 16) pi/64), X_i[j] the input sample 32 i + 31 - j positions into the
// frame (earlier frames for negative positions).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "encode/analysis_filterbank.h"
#include "encode/signal_kernels.h"

namespace zlt {

namespace {

// Feeds the filterbank an impulse, a constant and noise with tones, and checks the output against
// sums taken tap by tap from the fixed-point window. Output is laid out by subband, sample i of
// subband k at k * SS + i. The state carries past input from one filter call to the next, so
// frames must go in signal order, and the fixture resets it so that each test starts from silence.
constexpr double PI = 3.14159265358979323846;
constexpr int N = FILTERBANK_INPUT_SAMPLES;
constexpr int SB = FILTERBANK_SUBBANDS;
constexpr int SS = FILTERBANK_SUBBAND_SAMPLES;
constexpr int BLOCK = SB * SS;

unsigned test_seed() {
    const char* s = std::getenv("ZLT_TEST_SEED");
    return s != nullptr ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : 20261222u;
}

double window(int j) {
    return ANALYSIS_WINDOW_FIXED[j] / 2097152.0;
}

double weight(int k, int j) {
    // Without the reduction mod 64 the cosine would change sign from one block of 64 taps to the
    // next, as (2k+1) pi is an odd multiple of pi. The window table has to carry that sign
    // instead.
    return window(j) * std::cos((2 * k + 1) * ((j % 64) - 16) * PI / 64.0);
}

// Direct filterbank output of frame f (0-based) for a signal that starts
// with silence at sample 0.
double direct(const std::vector<float>& signal, int frame, int k, int i) {
    double sum = 0.0;
    const int newest = frame * N + 32 * i + 31;
    for (int j = 0; j < FILTERBANK_TAPS; ++j) {
        // Negative positions are the silence before the signal. For frame 0 and i = 0, newest is
        // 31, so only taps 0 to 31 contribute.
        const int t = newest - j;
        if (t >= 0) sum += weight(k, j) * signal[t];
    }
    return sum;
}

// The portable filterbank (signal_forms_test holds the other forms to its bits).
class FilterbankTest : public ::testing::Test {
protected:
    void SetUp() override {
        init_filterbank_tables();
        filterbank_reset(&state);
    }
    void filter(int max_band, const float* input, FilterbankState* st, float* output) const {
        kernels_.analysis_filterbank(max_band, input, st, output);
    }
    FilterbankState state;
    const SignalKernels kernels_ = signal_kernels(SignalForm::portable);
};

// Runs without the fixture, so the window table must hold its values before init_filterbank_tables
// is called.
TEST(FilterbankWindowTable, ExactValuesAndStandardSymmetry) {
    EXPECT_EQ(ANALYSIS_WINDOW_FIXED[0], 0);
    EXPECT_EQ(ANALYSIS_WINDOW_FIXED[1], -1);
    // One step of the table is 2^-21, about 4.8e-7, far more than the tolerance, so only the
    // integer 75038 passes.
    EXPECT_NEAR(window(256), 0.035780907, 5e-10);
    for (int i = 0; i < FILTERBANK_TAPS; ++i) EXPECT_LE(ANALYSIS_WINDOW_FIXED[i], 75038) << i;
    // C[512 - i] = -C[i], except at the block starts 64, 128, 192 where the
    // two are equal.
    for (int i = 1; i < 256; ++i) {
        // The two taps have equal magnitude and take the sign of their block of 64. Taps 1 and 511
        // lie in blocks 0 and 7, of opposite sign; taps 64 and 448 open blocks 1 and 7, of the
        // same sign.
        const int mirror = ANALYSIS_WINDOW_FIXED[512 - i];
        if (i % 64 == 0) {
            EXPECT_EQ(mirror, ANALYSIS_WINDOW_FIXED[i]) << i;
        } else {
            EXPECT_EQ(mirror, -ANALYSIS_WINDOW_FIXED[i]) << i;
        }
    }
}

TEST_F(FilterbankTest, ImpulseGivesTheWeightFormulaInSamples18To33Only) {
    std::vector<float> in(N, 0.0f);
    in[600] = 1.0f;
    std::vector<float> out(BLOCK, 0.0f);
    filter(31, in.data(), &state, out.data());
    for (int k = 0; k < SB; ++k) {
        for (int i = 0; i < SS; ++i) {
            // The tap that meets the impulse is 32 i - 569: 7 at i = 18 and 487 at i = 33, but -25
            // at i = 17 and 519 at i = 34, both outside the window.
            const int j = 32 * i + 31 - 600;
            const double expected = (j >= 0 && j < FILTERBANK_TAPS) ? weight(k, j) : 0.0;
            EXPECT_NEAR(out[k * SS + i], expected, 3e-7 * std::fabs(expected) + 1e-12)
                << "k " << k << " i " << i;
            if (i < 18 || i > 33) {
                EXPECT_EQ(out[k * SS + i], 0.0f) << "k " << k << " i " << i;
            }
        }
    }
    // Nothing of it is left for the next frame.
    std::vector<float> silence(N, 0.0f);
    filter(31, silence.data(), &state, out.data());
    for (int n = 0; n < BLOCK; ++n) EXPECT_EQ(out[n], 0.0f) << n;
}

TEST_F(FilterbankTest, RowsAboveMaxBandKeepTheirContent) {
    std::vector<float> in(N);
    std::mt19937 rng(test_seed());
    std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
    for (float& x : in) x = dist(rng);
    constexpr float SENTINEL = 12345.5f;
    std::vector<float> out(BLOCK, SENTINEL);
    filter(5, in.data(), &state, out.data());
    for (int k = 0; k < SB; ++k) {
        for (int i = 0; i < SS; ++i) {
            if (k <= 5) {
                EXPECT_NE(out[k * SS + i], SENTINEL);
            } else {
                EXPECT_EQ(out[k * SS + i], SENTINEL) << "k " << k << " i " << i;
            }
        }
    }
}

TEST_F(FilterbankTest, ConstantInputPassesOnlySubbandZero) {
    std::vector<float> in(N, 1.0f);
    std::vector<float> out(BLOCK);
    // Starting from silence, outputs 0 to 14 still reach back before the first sample; the window
    // is full of ones only from i = 15, where the newest position is 511.
    filter(31, in.data(), &state, out.data());  // fills the state
    filter(31, in.data(), &state, out.data());
    for (int i = 0; i < SS; ++i) {
        EXPECT_NEAR(out[i], 1.0f, 1e-4f) << i;
        for (int k = 1; k < SB; ++k) EXPECT_LT(std::fabs(out[k * SS + i]), 1e-5f) << k << " " << i;
    }
}

// Three consecutive frames of noise and tones against the direct sum over
// the whole signal: the 480-sample state carries across every boundary.
TEST_F(FilterbankTest, ConsecutiveFramesMatchTheDirectSumOverTheWholeSignal) {
    const unsigned seed = test_seed();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    constexpr int FRAMES = 3;
    std::vector<float> signal(FRAMES * N);
    // Subbands are pi/32, about 0.098 radians per sample, wide, so the tones at 0.05 and 2.9 fall
    // in subbands 0 and 29.
    for (int t = 0; t < FRAMES * N; ++t)
        signal[t] = 20000.0f * static_cast<float>(0.5 * dist(rng) + 0.5 * std::sin(0.05 * t) +
                                                  0.2 * std::sin(2.9 * t));
    std::vector<float> out(BLOCK);
    for (int f = 0; f < FRAMES; ++f) {
        filter(31, signal.data() + f * N, &state, out.data());
        // The sums restart with each frame, so an error in one frame is not diluted by the others.
        double err = 0.0, ref = 0.0;
        for (int k = 0; k < SB; ++k) {
            for (int i = 0; i < SS; ++i) {
                const double d = direct(signal, f, k, i);
                err += (out[k * SS + i] - d) * (out[k * SS + i] - d);
                ref += d * d;
            }
        }
        EXPECT_GT(10.0 * std::log10(ref / err), 120.0) << "frame " << f;
    }
}

TEST_F(FilterbankTest, ResetClearsTheCarriedSamples) {
    std::vector<float> noise(N), out_a(BLOCK), out_b(BLOCK);
    std::mt19937 rng(test_seed());
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (float& x : noise) x = dist(rng);
    filter(31, noise.data(), &state, out_a.data());
    filter(31, noise.data(), &state, out_a.data());
    // The state now holds noise. After the reset, the same input must give exactly the output of a
    // newly reset state, which replaces out_a below.
    filterbank_reset(&state);
    filter(31, noise.data(), &state, out_b.data());
    FilterbankState fresh;
    filterbank_reset(&fresh);
    filter(31, noise.data(), &fresh, out_a.data());
    EXPECT_EQ(out_a, out_b);
}

}  // namespace

}  // namespace zlt
