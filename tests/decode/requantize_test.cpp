// Requantization: every stereo case of both stream families against the
// closed forms of the gains (type 255: 2^((s - 120) / 4), mid/side 3 dB
// lower; versions 4..7: 10^(-5 (s - 1) / 63)), times c = 32768 / (L + 0.5),
// with the overall scale folded in.
#include "decode/requantize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace zlt {

namespace {

constexpr double X = 0.75;  // overall scale
constexpr uint8_t TYPE_255 = 255;
constexpr uint8_t TYPE_V7 = 7;
constexpr int BAND = 7;

// Each 4 steps of s double the gain: s = 120 gives X = 0.75, s = 124 gives 1.5.
double lr255(int s) {
    return X * std::pow(2.0, (s - 120) / 4.0);
}
// The 122 in place of 120 divides the left/right gain by sqrt(2), so mid + side and mid - side
// need no further scaling.
double ms255(int s) {
    return X * std::pow(2.0, (s - 122) / 4.0);
}
// Here a larger s is quieter, the reverse of type 255: s = 1 gives X and s = 64 gives X * 1e-5.
// Mid/side and left/right cases share this gain.
double v7(int s) {
    return X * std::pow(10.0, -5.0 * (s - 1) / 63.0);
}

// Coefficients of a few classes: c = 32768 / (L + 0.5).
constexpr double C21_255 = 32768.0 / 32767.5;  // L = 32767
constexpr double C5_255 = 32768.0 / 3.5;       // L = 3
// A literal because the closed form does not hold for this class: L = 1 would give 32768 / 1.5 =
// 21845.33.
constexpr double C2_255 = 12612.409;           // the -1..1 class
constexpr double C1_V7 = 32768.0 / 1.5;        // L = 1
constexpr double C9_V7 = 32768.0 / 127.5;      // L = 127
// Coefficient of the noise class in both families: resolution 1 in type 255, resolution -1 in
// versions 4..7.
constexpr double NOISE = 111.285965;

// Both halves of the fixture are large: keep them off the stack.
struct Fixture {
    Requantizer q;
    SubbandFrame f;
};

// The frame starts zeroed, so a band that a test does not code has resolution 0 and must come out
// silent. X is already folded into the gains here, which is why the expected values carry it.
std::unique_ptr<Fixture> make_fixture(uint8_t type) {
    auto fx = std::make_unique<Fixture>();
    fx->f = SubbandFrame{};
    requant_setup(&fx->q, type, static_cast<float>(X));
    return fx;
}

// One sample value and one scalefactor fill the whole band, so a single expected number holds for
// all its slots. Both res and scf must fit int8_t; 127 is the highest scalefactor used here.
void code_band(SubbandFrame* f, int c, int b, int res, int scf, int sample) {
    f->Res[c][b] = static_cast<int8_t>(res);
    for (int8_t& s : f->SCF[c][b]) s = static_cast<int8_t>(scf);
    for (int32_t& q : f->Q[c][b]) q = sample;
}

// The tolerance is relative, so an expected 0 demands an exact 0, while 10000 allows 0.02. Without
// fabs a negative expectation would give a negative tolerance.
void expect_close(float got, double want, const char* what) {
    EXPECT_NEAR(got, want, std::fabs(want) * 2e-6) << what;
}

// Per channel: r is the resolution, s the scalefactor, q the sample. Under mid/side, channel 0
// carries mid and channel 1 side, yet y0 and y1 are still the left and right outputs.
struct StereoCase {
    const char* name;
    uint8_t type;
    bool ms;
    int r0, r1, s0, s1, q0, q1;
    double y0, y1;
};

class RequantizeStereo : public testing::TestWithParam<StereoCase> {};

TEST_P(RequantizeStereo, GivesTheCaseValueInEverySlot) {
    const StereoCase& c = GetParam();
    auto fx = make_fixture(c.type);
    code_band(&fx->f, 0, BAND, c.r0, c.s0, c.q0);
    code_band(&fx->f, 1, BAND, c.r1, c.s1, c.q1);
    fx->f.MS[BAND] = c.ms;
    // Passing the last band makes the call cover the uncoded bands too, so the zero check below
    // sees what it wrote there.
    requantize(&fx->q, fx->f, SUBBANDS - 1);
    for (int slot = 0; slot < SUBBAND_SAMPLES; ++slot) {
        SCOPED_TRACE(slot);
        expect_close(fx->q.Y[0][BAND][slot], c.y0, "left");
        expect_close(fx->q.Y[1][BAND][slot], c.y1, "right");
        for (int b = 0; b < SUBBANDS; ++b) {
            if (b == BAND) continue;
            ASSERT_TRUE(fx->q.Y[0][b][slot] == 0 && fx->q.Y[1][b][slot] == 0) << b;
        }
    }
}

// Mid and side terms of the "both" cases; left is M + S, right M - S. For type 255, M3 is about
// 465.5 and S3 about -1182.4, giving -716.9 left and 1647.9 right.
const double M3 = 3 * C5_255 * ms255(100);
const double S3 = -1 * C2_255 * ms255(110);
const double M7 = 50 * C9_V7 * v7(10);
const double S7 = -1 * C1_V7 * v7(20);

// A copy under mid/side is not summed: channel 1 gets channel 0's samples negated, with its own
// gain. The silent-band copies hold nonzero samples on purpose, since resolution 0 must win over
// whatever the sample array contains.
const StereoCase STEREO_CASES[] = {
    // Type 255. Copies (channel 1 below 0) reuse channel 0's samples and
    // coefficient with channel 1's scalefactors, from the left/right entries.
    {"lr_scf120_res21_full_scale", TYPE_255, false, 21, 0, 120, 0, 32767, 0, 32767 * C21_255* X, 0},
    {"ms_side_silent_is_mid_over_sqrt2", TYPE_255, true, 21, 0, 120, 0, 32767, 0,
     32767 * C21_255* X / std::sqrt(2.0), 32767 * C21_255* X / std::sqrt(2.0)},
    {"ms_both", TYPE_255, true, 5, 2, 100, 110, 3, -1, M3 + S3, M3 - S3},
    {"ms_side_only", TYPE_255, true, 0, 5, 0, 110, 0, 2, 2 * C5_255* ms255(110),
     -2 * C5_255* ms255(110)},
    {"ms_copy", TYPE_255, true, 5, -1, 100, 104, 3, 0, 3 * C5_255* lr255(100),
     -3 * C5_255* lr255(104)},
    {"ms_copy_of_silent_band", TYPE_255, true, 0, -1, 100, 104, 3, 0, 0, 0},
    {"ms_lowest_and_highest_index", TYPE_255, true, 21, 21, -6, 127, 1000, 1,
     1000 * C21_255* ms255(-6) + C21_255* ms255(127),
     1000 * C21_255* ms255(-6) - C21_255* ms255(127)},
    {"lr_both", TYPE_255, false, 5, 2, 100, 110, 3, -1, 3 * C5_255* lr255(100),
     -C2_255* lr255(110)},
    {"lr_copy", TYPE_255, false, 5, -1, 100, 104, 3, 0, 3 * C5_255* lr255(100),
     3 * C5_255* lr255(104)},
    {"lr_copy_of_silent_band", TYPE_255, false, 0, -1, 100, 104, 3, 7, 0, 0},
    {"lr_right_only", TYPE_255, false, 0, 21, 0, 120, 0, -5, 0, -5 * C21_255* lr255(120)},
    {"lr_highest_index", TYPE_255, false, 21, 0, 127, 0, 1, 0, C21_255* lr255(127), 0},
    {"noise_class_255", TYPE_255, false, 1, 1, 120, 116, -300, 200, -300 * NOISE* lr255(120),
     200 * NOISE* lr255(116)},
    // Versions 4..7: one scalefactor table, -1 is noise (an ordinary class),
    // -2 a copy in channel 1 and a zero band in channel 0.
    {"v7_scf1_res1_unit_sample", TYPE_V7, false, 1, 0, 1, 0, 1, 0, 21845.333333 * X, 0},
    {"v7_noise_both_channels", TYPE_V7, false, -1, -1, 1, 5, -400, 300, -400 * NOISE* X,
     300 * NOISE* v7(5)},
    {"v7_ms_both", TYPE_V7, true, 9, 1, 10, 20, 50, -1, M7 + S7, M7 - S7},
    {"v7_ms_side_silent", TYPE_V7, true, 9, 0, 10, 0, 50, 0, M7, M7},
    {"v7_ms_noise_side", TYPE_V7, true, 9, -1, 10, 20, 50, 2, M7 + 2 * NOISE* v7(20),
     M7 - 2 * NOISE* v7(20)},
    {"v7_lr_copy", TYPE_V7, false, 9, -2, 10, 20, 50, 0, M7, 50 * C9_V7* v7(20)},
    {"v7_ms_copy", TYPE_V7, true, 9, -2, 10, 20, 50, 0, M7, -50 * C9_V7* v7(20)},
    {"v7_zero_class_in_channel_0", TYPE_V7, true, -2, 9, 10, 20, 0, 50, 50 * C9_V7* v7(20),
     -50 * C9_V7* v7(20)},
    {"v7_zero_class_copied", TYPE_V7, false, -2, -2, 10, 20, 0, 0, 0, 0},
    {"v7_lowest_and_highest_index", TYPE_V7, false, 9, 9, -8, 127, 50, 50, 50 * C9_V7* v7(-8),
     50 * C9_V7* v7(127)},
};

INSTANTIATE_TEST_SUITE_P(Cases, RequantizeStereo, testing::ValuesIn(STEREO_CASES),
                         [](const testing::TestParamInfo<StereoCase>& case_info) {
                             // The name becomes part of the test's name, so each must be unique
                             // and made of letters, digits and underscores.
                             return std::string(case_info.param.name);
                         });

TEST(Requantize, EachThirdUsesItsOwnScalefactor) {
    auto fx = make_fixture(TYPE_255);
    code_band(&fx->f, 0, 3, 21, 0, 0);
    // Gains of X, 2X and about 3.36X, far enough apart that a wrong third shows at once.
    const int scf[3] = {120, 124, 127};
    for (int t = 0; t < 3; ++t) fx->f.SCF[0][3][t] = static_cast<int8_t>(scf[t]);
    // A ramp from -1800 to 1700 gives each slot its own value, so swapped slots fail as well. Slot
    // i takes scalefactor i / 12: slot 11 the first, slot 12 the second.
    for (int i = 0; i < SUBBAND_SAMPLES; ++i) fx->f.Q[0][3][i] = 100 * (i - 18);
    requantize(&fx->q, fx->f, 3);
    for (int i = 0; i < SUBBAND_SAMPLES; ++i)
        expect_close(fx->q.Y[0][3][i], 100.0 * (i - 18) * C21_255 * lr255(scf[i / 12]), "left");
}

// A frame coded up to band 10 after one coded up to MaxBand 20: bands 11..20
// (resolution 0, stale samples and scalefactors) become 0; bands above
// MaxBand are never written, whatever the frame holds there.
TEST(Requantize, BandsAboveTheFramesHighestBandAreZeroed) {
    constexpr int MAX_BAND = 20;
    auto fx = make_fixture(TYPE_255);
    for (int b = 0; b <= MAX_BAND; ++b)
        for (int c = 0; c < 2; ++c) code_band(&fx->f, c, b, 5, 100, 3);
    requantize(&fx->q, fx->f, MAX_BAND);
    // Proves that the first frame left sound in band 20; otherwise the zeros expected later could
    // pass without being written.
    ASSERT_NE(fx->q.Y[1][MAX_BAND][0], 0.0f);

    // Clears the resolutions alone; samples of 3 and scalefactors of 100 stay behind in bands
    // 11..20. Band 25 has to be coded after this loop, which would otherwise silence it.
    for (int b = 11; b < SUBBANDS; ++b) fx->f.Res[0][b] = fx->f.Res[1][b] = 0;
    code_band(&fx->f, 0, 25, 5, 100, 3);  // beyond MaxBand
    requantize(&fx->q, fx->f, MAX_BAND);
    for (int c = 0; c < 2; ++c)
        for (int slot = 0; slot < SUBBAND_SAMPLES; ++slot)
            for (int b = 0; b < SUBBANDS; ++b) {
                const float y = fx->q.Y[c][b][slot];
                if (b <= 10)
                    ASSERT_NE(y, 0.0f) << c << "/" << slot << "/" << b;
                else
                    ASSERT_EQ(y, 0.0f) << c << "/" << slot << "/" << b;
            }
}

TEST(Requantize, IntensityBandsUseChannelZerosSamplesWithEachChannelsScalefactors) {
    auto fx = make_fixture(TYPE_V7);
    code_band(&fx->f, 0, 5, 9, 10, 50);
    // Resolution 0 and the sample 999 must both be ignored: channel 1 contributes just its
    // scalefactor 20 to this band.
    code_band(&fx->f, 1, 5, 0, 20, 999);
    code_band(&fx->f, 0, 6, 9, 10, 50);
    requantize_intensity(&fx->q, fx->f, 4, 9);
    // Band 6 of channel 1 was not coded, so this sound comes from channel 0. It also gives the
    // second call something to overwrite with zeros.
    ASSERT_NE(fx->q.Y[1][6][0], 0.0f);

    code_band(&fx->f, 0, 6, 0, 10, 50);  // channel 0 silent: both silent
    code_band(&fx->f, 1, 6, 9, 20, 50);
    requantize_intensity(&fx->q, fx->f, 4, 9);
    for (int slot = 0; slot < SUBBAND_SAMPLES; ++slot) {
        // About 1565 on the left and 252 on the right: the same samples, with scalefactors 10 and
        // 20.
        expect_close(fx->q.Y[0][5][slot], 50 * C9_V7 * v7(10) * 0.8408964, "left");
        expect_close(fx->q.Y[1][5][slot], 50 * C9_V7 * v7(20) * 0.8408964, "right");
        EXPECT_EQ(fx->q.Y[0][6][slot], 0.0f);
        EXPECT_EQ(fx->q.Y[1][6][slot], 0.0f);
    }
}

TEST(RequantSetup, ScalefactorTablesFollowTheClosedForms) {
    for (const uint8_t type : {TYPE_255, TYPE_V7}) {
        // As a plain uint8_t the type would be printed as a character.
        SCOPED_TRACE(int{type});
        auto fx = make_fixture(type);
        // Scalefactors can be negative, so entry e holds the gain of scalefactor e -
        // SCF_ENTRY_BIAS.
        for (int e = 0; e < SCF_TABLE_ENTRIES; ++e) {
            const double want =
                type == TYPE_255 ? lr255(e - SCF_ENTRY_BIAS) : v7(e - SCF_ENTRY_BIAS);
            // Rounding to float alone costs up to about 6e-8 relative, so 1e-7 leaves almost no
            // room for error in the computation itself.
            EXPECT_NEAR(fx->q.scf[e], want, want * 1e-7) << e;
        }
    }
}

TEST(RequantSetup, ClearsTheSubbandSamples) {
    auto fx = make_fixture(TYPE_255);
    // Puts about 0.75 into the output first, so that the zeros checked at the end must come from
    // the second setup.
    code_band(&fx->f, 0, 0, 21, 120, 1);
    requantize(&fx->q, fx->f, 0);
    ASSERT_NE(fx->q.Y[0][0][0], 0.0f);
    requant_setup(&fx->q, TYPE_V7, 1.0f);
    for (const auto& channel : fx->q.Y)
        for (const auto& slot : channel)
            for (const float y : slot) ASSERT_EQ(y, 0.0f);
}

}  // namespace

}  // namespace zlt
