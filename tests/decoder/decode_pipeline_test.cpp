// The file decode driver's two-stage frame loop against the same loop run
// inline (ZLT_THREADS=1): the WAVE file, the returned count and the
// overdrive report must not depend on which thread synthesises and writes.
// Oracles besides the inline run: the length rule of the streams and the
// bytes an output limited in size can take.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/huffman_tables.h"
#include "decoder/core/legacy_codes.h"
#include "decoder/decode_file.h"
#include "decoder/options.h"
#include "decoder/pcm_sink.h"
#include "tests/decoder/console_capture.h"
#include "tests/decoder/decode_to_wave.h"
#include "tests/support/legacy_stream_writer.h"
#include "tests/support/test_streams.h"

namespace {

using namespace test_streams;

class DecodePipeline : public DecodeToWave {
protected:
    static void SetUpTestSuite() {
        build_code_tables();
        ASSERT_TRUE(build_legacy_code_tables());
    }
    void TearDown() override {
        ::unsetenv("ZLT_THREADS");
        DecodeToWave::TearDown();
    }

    struct Run {
        Decoded decoded;
        std::string overdrive;  // the overdrive report after the decode
    };

    Run run(bool one_thread, const Bytes& stream, double start_s, double duration_s) {
        if (one_thread) {
            ::setenv("ZLT_THREADS", "1", 1);
        } else {
            ::unsetenv("ZLT_THREADS");
        }
        Run r;
        r.decoded = decode(stream, start_s, duration_s);
        ConsoleCapture console;
        decode_report_overdrive();
        r.overdrive = console.str();
        return r;
    }
};

// A version-7 stream without the gapless frame after the last one: its
// delayed last samples come from a frame of silence.
Bytes version7_without_tail(uint32_t frames, uint16_t last) {
    LegacyBits w;
    HeaderV7Fields h;
    h.frame_count = frames;
    h.true_gapless = false;
    h.last_frame_length = last;
    build_header_v7(&w, h);
    LegacyWriterState state{};
    for (uint32_t k = 0; k < frames; ++k) {
        SubbandFrame f{};
        for (int b = 0; b <= 4; ++b) {
            f.Res[0][b] = 5;
            f.Res[1][b] = 3;
            for (int t = 0; t < 3; ++t) {
                f.SCF[0][b][t] = f.SCF[1][b][t] = static_cast<int8_t>(20 + b);
            }
            for (int i = 0; i < 36; ++i) {
                f.Q[0][b][i] = static_cast<int32_t>((i * 5 + b + k) % 15) - 7;
                f.Q[1][b][i] = static_cast<int32_t>((i * 3 + b + 2 * k) % 7) - 3;
            }
        }
        LegacyFrameChoices choices{};
        std::memset(choices.scf_escape, 1, sizeof choices.scf_escape);
        (void)build_frame_v7(&w, &state, f, choices, LegacyLayout{});
        if (k + 1 == frames) legacy_put(&w, last, 11);
    }
    return legacy_bytes(w);
}

// Streams long enough for many output blocks and many rounds of the ring.
TEST_F(DecodePipeline, OutputIsTheSameOnOneThreadAndOnTwo) {
    const StreamPlan stereo{150, 900, 2, 44100};  // 172,548 sample frames
    const StreamPlan mono{200, 300, 1, 32000};
    const Bytes stereo_stream = build_stream(stereo);
    const Bytes mono_stream = build_stream(mono, 5);
    const Bytes legacy_stream = version7_without_tail(120, 1000);
    struct Case {
        const char* name;
        const Bytes* stream;
        double start_s;
        double duration_s;
        float scale;
        bool big_endian;
        uint64_t length;  // expected sample frames
    };
    const Case cases[] = {
        {"stereo, whole", &stereo_stream, 0, 0, 1.0f, false, expected_length(stereo)},
        {"start and duration", &stereo_stream, 0.7, 1.3, 1.0f, false, 57330},
        {"start in the gapless tail", &stereo_stream, 172500 / 44100.0, 0, 1.0f, false, 48},
        {"mono", &mono_stream, 0, 0, 1.0f, false, expected_length(mono)},
        {"mono, start in percent", &mono_stream, -40, 2, 1.0f, false, 64000},
        {"scale 0", &stereo_stream, 0, 0, 0.0f, false, expected_length(stereo)},
        {"clipping", &stereo_stream, 0, 0, 60.0f, false, expected_length(stereo)},
        {"big-endian samples", &stereo_stream, 0.2, 0, 1.0f, true, expected_length(stereo) - 8820},
        {"silent tail frame", &legacy_stream, 0, 0, 1.0f, false, 119u * FRAME + 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run runs[2];
        for (int one_thread = 0; one_thread < 2; ++one_thread) {
            decoder_settings()->scale = c.scale;
            decoder_settings()->big_endian_output = c.big_endian;
            runs[one_thread] = run(one_thread == 1, *c.stream, c.start_s, c.duration_s);
        }
        const Run& two = runs[0];
        const Run& one = runs[1];
        EXPECT_EQ(one.decoded.frames, c.length);
        EXPECT_EQ(two.decoded.frames, c.length);
        EXPECT_EQ(one.decoded.pcm.size(), two.decoded.pcm.size());
        EXPECT_TRUE(one.decoded.pcm == two.decoded.pcm);
        EXPECT_EQ(one.overdrive, two.overdrive);
        EXPECT_NE(one.decoded.console.find(" (runtime: "), std::string::npos);
        EXPECT_NE(two.decoded.console.find(" (runtime: "), std::string::npos);
        if (c.scale == 0.0f) {
            EXPECT_EQ(two.decoded.pcm, std::vector<int16_t>(two.decoded.pcm.size(), 0));
        }
        if (c.scale > 1.0f) {
            EXPECT_NE(two.overdrive.find("Overdrive"), std::string::npos) << two.overdrive;
        }
    }
}

// An output file limited in size (the write past the limit fails for good):
// the decoder stops, returns exactly the sample frames that went into the
// file, and they are the reference's first ones.
TEST_F(DecodePipeline, FailingOutputReturnsTheFramesWritten) {
    const StreamPlan plan{150, 900, 2, 44100};
    const Bytes stream = build_stream(plan);
    const Decoded reference = decode(stream);
    ASSERT_EQ(reference.frames, expected_length(plan));

    const uint64_t sample_frames_limits[] = {20000, 100001, 150000};  // in the first, a later block
    void (*const previous)(int) = ::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    for (const uint64_t limit : sample_frames_limits) {
        for (const bool one_thread : {false, true}) {
            SCOPED_TRACE(testing::Message() << limit << (one_thread ? " inline" : " two threads"));
            pcm_reset_output_failure();
            rlimit small = saved;
            small.rlim_cur = WAVE_HEADER_BYTES + limit * 4;
            ASSERT_LT(stream.size(), small.rlim_cur) << "the input file must fit";
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            const Run r = run(one_thread, stream, 0, 0);
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
            EXPECT_TRUE(pcm_output_failed());
            EXPECT_EQ(r.decoded.frames, limit);
            ASSERT_EQ(r.decoded.pcm.size(), limit * 2);
            EXPECT_TRUE(
                std::equal(r.decoded.pcm.begin(), r.decoded.pcm.end(), reference.pcm.begin()));
            EXPECT_NE(r.decoded.console.find("zltplay: write error: "), std::string::npos);
            EXPECT_EQ(r.decoded.console.find(" (runtime: "), std::string::npos)
                << r.decoded.console;
        }
    }
    pcm_reset_output_failure();
    ::signal(SIGXFSZ, previous);
}

}  // namespace
