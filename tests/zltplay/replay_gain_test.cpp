// Replay gain and clipping prevention: the selection by gain mode, the
// factors against 10^(G / 2000) and 32767 / (peak + 1), the texts of the
// summary line, and the driver decoding at scale x damping x gain (the same
// samples as a decode at that scale).
#include "zltplay/replay_gain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/huffman_tables.h"
#include "format/stream_header.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_streams.h"
#include "tests/zltplay/console_capture.h"
#include "tools/stream_builder.h"
#include "zltplay/decode_file.h"
#include "zltplay/options.h"
#include "zltplay/pcm_sink.h"

namespace zlt {

namespace {

// Only the four gain fields and peak_known are set; the braces zero the rest of the header.
// Passing false for peak_known gives the headers whose ClipDamp text ends in a question mark.
zlt_info gains(int16_t title_gain, uint16_t title_peak, int16_t album_gain, uint16_t album_peak,
               bool peak_known = true) {
    zlt_info h{};
    h.title_gain = title_gain;
    h.title_peak = title_peak;
    h.album_gain = album_gain;
    h.album_peak = album_peak;
    h.peak_known = peak_known ? 1 : 0;
    return h;
}

struct Result {
    ReplayGain rg;
    std::string text;
};

Result run(float scale, bool clip, int mode, const zlt_info& h) {
    DecoderSettings s;
    // The reset comes first so that every setting the caller does not name has its default.
    decoder_settings_reset(&s);
    s.scale = scale;
    s.clip_prevention = clip;
    s.gain_mode = mode;
    // The capture has to exist before compute_replay_gain runs, because that call prints the text,
    // and str() is read while the capture is still alive.
    ConsoleCapture console;
    const ReplayGain rg = compute_replay_gain(s, h);
    return {rg, console.str()};
}

TEST(ReplayGain, ModeSelectsGainAndPeak) {
    // Four different values, so that a mix-up of title with album or of gain with peak shows.
    // Modes 0 and 1 still pick a peak although their gain is 0, since clipping prevention needs
    // one; 4 and -1, outside the range, act like mode 2.
    const zlt_info h = gains(-600, 20000, 300, 30000);
    struct Case {
        int mode;
        int16_t gain;
        uint16_t peak;
    } const cases[] = {{0, 0, 20000},   {1, 0, 30000},    {2, -600, 20000},
                       {3, 300, 30000}, {4, -600, 20000}, {-1, -600, 20000}};
    for (const Case& c : cases) {
        const GainSelection sel = select_gain(c.mode, h);
        EXPECT_EQ(sel.gain, c.gain) << c.mode;
        EXPECT_EQ(sel.peak, c.peak) << c.mode;
    }
}

TEST(ReplayGain, GainFactorIsTenToTheGainOver2000) {
    for (const int16_t g :
         {int16_t{-600}, int16_t{-1}, int16_t{1}, int16_t{1234}, int16_t{-32768}, int16_t{32767}}) {
        const Result r = run(1.0f, false, 2, gains(g, 0, 0, 0));
        // The tolerance is relative: the factor runs from about 4e-17 at -32768 to about 2.4e16 at
        // 32767, so no fixed tolerance would suit both ends.
        EXPECT_NEAR(r.rg.gain, std::pow(10.0, g / 2000.0), 1e-12 * std::pow(10.0, g / 2000.0)) << g;
        EXPECT_EQ(r.rg.damping, 1.0);
        // The longest text, at gain 32767, has 7 + 17 + 5 = 29 characters and fits with its
        // terminator.
        char text[32];
        std::snprintf(text, sizeof text, ", Gain %.4f", r.rg.gain);
        EXPECT_EQ(r.text, text);
    }
    const Result r = run(1.0f, false, 2, gains(-600, 0, 0, 0));
    EXPECT_EQ(r.text, ", Gain 0.5012");
    // No gain, no text: modes 0 and 1, and a gain of 0.
    EXPECT_EQ(run(1.0f, false, 0, gains(-600, 0, -600, 0)).text, "");
    EXPECT_EQ(run(1.0f, false, 1, gains(-600, 0, -600, 0)).text, "");
    // The album gain of -600 must not reach mode 2.
    EXPECT_EQ(run(1.0f, false, 2, gains(0, 0, -600, 0)).rg.gain, 1.0);
}

TEST(ReplayGain, ClippingPrevention) {
    // The damping is min(1, limit / (scale x gain)) with limit = 32767 / (peak + 1). In the album
    // case the limit is 32767 / 20001 = 1.6383 and the gain 10^0.3 = 1.9953, which gives 0.8211.
    // The text keeps only four decimals, so the exact factor is listed separately.
    struct Case {
        const char* name;
        float scale;
        int mode;
        zlt_info header;
        const char* text;
        double damping;
    } const cases[] = {
        // 32767 / 32768 < 1: a hair of damping, shown rounded as 10000.
        {"full-scale peak", 1.0f, 0, gains(0, 32767, 0, 0), ", ClipDamp .10000", 32767.0 / 32768.0},
        {"estimated peak", 1.0f, 0, gains(0, 32767, 0, 0, false), ", ClipDamp .10000?",
         32767.0 / 32768.0},
        {"unknown peak", 1.0f, 0, gains(0, 0, 0, 0, false), ", ClipDamp 1 ???", 1.0},
        {"below the limit", 1.0f, 0, gains(0, 16383, 0, 0), ", ClipDamp 1", 1.0},
        {"below, estimated", 1.0f, 0, gains(0, 16383, 0, 0, false), ", ClipDamp 1?", 1.0},
        // Scale 3 on a peak of 16383: limit 32767 / 16384, just below 2.
        {"scaled up", 3.0f, 0, gains(0, 16383, 0, 0), ", ClipDamp .6666", 32767.0 / 16384.0 / 3.0},
        // +6 dB of album gain on an album peak of 20000.
        {"album gain", 1.0f, 3, gains(0, 100, 600, 20000), ", ClipDamp .8211, Gain 1.9953",
         (32767.0 / 20001.0) / std::pow(10.0, 0.3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run(c.scale, true, c.mode, c.header);
        EXPECT_EQ(r.text, c.text);
        EXPECT_NEAR(r.rg.damping, c.damping, 1e-12);
        // With damping the whole level lands on the limit.
        const double level = c.scale * r.rg.damping * r.rg.gain;
        // The peak is selected by the same mode, so the album case is checked against 20000 and
        // not against the title's 100.
        const uint16_t peak = select_gain(c.mode, c.header).peak;
        if (r.rg.damping != 1.0) {
            EXPECT_NEAR(level, 32767.0 / (peak + 1.0), 1e-9);
        }
    }
    // Off: no text and no damping whatever the peak.
    const Result off = run(3.0f, false, 0, gains(0, 32767, 0, 0));
    EXPECT_EQ(off.text, "");
    EXPECT_EQ(off.rg.damping, 1.0);
}

TEST(ReplayGain, TotalScaleIsTheProduct) {
    // All factors are powers of two, so the float product 2 x 0.5 x 0.25 is exact and can be
    // compared with EXPECT_EQ.
    const ReplayGain rg{0.5, 0.25};
    EXPECT_EQ(replay_gain_total_scale(2.0f, rg), 0.25f);
    EXPECT_EQ(replay_gain_total_scale(1.0f, ReplayGain{1.0, 1.0}), 1.0f);
}

// The driver decodes at the combined level and prints the texts before the
// blank line that ends the summary.
class GainInTheDriver : public ::testing::Test {
protected:
    static void SetUpTestSuite() { build_code_tables(); }
    void SetUp() override {
        ASSERT_TRUE(temp_.ok());
        decode_init();
        // The settings are shared by the whole program and outlive a test, so each test starts
        // from the defaults.
        decoder_settings_reset(decoder_settings());
        pcm_reset_output_failure();
    }

    // Runs the driver from file to file under the current shared settings and returns the 16-bit
    // samples. Each call overwrites both files, so a second decode leaves the first result
    // untouched only because it was returned by value.
    std::vector<int16_t> decode(const test_streams::Bytes& stream, std::string* console_text) {
        const std::string in_path = temp_.at("in.zlt");
        const std::string out_path = temp_.at("out.raw");
        {
            // The enclosing braces close the stream, so its bytes are in the file before the
            // driver opens it.
            std::ofstream f(in_path, std::ios::binary | std::ios::trunc);
            f.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
        }
        const int in = platform_open_read(in_path.c_str());
        const int out = platform_create(out_path.c_str());
        {
            ConsoleCapture console;
            (void)decode_file(out, in, 0, 0);
            if (console_text != nullptr) *console_text = console.str();
        }
        // Both descriptors are closed before the output is read back.
        platform_close_input(in);
        platform_close(out);
        std::ifstream f(out_path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(f),
                                std::istreambuf_iterator<char>()};
        std::vector<int16_t> pcm(bytes.size() / 2);
        std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
        return pcm;
    }

    TempDir temp_{"zltgain"};
};

TEST_F(GainInTheDriver, DecodesAtScaleTimesDampingTimesGain) {
    StreamHeaderFields h = default_header_fields();
    h.frame_count = 3;
    h.last_frame_length = 700;
    h.title_gain = -600;
    h.title_peak = 20000;
    test_streams::Bytes stream;
    build_header_255(&stream, h);
    StreamBuilder b;
    stream_builder_reset(&b);
    uint64_t seed = 5;
    // Four frames for a frame_count of 3: the 700 samples of the last frame and the 481 of the
    // tail make 1181, more than the 1152 of one frame, so the tail needs a frame of its own.
    for (int i = 0; i < 4; ++i) {
        (void)build_frame_255(&b, &stream, test_streams::test_frame(2, &seed), FrameChoices{}, 2,
                              1);
    }

    DecoderSettings* s = decoder_settings();
    // The scale is large enough to force damping: 4 x 0.5012 = 2.005 against a limit of 1.638
    // gives 0.8172.
    s->scale = 4.0f;
    s->gain_mode = 2;
    s->clip_prevention = true;
    std::string text;
    const std::vector<int16_t> with_gain = decode(stream, &text);
    // 4 x 0.5012 exceeds 32767 / 20001: damped to the limit.
    EXPECT_NE(text.find(", ClipDamp .8172, Gain 0.5012\n\n"), std::string::npos) << text;

    // Repeats by hand the gain fields written into the stream header, so that the expected level
    // is computed apart from the driver's parsing.
    zlt_info parsed{};
    parsed.title_gain = -600;
    parsed.title_peak = 20000;
    parsed.peak_known = 1;
    ReplayGain rg;
    {
        ConsoleCapture quiet;
        // This must happen before the settings are reset below, since it reads the scale, gain
        // mode and clip prevention from them.
        rg = compute_replay_gain(*s, parsed);
    }
    const float total = replay_gain_total_scale(4.0f, rg);
    // The stream still carries its gain of -600. If mode 2 stayed on, the gain would count twice
    // and the level would be 1.638 x 0.5012 = 0.821.
    decoder_settings_reset(s);
    s->scale = total;
    const std::vector<int16_t> at_scale = decode(stream, nullptr);
    ASSERT_EQ(with_gain.size(), at_scale.size());
    EXPECT_EQ(with_gain, at_scale);
    // Two silent or two empty outputs would also be equal, so this comparison rules out both.
    EXPECT_NE(at_scale, std::vector<int16_t>(at_scale.size(), 0));
}

}  // namespace

}  // namespace zlt
