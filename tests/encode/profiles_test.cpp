// Quality profiles: apply_quality against the table (whole rows, the
// interpolation formula, clamping), the presets, the per-file profile index
// with the cases users meet, and the profile names.
#include "encode/profiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "encode/encoder_settings.h"

namespace zlt {

namespace {

// Starting point for the tests below: the settings just as encoder_settings_init leaves them. The
// "standard" case further down pins that these settings rate as profile 10, which is quality 5.
EncoderSettings standard() {
    EncoderSettings s;
    encoder_settings_init(&s);
    return s;
}

// A whole quality copies its row into every profile-fed field.
TEST(ApplyQuality, WholeQualitiesCopyTheirRow) {
    // Both ends are included. Quality 10 matters most, because it is the last row and has no row
    // above it to blend with.
    for (int q = 0; q <= 10; ++q) {
        EncoderSettings s = standard();
        apply_quality(&s, static_cast<float>(q));
        const ProfileRow& r = profile_row(q);
        // Profile indices run five above qualities, so quality 0 gives 5 and quality 10 gives 15.
        EXPECT_EQ(s.profile, q + 5);
        // The comparisons are exact, with no tolerance, so at a whole quality the row values must
        // arrive without any rounding from the interpolation.
        EXPECT_EQ(s.shortthr[0], r.shortthr[0]) << q;
        EXPECT_EQ(s.shortthr[1], r.shortthr[1]) << q;
        EXPECT_EQ(s.minval, r.minval) << q;
        EXPECT_EQ(s.ltq, r.ltq) << q;
        EXPECT_EQ(s.ltq20, r.ltq20) << q;
        EXPECT_EQ(s.ltq_gain, r.ltq_gain) << q;
        EXPECT_EQ(s.tmn, r.tmn) << q;
        EXPECT_EQ(s.nmt, r.nmt) << q;
        EXPECT_EQ(s.minSMR, r.minSMR) << q;
        EXPECT_EQ(s.ltq_max, r.ltq_max) << q;
        EXPECT_EQ(s.bw, r.bw) << q;
        EXPECT_EQ(s.tmpMask, r.tmpMask) << q;
        EXPECT_EQ(s.cvd, r.cvd) << q;
        EXPECT_EQ(s.ltq_var, r.ltq_var) << q;
        EXPECT_EQ(s.ms, r.ms) << q;
        EXPECT_EQ(s.newcomb, r.newcomb) << q;
        EXPECT_EQ(s.ans, r.ans) << q;
        EXPECT_EQ(s.pns, r.pns) << q;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(s.transdetect[i], r.transdetect[i]) << q;
    }
}

// A few rows as printed in the table, so that a typo in the table shows.
TEST(ApplyQuality, TableRowsHoldTheirValues) {
    const ProfileRow& r0 = profile_row(0);
    EXPECT_EQ(r0.shortthr[0], 1e9f);
    EXPECT_EQ(r0.nmt, -1.0f);
    EXPECT_EQ(r0.bw, 4820);
    EXPECT_EQ(r0.pns, 20.0f);
    const ProfileRow& r3 = profile_row(3);
    // The f suffix is needed: 1.6 has no exact binary form, so a float 1.6f from the table would
    // not compare equal to the double 1.6.
    EXPECT_EQ(r3.shortthr[1], 1.6f);
    EXPECT_EQ(r3.ltq20, 12);
    EXPECT_EQ(r3.bw, 13090);
    EXPECT_EQ(r3.transdetect[0], 167.0f);
    EXPECT_EQ(r3.transdetect[2], 196.0f);
    const ProfileRow& r7 = profile_row(7);
    EXPECT_EQ(r7.shortthr[0], 3.2f);
    EXPECT_EQ(r7.ltq_var, 2.0f);
    EXPECT_EQ(r7.ms, 13);
    EXPECT_EQ(r7.newcomb, 5);
    const ProfileRow& r10 = profile_row(10);
    EXPECT_EQ(r10.ltq_gain, -30);
    EXPECT_EQ(r10.ltq_max, 46);
    EXPECT_EQ(r10.ltq_var, 16.0f);
    EXPECT_EQ(r10.ms, 15);
    EXPECT_EQ(r10.transdetect[3], 18.0f);
}

// Every fractional quality: interpolated fields follow u*A + t*B, the others
// come from row A.
TEST(ApplyQuality, FractionsInterpolateBetweenNeighbouringRows) {
    // The 0.03 keeps each quality off the whole numbers, and the last one is about 9.93. Row r + 1
    // is therefore at most row 10, the end of the table.
    for (int step = 0; step < 100; ++step) {
        const float q = static_cast<float>(step) * 0.1f + 0.03f;
        EncoderSettings s = standard();
        apply_quality(&s, q);
        // The cast truncates, which equals rounding down because q is positive. For step 55, q is
        // about 5.53, r is 5, t is about 0.53 and u about 0.47, so rows 5 and 6 are blended with
        // those weights.
        const int r = static_cast<int>(q);
        const float t = q - static_cast<float>(r);
        const float u = 1.0f - t;
        const ProfileRow& a = profile_row(r);
        const ProfileRow& b = profile_row(r + 1);
        // Integer columns such as bw become float when passed in, so they blend without integer
        // truncation.
        auto mix = [&](float x, float y) { return u * x + t * y; };
        EXPECT_EQ(s.profile, r + 5);
        EXPECT_FLOAT_EQ(s.nmt, mix(a.nmt, b.nmt)) << q;
        EXPECT_FLOAT_EQ(s.tmn, mix(a.tmn, b.tmn)) << q;
        EXPECT_FLOAT_EQ(s.bw, mix(a.bw, b.bw)) << q;
        EXPECT_FLOAT_EQ(s.ltq_max, mix(a.ltq_max, b.ltq_max)) << q;
        EXPECT_FLOAT_EQ(s.ltq20, mix(a.ltq20, b.ltq20)) << q;
        EXPECT_FLOAT_EQ(s.ltq_var, mix(a.ltq_var, b.ltq_var)) << q;
        EXPECT_FLOAT_EQ(s.transdetect[1], mix(a.transdetect[1], b.transdetect[1])) << q;
        // From here on the fields switch in steps: they are compared exactly with row r, however
        // close q lies to the next row.
        EXPECT_EQ(s.minSMR, a.minSMR) << q;
        EXPECT_EQ(s.ms, a.ms) << q;
        EXPECT_EQ(s.ans, a.ans) << q;
        EXPECT_EQ(s.newcomb, a.newcomb) << q;
        EXPECT_EQ(s.cvd, a.cvd) << q;
    }
}

// Literal expectations, independent of the formula repeated in the test above. At 5.5 both weights
// are exactly 0.5, so each interpolated field is the mean of rows 5 and 6, while ms, ans and
// minSMR are those of row 5.
TEST(ApplyQuality, QualityFiveAndAHalf) {
    EncoderSettings s = standard();
    apply_quality(&s, 5.5f);
    EXPECT_FLOAT_EQ(s.nmt, 7.25f);
    EXPECT_FLOAT_EQ(s.tmn, 19.5f);
    EXPECT_FLOAT_EQ(s.bw, 23000.0f);
    EXPECT_FLOAT_EQ(s.transdetect[0], 91.5f);
    EXPECT_FLOAT_EQ(s.transdetect[1], 183.5f);
    EXPECT_FLOAT_EQ(s.transdetect[2], 60.0f);
    EXPECT_FLOAT_EQ(s.transdetect[3], 60.0f);
    EXPECT_EQ(s.ms, 11);
    EXPECT_EQ(s.ans, 6);
    EXPECT_EQ(s.minSMR, 1.0f);
}

// The expected profile shows which end row was chosen, and nmt shows that its values were really
// copied: -1 belongs to row 0 and 14 to row 10.
struct ClampCase {
    const char* name;
    float quality;
    int profile;
    float nmt;
};

class ApplyQualityClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(ApplyQualityClamp, OutOfRangeQualitiesTakeTheEndRows) {
    const ClampCase& c = GetParam();
    EncoderSettings s = standard();
    apply_quality(&s, c.quality);
    EXPECT_EQ(s.profile, c.profile);
    EXPECT_EQ(s.nmt, c.nmt);
}

// NaN compares false with every number, so a plain range check can let it through to the row
// index; it has to end at row 0 like the negative values. Exactly 10 is in range but sits on the
// upper border.
const ClampCase CLAMP_CASES[] = {
    {"minus_3", -3.0f, 5, -1.0f},
    {"not_a_number", std::numeric_limits<float>::quiet_NaN(), 5, -1.0f},
    {"minus_infinity", -std::numeric_limits<float>::infinity(), 5, -1.0f},
    {"exactly_10", 10.0f, 15, 14.0f},
    {"12", 12.0f, 15, 14.0f},
    {"infinity", std::numeric_limits<float>::infinity(), 15, 14.0f},
};

// The lambda turns the case name into the test's suffix. GoogleTest accepts only letters, digits
// and underscores there and wants the names unique, hence "minus_3" and not "-3".
INSTANTIATE_TEST_SUITE_P(Cases, ApplyQualityClamp, ::testing::ValuesIn(CLAMP_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Values set by hand before the call must not survive it. Comparing with fresh settings also pins
// that quality 5 reproduces the initial values of these five fields.
TEST(ApplyQuality, RewritesEveryProfileFieldWhateverWasSet) {
    EncoderSettings s = standard();
    s.nmt = 99.0f;
    s.ms = 0;
    s.ans = 2;
    s.pns = 7.0f;
    s.transdetect[2] = 1.0f;
    apply_quality(&s, 5.0f);
    const EncoderSettings fresh = standard();
    EXPECT_EQ(s.nmt, fresh.nmt);
    EXPECT_EQ(s.ms, fresh.ms);
    EXPECT_EQ(s.ans, fresh.ans);
    EXPECT_EQ(s.pns, fresh.pns);
    EXPECT_EQ(s.transdetect[2], fresh.transdetect[2]);
}

TEST(Presets, NamesAndQualities) {
    // Here -1 means "not a preset". Matching is case-sensitive, so "Radio" is refused, and several
    // names may share one quality.
    const struct {
        const char* name;
        int quality;
    } presets[] = {{"telephone", 2}, {"thumb", 3},  {"radio", 4},    {"standard", 5},
                   {"normal", 5},    {"xtreme", 6}, {"extreme", 6},  {"insane", 7},
                   {"braindead", 8}, {"Radio", -1}, {"quality", -1}, {"", -1}};
    for (const auto& p : presets) EXPECT_EQ(preset_quality(p.name), p.quality) << p.name;
}

// The setup function edits fresh standard settings, so a case states just what differs from them.
struct RecomputeCase {
    const char* name;
    std::function<void(EncoderSettings*)> setup;
    int profile;
};

class RecomputeProfile : public ::testing::TestWithParam<RecomputeCase> {};

// The result is both returned and stored in the settings, and the two must agree.
TEST_P(RecomputeProfile, FindsTheHighestRowTheSettingsMeet) {
    const RecomputeCase& c = GetParam();
    EncoderSettings s = standard();
    c.setup(&s);
    EXPECT_EQ(recompute_profile(&s), c.profile);
    EXPECT_EQ(s.profile, c.profile);
}

// Expected values are row + 5, and 5 also stands for settings that meet no row. Row 3 has a bw of
// 13090, so a bw of 15000 still reaches 8. At quality 6.5 apply_quality itself stores 11, yet
// recomputing gives 5.
const RecomputeCase RECOMPUTE_CASES[] = {
    {"standard", [](EncoderSettings*) {}, 10},
    {"xtreme", [](EncoderSettings* s) { apply_quality(s, 6.0f); }, 11},
    {"xtreme_nmt_3",
     [](EncoderSettings* s) {
         // The order matters: apply_quality rewrites nmt, so the override has to follow it.
         apply_quality(s, 6.0f);
         s->nmt = 3.0f;
     },
     7},
    {"quality_6_5_ltq_var_fails_low_rows", [](EncoderSettings* s) { apply_quality(s, 6.5f); }, 5},
    {"quality_5_5", [](EncoderSettings* s) { apply_quality(s, 5.5f); }, 10},
    {"pns_0_25", [](EncoderSettings* s) { s->pns = 0.25f; }, 9},
    {"bw_15000", [](EncoderSettings* s) { s->bw = 15000.0f; }, 8},
    {"ms_and_ans_do_not_count",
     [](EncoderSettings* s) {
         // Far-off values in fields the comparison ignores; the result stays at the 10 of the
         // standard settings.
         s->ms = 0;
         s->ans = 0;
         s->newcomb = 99;
         s->ltq20 = 40.0f;
         s->transdetect[0] = 1e9f;
     },
     10},
    {"negative_ltq_passes_as_unsigned", [](EncoderSettings* s) { s->ltq = -1; }, 10},
    {"negative_minval_fails_every_row", [](EncoderSettings* s) { s->minval = -1; }, 5},
    {"cvd_0_fails_every_row", [](EncoderSettings* s) { s->cvd = 0; }, 5},
    {"telephone", [](EncoderSettings* s) { apply_quality(s, 2.0f); }, 7},
    {"braindead", [](EncoderSettings* s) { apply_quality(s, 8.0f); }, 13},
    {"quality_10", [](EncoderSettings* s) { apply_quality(s, 10.0f); }, 15},
    {"quality_0", [](EncoderSettings* s) { apply_quality(s, 0.0f); }, 5},
};

INSTANTIATE_TEST_SUITE_P(Cases, RecomputeProfile, ::testing::ValuesIn(RECOMPUTE_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The index is quality + 5, so 7 to 13 carry the preset names of qualities 2 to 8. Indices in the
// gap below 5 and outside the range, negative ones included, must still give a printable string.
TEST(ProfileNames, ByIndex) {
    const struct {
        int index;
        const char* name;
    } names[] = {{0, "n.a"},
                 {1, "Unstable/Experimental"},
                 {2, "???"},
                 {4, "???"},
                 {5, "below Telephone"},
                 {6, "below Telephone"},
                 {7, "Telephone"},
                 {8, "Thumb"},
                 {9, "Radio"},
                 {10, "Standard"},
                 {11, "Xtreme"},
                 {12, "Insane"},
                 {13, "BrainDead"},
                 {14, "above BrainDead"},
                 {15, "above BrainDead"},
                 {16, "???"},
                 {-1, "???"}};
    // EXPECT_STREQ compares the characters; EXPECT_EQ on C strings would compare the pointers.
    for (const auto& n : names) EXPECT_STREQ(encoder_profile_name(n.index), n.name) << n.index;
}

}  // namespace

}  // namespace zlt
