// PCM conversion: rounding through the offset float, clipping with its
// statistics, and the end-of-run overdrive report as printed.
#include "decode/pcm_convert.h"

#include <gtest/gtest.h>

#include <string>

#include "share/console_writer.h"
#include "share/player_messages.h"

namespace zlt {

namespace {

// One expected conversion. count and max_level describe an OverdriveStats that starts at zero, so
// count is 1 for a clipped sample and 0 otherwise.
struct ConversionCase {
    const char* name;
    float level;  // filter output before the offset
    int16_t sample;
    uint32_t count;
    // Magnitude after rounding but before clipping, and 0 when nothing clips: 32767.6 rounds to
    // 32768, is stored as 32767 and reports 32768.
    int32_t max_level;
};

class PcmConversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(PcmConversion, RoundsClipsAndCounts) {
    const ConversionCase& c = GetParam();
    OverdriveStats stats{};
    // The float addition itself does the rounding, so a tie such as 0.5 or -2.5 goes to the even
    // neighbour under the default rounding mode.
    EXPECT_EQ(pcm16_from_offset_float(c.level + PCM_ROUND_OFFSET, &stats), c.sample);
    EXPECT_EQ(stats.count, c.count);
    EXPECT_EQ(stats.max_level, c.max_level);
}

// The two exact_binade limits span 163839 + 8224768 + 1 = 8388608 = 2^23 integers, as many as
// there are floats between 2^23 and 2^24, where neighbours lie exactly 1 apart. The cases beyond
// them leave that range and must still clip with the right level, up to saturation at INT32_MAX.
const ConversionCase CONVERSION_CASES[] = {
    {"zero", 0.0f, 0, 0, 0},
    {"half_rounds_to_even_0", 0.5f, 0, 0, 0},
    {"one_and_a_half_rounds_to_even_2", 1.5f, 2, 0, 0},
    {"minus_two_and_a_half_rounds_to_even", -2.5f, -2, 0, 0},
    {"just_below_top", 32767.4f, 32767, 0, 0},
    {"just_above_top", 32767.6f, 32767, 1, 32768},
    {"just_above_bottom", -32768.4f, -32768, 0, 0},
    {"just_below_bottom", -32768.6f, -32768, 1, 32769},
    {"minus_40000", -40000.0f, -32768, 1, 40000},
    {"top_of_exact_binade", 163839.0f, 32767, 1, 163839},
    {"above_exact_binade", 200000.0f, 32767, 1, 200000},
    {"bottom_of_exact_binade", -8224768.0f, -32768, 1, 8224768},
    {"below_exact_binade", -9000000.0f, -32768, 1, 9000000},
    {"negative_offset_sum", -1.0e8f, -32768, 1, 100000000},
    {"beyond_int32", 1.0e12f, 32767, 1, INT32_MAX},
    {"minus_beyond_int32", -1.0e12f, -32768, 1, INT32_MAX},
};

INSTANTIATE_TEST_SUITE_P(Levels, PcmConversion, testing::ValuesIn(CONVERSION_CASES),
                         [](const testing::TestParamInfo<ConversionCase>& case_info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // each name must be unique.
                             return std::string(case_info.param.name);
                         });

TEST(PcmStats, MaximumLevelIsTheLargestMagnitudeEitherSide) {
    OverdriveStats stats{};
    // Four of the six values clip; 32767 and -32768 are the limits themselves and still fit.
    for (const int32_t n : {40000, -50000, 45000, -32769, 32767, -32768}) (void)to_pcm16(n, &stats);
    EXPECT_EQ(stats.count, 4u);
    EXPECT_EQ(stats.max_level, 50000);
    // The magnitude 2147483648 does not fit in int32_t, so the level saturates.
    EXPECT_EQ(to_pcm16(INT32_MIN, &stats), -32768);
    EXPECT_EQ(stats.max_level, INT32_MAX);
}

// Raw-mode console backend: everything arrives through write_stream.
std::string g_printed;
const ConsoleBackend CAPTURE = {
    [] { return -1; },
    [](int) { return -1; },
    [](int, uint16_t) {},
    [](const char* text, int length) { g_printed.append(text, static_cast<size_t>(length)); },
    [](int, const char*, int) {},
};

class OverdriveReport : public testing::Test {
protected:
    void SetUp() override {
        // The buffer is global, so text from an earlier test would otherwise remain in it.
        g_printed.clear();
        console_set_silent(false);
        console_set_backend(&CAPTURE);
    }
    void TearDown() override { console_set_backend(nullptr); }

    // The captured text with the writer's CR LF line ends back as LF.
    static std::string printed() {
        std::string text;
        // Only a CR directly before LF is dropped; a stray CR stays and fails the comparison.
        for (size_t i = 0; i < g_printed.size(); ++i)
            if (!(g_printed[i] == '\r' && i + 1 < g_printed.size() && g_printed[i + 1] == '\n'))
                text += g_printed[i];
        return text;
    }
};

TEST_F(OverdriveReport, SingleClipIsSingularAndSuggestsTheScale) {
    OverdriveStats stats{};
    (void)to_pcm16(-40000, &stats);
    report_overdrive(stats.count, stats.max_level);
    // The count is padded to five columns, and 0.81915 equals 32766 / 40000.
    EXPECT_EQ(printed(), "\n    1 Overdrive, maximum level 40000, rerun with --scale 0.81915\n");
}

TEST_F(OverdriveReport, SeveralClipsArePlural) {
    OverdriveStats stats{};
    for (int i = 0; i < 123456; ++i) (void)to_pcm16(32768, &stats);
    report_overdrive(stats.count, stats.max_level);
    // Six digits exceed the padding and print in full. 32766 / 32768 = 0.999939 appears as
    // 0.99993, cut rather than rounded up.
    EXPECT_EQ(printed(), "\n123456 Overdrives, maximum level 32768, rerun with --scale 0.99993\n");
}

TEST_F(OverdriveReport, NothingClippedPrintsNothing) {
    OverdriveStats stats{};
    (void)to_pcm16(32767, &stats);
    report_overdrive(stats.count, stats.max_level);
    EXPECT_EQ(printed(), "");
}

}  // namespace

}  // namespace zlt
