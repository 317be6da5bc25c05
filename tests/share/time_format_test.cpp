// Time texts: fixed cases from the display rules, and a sweep that parses the
// text back and compares it with the hundredths computed independently.
#include "share/time_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace zlt {

namespace {

enum class Form { decoder, encoder };

struct TimeCase {
    const char* name;
    Form form;
    char marker;
    uint64_t frames;
    uint32_t rate_hz;
    const char* expected;
};

// Frames in one hour at 44100 Hz. The type has to be 64-bit because a hundred hours, 15876000000
// frames, does not fit in 32 bits.
constexpr uint64_t HOUR_44K = 3600ull * 44100;

// 8163792 frames at 44100 Hz are 185.12 seconds, hence 3:05.12. Just below 100 hours the decoder
// case stops 441 frames short, a full hundredth, since one frame short would round up to 100
// hours; the encoder case can stop one frame short because it truncates. The saturating case
// spells out UINT64_MAX hundredths.
const TimeCase TIME_CASES[] = {
    {"decoder_rounds_up_to_one_second", Form::decoder, ' ', 44099, 44100, "     0:01.00"},
    {"encoder_truncates_below_one_second", Form::encoder, ' ', 44099, 44100, "     0:00.99"},
    {"decoder_half_hundredth_rounds_up", Form::decoder, ' ', 240, 48000, "     0:00.01"},
    {"encoder_half_hundredth_truncates", Form::encoder, ' ', 240, 48000, "     0:00.00"},
    {"three_minutes_space_marker", Form::decoder, ' ', 8163792, 44100, "     3:05.12"},
    {"three_minutes_minus_marker", Form::decoder, '-', 8163792, 44100, "    -3:05.12"},
    {"encoder_three_minutes", Form::encoder, ' ', 8163792, 44100, "     3:05.12"},
    {"ten_minutes", Form::decoder, '-', 600ull * 44100, 44100, "   -10:00.00"},
    {"one_hour", Form::decoder, '-', HOUR_44K + 123ull * 44100 + 1764, 44100, " -1:02:03.04"},
    {"twelve_hours", Form::encoder, ' ', 12 * HOUR_44K + 2096ull * 44100 + 34398, 44100,
     " 12:34:56.78"},
    {"decoder_just_below_100_hours", Form::decoder, ' ', 100 * HOUR_44K - 441, 44100,
     " 99:59:59.99"},
    {"encoder_just_below_100_hours", Form::encoder, '-', 100 * HOUR_44K - 1, 44100, "-99:59:59.99"},
    {"decoder_100_hours_widens", Form::decoder, ' ', 100 * HOUR_44K, 44100, " 100:00:00.00"},
    {"encoder_100_hours_blank", Form::encoder, ' ', 100 * HOUR_44K, 44100, "            "},
    {"encoder_far_past_100_hours_blank", Form::encoder, '-', UINT64_MAX, 44100, "            "},
    {"decoder_zero_rate_reads_zero", Form::decoder, ' ', 1000, 0, "     0:00.00"},
    {"encoder_zero_rate_blank", Form::encoder, ' ', 1000, 0, "            "},
    {"decoder_saturates_huge_counts", Form::decoder, ' ', UINT64_MAX, 1,
     " 51240955760304:18:36.15"},
};

// The rate travels as a float for both forms. The table's whole-number rates are far below 2^24,
// so the cast back to an integer for the decoder form is exact.
const char* run(Form form, char marker, uint64_t frames, float rate_hz) {
    if (form == Form::decoder) {
        return format_time(marker, frames, static_cast<uint32_t>(rate_hz));
    }
    return format_time_encoder(marker, frames, rate_hz);
}

TEST(FormatTime, FixedCases) {
    for (const TimeCase& c : TIME_CASES) {
        EXPECT_EQ(std::string(run(c.form, c.marker, c.frames, static_cast<float>(c.rate_hz))),
                  c.expected)
            << c.name;
    }
}

// NaN compares false with every number, so a check such as rate <= 0 would let it through. The
// result must be the same twelve blanks as for a zero rate.
TEST(FormatTime, EncoderRejectsNanRate) {
    EXPECT_EQ(std::string(format_time_encoder(' ', 1000, std::numeric_limits<float>::quiet_NaN())),
              "            ");
}

// Reads "[spaces][marker]h:mm:ss.ff" or "[spaces][marker]m:ss.ff" back into
// hundredths; fails the test when the layout is off.
uint64_t parse_time(const std::string& text, char marker) {
    size_t i = text.find_first_not_of(' ');
    // A space marker was already skipped with the padding; only a visible one still stands before
    // the digits.
    if (marker != ' ') {
        EXPECT_EQ(text[i], marker) << text;
        ++i;
    }
    uint64_t fields[3] = {0, 0, 0};
    int count = 0;
    char* end = nullptr;
    const char* p = text.c_str() + i;
    for (;;) {
        fields[count++] = std::strtoull(p, &end, 10);
        // Stops at the dot, or after three fields so that the array is not overrun.
        if (*end != ':' || count == 3) break;
        p = end + 1;
    }
    EXPECT_EQ(*end, '.') << text;
    const uint64_t f = std::strtoull(end + 1, nullptr, 10);
    // Two fields mean minutes and seconds: "3:05.12" gives 3 and 5, so 185 seconds and 18512
    // hundredths.
    const uint64_t h = count == 3 ? fields[0] : 0;
    const uint64_t m = count == 3 ? fields[1] : fields[0];
    const uint64_t s = count == 3 ? fields[2] : fields[1];
    EXPECT_LT(m, 60u) << text;
    EXPECT_LT(s, 60u) << text;
    return ((h * 60 + m) * 60 + s) * 100 + f;
}

TEST(FormatTime, SweepParsesBackToTheScaledCount) {
    unsigned seed = 20240611;
    if (const char* env = std::getenv("ZLT_TEST_SEED"))
        seed = static_cast<unsigned>(std::atoi(env));
    std::mt19937_64 rng(seed);
    const uint32_t rates[] = {8000, 22050, 32000, 37800, 44100, 48000, 96000};
    for (int iteration = 0; iteration < 4000; ++iteration) {
        const uint32_t rate = rates[iteration % 7];
        // Log-spread counts so every width of the first part is reached.
        const int bits = static_cast<int>(rng() % 36);
        // The mask has 0 to 35 bits: 0 bits gives zero frames, and 35 bits at 8000 Hz exceeds 1100
        // hours, so the blank encoder text is reached too.
        const uint64_t frames = rng() & ((uint64_t{1} << bits) - 1);
        // Seven rates against two alternating markers: every rate meets both.
        const char marker = (iteration & 1) ? '-' : ' ';
        const long double exact = static_cast<long double>(frames) * 100.0L / rate;

        const std::string decoded = format_time(marker, frames, rate);
        const uint64_t rounded = static_cast<uint64_t>(std::floor(exact + 0.5L));
        ASSERT_EQ(parse_time(decoded, marker), rounded) << decoded << " seed " << seed;
        // 360000 seconds are 100 hours. From there on the decoder text grows, so the fixed width
        // holds only below.
        if (rounded < 100ull * 360000) {
            ASSERT_EQ(decoded.size(), 12u) << decoded;
        }

        const std::string encoded = format_time_encoder(marker, frames, static_cast<float>(rate));
        const uint64_t truncated = static_cast<uint64_t>(exact);
        // Tested on the truncated count, so a time that only rounds up to 100 hours must still be
        // printed.
        if (truncated >= 100ull * 360000) {
            ASSERT_EQ(encoded, "            ");
        } else {
            ASSERT_EQ(encoded.size(), 12u) << encoded;
            ASSERT_EQ(parse_time(encoded, marker), truncated) << encoded << " seed " << seed;
        }
    }
}

}  // namespace

}  // namespace zlt
