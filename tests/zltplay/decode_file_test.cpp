// The file decode driver on streams laid out by the stream builder, written
// to temporary files and decoded into a temporary WAVE file, as the file
// loop does. Oracles: the length rule (F frames with last length L give
// (F - 1) * 1152 + L sample frames), a full decode as the reference for the
// start/duration cuts, and the messages of the refusal paths.
#include "zltplay/decode_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/bit_reader.h"
#include "format/huffman_tables.h"
#include "platform/files.h"
#include "share/console_writer.h"
#include "tests/support/decode_memory.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_streams.h"
#include "tests/zltplay/console_capture.h"
#include "tests/zltplay/decode_to_wave.h"
#include "tools/stream_builder.h"
#include "zltplay/options.h"
#include "zltplay/pcm_sink.h"

namespace zlt {

namespace {

using namespace test_streams;

class DecodeFile : public DecodeToWave {
protected:
    static void SetUpTestSuite() { build_code_tables(); }
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every stream comes out at exactly its encoded length, with and without the
// tail frame (L + 481 > 1152 needs one more frame for the delayed samples).
TEST_F(DecodeFile, OutputHasTheStreamsExactLength) {
    const StreamPlan cases[] = {
        {1, 1, 2, 44100},   {1, 671, 2, 44100}, {1, 672, 2, 44100}, {1, 1152, 2, 44100},
        {2, 100, 2, 44100}, {3, 671, 2, 48000}, {3, 672, 2, 32000}, {5, 1152, 2, 44100},
        {4, 900, 1, 44100}, {2, 300, 1, 22050},
    };
    for (const StreamPlan& s : cases) {
        SCOPED_TRACE(testing::Message() << s.frames << " frames, last " << s.last_length << ", "
                                        << s.channels << " ch");
        const Decoded d = decode(build_stream(s));
        EXPECT_EQ(d.frames, expected_length(s));
        EXPECT_EQ(d.pcm.size(), expected_length(s) * s.channels);
        EXPECT_EQ(decode_current_rate(), s.rate_hz);
        EXPECT_EQ(decode_current_channels(), s.channels);
        EXPECT_TRUE(contains(d.console, " (runtime: ")) << d.console;
    }
    EXPECT_EQ(decode_damaged_file_count(), 0u);
}

// The output holds exactly the reference samples from the start position on,
// at most the duration.
TEST_F(DecodeFile, StartAndDurationCutTheReferenceExactly) {
    const StreamPlan plan{10, 1000, 2, 44100};  // 11,368 sample frames
    const Bytes stream = build_stream(plan);
    const Decoded reference = decode(stream);
    ASSERT_EQ(reference.frames, 11368u);
    ASSERT_NE(reference.pcm, std::vector<int16_t>(reference.pcm.size(), 0));

    struct Case {
        const char* name;
        double start_s;
        double duration_s;
        uint64_t first;   // expected first sample frame
        uint64_t length;  // expected sample frames
    };
    const Case cases[] = {
        {"whole", 0, 0, 0, 11368},
        {"short duration", 0, 0.01, 0, 441},
        {"start in first frame", 0.005, 0, 221, 11368 - 221},
        {"start on a frame edge", 671 / 44100.0, 0, 671, 11368 - 671},
        {"one past the edge", 672 / 44100.0, 0, 672, 11368 - 672},
        {"start and duration", 0.05, 0.1, 2205, 4410},
        {"start in the last frame", 0.25, 0, 11025, 343},
        {"start in the tail block", 11200 / 44100.0, 0, 11200, 168},
        {"last sample", 11367 / 44100.0, 0, 11367, 1},
        {"duration beyond the end", 0.2, 5, 8820, 11368 - 8820},
        {"middle in percent", -50, 0, 5760, 11368 - 5760},
        {"duration in percent", 0.1, -25, 4410, 2880},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(stream, c.start_s, c.duration_s);
        ASSERT_EQ(d.frames, c.length);
        ASSERT_EQ(d.pcm.size(), c.length * 2);
        const auto from = reference.pcm.begin() + static_cast<std::ptrdiff_t>(c.first * 2);
        EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.end(), from));
    }
}

// A start at or past the end (in seconds or percent) says so in one line and
// decodes nothing: no progress, no final line, and the input is no failure.
TEST_F(DecodeFile, StartAtOrPastTheEndSaysSoAndDecodesNothing) {
    const Bytes stream = build_stream({10, 1000, 2, 44100});  // 11,368 sample frames
    const struct {
        double start_s;
        const char* shown;
    } cases[] = {
        {11368 / 44100.0, "0:00.26"},
        {0.3, "0:00.30"},
        {100.0, "1:40.00"},
        {-100.0, "0:00.26"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start_s);
        const Decoded d = decode(stream, c.start_s);
        EXPECT_EQ(d.frames, 0u);
        EXPECT_TRUE(d.pcm.empty());
        EXPECT_TRUE(contains(d.console, std::string("\nzltplay: Start ") + c.shown +
                                            " is at or past the end of the file (0:00.26), "
                                            "nothing decoded\n"))
            << d.console;
        EXPECT_FALSE(contains(d.console, "jumping")) << d.console;
        EXPECT_FALSE(contains(d.console, "runtime")) << d.console;
    }
    EXPECT_EQ(decode_failed_input_count(), 0u);
}

TEST_F(DecodeFile, ScaleZeroWritesSilenceOfTheFullLength) {
    decoder_settings()->scale = 0.0f;
    const Decoded d = decode(build_stream({3, 700, 2, 44100}));
    EXPECT_EQ(d.frames, 2u * FRAME + 700);
    EXPECT_EQ(d.pcm, std::vector<int16_t>(d.pcm.size(), 0));
}

TEST_F(DecodeFile, SummaryLineShowsLengthBitrateVersionAndProfile) {
    const Bytes stream = build_stream({10, 1000, 2, 44100});
    const Decoded d = decode(stream);
    char expected[128];
    std::snprintf(expected, sizeof expected, "\n%7.1f kbps,",
                  44100.0 * stream.size() / 144000 / 10);
    EXPECT_TRUE(contains(d.console, expected)) << d.console;
    EXPECT_TRUE(
        contains(d.console, "kbps,    0:00.26, SV 15.15, Profile 'Standard' (--Alpha-- 1.95)\n\n"))
        << d.console;
}

// Each foreign format is named and refused; nothing is written or counted.
TEST_F(DecodeFile, ForeignFormatsAreNamed) {
    struct Case {
        Bytes magic;
        const char* name;
    };
    const Case cases[] = {
        {{'L', 'P', 'A', 'C'}, "LPAC"},
        {{0x7F, 0xFE, 0x80, 0x01}, "Digital Theater System"},
        {{'S', 'Z', 0x0A, 0x04}, "szip"},
        {{'M', 'A', 'C', ' '}, "Monkey's Audio"},
        {{'R', 'K', 'A', '7'}, "RKAU"},
        {{'a', 'j', 'k', 'g'}, "Shorten"},
        {{'A', 'D', 'I', 'F'}, "AAC Audio Data Interchange Format"},
        {{'f', 'L', 'a', 'C'}, "FLAC"},
        {{'R', 'I', 'F', 'F'}, "Microsoft WAVE"},
        {{'O', 'g', 'g', 'S'}, "Ogg Stream"},
        {{0x00, 0x00, 0x01, 0xBA}, "MPEG system stream/VOB"},
        {{0x30, 0x26, 0xB2, 0x75}, "MS Windows Media Audio"},
        {{'.', 'r', 'a', 'y'}, "Real Audio"},
        {{0x0B, 0x77, 0x12, 0x34}, "AC3/Dolby Digital"},
        {{0xFF, 0xFF, 0x90, 0x00}, "MPEG Layer 1"},
        {{0xFF, 0xFD, 0x90, 0x00}, "MPEG Layer 2"},
        {{0xFF, 0xFB, 0x90, 0x00}, "MPEG Layer 3"},
    };
    for (const Case& c : cases) {
        Bytes file = c.magic;
        file.resize(200, 0);
        const Decoded d = decode(file);
        EXPECT_EQ(d.frames, 0u) << c.name;
        EXPECT_EQ(d.console, std::string("\nzltplay: Input File is a ") + c.name + " file\n");
    }
    EXPECT_EQ(decode_damaged_file_count(), 0u);
}

TEST_F(DecodeFile, OtherZltVersionIsNamedNotDecoded) {
    Bytes file = {'Z', 'L', 'Q', 0x27};
    file.resize(64, 0);
    const Decoded d = decode(file);
    EXPECT_EQ(d.frames, 0u);
    EXPECT_TRUE(
        contains(d.console, "\nzltplay: Input File seems to be a ZLT file StreamVersion 7.2\n"))
        << d.console;
    EXPECT_EQ(decode_damaged_file_count(), 0u);
}

// Tags of equal size in a row: each seek must go past the current tag, not
// to the same absolute position again.
TEST_F(DecodeFile, Id3v2TagsInFrontAreSkipped) {
    const StreamPlan plan{3, 800, 2, 44100};
    const Bytes stream = build_stream(plan);
    const std::string message =
        "\nzltplay: Stream was corrupted by an ID3 Version 2 tagger\n\n"
        "\b\b\b\b, ignore 7 words and 16 bits ...\n\a";  // 10 + 20 bytes
    struct Case {
        const char* name;
        Bytes prefix;
        int tags;
        const char* text;
    };
    const Case cases[] = {
        {"one tag", id3v2_tag(20, false), 1, nullptr},
        {"two equal tags", concat(id3v2_tag(20, false), id3v2_tag(20, false)), 2, nullptr},
        {"footer", id3v2_tag(20, true), 1, ", ignore 10 words and 0 bits ...\n\a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(concat(c.prefix, stream));
        EXPECT_EQ(d.frames, expected_length(plan));
        if (c.text == nullptr) {
            std::string all;
            for (int i = 0; i < c.tags; ++i) all += message;
            EXPECT_TRUE(contains(d.console, all + "\n")) << d.console;
        } else {
            EXPECT_TRUE(contains(d.console, c.text)) << d.console;
        }
    }
}

TEST_F(DecodeFile, Id3v2RecoveryFailures) {
    const Bytes stream = build_stream({2, 800, 2, 44100});
    Bytes invalid_size = id3v2_tag(20, false);
    invalid_size[7] |= 0x80;
    Bytes many;
    for (int i = 0; i < 65; ++i) many = concat(many, id3v2_tag(0, false));
    for (const Bytes& prefix : {invalid_size, many}) {
        const Decoded d = decode(concat(prefix, stream));
        EXPECT_EQ(d.frames, 0u);
        EXPECT_TRUE(contains(d.console, "\n\nSorry, recovering fails.\n\a")) << d.console;
    }
}

// Standard input from a pipe cannot seek past a tag: it is read past, and
// the stream decodes as from a file.
TEST_F(DecodeFile, Id3v2OnAPipeIsReadPast) {
    const StreamPlan plan{1, 500, 2, 44100};
    const Bytes file = concat(id3v2_tag(20, false), build_stream(plan));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));
    ::close(fds[1]);
    ConsoleCapture console;
    EXPECT_EQ(decode_file(NULL_DEVICE_DESCRIPTOR, fds[0], 0, 0), expected_length(plan));
    ::close(fds[0]);
    EXPECT_TRUE(contains(console.str(), "Stream was corrupted by an ID3 Version 2 tagger"))
        << console.str();
    EXPECT_FALSE(contains(console.str(), "Sorry, recovering fails")) << console.str();
    EXPECT_EQ(decode_failed_input_count(), 0u);
}

// A stream cut inside frame 5: frames 0..4 are written, the end is reported
// and the file counted as damaged.
TEST_F(DecodeFile, TruncatedStreamKeepsWhatWasDecodedAndCounts) {
    const Bytes stream = build_stream({10, 1000, 2, 44100});
    const std::vector<size_t> offsets = frame_offsets(stream);
    ASSERT_GE(offsets.size(), 7u);
    const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(offsets[5] + 20));
    const Decoded d = decode(cut);
    EXPECT_EQ(d.frames, uint64_t{FRAME - DELAY} + 4 * FRAME);
    EXPECT_EQ(d.pcm.size(), d.frames * 2);
    EXPECT_TRUE(contains(d.console, "unexpected end of file after frame 5/10")) << d.console;
    EXPECT_FALSE(contains(d.console, "runtime")) << "no final line after a damaged frame";
    EXPECT_EQ(decode_damaged_file_count(), 1u);
}

// A frame count far beyond the data ends at the data, not at the count.
TEST_F(DecodeFile, HugeFrameCountEndsAtTheData) {
    Bytes stream = build_stream({2, 1152, 2, 44100});
    stream[8] = stream[9] = stream[10] = stream[11] = 0xFF;
    const Decoded d = decode(stream);
    EXPECT_TRUE(contains(d.console, "unexpected end of file after frame 3/4294967295"))
        << d.console;
    EXPECT_EQ(d.frames, uint64_t{FRAME - DELAY} + 2 * FRAME);
    EXPECT_EQ(decode_damaged_file_count(), 1u);
}

// Once the input has ended, the ring still holds earlier halves of it. With
// frames of one size that divides the ring, that stale data continues the
// frame chain seamlessly and passes every length check; it must end the
// stream like any other unexpected end instead of being played up to the
// header's frame count.
TEST_F(DecodeFile, StaleRingDataAfterTheEndIsNotDecoded) {
    constexpr uint32_t present = 401;
    StreamHeaderFields h = default_header_fields();
    h.frame_count = 2000;
    h.last_frame_length = 1152;
    Bytes stream;
    build_header_255(&stream, h);
    StreamBuilder b;
    stream_builder_reset(&b);
    uint64_t seed = 81;  // content whose repeated frame takes exactly 256 bytes
    const SubbandFrame f = test_frame(2, &seed);
    for (uint32_t i = 0; i < present; ++i)
        (void)build_frame_255(&b, &stream, f, FrameChoices{}, 2, 1);
    const std::vector<size_t> offsets = frame_offsets(stream);
    ASSERT_EQ(offsets.size(), present);
    ASSERT_EQ(offsets[2] - offsets[1], 256u);
    ASSERT_GT(stream.size(), size_t{RING_BYTES} + RING_HALF_BYTES);

    const Decoded d = decode(stream);
    EXPECT_TRUE(contains(d.console, "unexpected end of file after frame 401/2000")) << d.console;
    EXPECT_EQ(d.frames, uint64_t{FRAME - DELAY} + (present - 1) * uint64_t{FRAME});
    EXPECT_EQ(decode_damaged_file_count(), 1u);
}

TEST_F(DecodeFile, BrokenFrameIsReportedAndCounted) {
    StreamHeaderFields h = default_header_fields();
    h.frame_count = 4;
    h.last_frame_length = 500;
    Bytes stream;
    build_header_255(&stream, h);
    StreamBuilder b;
    stream_builder_reset(&b);
    uint64_t seed = 3;
    for (int i = 0; i < 4; ++i) {
        FrameChoices choices{};
        if (i == 2) {
            choices.override_length = true;
            choices.length_field = 8;  // far less than the frame holds
        }
        (void)build_frame_255(&b, &stream, test_frame(2, &seed), choices, 2, 1);
    }
    const Decoded d = decode(stream);
    EXPECT_TRUE(contains(d.console, "zltplay: broken frame 2/4")) << d.console;
    EXPECT_EQ(d.frames, uint64_t{FRAME - DELAY} + FRAME);
    EXPECT_EQ(decode_damaged_file_count(), 1u);
}

// Headers whose fields cannot describe a stream are refused before any
// frame and counted as damaged.
TEST_F(DecodeFile, InvalidHeadersAreRefused) {
    struct Case {
        const char* message;
        void (*edit)(StreamHeaderFields*);
    };
    const Case cases[] = {
        {"(MaxBand 40)", [](StreamHeaderFields* h) { h->max_band = 40; }},
        {"(Channels 0)", [](StreamHeaderFields* h) { h->channels = 0; }},
        {"(Channels 3)", [](StreamHeaderFields* h) { h->channels = 3; }},
        {"(SampleRate 0)", [](StreamHeaderFields* h) { h->sample_rate = 0; }},
        {"(LastFrameLength 0)", [](StreamHeaderFields* h) { h->last_frame_length = 0; }},
        {"(LastFrameLength 1153)", [](StreamHeaderFields* h) { h->last_frame_length = 1153; }},
    };
    uint32_t count = decode_damaged_file_count();
    for (const Case& c : cases) {
        StreamHeaderFields h = default_header_fields();
        c.edit(&h);
        Bytes stream;
        build_header_255(&stream, h);
        stream.resize(stream.size() + 100, 0);
        const Decoded d = decode(stream);
        EXPECT_EQ(d.frames, 0u) << c.message;
        EXPECT_EQ(d.console, std::string("\nzltplay: Invalid stream header ") + c.message +
                                 ", file skipped\n");
        EXPECT_EQ(decode_damaged_file_count(), ++count);
    }
}

// An empty stream (no frames) writes nothing: there is no last frame whose
// valid samples could be taken.
TEST_F(DecodeFile, StreamWithoutFramesWritesNothing) {
    StreamHeaderFields h = default_header_fields();
    h.frame_count = 0;
    h.last_frame_length = 1152;
    Bytes stream;
    build_header_255(&stream, h);
    const Decoded d = decode(stream);
    EXPECT_EQ(d.frames, 0u);
    EXPECT_TRUE(d.pcm.empty());
    EXPECT_EQ(decode_damaged_file_count(), 0u);
}

// Bytes left in the ring by a longer earlier input must not be read as the
// start of a shorter one.
TEST_F(DecodeFile, ShortInputAfterALongOneIsNotMistaken) {
    (void)decode(build_stream({2, 800, 2, 44100}));
    const Decoded d = decode(Bytes{'Z', 'L'});
    EXPECT_EQ(d.frames, 0u);
    EXPECT_TRUE(contains(d.console, "Input File is not a ZLT file")) << d.console;
}

TEST_F(DecodeFile, MemoryInputDecodesLikeAFile) {
    const StreamPlan plan{3, 900, 2, 44100};
    const Bytes stream = concat(id3v2_tag(20, false), build_stream(plan));
    ConsoleCapture console;
    EXPECT_EQ(decode_memory(NULL_DEVICE_DESCRIPTOR, stream.data(), stream.size(), 0, 0),
              expected_length(plan));
}

}  // namespace

}  // namespace zlt
