// The benchmark content model: every frame it makes is valid content that the
// frame decoder reads back exactly (the frames exercise every sample coding
// the model picks), the rate control holds the requested rate, and the
// content is a function of the seed.
#include "tools/zltgen_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/frame_decoder.h"
#include "format/bit_reader.h"
#include "format/frame_format.h"
#include "format/huffman_tables.h"
#include "format/stream_header.h"
#include "tools/frame_check.h"
#include "tools/stream_builder.h"

namespace zlt {

namespace {

// 300 frames of 1152 samples are about 7.8 seconds at 44100 Hz, long enough for the rate control
// to settle and for noise and mid/side bands to occur.
constexpr int FRAMES = 300;
// The bits one frame may take at 180000 bits per second: 180000 * 1152 / 44100 is about 4702, or
// 588 bytes.
constexpr double TARGET_BITS = 180000.0 * FRAME_SAMPLES / 44100;

// frames[i] and frame_bytes[i] describe the same frame. The stream header in front of frame 0 is
// not part of frame_bytes.
struct Generated {
    std::vector<uint8_t> stream;
    std::vector<SubbandFrame> frames;
    std::vector<uint32_t> frame_bytes;
};

// A stream of FRAMES frames from the model, with the content of each frame.
std::unique_ptr<Generated> generate(uint64_t seed, int channels) {
    // The code tables must exist before build_frame_255 writes the first frame.
    build_code_tables();
    auto out = std::make_unique<Generated>();
    StreamHeaderFields header = default_header_fields();
    header.frame_count = FRAMES;
    header.max_band = zltgen_model::TOP_BAND;
    header.ms_field = channels == 2 ? 1 : 0;
    header.channels = static_cast<uint8_t>(channels);
    build_header_255(&out->stream, header);
    auto gen = std::make_unique<zltgen_model::Generator>();
    auto builder = std::make_unique<StreamBuilder>();
    zltgen_model::generator_init(gen.get(), seed, channels);
    stream_builder_reset(builder.get());
    for (int i = 0; i < FRAMES; ++i) {
        // Each pass makes the content, builds the frame, then reports its size. The size is known
        // only after building, and the report is what the generator's rate control has to go on
        // for later frames.
        zltgen_model::generator_next_frame(gen.get(), channels);
        const size_t before = out->stream.size();
        (void)build_frame_255(builder.get(), &out->stream, gen->frame, gen->choices, channels,
                              header.ms_field);
        // The growth of the stream is the whole size of this frame, its length field included.
        const auto bytes = static_cast<uint32_t>(out->stream.size() - before);
        zltgen_model::generator_note_frame(gen.get(), bytes, TARGET_BITS);
        // The generator reuses gen->frame in the next pass, so the content is copied here for the
        // later comparison.
        out->frames.push_back(gen->frame);
        out->frame_bytes.push_back(bytes);
    }
    return out;
}

class ZltgenModelTest : public testing::TestWithParam<int> {};

TEST_P(ZltgenModelTest, FramesDecodeBackToTheGeneratedContent) {
    const int channels = GetParam();
    const auto g = generate(7, channels);
    // memory refers to the bytes of g->stream without owning them, so g has to live as long as the
    // reader is in use.
    MemorySource memory{g->stream.data(), static_cast<int64_t>(g->stream.size()), 0};
    const ByteSource source = memory_source(&memory);
    auto reader = std::make_unique<BitReader>();
    auto decoder = std::make_unique<FrameDecoder>();
    reader_init(reader.get());
    reader_fill(reader.get(), source);
    StreamHeader header;
    ASSERT_EQ(parse_stream_header(reader.get(), &header), HeaderStatus::ok);
    frame_decoder_init(decoder.get());
    // The decoder is reset from the parsed header, so parse_stream_header has to succeed first; it
    // also moves the reader on to the first frame.
    frame_decoder_reset(decoder.get(), header);
    int noise_bands = 0, ms_bands = 0;
    for (int i = 0; i < FRAMES; ++i) {
        // The reader's word index is taken before the frame, because the refill after it needs
        // both the old and the new position.
        const int32_t index_before = reader->word_index;
        ASSERT_EQ(decode_and_check_frame(decoder.get(), reader.get(), static_cast<uint32_t>(i),
                                         FRAMES, false),
                  0)
            << "frame " << i;
        reader_refill_if_needed(reader.get(), source, index_before);
        const SubbandFrame& want = g->frames[static_cast<size_t>(i)];
        const SubbandFrame& got = decoder->frame;
        ASSERT_EQ(got.max_band, want.max_band) << "frame " << i;
        ASSERT_LE(want.max_band, zltgen_model::TOP_BAND);
        for (int b = 0; b <= want.max_band; ++b) {
            // MS is compared as set or not set, so a different nonzero value doesn't count as an
            // error.
            ASSERT_EQ(got.MS[b] != 0, want.MS[b] != 0) << "frame " << i << " band " << b;
            ms_bands += want.MS[b] != 0;
            for (int c = 0; c < channels; ++c) {
                const int r = want.Res[c][b];
                ASSERT_EQ(got.Res[c][b], r) << "frame " << i << " channel " << c << " band " << b;
                // What is compared depends on the class: nothing more for 0, the scale factors for
                // 1 (noise), scale factors and samples from 2 up.
                if (r == 0) continue;
                noise_bands += r == 1;
                for (int k = 0; k < SCF_PER_BAND; ++k) {
                    ASSERT_EQ(got.SCF[c][b][k], want.SCF[c][b][k])
                        << "frame " << i << " channel " << c << " band " << b;
                }
                if (r < 2) continue;
                ASSERT_EQ(std::memcmp(got.Q[c][b], want.Q[c][b], sizeof got.Q[c][b]), 0)
                    << "frame " << i << " channel " << c << " band " << b << " class " << r;
            }
        }
    }
    // Without these counts the test could pass on content that contains no noise or mid/side band
    // at all.
    EXPECT_GT(noise_bands, 0);
    if (channels == 2) {
        EXPECT_GT(ms_bands, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, ZltgenModelTest, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& p) {
                             // The name becomes part of the test's name, where GoogleTest accepts
                             // only letters, digits and underscores.
                             return p.param == 1 ? std::string("mono") : std::string("stereo");
                         });

TEST(ZltgenModel, RateControlHoldsTheTargetInStereo) {
    const auto g = generate(3, 2);
    // Past the first second the average frame is within 3 % of the target.
    double bits = 0;
    // 40 frames of 1152 samples are about 1.04 seconds at 44100 Hz. They are left out because the
    // control has few sizes to go on at the start.
    for (int i = 40; i < FRAMES; ++i) bits += 8.0 * g->frame_bytes[static_cast<size_t>(i)];
    EXPECT_NEAR(bits / (FRAMES - 40), TARGET_BITS, 0.03 * TARGET_BITS);
}

TEST(ZltgenModel, SameSeedSameStreamOtherSeedOtherStream) {
    const auto a = generate(11, 2);
    // generate makes a new generator and builder on every call, so equal streams can't come from
    // state carried over.
    const auto b = generate(11, 2);
    const auto c = generate(12, 2);
    EXPECT_EQ(a->stream, b->stream);
    EXPECT_NE(a->stream, c->stream);
}

}  // namespace

}  // namespace zlt
