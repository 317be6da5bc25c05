// The file decode driver with its writer thread (ZLT_THREADS=2 and more)
// against the same loop writing inline (ZLT_THREADS=1): the WAVE file, the
// returned count and the overdrive report must not depend on which thread
// writes the blocks.
// Oracles besides the inline run: the length rule of the streams and the
// bytes an output limited in size can take.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode/legacy_codes.h"
#include "format/huffman_tables.h"
#include "tests/support/legacy_stream_writer.h"
#include "tests/support/test_streams.h"
#include "tests/zltplay/console_capture.h"
#include "tests/zltplay/decode_to_wave.h"
#include "zltplay/decode_file.h"
#include "zltplay/options.h"
#include "zltplay/pcm_sink.h"

namespace zlt {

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

    // threads: the ZLT_THREADS setting, nullptr for none.
    Run run(const char* threads, const Bytes& stream, double start_s, double duration_s) {
        if (threads != nullptr) {
            ::setenv("ZLT_THREADS", threads, 1);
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

// The damage message of a decode ("broken frame ..." or "unexpected end of
// file ..."), empty when there is none.
std::string damage_message(const std::string& console) {
    const size_t at = console.find("zltplay: ");
    if (at == std::string::npos) return "";
    return console.substr(at, console.find('\a', at) - at);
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
        const char* const settings[] = {nullptr, "1", "2"};
        Run runs[3];
        for (int mode = 0; mode < 3; ++mode) {
            decoder_settings()->scale = c.scale;
            decoder_settings()->big_endian_output = c.big_endian;
            runs[mode] = run(settings[mode], *c.stream, c.start_s, c.duration_s);
        }
        const Run& two = runs[0];
        const Run& one = runs[1];
        EXPECT_TRUE(runs[2].decoded.pcm == one.decoded.pcm) << "two threads";
        EXPECT_EQ(runs[2].decoded.frames, c.length);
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

// Long streams of random frames with noise bands, sound and damaged: the
// same output, count, message and error count inline and with the writer
// thread, and the same noise state afterwards (a second decode in a row goes
// on from it). The noise generator is set back to its start (decode_init)
// before each mode.
TEST_F(DecodePipeline, DamagedStreamsEndAlikeInlineAndWithTheWriter) {
    // With the tail frame and without it, padded to whole words (a frame
    // then ends exactly at the last loaded word).
    const Bytes with_tail = random_stream(700, 1000, 2, 7);
    Bytes without_tail = random_stream(700, 600, 2, 9);
    without_tail.resize((without_tail.size() + 3) / 4 * 4 + 4);
    ASSERT_GT(with_tail.size(), 4u * RING_BYTES);  // many refills of the ring
    enum class Damage {
        none,
        flipped_side_bytes,
        flipped_sample_bytes,
        longer_length,
        shorter_length,
        cut
    };
    struct Case {
        const char* name;
        const Bytes* stream;
        Damage damage;
        size_t frame;         // the damaged one
        const char* message;  // what the damage message starts with
        uint64_t length;      // sample frames of the sound stream
    };
    const uint64_t tail_length = 699u * FRAME + 1000;
    const uint64_t no_tail_length = 699u * FRAME + 600;
    const Case cases[] = {
        {"sound", &with_tail, Damage::none, 0, "", tail_length},
        {"sound, no tail frame", &without_tail, Damage::none, 0, "", no_tail_length},
        {"bytes flipped in the side info", &with_tail, Damage::flipped_side_bytes, 260,
         "zltplay: broken frame 260/700", tail_length},
        {"bytes flipped in the samples", &with_tail, Damage::flipped_sample_bytes, 333,
         "zltplay: broken frame 333/700", tail_length},
        {"length one more", &with_tail, Damage::longer_length, 401, "zltplay: broken frame 401/700",
         tail_length},
        {"length one less, first frame", &with_tail, Damage::shorter_length, 0,
         "zltplay: broken frame 0/700", tail_length},
        {"length one less, last frame", &with_tail, Damage::shorter_length, 699,
         "zltplay: broken frame 699/700", tail_length},
        {"length one less, last frame, no tail frame", &without_tail, Damage::shorter_length, 699,
         "zltplay: broken frame 699/700", no_tail_length},
        {"cut inside a frame", &with_tail, Damage::cut, 517,
         "zltplay: unexpected end of file after frame 517/700", tail_length},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream = *c.stream;
        const std::vector<size_t> frames = frame_offsets(stream);
        ASSERT_GE(frames.size(), 700u);
        const size_t at = frames[c.frame];
        const size_t length = size_t{stream[at]} << 8 | stream[at + 1];
        switch (c.damage) {
            case Damage::none:
                break;
            case Damage::flipped_side_bytes:  // bytes 12..19 inverted: resolutions, scalefactors
            case Damage::flipped_sample_bytes: {  // eight bytes inverted, two thirds in
                const size_t from = c.damage == Damage::flipped_side_bytes ? 12 : length * 2 / 3;
                for (size_t k = from; k < from + 8; ++k) stream[at + 2 + k] ^= 0xFF;
                break;
            }
            case Damage::longer_length:
            case Damage::shorter_length: {
                const size_t wrong = c.damage == Damage::longer_length ? length + 1 : length - 1;
                stream[at] = static_cast<uint8_t>(wrong >> 8);
                stream[at + 1] = static_cast<uint8_t>(wrong);
                break;
            }
            case Damage::cut:
                stream.resize(at + 2 + length / 2);
                break;
        }
        // The writer thread (the default), inline.
        const char* const settings[] = {nullptr, "1"};
        Run runs[2][2];
        uint32_t errors[2];
        for (int mode = 0; mode < 2; ++mode) {
            decode_init();
            for (int again = 0; again < 2; ++again)
                runs[mode][again] = run(settings[mode], stream, 0, 0);
            errors[mode] = decode_damaged_file_count();
        }
        for (int again = 0; again < 2; ++again) {
            const Run& writer = runs[0][again];
            const Run& one = runs[1][again];
            EXPECT_EQ(one.decoded.frames, writer.decoded.frames);
            EXPECT_EQ(one.decoded.pcm.size(), writer.decoded.pcm.size());
            EXPECT_TRUE(one.decoded.pcm == writer.decoded.pcm) << "decode " << again;
            EXPECT_EQ(one.overdrive, writer.overdrive);
            const std::string message = damage_message(one.decoded.console);
            EXPECT_EQ(message, damage_message(writer.decoded.console));
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        }
        EXPECT_EQ(errors[0], errors[1]);
        EXPECT_EQ(errors[1], c.damage == Damage::none ? 0u : 2u);
        if (c.damage == Damage::none) {
            EXPECT_EQ(runs[1][0].decoded.frames, c.length);
        } else {
            // Nothing of the damaged frame or after it is written.
            EXPECT_LE(runs[1][0].decoded.frames, c.frame * FRAME);
        }
        // The noise state runs on: the second decode is not the first.
        if (c.damage == Damage::none || c.frame > 0) {
            EXPECT_FALSE(runs[1][0].decoded.pcm == runs[1][1].decoded.pcm);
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
            const Run r = run(one_thread ? "1" : nullptr, stream, 0, 0);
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

}  // namespace zlt
