// Stereo decision, scalefactors, transient flags and resolution allocation:
// the index function bit for bit against an exponent read by frexp and
// against log2 away from the bin edges, the gain and cost tables, the seven
// combination rules case by case, the minimum-SMR pass, the mid/side choice
// at equal and smaller products, the transient bands, the noise estimate
// against a reference with the library rounding, and the allocation's
// search, tuning and noise substitution on built subbands.
#include "encode/allocation.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "encode/allocation_internal.h"
#include "encode/quantizer_tables.h"

namespace zlt {

namespace {

// The number of consecutive samples that share one scalefactor, 12 of the 36 in a subband. The
// literals 12 and 24 in the tests below are the starts of the second and third thirds and rely on
// this value.
constexpr int THIRD = SUBBAND_SAMPLES / SCF_PER_BAND;

// Index from the biased exponent as frexp reports it (y = m * 2^e with m in
// [0.5, 1), biased exponent e + 126 for normal y).
int reference_scf_index(float a) {
    // Three squarings give a^8, so the exponent of y moves by 8 when a doubles. Dividing by 32 and
    // halving the biased exponent leaves 4 * log2(a) + 61, rounded down. For a = 2: 256 / 32 = 8 =
    // 0.5 * 2^4, so e = 4 and (4 + 126) >> 1 = 65.
    float y = a * a;
    y = y * y;
    y = y * y;
    y = y / 32.0f;
    // An infinite y has exponent field 255, and 255 >> 1 = 127. The overflow happens in a^8,
    // before the division, so the index jumps from 124 just below 2^16 straight to 127; 125 and
    // 126 never come from a peak.
    if (std::isinf(y)) return 127;
    if (y < FLT_MIN) return 0;  // zero and subnormals have exponent field 0
    int e = 0;
    (void)std::frexp(y, &e);
    return (e + 126) >> 1;
}

// Amplitude in the middle of the bin of index s (one bin per 2^(1/4)).
float amplitude_of_index(int s) {
    // The half step keeps the amplitude away from both bin edges, so rounding to float cannot move
    // it to a neighbouring index. Index 61 covers [1, 2^(1/4)) and gets 2^(1/8), about 1.09.
    return static_cast<float>(std::exp2((s - 61 + 0.5) / 4.0));
}

// The noise estimate written out with the library's round-to-nearest-even.
float reference_noise_to_signal(const float* v, int r, bool transient, const float* correction) {
    // The step tables must be initialised before this runs, which the fixture's SetUp does. The
    // result is compared for equality with the tested code, so the order of the operations and of
    // the additions matters here.
    const QuantizerTables& q = quantizer_tables();
    float worst = 0.0f;
    float noise = 0.0f;
    float signal = 0.0f;
    for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
        const float f = v[i] * correction[r];
        // nearbyint follows the current rounding mode, which is round-to-nearest-even by default.
        // A tie such as 2.5 becomes 2, where std::round would give 3.
        const float a = std::nearbyint(f * q.inverse_step[r]);
        const float e = a * q.step[r] - f;
        noise += e * e;
        signal += f * f;
        // True at samples 11, 23 and 35, the last of each third. The sums restart there, so a
        // quiet third is measured against its own energy and not hidden behind a loud one.
        if (transient && i % THIRD == THIRD - 1) {
            worst = std::max(worst, (1e-30f + noise) / (1e-30f + signal));
            noise = signal = 0.0f;
        }
    }
    // The 1e-30 on both sides makes an all-zero subband come out as exactly 1 instead of 0 / 0,
    // and is too small to matter for audible sample values.
    return transient ? worst : (1e-30f + noise) / (1e-30f + signal);
}

// Fixture that owns one zeroed frame and builders for its subbands. The tests write samples, run
// the stages in coding order (scalefactors, then allocation) and compare against a copy of the
// frame taken in between, because both stages change the samples in place.
class Allocation : public ::testing::Test {
protected:
    // Runs before each test, and is also called directly by tests that loop over cases, since
    // indices, energies, costs and samples would otherwise carry over from one case to the next.
    void SetUp() override {
        // Restores the resolution correction other tests may have disabled.
        quantizer_tables_init();
        allocation_tables_init();
        std::memset(&f, 0, sizeof f);
    }

    // Points into the frame itself, not at a copy, so a write through it changes the input of the
    // next stage, and after a stage has run it shows the processed samples.
    float* band(int c, int k) { return f.samples[c] + k * SUBBAND_SAMPLES; }

    // Subband k of channel c: third t peaks at amplitude_of_index(s[t]),
    // the other samples of the third are smaller.
    void fill_peaks(int c, int k, const int s[SCF_PER_BAND]) {
        // The peak sits at i = 5, an odd position, so it is negative: an index taken from the
        // signed maximum instead of the magnitude would come out too low. The other samples stay
        // within half the peak.
        for (int t = 0; t < SCF_PER_BAND; ++t) {
            const float a = amplitude_of_index(s[t]);
            for (int i = 0; i < THIRD; ++i) {
                band(c, k)[t * THIRD + i] =
                    (i == 5 ? a : a * 0.5f * std::sin(0.7f * i)) * (i % 2 ? -1.0f : 1.0f);
            }
        }
    }

    // Subband k of channel c: third t holds twelve samples of +-sqrt(E_t / 12)
    // in alternating signs, so its energy is close to E_t.
    void fill_energies(int c, int k, float x, float y, float z) {
        // Twelve squares of E / 12 add up to E, apart from float rounding. Tests that need the
        // exact energy therefore read it back from the frame.
        const float e[3] = {x, y, z};
        for (int t = 0; t < SCF_PER_BAND; ++t) {
            const float a = std::sqrt(e[t] / 12.0f);
            for (int i = 0; i < THIRD; ++i) band(c, k)[t * THIRD + i] = i % 2 ? -a : a;
        }
    }

    // The generator is built anew from the seed on each call, so equal seeds and amplitudes give
    // identical subbands wherever they are placed.
    void fill_random(int c, int k, float amplitude, uint32_t seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(-amplitude, amplitude);
        for (int i = 0; i < SUBBAND_SAMPLES; ++i) band(c, k)[i] = u(rng);
    }

    CodingFrame f;
};

TEST_F(Allocation, ScfIndexOfListedAmplitudes) {
    // The largest float below 2^16. Its eighth power still fits a float just under 2^128, which
    // makes it the last input before the jump to 127.
    const float below_2_16 = std::nextafter(65536.0f, 0.0f);
    struct Case {
        const char* name;
        float a;
        int s;
    } cases[] = {
        {"one", 1.0f, 61},
        {"zero", 0.0f, 0},
        {"negative zero", -0.0f, 0},
        {"two", 2.0f, 65},
        {"half", 0.5f, 57},
        {"negative two", -2.0f, 65},
        {"2^15", 32768.0f, 121},
        {"largest finite a^8", below_2_16, 124},
        {"a^8 overflows at 2^16", 65536.0f, 127},
        {"largest float", FLT_MAX, 127},
        {"infinity", std::numeric_limits<float>::infinity(), 127},
        {"2^-15: a^8/32 = 2^-125", std::ldexp(1.0f, -15), 1},
        {"2^-16: a^8/32 subnormal", std::ldexp(1.0f, -16), 0},
        {"smallest subnormal", std::numeric_limits<float>::denorm_min(), 0},
    };
    // The index depends on the magnitude, and zero shares index 0 with amplitudes so small that
    // a^8 / 32 is subnormal.
    for (const Case& c : cases) EXPECT_EQ(scf_index(c.a), c.s) << c.name;
}

TEST_F(Allocation, ScfIndexMatchesTheExponentAtEveryBinEdge) {
    // Around each power of 2^(1/4) the index steps by one; the float value
    // nearest the edge may fall on either side, which the exponent decides.
    for (int k = -80; k <= 64; ++k) {
        // Covers edges from 2^-20 to 2^16, so both the range that ends in index 0 and the first
        // overflowing amplitude are included.
        const float edge = static_cast<float>(std::exp2(k / 4.0));
        float a = edge;
        // Steps down four floats, so that the nine values of the next loop are the four below the
        // edge, the edge itself and the four above it.
        for (int i = 0; i < 4; ++i) a = std::nextafter(a, 0.0f);
        for (int i = 0; i < 9; ++i, a = std::nextafter(a, FLT_MAX)) {
            ASSERT_EQ(scf_index(a), reference_scf_index(a))
                << "a = " << a << " (" << std::bit_cast<uint32_t>(a) << ")";
        }
        const float well_below = edge * 0.99f;
        const float well_above = edge * 1.01f;
        // Limits the closed form to k = -59..63. Further down, index 0 takes over, and at k = 64
        // the upper value overflows to 127 instead of giving 125. One percent is well inside a
        // bin, whose ends differ by about 19 percent.
        if (61 + k - 1 >= 1 && 61 + k <= 124) {
            EXPECT_EQ(scf_index(well_below), 61 + k - 1) << k;
            EXPECT_EQ(scf_index(well_above), 61 + k) << k;
        }
    }
}

TEST_F(Allocation, ScfIndexIsFourLog2PlusSixtyOneAwayFromEdges) {
    std::mt19937 rng(1);
    // Keeps the draws where the formula holds: 2^-15 gives 61 - 60 = 1, and 2^15.99 gives 61 + 63
    // = 124.
    std::uniform_real_distribution<double> exponent(-15.0, 15.99);
    for (int n = 0; n < 20000; ++n) {
        const float a = static_cast<float>(std::exp2(exponent(rng)));
        const double steps = 4.0 * std::log2(static_cast<double>(a));
        // Close to an edge, the float rounding of a^8 and the double logarithm may fall on
        // different sides, so such draws prove nothing. The test at the bin edges covers them.
        if (std::fabs(steps - std::round(steps)) < 1e-4) continue;
        // floor is needed because a cast alone truncates toward zero. For a = 0.9, steps is about
        // -0.61 and the index must be 60, not 61.
        ASSERT_EQ(scf_index(a), 61 + static_cast<int>(std::floor(steps))) << a;
        ASSERT_EQ(scf_index(a), reference_scf_index(a)) << a;
    }
}

TEST_F(Allocation, ScfIndexOfEnergyIsTheIndexOfTheNoisePeak) {
    EXPECT_EQ(scf_index_of_energy(0.0f), 0);
    // An energy of 1 / 0.2802988 corresponds to a peak of 1, because the peak is taken as
    // sqrt(0.2802988 * E). Both sides are therefore 61.
    EXPECT_EQ(scf_index_of_energy(1.0f / 0.2802988f), scf_index(1.0f));
    EXPECT_EQ(scf_index_of_energy(1e30f), 127);  // (0.28 E)^4 overflows
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> exponent(-26.0, 33.0);  // indices 1..124
    for (int n = 0; n < 5000; ++n) {
        const float e = static_cast<float>(std::exp2(exponent(rng)));
        // The expected value goes through the square root in double. The peak exponents run from
        // about -13.9 to 15.6, clear of the underflow and overflow ends of the index.
        const double peak = std::sqrt(0.2802988 * e);
        const double steps = 4.0 * std::log2(peak);
        if (std::fabs(steps - std::round(steps)) < 1e-4) continue;
        ASSERT_EQ(scf_index_of_energy(e), 61 + static_cast<int>(std::floor(steps))) << e;
    }
}

TEST_F(Allocation, GainsArePowersOfTheQuarterStep) {
    // A step of 4 in the index halves the gain, so raising an index by one scales the samples by
    // 2^(-1/4), the 0.8408964 used in the tuning tests.
    for (int s = 0; s < 128; ++s)
        EXPECT_EQ(scf_gain(s), static_cast<float>(std::exp2(30.0 - s / 4.0))) << s;
    EXPECT_EQ(scf_gain(0), 1073741824.0f);
    EXPECT_EQ(scf_gain(120), 1.0f);
    // A peak normalised by the gain of its own index lies in [2^14.75, 2^15).
    std::mt19937 rng(3);
    // Both ends stay inside the regular indices. For a = 1 the index 61 gives a gain of 2^(30 -
    // 15.25) = 2^14.75, the bottom of the expected interval; the position inside the bin adds less
    // than a quarter to that exponent.
    std::uniform_real_distribution<double> exponent(-14.0, 15.9);
    for (int n = 0; n < 5000; ++n) {
        const float a = static_cast<float>(std::exp2(exponent(rng)));
        const float x = a * scf_gain(scf_index(a));
        ASSERT_LT(x, 32768.0f) << a;
        ASSERT_GE(x, 27554.0f) << a;  // 2^14.75 = 27554.2, less one rounding
    }
}

TEST_F(Allocation, CostTables) {
    const int combination[13] = {0, 2, 5, 9, 15, 23, 36, 54, 79, 116, 169, 246, 255};
    // The finite costs end at a difference of 11 with 246. The entry for 12 is already the
    // blocking value 255, which negative differences get as well.
    for (int d = 0; d < 13; ++d) EXPECT_EQ(scf_combination_cost(d), combination[d]) << d;
    for (int d : {-127, -2, -1, 12, 13, 50, 127}) EXPECT_EQ(scf_combination_cost(d), 255) << d;

    const float raise[10] = {0.33333334f, 0.48040652f, 0.69237131f, 0.99785912f, 1.4381341f,
                             2.0726671f,  2.9871683f,  4.3051658f,  6.204689f,   8.9423189f};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(scf_raise_cost(k), raise[k]) << k;
    // The three rounded values must add up to exactly 1, because a subband in which no third is
    // raised is expected to cost 1.0f by equality.
    EXPECT_EQ(scf_raise_cost(0) + scf_raise_cost(0) + scf_raise_cost(0), 1.0f);
    // Beyond the list the ratio continues up to the largest difference.
    for (int k = 10; k < 128; ++k) {
        // Checks a running product, not a power: each entry is the rounded product of the one
        // before, so computing it with pow could differ in the last bit.
        EXPECT_EQ(scf_raise_cost(k), scf_raise_cost(k - 1) * 1.4412196f) << k;
        EXPECT_TRUE(std::isfinite(scf_raise_cost(k))) << k;
    }
    // The listed values are rounded on their own, so their ratios match the factor only
    // approximately, unlike the continued part.
    for (int k = 1; k < 10; ++k)
        EXPECT_NEAR(scf_raise_cost(k) / scf_raise_cost(k - 1), 1.4412196f, 1e-6f) << k;
}

// Each case pins the first rule that fits. With newcomb 9, {60, 61, 62} merges completely, as
// raising by 2 and by 1 costs 5 + 2 = 7. With newcomb 6 the same sum of 7 for {62, 61, 60} is too
// much, and just the middle third rises, at a cost of 2. The expected float costs are written in
// the order s0, s1, s2, since they are compared exactly and float addition depends on the order.
TEST_F(Allocation, CombinationRulesInOrder) {
    auto c = [](int k) { return scf_raise_cost(k); };
    struct Case {
        const char* name;
        int s[3];
        int newcomb;
        int expect[3];
        float cost;
    } cases[] = {
        {"none without newcomb", {60, 61, 62}, 0, {60, 61, 62}, 1.0f},
        {"none with negative newcomb", {62, 61, 60}, -3, {62, 61, 60}, 1.0f},
        {"equal thirds cost 1", {61, 61, 61}, 9, {61, 61, 61}, 1.0f},
        {"rule 3: all take s2", {60, 61, 62}, 9, {62, 62, 62}, c(2) + c(1) + c(0)},
        {"rule 1: all take s0", {62, 61, 60}, 9, {62, 62, 62}, c(0) + c(1) + c(2)},
        {"rule 2: all take s1", {60, 62, 61}, 9, {62, 62, 62}, c(2) + c(0) + c(1)},
        {"rule 4 before rule 6", {62, 60, 58}, 5, {62, 62, 58}, c(0) + c(2) + c(0)},
        {"rule 5 before rule 6", {60, 62, 60}, 5, {62, 62, 60}, c(2) + c(0) + c(0)},
        {"sum above newcomb", {62, 61, 60}, 6, {62, 62, 60}, c(0) + c(1) + c(0)},
        {"rule 4: s1 takes s0", {62, 60, 50}, 9, {62, 62, 50}, c(0) + c(2) + c(0)},
        {"rule 5: s0 takes s1", {60, 62, 50}, 9, {62, 62, 50}, c(2) + c(0) + c(0)},
        {"rule 6: s2 takes s1", {40, 62, 60}, 9, {40, 62, 62}, c(0) + c(0) + c(2)},
        {"rule 7: s1 takes s2", {40, 60, 62}, 9, {40, 62, 62}, c(0) + c(2) + c(0)},
        {"nothing within newcomb", {40, 50, 60}, 9, {40, 50, 60}, 1.0f},
        {"difference 10 at 169", {50, 60, 20}, 169, {60, 60, 20}, c(10) + c(0) + c(0)},
        {"difference 11 at 246", {60, 49, 20}, 246, {60, 60, 20}, c(0) + c(11) + c(0)},
        // A third never takes a smaller index, even where the blocked cost
        // 255 is within newcomb.
        {"never lowered at 255", {60, 70, 60}, 300, {70, 70, 60}, c(10) + c(0) + c(0)},
        {"any raise from 255", {30, 100, 100}, 255, {100, 100, 100}, c(70) + c(0) + c(0)},
        {"largest raise", {0, 127, 0}, 600, {127, 127, 127}, c(127) + c(0) + c(127)},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // The frame still holds the normalised samples, indices and costs of the previous case, so
        // it is cleared before the next one is built.
        SetUp();
        if (t.s[1] == 127) {
            // Index 127 needs an overflowing peak; index 0 an all-zero third.
            for (int i = 0; i < SUBBAND_SAMPLES; ++i) band(1, 4)[i] = 0.0f;
            // Sample 12 is the first of the middle third. 70000 lies above 2^16 = 65536, so its
            // eighth power overflows and the index is 127, while the zero thirds around it get 0.
            band(1, 4)[12] = 70000.0f;
        } else {
            fill_peaks(1, 4, t.s);
        }
        float before[SUBBAND_SAMPLES];
        // Taken before the call because the samples are normalised in place, while both the
        // energies and the expected products refer to the values before scaling.
        std::memcpy(before, band(1, 4), sizeof before);
        compute_scalefactors(&f, 1, 4, t.newcomb);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(f.frame.SCF[1][4][i], t.expect[i]) << i;
        // The cost belongs to the raises that were made, not to the combination table: an
        // untouched third adds c(0) and a third raised by n adds c(n).
        EXPECT_EQ(f.scfCost[1][4], t.cost);
        for (int th = 0; th < 3; ++th) {
            float e = 0.0f;
            for (int i = 0; i < THIRD; ++i) {
                const float x = before[th * THIRD + i];
                e += x * x;
                // The gain must come from the index after combination. Using the index found first
                // would leave samples that do not match the stored scalefactor.
                ASSERT_EQ(band(1, 4)[th * THIRD + i], x * scf_gain(t.expect[th])) << th << i;
                // Normal indices bound the scaled peak below 2^15, and a raise can only make it
                // smaller. Index 127 stands for all overflowing peaks and has the fixed gain
                // 2^-1.75, so it gives no such bound.
                if (t.s[1] != 127) {
                    ASSERT_LT(std::fabs(band(1, 4)[th * THIRD + i]), 32768.0f);
                }
            }
            EXPECT_EQ(f.energy[1][4][th], e) << th;
        }
        // Other channel and subbands above maxBand are not touched.
        EXPECT_EQ(f.scfCost[0][4], 0.0f);
        EXPECT_EQ(f.scfCost[1][5], 0.0f);
    }
}

TEST_F(Allocation, AllZeroSubbandHasIndexZeroAndNoNoiseGain) {
    compute_scalefactors(&f, 0, 2, 9);
    for (int k = 0; k <= 2; ++k) {
        for (int t = 0; t < 3; ++t) {
            EXPECT_EQ(f.frame.SCF[0][k][t], 0);
            EXPECT_EQ(f.energy[0][k][t], 0.0f);
        }
        EXPECT_EQ(f.scfCost[0][k], 1.0f);
    }
    // Without signal, noise and signal sums are both 0 and the 1e-30 terms leave a ratio of
    // exactly 1, at each class and for each third alone.
    for (int r = 3; r <= 21; ++r) {
        EXPECT_EQ(noise_to_signal(band(0, 1), r, false, correction_table(f)), 1.0f) << r;
        EXPECT_EQ(noise_to_signal(band(0, 1), r, true, correction_table(f)), 1.0f) << r;
    }
    const float smr[PSY_SUBBANDS] = {0.5f, 1.0f, 100.0f};
    allocate_resolutions(&f, 0, 2, smr, 0.0f);
    EXPECT_EQ(f.frame.Res[0][0], 0);
    EXPECT_EQ(f.frame.Res[0][1], 0);  // an SMR of exactly 1 needs nothing
    // With a ratio of 1, the product 100 * 1 stays above 1 at each class, so the search runs
    // through to the last one, 21.
    EXPECT_EQ(f.frame.Res[0][2], 21);
    for (int t = 0; t < 3; ++t) EXPECT_EQ(f.frame.SCF[0][2][t], 0);  // N = 1: no margin
}

TEST_F(Allocation, MinimumSmrRaisesToTheLargestValueAboveUpToTheLimit) {
    float smr[PSY_SIGNALS][PSY_SUBBANDS] = {};
    // Subband 0 has a 10 above it and rises, but only to the limit. Subband 2 has just 0.1 above
    // it within maxBand and keeps its 0.2; had the 50 in subband 4 been read, it would have risen
    // too.
    const float in[4] = {0.5f, 10.0f, 0.2f, 0.1f};
    for (int s = 0; s < PSY_SIGNALS; ++s) {
        for (int k = 0; k < 4; ++k) smr[s][k] = in[k];
        smr[s][4] = 50.0f;  // above maxBand: neither raised from nor read
    }
    smr[PSY_R][0] = 7.0f;  // already above the limit: never lowered
    apply_min_smr(smr, 3, 6.0f);
    // A minimum of 6 dB as a power ratio, 10^(6 / 10).
    const float limit = std::pow(10.0f, 0.6f);
    EXPECT_NEAR(limit, 3.981f, 1e-3f);
    const float expect_l[5] = {limit, 10.0f, 0.2f, 0.1f, 50.0f};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(smr[PSY_L][k], expect_l[k]) << k;
        EXPECT_EQ(smr[PSY_M][k], expect_l[k]) << k;
    }
    EXPECT_EQ(smr[PSY_R][0], 7.0f);
    // The side signal gets half the limit of the others, about 1.99. Its subband 1 is already
    // above that and keeps its 10.
    EXPECT_EQ(smr[PSY_S][0], limit * 0.5f);
    EXPECT_EQ(smr[PSY_S][1], 10.0f);

    // A run below a mid-level peak rises to that peak, not to the limit.
    float steps[PSY_SIGNALS][PSY_SUBBANDS] = {};
    const float ramp[5] = {0.1f, 2.0f, 0.3f, 3.0f, 0.4f};
    std::memcpy(steps[PSY_L], ramp, sizeof ramp);
    apply_min_smr(steps, 4, 6.0f);
    // Subband 1 rises from 2 to 3 although it is a local peak, because the largest value above it
    // counts, not the nearest. Subband 4 is the last one and has nothing above it to rise to.
    const float expect_ramp[5] = {3.0f, 3.0f, 3.0f, 3.0f, 0.4f};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(steps[PSY_L][k], expect_ramp[k]) << k;
}

// Compares the products of the two values of each pair, with values below 1 counted as 1. In the
// fifth case left/right costs 1 * 4 = 4 and mid/side 3.9 * 1 = 3.9, so mid/side wins; the raw
// products 2 and 3.51 would decide the other way.
TEST_F(Allocation, MidSideOnlyWhenStrictlyCheaper) {
    struct Case {
        const char* name;
        float l, r, m, s;
        bool ms;
    } cases[] = {
        {"smaller product", 10.0f, 10.0f, 20.0f, 2.0f, true},
        {"equal products keep left/right", 10.0f, 10.0f, 20.0f, 5.0f, false},
        {"larger product", 4.0f, 4.0f, 20.0f, 1.5f, false},
        {"all at or below 1", 0.2f, 1.0f, 0.9f, 0.01f, false},
        {"low side value counts as 1", 0.5f, 4.0f, 3.9f, 0.9f, true},
        {"low values count as 1, not less", 0.5f, 0.5f, 0.4f, 0.1f, false},
    };
    constexpr int N = sizeof cases / sizeof cases[0];
    float smr[PSY_SIGNALS][PSY_SUBBANDS] = {};
    // Each case occupies its own subband, so one call decides all of them and a decision that
    // leaked into a neighbouring subband would show.
    for (int k = 0; k < N; ++k) {
        smr[PSY_L][k] = cases[k].l;
        smr[PSY_R][k] = cases[k].r;
        smr[PSY_M][k] = cases[k].m;
        smr[PSY_S][k] = cases[k].s;
        fill_random(0, k, 3000.0f, 10 + k);
        fill_random(1, k, 3000.0f, 20 + k);
    }
    // Starting from 1 shows that a left/right decision actively writes 0 and does not just leave
    // the flag alone.
    std::memset(f.frame.MS, 1, sizeof f.frame.MS);  // previous frame's flags
    CodingFrame before = f;
    mid_side_decision(smr, N - 1, &f);
    for (int k = 0; k < N; ++k) {
        SCOPED_TRACE(cases[k].name);
        EXPECT_EQ(f.frame.MS[k], cases[k].ms ? 1 : 0);
        // The masking ratios move together with the samples: after a mid/side choice the first two
        // rows hold the mid and side values, so that the later steps per channel see the ratios
        // that fit their signal.
        EXPECT_EQ(smr[PSY_L][k], cases[k].ms ? cases[k].m : cases[k].l);
        EXPECT_EQ(smr[PSY_R][k], cases[k].ms ? cases[k].s : cases[k].r);
        for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
            const float l = before.samples[0][k * SUBBAND_SAMPLES + i];
            const float r = before.samples[1][k * SUBBAND_SAMPLES + i];
            // The factor 1 / sqrt(2) keeps the energy of the pair. Both outputs need the old left
            // and right sample, which is why the comparison uses the copy and an in-place loop
            // must read both before writing either.
            ASSERT_EQ(band(0, k)[i], cases[k].ms ? (l + r) * 0.70710677f : l);
            ASSERT_EQ(band(1, k)[i], cases[k].ms ? (l - r) * 0.70710677f : r);
        }
    }
    EXPECT_EQ(f.frame.MS[N], 1);  // above maxBand: untouched
}

TEST_F(Allocation, TransientBandsMarkTheirSubbands) {
    struct Case {
        const char* name;
        bool short_band;  // a 64-point band
        int band, channel, subblock;
        int lo, hi;  // subbands expected marked
    } cases[] = {
        {"256 band 1", false, 1, 0, 0, 0, 0},
        {"256 band 5: lines 4..7", false, 5, 1, 2, 1, 1},
        {"256 band 13: lines 24..29", false, 13, 0, 1, 6, 7},
        {"256 band 19: lines 96..127", false, 19, 1, 0, 24, 31},
        {"64 band 3: lines 1..3", true, 3, 0, 2, 1, 3},
        {"64 band 8: lines 11..18", true, 8, 1, 1, 11, 18},
        {"64 band 9: lines 18..31", true, 9, 0, 0, 18, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PsyResult psy = {};
        (c.short_band ? psy.transient64[c.channel][c.subblock][c.band]
                      : psy.transient256[c.channel][c.subblock][c.band]) = 1;
        for (int k = 0; k < SUBBANDS; ++k) f.transient[k] = 1;  // last frame's flags
        transient_flags(psy, &f);
        // The flags have no channel index, so a transient in either channel and in whichever
        // subblock marks the subband for both.
        for (int k = 0; k < SUBBANDS; ++k)
            EXPECT_EQ(f.transient[k] != 0, k >= c.lo && k <= c.hi) << k;
    }
    // The flags of the last case are still set here, so a result without transients has to clear
    // them.
    PsyResult quiet = {};
    transient_flags(quiet, &f);
    for (int k = 0; k < SUBBANDS; ++k) EXPECT_EQ(f.transient[k], 0) << k;
}

TEST_F(Allocation, NoiseToSignalMatchesTheRoundingReference) {
    for (bool noco : {false, true}) {
        // Has to be set before correction_table(f) is evaluated, so that the estimate and the
        // reference receive the table that belongs to this setting.
        f.resolution_correction_off = noco;
        for (uint32_t seed = 0; seed < 40; ++seed) {
            // Normalised subbands as the scalefactors leave them, with one
            // third quieter than the others in some of them.
            fill_random(0, 0, 32767.0f, seed);
            if (seed % 3 == 0) {
                // Scaling the middle third by 0.01 makes its own ratio differ strongly from the
                // others, so the maximum over thirds and the ratio of the whole subband separate.
                for (int i = 12; i < 24; ++i) band(0, 0)[i] *= 0.01f;
            }
            for (int r = 3; r <= 21; ++r) {
                for (bool transient : {false, true}) {
                    // Equality, not closeness: the tested version has to round and accumulate
                    // exactly like the plain loop.
                    ASSERT_EQ(
                        noise_to_signal(band(0, 0), r, transient, correction_table(f)),
                        reference_noise_to_signal(band(0, 0), r, transient, correction_table(f)))
                        << "seed " << seed << " r " << r << " transient " << transient << " noco "
                        << noco;
                }
            }
        }
    }
}

TEST_F(Allocation, BatchedEstimatesMatchTheSingleEstimateInEveryLane) {
    for (bool noco : {false, true}) {
        f.resolution_correction_off = noco;
        for (uint32_t seed = 0; seed < 40; ++seed) {
            fill_random(0, 0, 32767.0f, 1000 + seed);
            if (seed % 4 == 1) {
                for (int i = 0; i < 12; ++i) band(0, 0)[i] *= 0.001f;
            }
            if (seed % 4 == 2) {
                // A silent subband checks that the batched versions also carry the small terms
                // that turn 0 / 0 into 1.
                for (int i = 0; i < SUBBAND_SAMPLES; ++i) band(0, 0)[i] = 0.0f;
            }
            const float* v = band(0, 0);
            for (bool transient : {false, true}) {
                for (int first = 3; first <= 21; ++first) {
                    float n[CLASS_TRIES];
                    class_ratios(v, first, transient, correction_table(f), n);
                    for (int j = 0; j < CLASS_TRIES; ++j) {
                        // Lane j stands for class first + j, capped at 21. Near the top, the
                        // remaining lanes repeat the result of class 21, so a caller cannot read a
                        // class beyond the tables.
                        ASSERT_EQ(n[j], noise_to_signal(v, std::min(first + j, 21), transient,
                                                        correction_table(f)))
                            << "seed " << seed << " first " << first << " lane " << j;
                    }
                }
            }
            for (int r = 3; r <= 21; ++r) {
                float n[RAISE_TRIES];
                raise_ratios(v, r, correction_table(f), n);
                float x[SUBBAND_SAMPLES];
                std::memcpy(x, v, sizeof x);
                for (int j = 0; j < RAISE_TRIES; ++j) {
                    // The copy is scaled further in each round, so lane 0 is the ratio after one
                    // raise, not the unraised one. The repeated multiplication rounds at each
                    // step, and a single product with a power of the factor could miss the
                    // equality.
                    for (float& s : x) s *= 0.8408964f;
                    ASSERT_EQ(n[j], noise_to_signal(x, r, false, correction_table(f)))
                        << "seed " << seed << " r " << r << " lane " << j;
                }
            }
        }
    }
}

TEST_F(Allocation, NoiseToSignalOfATransientIsItsWorstThird) {
    // Thirds 0 and 2 loud, third 1 small enough to vanish at class 3.
    for (int i = 0; i < SUBBAND_SAMPLES; ++i) band(0, 0)[i] = i % 2 ? 20000.0f : -20000.0f;
    for (int i = 12; i < 24; ++i) band(0, 0)[i] = 5000.0f;
    const float whole = noise_to_signal(band(0, 0), 3, false, correction_table(f));
    const float worst = noise_to_signal(band(0, 0), 3, true, correction_table(f));
    EXPECT_NEAR(worst, 1.0f, 1e-6f);  // 5000 * 0.88 * 3/65536 rounds to 0
    // The quiet third carries only about 3 percent of the energy, so its total loss hardly shows
    // in the whole: the ratio is about 0.09, although the third itself is gone.
    EXPECT_LT(whole, 0.2f);
}

// Searches and tunes the subbands 0..7 of channel 0, built from random
// signals of several levels, and checks each result against its definition.
TEST_F(Allocation, SearchTakesTheFirstFittingClassAndTuningUsesUpTheMargin) {
    constexpr int MAX_BAND = 7;
    // The ratios span from barely audible demands to ones so high that a subband may end at the
    // last class without meeting them, so both ends of the search are visited.
    const float smr[PSY_SUBBANDS] = {3.0f, 40.0f, 400.0f, 1e4f, 1e6f, 1e9f, 1e12f, 2.0f};
    for (int k = 0; k <= MAX_BAND; ++k) fill_random(0, k, 100.0f * (k + 1), 100 + k);
    f.transient[2] = 1;
    f.transient[5] = 1;
    // newcomb 0 switches off the combination of indices, so differences found later come from the
    // allocation alone.
    compute_scalefactors(&f, 0, MAX_BAND, 0);
    // The search starts from normalised samples, so the copy is taken between the two stages.
    // Copying before the first one would compare against the wrong scale.
    const CodingFrame before = f;
    allocate_resolutions(&f, 0, MAX_BAND, smr, 0.0f);

    int tuned = 0;
    for (int k = 0; k <= MAX_BAND; ++k) {
        SCOPED_TRACE(k);
        const bool transient = f.transient[k] != 0;
        const float* v0 = before.samples[0] + k * SUBBAND_SAMPLES;
        const float m = smr[k];
        const int r = f.frame.Res[0][k];
        ASSERT_GE(r, 3);
        // A class fits when SMR times noise-to-signal is at most 1. All lower classes must fail
        // this, judged with the samples as they were before tuning.
        for (int lower = 3; lower < r; ++lower)
            EXPECT_GT(m * noise_to_signal(v0, lower, transient, correction_table(f)), 1.0f);
        const float g = m * noise_to_signal(v0, r, transient, correction_table(f));
        // Class 21 is the last resort and is taken even when it does not fit, so it is exempt from
        // the check.
        if (r < 21) {
            EXPECT_LE(g, 1.0f);
        }

        // Tuning scales the whole subband by one factor, so the three indices must move by the
        // same amount or they would no longer match their samples.
        const int raised = f.frame.SCF[0][k][0] - before.frame.SCF[0][k][0];
        for (int t = 1; t < 3; ++t)
            EXPECT_EQ(f.frame.SCF[0][k][t] - before.frame.SCF[0][k][t], raised);
        float expect[SUBBAND_SAMPLES];
        std::memcpy(expect, v0, sizeof expect);
        for (int n = 0; n < raised; ++n)
            for (float& x : expect) x *= 0.8408964f;
        for (int i = 0; i < SUBBAND_SAMPLES; ++i)
            ASSERT_EQ(f.samples[0][k * SUBBAND_SAMPLES + i], expect[i]);
        // No raise is expected for a transient subband, nor when the margin is used up (g = 1) or
        // was never there (g > 1).
        if (transient || !(g > 0.0f && g < 1.0f)) {
            EXPECT_EQ(raised, 0);
            continue;
        }
        // Tuned as far as the mask allows: one more step would not fit.
        EXPECT_LE(m * noise_to_signal(expect, r, false, correction_table(f)), 1.0f);
        for (float& x : expect) x *= 0.8408964f;
        // Amplitudes up to 800 give indices of at most 99, far from the ceiling at 127, so here
        // the mask is what ends the tuning.
        EXPECT_GT(m * noise_to_signal(expect, r, false, correction_table(f)), 1.0f);
        tuned += raised > 0;
    }
    EXPECT_GE(tuned, 3);  // the fixture does exercise the tuning
}

TEST_F(Allocation, TuningNeverRaisesATransientSubband) {
    // The same loud subband with and without its transient flag: with
    // margin left it is raised only without the flag.
    for (int k = 0; k < 2; ++k) fill_random(0, k, 30000.0f, 7);
    f.transient[1] = 1;
    compute_scalefactors(&f, 0, 1, 0);
    const CodingFrame before = f;
    // An SMR that class 3 meets with a factor 3 to spare.
    const float m = 0.3f / noise_to_signal(band(0, 0), 3, false, correction_table(f));
    // At an SMR of 1 or less nothing would be allocated at all, and the comparison below would say
    // nothing about tuning.
    ASSERT_GT(m, 1.0f);
    const float smr[PSY_SUBBANDS] = {m, m};
    allocate_resolutions(&f, 0, 1, smr, 0.0f);
    ASSERT_GT(f.frame.SCF[0][0][0], before.frame.SCF[0][0][0]);
    for (int t = 0; t < 3; ++t) EXPECT_EQ(f.frame.SCF[0][1][t], before.frame.SCF[0][1][t]);
    EXPECT_EQ(std::memcmp(band(0, 1), before.samples[0] + SUBBAND_SAMPLES, 36 * sizeof(float)), 0);
}

TEST_F(Allocation, TuningStopsAtTheLargestIndex) {
    // A peak that overflows the index (127) with margin left.
    for (int i = 0; i < SUBBAND_SAMPLES; ++i) band(0, 0)[i] = i % 2 ? 80000.0f : -70000.0f;
    compute_scalefactors(&f, 0, 0, 0);
    ASSERT_EQ(f.frame.SCF[0][0][0], 127);
    CodingFrame before = f;
    // Just above 1: enough to require a class, yet small enough to leave margin that tuning would
    // like to use.
    const float smr[PSY_SUBBANDS] = {1.01f};
    allocate_resolutions(&f, 0, 0, smr, 0.0f);
    for (int t = 0; t < 3; ++t) EXPECT_EQ(f.frame.SCF[0][0][t], 127);
    EXPECT_EQ(std::memcmp(band(0, 0), before.samples[0], SUBBAND_SAMPLES * sizeof(float)), 0);

    // A subband whose margin allows several raises, once from its own
    // indices and once two below the top: there it stops after two.
    SetUp();
    fill_random(0, 0, 30000.0f, 11);
    compute_scalefactors(&f, 0, 0, 0);
    before = f;
    allocate_resolutions(&f, 0, 0, smr, 0.0f);
    // Shows that the mask alone permits at least three raises, so the stop after two further down
    // must come from the index limit.
    ASSERT_GE(f.frame.SCF[0][0][0] - before.frame.SCF[0][0][0], 3);
    f = before;
    // The largest of the three indices sets the limit: 125 may rise by 2, and the other thirds
    // follow by the same 2 although they have room for more. The samples keep their scale, since
    // only the indices are replaced.
    const int8_t start[3] = {125, 120, 124};
    std::memcpy(f.frame.SCF[0][0], start, 3);
    allocate_resolutions(&f, 0, 0, smr, 0.0f);
    EXPECT_EQ(f.frame.SCF[0][0][0], 127);
    EXPECT_EQ(f.frame.SCF[0][0][1], 122);
    EXPECT_EQ(f.frame.SCF[0][0][2], 126);
    for (int i = 0; i < SUBBAND_SAMPLES; ++i)
        ASSERT_EQ(band(0, 0)[i], before.samples[0][i] * 0.8408964f * 0.8408964f) << i;
}

TEST_F(Allocation, NoiseSubstitutionConditions) {
    // Subband 3 of channel 0 is the candidate; subbands 0..2 are silent
    // (Res 0) unless the case makes subband 2 loud.
    constexpr float E = 1e6f;
    struct Case {
        const char* name;
        int k;
        float pns;
        float smr;
        float x, y, z;
        bool loud_previous;
        bool substituted;
    } cases[] = {
        {"flat energies", 3, 1.0f, 2.0f, E, E, E, false, true},
        {"pns 0 never", 3, 0.0f, 2.0f, E, E, E, false, false},
        {"subband 0 never", 0, 100.0f, 2.0f, E, E, E, false, false},
        {"k * pns not above m", 3, 0.5f, 1.5f, E, E, E, false, false},
        {"previous resolution 5 or more", 3, 100.0f, 2.0f, E, E, E, true, false},
        {"x below y / 2", 3, 1.0f, 2.0f, 0.4f * E, E, E, false, false},
        {"y below z / 2", 3, 1.0f, 2.0f, E, 0.45f * E, E, false, false},
        {"x below z / 2", 3, 1.0f, 2.0f, 0.45f * E, 0.6f * E, E, false, false},
        {"y below x / 4", 3, 1.0f, 2.0f, E, 0.2f * E, 0.3f * E, false, false},
        {"z below y / 4", 3, 1.0f, 2.0f, E, E, 0.2f * E, false, false},
        {"z below x / 4", 3, 1.0f, 2.0f, E, 0.5f * E, 0.2f * E, false, false},
        {"rising within limits", 3, 1.0f, 2.0f, 0.55f * E, 0.8f * E, E, false, true},
        {"falling within limits", 3, 1.0f, 2.0f, E, 0.3f * E, 0.26f * E, false, true},
    };
    // Substitution needs k > 0, k * pns above the SMR, a previous resolution below 5 and balanced
    // energies. With k = 3, pns 1 gives 3 > 2 and passes, while pns 0.5 gives 1.5 against 1.5 and
    // fails. A later third may be up to twice as strong as an earlier one but may fall to a
    // quarter of it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fill_energies(0, c.k, c.x, c.y, c.z);
        if (c.loud_previous) fill_random(0, c.k - 1, 30000.0f, 5);
        compute_scalefactors(&f, 0, c.k, 0);
        const CodingFrame before = f;
        float smr[PSY_SUBBANDS] = {};
        smr[c.k] = c.smr;
        // A high demand on a loud signal forces a fine class in the previous subband. Left at 0,
        // the ratio would give it resolution 0 and the case would not test its condition.
        if (c.loud_previous) smr[c.k - 1] = 1e6f;
        allocate_resolutions(&f, 0, c.k, smr, c.pns);
        if (c.loud_previous) {
            ASSERT_GE(f.frame.Res[0][c.k - 1], 5);
        }
        // Resolution 1 marks noise substitution. The ordinary search starts at 3, so the two
        // outcomes cannot be confused.
        EXPECT_EQ(f.frame.Res[0][c.k] == 1, c.substituted);
        if (!c.substituted) {
            EXPECT_GE(f.frame.Res[0][c.k], 3);
            continue;
        }
        // The noise indices come from the smoothed energies; the samples
        // are not touched.
        float x = before.energy[0][c.k][0], y = before.energy[0][c.k][1],
              z = before.energy[0][c.k][2];
        float sx = x, sy = y, sz = z;
        // Only rises between thirds block the averaging; a fall does not. Energies of 1, 0.3 and
        // 0.26 times E pass all comparisons and share the mean 0.52 E, although they fall steeply.
        if (x >= 0.8f * y) {
            if (x >= 0.8f * z && y > 0.8f * z)
                sx = sy = sz = (x + y + z) * 0.33333334f;
            else
                sx = sy = (x + y) * 0.5f;
        } else if (y >= 0.8f * z) {
            sy = sz = (y + z) * 0.5f;
        }
        EXPECT_EQ(f.frame.SCF[0][c.k][0], scf_index_of_energy(sx));
        EXPECT_EQ(f.frame.SCF[0][c.k][1], scf_index_of_energy(sy));
        EXPECT_EQ(f.frame.SCF[0][c.k][2], scf_index_of_energy(sz));
        EXPECT_EQ(std::memcmp(band(0, c.k), before.samples[0] + c.k * SUBBAND_SAMPLES,
                              SUBBAND_SAMPLES * sizeof(float)),
                  0);
    }
}

TEST_F(Allocation, NoiseSubstitutionSmoothing) {
    // Which thirds share the mean energy: all three, the first two, the last
    // two, or none. E0 lies on an index edge, so a third moved across it by
    // the smoothing changes its index.
    const float e0 = 1024.0f / 0.2802988f;
    auto mean3 = [](float x, float y, float z) { return (x + y + z) * 0.33333334f; };
    auto mean2 = [](float x, float y) { return (x + y) * 0.5f; };
    // a lies in bin 81 and b in bin 80. Their mean, 1.005 * e0, falls into bin 81, so averaging
    // visibly lifts the third that holds b.
    const float a = 1.05f * e0, b = 0.96f * e0;
    struct Case {
        const char* name;
        float x, y, z;
        float ex, ey, ez;
    } cases[] = {
        {"all three close", a, b, e0, mean3(a, b, e0), mean3(a, b, e0), mean3(a, b, e0)},
        {"first two close, z larger", a, b, 1.4f * e0, mean2(a, b), mean2(a, b), 1.4f * e0},
        {"x small, last two close", 0.7f * e0, b, a, 0.7f * e0, mean2(b, a), mean2(b, a)},
        {"rising steps", 0.7f * e0, 0.9f * e0, 1.3f * e0, 0.7f * e0, 0.9f * e0, 1.3f * e0},
    };
    // In the second case x = 1.05 passes against 0.8 * 0.96 but not against 0.8 * 1.4 = 1.12, so
    // only the first two thirds are averaged. In the last case both 0.7 < 0.72 and 0.9 < 1.04 hold
    // and nothing is averaged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The energies are written directly and the samples stay zero, so the exact thresholds can
        // be set without the rounding of a built signal. The substitution must work from these
        // stored values.
        f.energy[0][1][0] = c.x;
        f.energy[0][1][1] = c.y;
        f.energy[0][1][2] = c.z;
        // The cost that compute_scalefactors leaves when no third was raised. It has to be set by
        // hand because that stage is skipped here.
        f.scfCost[0][0] = f.scfCost[0][1] = 1.0f;
        const float smr[PSY_SUBBANDS] = {0.0f, 2.0f};
        allocate_resolutions(&f, 0, 1, smr, 10.0f);
        ASSERT_EQ(f.frame.Res[0][1], 1);
        EXPECT_EQ(f.frame.SCF[0][1][0], scf_index_of_energy(c.ex));
        EXPECT_EQ(f.frame.SCF[0][1][1], scf_index_of_energy(c.ey));
        EXPECT_EQ(f.frame.SCF[0][1][2], scf_index_of_energy(c.ez));
    }
    // The edge is where the fixture expects it.
    EXPECT_EQ(scf_index_of_energy(b) + 1, scf_index_of_energy(a));
    // Confirms that the mean lies on the upper side of the edge. If it shared the bin of b, the
    // averaged cases would no longer show that b was lifted.
    EXPECT_EQ(scf_index_of_energy(mean2(a, b)), scf_index_of_energy(a));
}

}  // namespace

}  // namespace zlt
