// The file decode driver on streams of versions 7 and 4..6 laid out by the
// test-side legacy writer, decoded into a temporary WAVE file as the file
// loop does. Oracles: the length rules of each family's end (the 11-bit valid
// length after the last counted frame of versions 6 and 7, the unwritten last
// frame of versions 4 and 5), channel identities that intensity stereo and
// the copy class must produce, and a type-255 reference decoded alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/frame_decoder.h"
#include "decode/legacy_codes.h"
#include "format/huffman_tables.h"
#include "format/stream_header.h"
#include "platform/files.h"
#include "share/console_writer.h"
#include "tests/support/legacy_stream_writer.h"
#include "tests/support/legacy_streams.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_streams.h"
#include "tests/zltplay/console_capture.h"
#include "tests/zltplay/decode_to_wave.h"
#include "zltplay/decode_file.h"
#include "zltplay/options.h"
#include "zltplay/pcm_sink.h"

namespace zlt {

namespace {

using Bytes = std::vector<uint8_t>;
using namespace legacy_streams;

class LegacyDecode : public DecodeToWave {
protected:
    static void SetUpTestSuite() {
        build_code_tables();
        ASSERT_TRUE(build_legacy_code_tables());
    }
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool channels_equal(const std::vector<int16_t>& pcm) {
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        if (pcm[i] != pcm[i + 1]) return false;
    }
    return true;
}

bool all_zero(const std::vector<int16_t>& pcm) {
    for (const int16_t s : pcm) {
        if (s != 0) return false;
    }
    return true;
}

// Versions 6 and 7 end with the 11-bit valid length (0 = a whole frame):
// (F - 1) x 1152 + L sample frames, with the tail frame (gapless version 7)
// or silence (version 6, version 7 without TrueGapless) where L + 481 runs
// past the last frame. Versions 4 and 5 write nothing of their last frame:
// (F - 1) x 1152 - 481.
TEST_F(LegacyDecode, EveryFamilyEndsAtItsExactLength) {
    struct Case {
        LegacyPlan plan;
        uint64_t length;
    };
    const Case cases[] = {
        {{7, 1, 1}, 1},
        {{7, 1, 671}, 671},
        {{7, 1, 672}, 672},
        {{7, 2, 0}, 2304},
        {{23, 3, 900}, 3204},
        {{7, 2, 1000, false}, 2152},
        {{7, 3, 100, false}, 2404},
        {{6, 3, 700}, 3004},
        {{6, 2, 0}, 2304},
        {{6, 1, 50, true, false, 192}, 50},
        {{5, 3, 0}, 1823},
        {{5, 1, 0}, 0},
        {{4, 2, 0, true, false, 64}, 671},
        {{4, 4, 0, true, true, 128}, 2975},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "SV" << int{c.plan.version} << ", " << c.plan.frames
                                        << " frames, last " << c.plan.last);
        const Decoded d = decode(legacy_stream(c.plan));
        EXPECT_FALSE(contains(d.console, "broken")) << d.console;
        EXPECT_EQ(d.frames, c.length);
        EXPECT_EQ(d.pcm.size(), c.length * 2);
        EXPECT_EQ(decode_current_channels(), 2);
        if (c.length > 1000) {
            EXPECT_FALSE(all_zero(d.pcm));
        }
    }
    EXPECT_EQ(decode_damaged_file_count(), 0u);
}

// Copy class -2 in channel 1 with channel 0's scalefactors: channel 1 takes
// channel 0's samples at channel 0's quantizer coefficient, so both channels
// come out equal (and not silent); -2 in channel 0 is silence.
SubbandFrame copy_frame(uint32_t k) {
    // Band 0 is a 4-bit field in version 7 and cannot hold -2.
    SubbandFrame f = default_frame(k);
    f.Res[0][0] = f.Res[1][0] = 0;
    for (int b = 1; b <= 4; ++b) f.Res[1][b] = -2;
    return f;
}
SubbandFrame silent_frame(uint32_t k) {
    SubbandFrame f = default_frame(k);
    for (int b = 0; b <= 4; ++b) {
        f.Res[0][b] = b == 0 ? 0 : -2;  // band 0 of version 7 is a 4-bit field
        f.Res[1][b] = 0;
    }
    return f;
}

TEST_F(LegacyDecode, CopyClassTakesChannelZerosCoefficientAndMinusTwoInChannelZeroIsSilence) {
    const Decoded copy = decode(legacy_stream({7, 3, 500}, copy_frame));
    ASSERT_EQ(copy.frames, 2804u);
    EXPECT_FALSE(all_zero(copy.pcm));
    EXPECT_TRUE(channels_equal(copy.pcm));

    const Decoded silent = decode(legacy_stream({7, 3, 500}, silent_frame));
    ASSERT_EQ(silent.frames, 2804u);
    EXPECT_TRUE(all_zero(silent.pcm));
}

// Intensity stereo: from the start band on both channels are channel 0's
// samples at each channel's scalefactors. With equal scalefactors and bands
// below the start uncoded the channels are equal; without the flag they are
// not. Version 7 takes its start band 4 from the bit-rate rule (bit rate 0).
SubbandFrame high_bands_frame(uint32_t k) {
    SubbandFrame f = default_frame(k);
    for (int b = 0; b <= 12; ++b) {
        const bool coded = b >= 4;
        f.Res[0][b] = static_cast<int8_t>(coded ? 6 : 0);
        f.Res[1][b] = static_cast<int8_t>(coded ? 4 : 0);
        for (int t = 0; t < 3; ++t) f.SCF[0][b][t] = f.SCF[1][b][t] = 12;
        for (int i = 0; i < 36; ++i) {
            f.Q[0][b][i] = static_cast<int32_t>((i * 7 + b + k) % 31) - 15;
            f.Q[1][b][i] = static_cast<int32_t>((i + 3 * b) % 9) - 4;
        }
    }
    return f;
}

TEST_F(LegacyDecode, IntensityStereoSharesChannelZerosSamples) {
    struct Case {
        LegacyPlan plan;
        bool equal;
    };
    const Case cases[] = {
        {{7, 3, 1152, true, true}, true},
        {{7, 3, 1152, true, false}, false},
        {{6, 3, 1152, true, true, 64}, true},  // start band 4 at 64 kbit/s
        {{6, 3, 1152, true, false, 64}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "SV" << int{c.plan.version} << " intensity " << c.plan.intensity);
        const Decoded d = decode(legacy_stream(c.plan, high_bands_frame));
        ASSERT_EQ(d.frames, 3456u);
        EXPECT_FALSE(all_zero(d.pcm));
        EXPECT_EQ(channels_equal(d.pcm), c.equal);
    }
}

// A type-255 stream decoded right after a version-7 stream with intensity
// stereo is decoded without it: its output equals its decode alone.
TEST_F(LegacyDecode, Type255AfterAnIntensityStreamUsesNoIntensityStereo) {
    const test_streams::StreamPlan plan{3, 800, 2, 44100};
    const Bytes stream_255 = test_streams::build_stream(plan);
    const Decoded alone = decode(stream_255);
    ASSERT_EQ(alone.frames, test_streams::expected_length(plan));
    ASSERT_FALSE(channels_equal(alone.pcm));

    const Decoded intensity = decode(legacy_stream({7, 2, 1152, true, true}, high_bands_frame));
    ASSERT_TRUE(channels_equal(intensity.pcm));
    const Decoded after = decode(stream_255);
    EXPECT_EQ(after.pcm, alone.pcm);
}

// A frame whose length field disagrees with its content ends the file with
// the broken-frame message; the frames before it stay in the output.
TEST_F(LegacyDecode, BrokenFrameEndsTheFile) {
    Bytes stream = legacy_stream({7, 4, 1152});
    // The second frame's length field starts at bit 200 + 20 + the first
    // frame's length; flip one bit of the field's low part.
    LegacyBits probe;
    LegacyWriterState state{};
    LegacyLayout layout;
    LegacyFrameChoices ch{};
    std::memset(ch.scf_escape, 1, sizeof ch.scf_escape);
    const uint32_t first = build_frame_v7(&probe, &state, default_frame(0), ch, layout);
    const uint64_t bit = 200 + 20 + first + 19;  // the field's last bit
    // Bit i of the stream is bit 31 - i % 32 of little-endian word i / 32.
    const uint64_t word = bit / 32;
    const uint32_t in_word = 31 - static_cast<uint32_t>(bit % 32);
    stream[word * 4 + in_word / 8] ^= static_cast<uint8_t>(1u << (in_word % 8));
    const uint32_t damaged = decode_damaged_file_count();
    const Decoded d = decode(stream);
    EXPECT_TRUE(contains(d.console, "broken frame 1/4")) << d.console;
    EXPECT_EQ(d.frames, 1152u - 481u);
    EXPECT_EQ(decode_damaged_file_count(), damaged + 1);
}

// A stream cut inside its last frame: versions 4 and 5 never check that
// frame (nothing of it is written), version 6 ends with the unexpected-end
// message after the frames before it.
TEST_F(LegacyDecode, CutLastFrameOnlyMattersFromVersionSixOn) {
    struct Case {
        uint8_t version;
        uint64_t length;
        bool damaged;
    };
    const Case cases[] = {{5, 1823, false}, {4, 1823, false}, {6, 1823, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.version});
        Bytes stream = legacy_stream({c.version, 3, 700});
        stream.resize(stream.size() - 40);  // inside the last frame's samples
        const uint32_t damaged = decode_damaged_file_count();
        const Decoded d = decode(stream);
        EXPECT_EQ(d.frames, c.length);
        EXPECT_EQ(decode_damaged_file_count(), damaged + (c.damaged ? 1 : 0));
        EXPECT_EQ(contains(d.console, "unexpected end of file after frame 2/3"), c.damaged)
            << d.console;
    }
}

}  // namespace

}  // namespace zlt
