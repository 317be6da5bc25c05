// Frame decoder tests. Streams are laid out by the stream builder (checked
// here against hand-written bit sequences for the layout rules), decoded back
// and compared with the content; every frame must also pass the length check,
// i.e. the decoder consumes exactly the bits the builder wrote. Each of these
// runs with the fast type-255 decoder and with its plain reference; then the
// fast decoder's multi-code lookups against plain decodes of their bits, and
// the fast decoder against the reference on damaged and random streams.
#include "decode/frame_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "format/bit_writer.h"
#include "format/huffman_tables.h"
#include "format/stream_header.h"
#include "tests/zltplay/console_capture.h"
#include "tools/frame_check.h"
#include "tools/stream_builder.h"

namespace zlt {

namespace {

uint64_t test_seed() {
    if (const char* env = std::getenv("ZLT_TEST_SEED")) return std::strtoull(env, nullptr, 10) | 1;
    return 0x5EED2026;
}

void put_code(BitWriter* w, HuffTable t, int value) {
    write_code(w, huff_writer(t), nullptr, value);
}

// The fixture's decoder: the fast one (false) or the reference (true).
class FrameDecoderTest : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() {
        build_code_tables();
        frame_decoder_tables_init();  // the fast decoder reads through the lookups
    }

    void SetUp() override {
        frame_decoder_init(decoder.get());
        decoder->reference_reader = GetParam();
        start_stream(2, 1);
    }

    // A new stream of frames without a header (the decoder is set up as the
    // driver would after parsing one).
    void start_stream(int channels, int ms_field) {
        channels_ = channels;
        ms_field_ = ms_field;
        bytes.clear();
        stream_builder_reset(builder.get());
        StreamHeader h{};
        h.StreamVersion = STREAM_TYPE_255;
        h.Channels = static_cast<uint8_t>(channels);
        h.MsField = static_cast<uint8_t>(ms_field);
        frame_decoder_reset(decoder.get(), h);
        loaded_ = false;
    }

    uint32_t add_frame(const SubbandFrame& content, const FrameChoices& choices = {}) {
        return build_frame_255(builder.get(), &bytes, content, choices, channels_, ms_field_);
    }

    void load(size_t size) {
        memory = MemorySource{bytes.data(), static_cast<int64_t>(size), 0};
        source = memory_source(&memory);
        reader_init(reader.get());
        reader_fill(reader.get(), source);
        loaded_ = true;
    }

    // The driver's per-frame step: check, then refill the half just left.
    int decode_next(uint32_t frame_number = 0, uint32_t frame_count = 1) {
        if (!loaded_) load(bytes.size());
        const int32_t index_before = reader->word_index;
        const int rc =
            decode_and_check_frame(decoder.get(), reader.get(), frame_number, frame_count, false);
        reader_refill_if_needed(reader.get(), source, index_before);
        return rc;
    }

    const SubbandFrame& decoded() const { return decoder->frame; }

    // Compares the decoded frame with the content it was built from.
    void expect_matches(const SubbandFrame& want, const FrameChoices& choices) {
        const SubbandFrame& got = decoded();
        ASSERT_EQ(got.max_band, want.max_band);
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            for (int b = 0; b < SUBBANDS; ++b) {
                SCOPED_TRACE(testing::Message() << "channel " << c << " band " << b);
                const int r = c < channels_ ? want.Res[c][b] : 0;
                ASSERT_EQ(got.Res[c][b], r);
                if (c >= channels_) continue;
                for (int k = 0; k < SCF_PER_BAND; ++k)
                    ASSERT_EQ(got.SCF[c][b][k], want.SCF[c][b][k]);
                if (r != 0) {
                    const int8_t* s = want.SCF[c][b];
                    const int derived = 2 * (s[1] == s[0]) + (s[2] == s[1]);
                    ASSERT_EQ(got.SCFI[c][b], choices.explicit_scfi ? want.SCFI[c][b] : derived);
                }
                if (r >= 2) {
                    for (int i = 0; i < SUBBAND_SAMPLES; ++i)
                        ASSERT_EQ(got.Q[c][b][i], want.Q[c][b][i]) << i;
                } else if (r < 0) {
                    for (int i = 0; i < SUBBAND_SAMPLES; ++i)
                        ASSERT_EQ(got.Q[c][b][i], got.Q[c + r][b][i]);
                } else if (r == 1) {
                    for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
                        ASSERT_GE(got.Q[c][b][i], -510);
                        ASSERT_LE(got.Q[c][b][i], 510);
                    }
                }
            }
        }
        for (int b = 0; b < SUBBANDS; ++b) {
            const bool coded = want.Res[0][b] != 0 || (channels_ == 2 && want.Res[1][b] != 0);
            ASSERT_EQ(got.MS[b], ms_field_ > 0 && coded ? want.MS[b] : 0) << "band " << b;
        }
    }

    std::unique_ptr<FrameDecoder> decoder = std::make_unique<FrameDecoder>();
    std::unique_ptr<BitReader> reader = std::make_unique<BitReader>();
    std::unique_ptr<StreamBuilder> builder = std::make_unique<StreamBuilder>();
    std::unique_ptr<BitWriter> hand = std::make_unique<BitWriter>();
    std::vector<uint8_t> bytes;
    MemorySource memory{};
    ByteSource source{};
    int channels_ = 2;
    int ms_field_ = 1;
    bool loaded_ = false;
};

std::unique_ptr<SubbandFrame> empty_frame() {
    auto f = std::make_unique<SubbandFrame>();
    std::memset(f.get(), 0, sizeof *f);
    f->max_band = -1;
    return f;
}

// The first `bits` bits of two byte strings are equal.
::testing::AssertionResult same_bits(const uint8_t* a, const uint8_t* b, uint32_t bits) {
    for (uint32_t i = 0; i < bits; ++i) {
        const int x = a[i / 8] >> (7 - i % 8) & 1;
        const int y = b[i / 8] >> (7 - i % 8) & 1;
        if (x != y) return ::testing::AssertionFailure() << "bits differ at " << i;
    }
    return ::testing::AssertionSuccess();
}

// Samples of class r (2..21) that include both ends of the range.
void fill_class_samples(int32_t* q, int r, uint64_t* rng) {
    int32_t lo, hi;
    if (r == 2) {
        lo = -1;
        hi = 1;
    } else if (r <= 11) {
        static constexpr int32_t M[9] = {1, 2, 3, 4, 5, 7, 10, 15, 31};
        lo = -M[r - 3];
        hi = M[r - 3];
    } else {
        lo = -(int32_t{1} << (r - 6));
        hi = (int32_t{1} << (r - 6)) - 1;
    }
    for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
        int32_t v =
            lo + static_cast<int32_t>(builder_random(rng) % static_cast<uint64_t>(hi - lo + 1));
        if (i == 0) v = lo;
        if (i == 1) v = hi;
        if (r == 2 && v == 0) v = 1;
        q[i] = v;
    }
}

// ---- Every class and coding --------------------------------------------------------

struct ClassCase {
    int res;
    int tables;  // choices of the class's table field
};

TEST_P(FrameDecoderTest, EveryClassAndTableRoundTripsInBothChannels) {
    const ClassCase cases[] = {{2, 1},  {3, 4},  {4, 4},  {5, 4},  {6, 2},  {7, 2},  {8, 2},
                               {9, 2},  {10, 2}, {11, 2}, {12, 7}, {13, 7}, {14, 7}, {15, 7},
                               {16, 7}, {17, 7}, {18, 7}, {19, 7}, {20, 7}, {21, 7}};
    uint64_t rng = test_seed();
    auto f = empty_frame();
    for (const ClassCase& cc : cases) {
        for (int t = 0; t < cc.tables; ++t) {
            SCOPED_TRACE(testing::Message()
                         << "Res " << cc.res << " table " << t << " seed " << test_seed());
            start_stream(2, 1);
            FrameChoices choices{};
            f->max_band = 5;
            for (int c = 0; c < 2; ++c) {
                for (int b = 0; b <= 5; ++b) {
                    f->Res[c][b] = static_cast<int8_t>(b == 2 || b == 5 ? cc.res : 0);
                    choices.table[c][b] = static_cast<uint8_t>(t);
                    for (int k = 0; k < 3; ++k) f->SCF[c][b][k] = 0;
                    fill_class_samples(f->Q[c][b], cc.res, &rng);
                }
            }
            add_frame(*f, choices);
            ASSERT_EQ(decode_next(), 0);
            expect_matches(*f, choices);
        }
    }
}

// In class 13 (h = 2) with coding 4 a BIGV1 symbol 0 gives three samples of
// class 0: 6 raw bits each, magnitudes 64..127.
TEST_P(FrameDecoderTest, BigvClassZeroHasSixRawBitsAtH2) {
    start_stream(1, 0);
    frame_begin_255(hand.get());
    put_code(hand.get(), HuffTable::MAXSUB, 0);
    put_code(hand.get(), HuffTable::HDR0, 13);
    put_code(hand.get(), HuffTable::SCFI, 3);
    put_code(hand.get(), HuffTable::DSCF, 0);
    put_code(hand.get(), HuffTable::BIGT, 4);
    // Raw fields (6 bits, sign): 0 + -> 64; 63 - -> ~127 = -128; 5 + -> 69.
    const uint32_t fields[3][2] = {{0, 0}, {63, 1}, {5, 0}};
    for (int triple = 0; triple < 12; ++triple) {
        put_code(hand.get(), HuffTable::BIGV1, 0);
        for (const auto& fld : fields) {
            put_bits(hand.get(), fld[0], 6);
            put_bit(hand.get(), fld[1]);
        }
    }
    frame_end_255(hand.get(), &bytes, false, 0);
    ASSERT_EQ(decode_next(), 0);
    for (int i = 0; i < SUBBAND_SAMPLES; i += 3) {
        EXPECT_EQ(decoded().Q[0][0][i], 64);
        EXPECT_EQ(decoded().Q[0][0][i + 1], -128);
        EXPECT_EQ(decoded().Q[0][0][i + 2], 69);
    }
}

// Triples whose magnitudes all stay below h bits use the uniform classes
// 216..225 (symbol 215 - E, h + E raw bits): the frame costs exactly those bits
// and decodes back.
TEST_P(FrameDecoderTest, BigvUniformClassesRoundTripWithTheirBitCounts) {
    for (int h : {1, 3, 6, 10}) {
        for (int e = -1; e >= -h; --e) {
            for (int t = 4; t <= 6; ++t) {
                SCOPED_TRACE(testing::Message() << "h " << h << " E " << e << " t " << t);
                start_stream(1, 0);
                auto f = empty_frame();
                f->max_band = 0;
                f->Res[0][0] = static_cast<int8_t>(h + 11);
                FrameChoices choices{};
                choices.table[0][0] = static_cast<uint8_t>(t);
                const int32_t top = (int32_t{1} << (h + e)) - 1;  // h + E significant bits at most
                for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
                    const int32_t m = i % 3 == 0 ? top : (i * 7) % (top + 1);
                    f->Q[0][0][i] = i % 2 == 0 ? m : -m - 1;
                }
                const uint32_t bits = add_frame(*f, choices);
                const HuffmanWriterTable* v =
                    huff_writer(static_cast<HuffTable>(static_cast<int>(HuffTable::BIGV1) + t - 4));
                const uint32_t expected = huff_code_length(huff_writer(HuffTable::MAXSUB), 0) +
                                          huff_code_length(huff_writer(HuffTable::HDR0), h + 11) +
                                          huff_code_length(huff_writer(HuffTable::SCFI), 3) +
                                          huff_code_length(huff_writer(HuffTable::DSCF), 0) +
                                          huff_code_length(huff_writer(HuffTable::BIGT), t) +
                                          12 * huff_code_length(v, 215 - e) +
                                          36 * static_cast<uint32_t>(h + e + 1);
                EXPECT_EQ(bits, expected);
                ASSERT_EQ(decode_next(), 0);
                expect_matches(*f, choices);
            }
        }
    }
}

// ---- Resolution layout --------------------------------------------------------------

TEST_P(FrameDecoderTest, EmptyFrameIsThreeBytes) {
    auto f = empty_frame();
    EXPECT_EQ(add_frame(*f), 7u);
    const HuffWriterEntry& e = huff_writer(HuffTable::MAXSUB)->entries[0];  // value -1
    ASSERT_EQ(e.length, 7u);
    const std::vector<uint8_t> want = {0x00, 0x01, static_cast<uint8_t>(e.code << 1)};
    EXPECT_EQ(bytes, want);
    ASSERT_EQ(decode_next(), 0);
    EXPECT_EQ(decoded().max_band, -1);
    EXPECT_EQ(reader_position(reader.get()), 24u);
}

// Resolutions 5 in all 32 bands: HDR0(5), then the DHDR1 escape with 31 (the
// end marker); the next channel follows at once.
TEST_P(FrameDecoderTest, AllBandsEqualUseTheEndMarkerAfterBandZero) {
    auto f = empty_frame();
    f->max_band = 31;
    for (int b = 0; b < SUBBANDS; ++b) {
        f->Res[0][b] = 5;
        f->Res[1][b] = 0;
    }
    FrameChoices choices{};
    choices.end_marker[0] = END_MARKER_AUTO;
    choices.end_marker[1] = END_MARKER_AUTO;
    add_frame(*f, choices);

    frame_begin_255(hand.get());
    put_code(hand.get(), HuffTable::MAXSUB, 31);
    put_code(hand.get(), HuffTable::HDR0, 5);
    put_code(hand.get(), HuffTable::DHDR1, 5);
    put_bits(hand.get(), 31, 5);
    put_code(hand.get(), HuffTable::HDR0, 0);  // channel 1: all 0, marker at band 1
    put_code(hand.get(), HuffTable::DHDR1, 5);
    put_bits(hand.get(), 31, 5);
    const uint32_t prefix = bitwriter_bits(hand.get());
    std::vector<uint8_t> want;
    frame_end_255(hand.get(), &want, false, 0);
    EXPECT_TRUE(same_bits(bytes.data() + 2, want.data() + 2, prefix - 16));

    ASSERT_EQ(decode_next(), 0);
    expect_matches(*f, choices);
}

TEST_P(FrameDecoderTest, ResolutionDifferencesAndEscapes) {
    struct Case {
        const char* name;
        int n;
        int8_t res[8];
        uint32_t escape_mask;
        int8_t marker;
    };
    // Expected codes: {table, value, raw5 (or -1)} per band after HDR0.
    const Case cases[] = {
        {"3,3,4,4", 3, {3, 3, 4, 4}, 0, 0},
        {"big jumps escape", 4, {21, 0, 21, 3, 11}, 0, 0},
        {"forced escapes", 3, {7, 7, 8, 8}, 0b1110, 0},
        {"marker at band 2", 5, {4, 9, 9, 9, 9, 9}, 0, 2},
        {"marker at the last band", 4, {2, 3, 4, 6, 6}, 0, 4},
        {"copy code in channel 1", 3, {-1, 2, -1, -1}, 0, 0},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        start_stream(2, 0);
        auto f = empty_frame();
        f->max_band = cs.n;
        FrameChoices choices{};
        for (int b = 0; b <= cs.n; ++b) {
            f->Res[1][b] = cs.res[b];
            f->Res[0][b] = 3;
            for (int i = 0; i < SUBBAND_SAMPLES; ++i) f->Q[1][b][i] = 1;
        }
        choices.end_marker[1] = cs.marker;
        choices.res_escape[1] = cs.escape_mask;
        add_frame(*f, choices);

        // Hand-written resolutions of channel 1, after those of channel 0.
        frame_begin_255(hand.get());
        put_code(hand.get(), HuffTable::MAXSUB, cs.n);
        put_code(hand.get(), HuffTable::HDR0, 3);
        for (int b = 1; b <= cs.n; ++b)
            put_code(hand.get(), b == 1 ? HuffTable::DHDR1 : HuffTable::DHDR, 0);
        put_code(hand.get(), HuffTable::HDR0, cs.res[0]);
        for (int b = 1; b <= cs.n; ++b) {
            const HuffTable t = b == 1 ? HuffTable::DHDR1 : HuffTable::DHDR;
            const int escape = b == 1 ? 5 : 8;
            const int d = cs.res[b] - cs.res[b - 1];
            const bool codable = b == 1 ? d >= -12 && d <= 4 : d >= -7 && d <= 7;
            if (b == cs.marker) {
                put_code(hand.get(), t, escape);
                put_bits(hand.get(), 31, 5);
                break;
            }
            if (codable && (cs.escape_mask >> b & 1) == 0) {
                put_code(hand.get(), t, d);
            } else {
                put_code(hand.get(), t, escape);
                put_bits(hand.get(), static_cast<uint32_t>(cs.res[b] + 8), 5);
            }
        }
        const uint32_t prefix = bitwriter_bits(hand.get());
        std::vector<uint8_t> want;
        frame_end_255(hand.get(), &want, false, 0);
        EXPECT_TRUE(same_bits(bytes.data() + 2, want.data() + 2, prefix - 16));

        ASSERT_EQ(decode_next(), 0);
        expect_matches(*f, choices);
    }
}

// The marker may also arrive as a difference (21 + 2 = 23).
TEST_P(FrameDecoderTest, EndMarkerReachedByADifference) {
    start_stream(1, 0);
    frame_begin_255(hand.get());
    put_code(hand.get(), HuffTable::MAXSUB, 4);
    put_code(hand.get(), HuffTable::HDR0, 21);
    put_code(hand.get(), HuffTable::DHDR1, 0);
    put_code(hand.get(), HuffTable::DHDR, 2);  // band 2: 23, the marker
    for (int b = 0; b <= 4; ++b) {
        put_code(hand.get(), HuffTable::SCFI, 3);
        put_code(hand.get(), HuffTable::DSCF, 0);
    }
    for (int b = 0; b <= 4; ++b) {
        put_code(hand.get(), HuffTable::BIGT, 0);
        for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
            put_code(hand.get(), HuffTable::BIG1, -32);
            put_bits(hand.get(), 0, 10);
        }
    }
    frame_end_255(hand.get(), &bytes, false, 0);
    ASSERT_EQ(decode_next(), 0);
    for (int b = 0; b <= 4; ++b) {
        EXPECT_EQ(decoded().Res[0][b], 21);
        EXPECT_EQ(decoded().Q[0][b][0], -32768);
    }
}

// ---- Mid/side, copies, scalefactors -------------------------------------------------

TEST_P(FrameDecoderTest, MidSideFlagsForBandsWhereEitherChannelIsCoded) {
    struct Case {
        int channels;
        int ms_field;
    };
    for (const Case cs : {Case{1, 1}, Case{2, 1}, Case{2, 3}, Case{1, 0}}) {
        SCOPED_TRACE(testing::Message() << cs.channels << " channels, w " << cs.ms_field);
        start_stream(cs.channels, cs.ms_field);
        auto f = empty_frame();
        f->max_band = 7;
        int coded = 0;
        for (int b = 0; b <= 7; ++b) {
            f->Res[0][b] = static_cast<int8_t>(b % 3 == 0 ? 0 : 1);
            f->Res[1][b] = static_cast<int8_t>(cs.channels == 2 && b == 3 ? 2 : 0);
            for (int i = 0; i < SUBBAND_SAMPLES; ++i) f->Q[1][b][i] = 1;
            coded += f->Res[0][b] != 0 || f->Res[1][b] != 0;
            f->MS[b] = static_cast<uint8_t>((b * 5 + 1) & ((1 << cs.ms_field) - 1));
        }
        const uint32_t with_flags = add_frame(*f);
        ASSERT_EQ(decode_next(), 0);
        expect_matches(*f, {});
        // The flags cost w bits per coded band, and nothing else changes.
        start_stream(cs.channels, 0);
        const uint32_t without = add_frame(*f);
        EXPECT_EQ(with_flags - without, static_cast<uint32_t>(coded * cs.ms_field));
    }
}

// A channel-1 band of resolution -1 has scalefactors of its own but no sample
// bits; when channel 0 is not coded in that band it copies what channel 0's Q
// held from before.
TEST_P(FrameDecoderTest, CopyCodeInChannelOneTakesChannelZeroSamples) {
    start_stream(2, 0);
    auto f = empty_frame();
    uint64_t rng = test_seed();
    f->max_band = 1;
    f->Res[0][0] = 9;
    f->Res[1][0] = -1;
    f->Res[0][1] = 11;
    f->Res[1][1] = 0;
    for (int c = 0; c < 2; ++c) {
        for (int b = 0; b < 2; ++b) {
            if (f->Res[c][b] == 0) continue;  // an uncoded band keeps its held 0
            for (int k = 0; k < 3; ++k) f->SCF[c][b][k] = static_cast<int8_t>(20 + 10 * c + k);
            fill_class_samples(f->Q[c][b], f->Res[c][b] > 0 ? f->Res[c][b] : 9, &rng);
        }
    }
    std::memcpy(f->Q[1][0], f->Q[0][0], sizeof f->Q[1][0]);
    const uint32_t with_copy = add_frame(*f);
    // Second frame: channel 0 not coded in band 1, channel 1 copies it.
    auto g = empty_frame();
    std::memcpy(g->SCF, f->SCF, sizeof g->SCF);
    g->max_band = 1;
    g->Res[0][0] = 9;
    g->Res[1][1] = -1;
    for (int k = 0; k < 3; ++k) g->SCF[1][1][k] = static_cast<int8_t>(40 + k);
    fill_class_samples(g->Q[0][0], 9, &rng);
    add_frame(*g);

    ASSERT_EQ(decode_next(0, 2), 0);
    expect_matches(*f, {});
    EXPECT_EQ(decoded().SCF[1][0][0], 30);
    ASSERT_EQ(decode_next(1, 2), 0);
    expect_matches(*g, {});
    for (int i = 0; i < SUBBAND_SAMPLES; ++i) EXPECT_EQ(decoded().Q[1][1][i], f->Q[0][1][i]);

    // No sample bits: the frame with the copy costs exactly the resolution
    // and scalefactor codes of channel 1's band more than one without it.
    start_stream(2, 0);
    f->Res[1][0] = 0;
    const uint32_t without = add_frame(*f);
    const uint32_t extra = huff_code_length(huff_writer(HuffTable::HDR0), -1) -
                           huff_code_length(huff_writer(HuffTable::HDR0), 0) +
                           huff_code_length(huff_writer(HuffTable::DHDR1), 0 - -1) -
                           huff_code_length(huff_writer(HuffTable::DHDR1), 0) +
                           huff_code_length(huff_writer(HuffTable::SCFI), 0) +
                           huff_code_length(huff_writer(HuffTable::DSCF), 11) +
                           7 +  // 30 over a held 0

                           huff_code_length(huff_writer(HuffTable::DSCF), 1) * 2;
    EXPECT_EQ(with_copy - without, extra);
}

TEST_P(FrameDecoderTest, ScalefactorSelectionAndEscapes) {
    // SCFI 2 sending 40 then 43 gives 40, 40, 43 (hand-written).
    start_stream(1, 0);
    frame_begin_255(hand.get());
    put_code(hand.get(), HuffTable::MAXSUB, 0);
    put_code(hand.get(), HuffTable::HDR0, 1);
    put_code(hand.get(), HuffTable::SCFI, 2);
    put_code(hand.get(), HuffTable::DSCF, 11);
    put_bits(hand.get(), 40, 7);
    put_code(hand.get(), HuffTable::DSCF, 3);
    frame_end_255(hand.get(), &bytes, false, 0);
    ASSERT_EQ(decode_next(), 0);
    EXPECT_EQ(decoded().SCFI[0][0], 2);
    EXPECT_EQ(decoded().SCF[0][0][0], 40);
    EXPECT_EQ(decoded().SCF[0][0][1], 40);
    EXPECT_EQ(decoded().SCF[0][0][2], 43);

    // A first scalefactor of 60 over a held 45 needs the escape: DSCF(11)
    // followed by 0111100.
    start_stream(1, 0);
    auto f = empty_frame();
    f->max_band = 0;
    f->Res[0][0] = 1;
    for (int k = 0; k < 3; ++k) f->SCF[0][0][k] = 45;
    add_frame(*f);
    const size_t second = bytes.size();
    for (int k = 0; k < 3; ++k) f->SCF[0][0][k] = 60;
    add_frame(*f);
    frame_begin_255(hand.get());
    put_code(hand.get(), HuffTable::MAXSUB, 0);
    put_code(hand.get(), HuffTable::HDR0, 1);
    put_code(hand.get(), HuffTable::SCFI, 3);
    put_code(hand.get(), HuffTable::DSCF, 11);
    put_bits(hand.get(), 0b0111100, 7);
    std::vector<uint8_t> want;
    frame_end_255(hand.get(), &want, false, 0);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + static_cast<long>(second), bytes.end()), want);
    ASSERT_EQ(decode_next(0, 2), 0);
    ASSERT_EQ(decode_next(1, 2), 0);
    EXPECT_EQ(decoded().SCF[0][0][0], 60);

    // Every SCFI, explicit or derived, with forced escapes and the lowest
    // index -6 (reached by a difference).
    struct Case {
        int8_t scf[3];
        uint8_t scfi;
        bool explicit_scfi;
        uint8_t escape;
    };
    const Case cases[] = {
        {{-6, 4, 14}, 0, false, 0}, {{10, 10, 12}, 2, false, 0}, {{10, 12, 12}, 1, false, 1},
        {{7, 7, 7}, 3, false, 1},   {{7, 7, 7}, 0, true, 0b101}, {{127, 127, 0}, 2, true, 1},
    };
    start_stream(2, 0);
    f = empty_frame();
    f->max_band = 2;
    FrameChoices choices{};
    uint32_t frame = 0;
    for (const Case& cs : cases) {
        bytes.clear();
        choices.explicit_scfi = cs.explicit_scfi;
        for (int c = 0; c < 2; ++c) {
            f->Res[c][2] = 1;
            f->SCFI[c][2] = cs.scfi;
            choices.scf_escape[c][2] = cs.escape;
            std::memcpy(f->SCF[c][2], cs.scf, 3);
        }
        add_frame(*f, choices);
        load(bytes.size());
        ASSERT_EQ(decode_next(frame++), 0);
        expect_matches(*f, choices);
        EXPECT_EQ(decoded().SCFI[1][2], cs.scfi);
    }
}

// ---- Noise -------------------------------------------------------------------------

TEST_P(FrameDecoderTest, NoiseStartsFromBothRegistersAtOne) {
    // r1 = 0x80000000, r2 = 2: bytes 0x80 + 0x02 - 510; then 0x40 + 0x04 - 510.
    EXPECT_EQ(noise_sample(decoder.get()), -380);
    EXPECT_EQ(noise_sample(decoder.get()), -442);
    for (int i = 0; i < 100000; ++i) {
        const int32_t v = noise_sample(decoder.get());
        ASSERT_GE(v, -510);
        ASSERT_LE(v, 510);
    }
}

// The generator against the two shift registers written with a bit count for
// the feedback parity.
TEST_P(FrameDecoderTest, NoiseFollowsTheTwoShiftRegisters) {
    uint32_t r1 = 1;
    uint32_t r2 = 1;
    for (int i = 0; i < 200000; ++i) {
        r1 = (r1 >> 1) | static_cast<uint32_t>(std::popcount(r1 & 0xF5u) & 1) << 31;
        r2 = (r2 << 1) | static_cast<uint32_t>(std::popcount((r2 >> 25) & 0x63u) & 1);
        const uint32_t x = r1 ^ r2;
        const int32_t want =
            static_cast<int32_t>((x & 0xFF) + (x >> 8 & 0xFF) + (x >> 16 & 0xFF) + (x >> 24)) - 510;
        ASSERT_EQ(noise_sample(decoder.get()), want) << "sample " << i;
    }
}

// Noise bands take the generator's next samples in band order, 36 each,
// channel 0 first, and leave it where 36 steps per band take it.
TEST_P(FrameDecoderTest, NoiseBandsAreTheGeneratorsNextSamples) {
    start_stream(2, 0);
    auto f = empty_frame();
    f->max_band = 5;
    for (const int band : {0, 2, 3, 5}) f->Res[0][band] = 1;
    for (const int band : {1, 3}) f->Res[1][band] = 1;
    add_frame(*f);
    add_frame(*f);
    FrameDecoder expected = *decoder;
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_EQ(decode_next(), 0);
        ASSERT_EQ(decoded().max_band, 5);
        for (int c = 0; c < 2; ++c) {
            for (int band = 0; band <= 5; ++band) {
                if (f->Res[c][band] != 1) continue;
                for (int i = 0; i < SUBBAND_SAMPLES; ++i)
                    ASSERT_EQ(decoded().Q[c][band][i], noise_sample(&expected))
                        << "channel " << c << " band " << band << " sample " << i;
            }
        }
        EXPECT_EQ(decoder->noise_r1, expected.noise_r1);
        EXPECT_EQ(decoder->noise_r2, expected.noise_r2);
    }
}

TEST_P(FrameDecoderTest, NoiseDiffersBetweenBandsAndBetweenRuns) {
    start_stream(1, 0);
    auto f = empty_frame();
    f->max_band = 1;
    f->Res[0][0] = 1;
    f->Res[0][1] = 1;
    add_frame(*f);
    ASSERT_EQ(decode_next(), 0);
    int32_t first[SUBBAND_SAMPLES];
    std::memcpy(first, decoded().Q[0][0], sizeof first);
    EXPECT_NE(std::memcmp(decoded().Q[0][0], decoded().Q[0][1], sizeof first), 0);

    // The same stream again: the generator was not reset.
    StreamHeader h{};
    h.StreamVersion = STREAM_TYPE_255;
    h.Channels = 1;
    frame_decoder_reset(decoder.get(), h);
    load(bytes.size());
    ASSERT_EQ(decode_next(), 0);
    EXPECT_NE(std::memcmp(decoded().Q[0][0], first, sizeof first), 0);
}

// ---- Length check -----------------------------------------------------------------

// A mono frame whose body is exactly `body_bits` long: band 0 of class 12
// coded with BIG1, its 36 high parts picked for their code lengths, over
// enough bands of class 2.
std::unique_ptr<SubbandFrame> frame_of_bits(StreamBuilder* b, uint32_t body_bits) {
    const HuffmanWriterTable* big1 = huff_writer(HuffTable::BIG1);
    int by_length[32] = {};
    bool have[32] = {};
    for (int v = big1->min_value; v <= big1->max_value; ++v) {
        const uint32_t len = huff_code_length(big1, v);
        if (!have[len]) by_length[len] = v;
        have[len] = true;
    }
    int shortest = 1, longest = 31;
    while (!have[shortest]) ++shortest;
    while (!have[longest]) --longest;
    auto f = empty_frame();
    std::vector<uint8_t> scratch;
    const auto bits_with = [&](int n, const int* lengths) {
        f->max_band = n;
        for (int band = 0; band <= n; ++band) {
            f->Res[0][band] = static_cast<int8_t>(band == 0 ? 12 : 2);
            for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
                f->Q[0][band][i] = band == 0 ? 2 * by_length[lengths[i]] : 1;
            }
        }
        stream_builder_reset(b);
        scratch.clear();
        return build_frame_255(b, &scratch, *f, FrameChoices{}, 1, 0);
    };
    for (int len = shortest; len <= longest; ++len) {
        if (!have[len]) return nullptr;  // the spread below needs every length in between
    }
    int lengths[SUBBAND_SAMPLES];
    for (int n = 0; n < SUBBANDS; ++n) {
        for (int& l : lengths) l = shortest;
        const uint32_t low = bits_with(n, lengths);
        if (body_bits < low) break;
        // Each sample's code may grow by up to longest - shortest bits.
        uint32_t missing = body_bits - low;
        for (int& l : lengths) {
            const uint32_t grow =
                std::min<uint32_t>(missing, static_cast<uint32_t>(longest - shortest));
            l += static_cast<int>(grow);
            missing -= grow;
        }
        if (missing == 0 && bits_with(n, lengths) == body_bits) return f;
    }
    return nullptr;
}

TEST_P(FrameDecoderTest, LengthFieldMustMatchTheDecodedSize) {
    ConsoleCapture console;
    start_stream(1, 0);

    // 99 bytes and 3 bits of content, padded to 100 bytes: length 100, fine.
    auto fits = frame_of_bits(builder.get(), 99 * 8 + 3);
    ASSERT_NE(fits, nullptr);
    stream_builder_reset(builder.get());
    add_frame(*fits);
    ASSERT_EQ(bytes.size(), 102u);
    EXPECT_EQ(bytes[0] << 8 | bytes[1], 100);
    EXPECT_EQ(decode_next(0, 1), 0);
    EXPECT_EQ(console.str(), "");

    // Content that needs 101 bytes behind a length field of 100.
    auto over = frame_of_bits(builder.get(), 100 * 8 + 5);
    ASSERT_NE(over, nullptr);
    start_stream(1, 0);
    FrameChoices choices{};
    choices.override_length = true;
    choices.length_field = 100;
    add_frame(*over, choices);
    bytes.resize(bytes.size() + 64, 0);  // data goes on: not the end of the file
    const uint32_t errors = decoder->error_count;
    EXPECT_EQ(decode_next(7, 9), -1);
    EXPECT_EQ(console.str(),
              "\n\nzltplay: broken frame 7/9 (decoded size=808, size in stream=800)\a\n\n");
    EXPECT_EQ(decoder->error_count, errors + 1);
}

TEST_P(FrameDecoderTest, StreamCutInsideAFrameIsAnUnexpectedEnd) {
    ConsoleCapture console;
    start_stream(1, 0);
    auto f = empty_frame();
    f->max_band = 3;
    // Class 9 with all samples 0 (4-bit codes): the zero bits past the cut
    // decode as longer codes, so the decoder runs past the loaded data.
    for (int b = 0; b <= 3; ++b) f->Res[0][b] = 9;
    std::vector<size_t> starts;
    for (int i = 0; i < 50; ++i) {
        starts.push_back(bytes.size());
        add_frame(*f);
    }
    // Cut inside the samples of frame 39 (the 40th).
    const size_t cut = starts[39] + (starts[40] - starts[39]) * 3 / 4;
    load(cut);
    for (uint32_t i = 0; i < 39; ++i) ASSERT_EQ(decode_next(i, 50), 0) << i;
    EXPECT_EQ(console.str(), "");
    EXPECT_EQ(decode_next(39, 50), -1);
    EXPECT_EQ(console.str(), "\n\nzltplay: unexpected end of file after frame 39/50\a\n\n");
}

// Values the format cannot mean end the frame and report it as broken, even
// behind a length field that matches what was written.
TEST_P(FrameDecoderTest, InvalidValuesMakeTheFrameBroken) {
    struct Case {
        const char* name;
        int channels;
        void (*write)(BitWriter* w);
    };
    const Case cases[] = {
        {"resolution 22 by escape", 1,
         [](BitWriter* w) {
             put_code(w, HuffTable::MAXSUB, 1);
             put_code(w, HuffTable::HDR0, 3);
             put_code(w, HuffTable::DHDR1, 5);
             put_bits(w, 30, 5);
         }},
        {"resolution above 23 by difference", 1,
         [](BitWriter* w) {
             put_code(w, HuffTable::MAXSUB, 1);
             put_code(w, HuffTable::HDR0, 21);
             put_code(w, HuffTable::DHDR1, 4);
         }},
        {"resolution below -8 by difference", 2,
         [](BitWriter* w) {
             put_code(w, HuffTable::MAXSUB, 1);
             put_code(w, HuffTable::HDR0, 3);
             put_code(w, HuffTable::DHDR1, 0);
             put_code(w, HuffTable::HDR0, -1);
             put_code(w, HuffTable::DHDR1, -12);
         }},
        {"copy in channel 0 of a mono stream", 1,
         [](BitWriter* w) {
             put_code(w, HuffTable::MAXSUB, 0);
             put_code(w, HuffTable::HDR0, -1);
         }},
        {"copy before channel 0 from channel 1", 2,
         [](BitWriter* w) {
             put_code(w, HuffTable::MAXSUB, 2);
             put_code(w, HuffTable::HDR0, 3);
             put_code(w, HuffTable::DHDR1, 0);
             put_code(w, HuffTable::DHDR, 0);
             put_code(w, HuffTable::HDR0, 3);
             put_code(w, HuffTable::DHDR1, 0);
             put_code(w, HuffTable::DHDR, 8);
             put_bits(w, 6, 5);  // -2
         }},
        {"scalefactor below -6", 1,
         [](BitWriter* w) {
             put_code(w, HuffTable::MAXSUB, 0);
             put_code(w, HuffTable::HDR0, 1);
             put_code(w, HuffTable::SCFI, 3);
             put_code(w, HuffTable::DSCF, -7);
         }},
        {"scalefactor above 127", 1,
         [](BitWriter* w) {
             put_code(w, HuffTable::MAXSUB, 0);
             put_code(w, HuffTable::HDR0, 1);
             put_code(w, HuffTable::SCFI, 1);
             put_code(w, HuffTable::DSCF, 11);
             put_bits(w, 127, 7);
             put_code(w, HuffTable::DSCF, 1);
         }},
        {"BIGV class without raw bits", 1,
         [](BitWriter* w) {
             put_code(w, HuffTable::MAXSUB, 0);
             put_code(w, HuffTable::HDR0, 12);  // h = 1: classes up to 6
             put_code(w, HuffTable::SCFI, 3);
             put_code(w, HuffTable::DSCF, 0);
             put_code(w, HuffTable::BIGT, 5);
             put_code(w, HuffTable::BIGV2, 217);  // class 7
         }},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        ConsoleCapture console;
        start_stream(cs.channels, 0);
        frame_begin_255(hand.get());
        cs.write(hand.get());
        frame_end_255(hand.get(), &bytes, false, 0);
        const uint32_t length_bits = 8u * (bytes[0] << 8 | bytes[1]);
        bytes.resize(bytes.size() + 64, 0);
        const uint32_t errors = decoder->error_count;
        EXPECT_EQ(decode_next(3, 4), -1);
        EXPECT_TRUE(decoder->invalid);
        EXPECT_EQ(decoder->error_count, errors + 1);
        const uint64_t decoded_bits = reader_position(reader.get()) - 16;
        EXPECT_EQ(console.str(),
                  "\n\nzltplay: broken frame 3/4 (decoded size=" + std::to_string(decoded_bits) +
                      ", size in stream=" + std::to_string(length_bits) + ")\a\n\n");
    }
}

// Garbage never takes the decoder outside its record: every frame either
// passes or is reported.
TEST_P(FrameDecoderTest, RandomBytesAreDecodedSafely) {
    uint64_t rng = test_seed();
    ConsoleCapture console;
    for (int round = 0; round < 300; ++round) {
        start_stream(1 + round % 2, round % 3);
        std::vector<uint8_t> body(1 + builder_random(&rng) % 2000);
        for (uint8_t& x : body) x = static_cast<uint8_t>(builder_random(&rng));
        build_raw_frame_255(&bytes, static_cast<uint16_t>(body.size()), body.data(), body.size());
        const int rc = decode_next();
        EXPECT_TRUE(rc == 0 || rc == -1);
        EXPECT_GE(decoded().max_band, -1);
        EXPECT_LT(decoded().max_band, SUBBANDS);
    }
}

// ---- Header and whole streams ------------------------------------------------------

TEST_P(FrameDecoderTest, HeaderFieldsParseBackAndFramesFollowIt) {
    StreamHeaderFields fields = default_header_fields();
    fields.header_size = 30;
    fields.profile = 12;
    fields.frame_count = 1737;
    fields.title_gain = -321;
    fields.title_peak = 23600;
    fields.album_gain = 77;
    fields.max_band = 27;
    fields.ms_field = 1;
    fields.last_frame_length = 128;
    fields.channels = 1;
    fields.sample_rate = 48000;
    build_header_255(&bytes, fields);
    ASSERT_EQ(bytes.size(), 36u);
    auto f = empty_frame();
    f->max_band = 0;
    f->Res[0][0] = 1;
    channels_ = 1;
    add_frame(*f);
    load(bytes.size());
    StreamHeader h{};
    ASSERT_EQ(parse_stream_header(reader.get(), &h), HeaderStatus::ok);
    EXPECT_EQ(h.StreamVersion, STREAM_TYPE_255);
    EXPECT_EQ(h.HeaderSize, 30);
    EXPECT_EQ(h.Profile, 12);
    EXPECT_EQ(h.FrameCount, 1737u);
    EXPECT_EQ(h.TitleGain, -321);
    EXPECT_EQ(h.TitlePeak, 23600);
    EXPECT_EQ(h.AlbumGain, 77);
    EXPECT_EQ(h.AlbumPeak, 23600);
    EXPECT_EQ(h.MaxBand, 27);
    EXPECT_EQ(h.MsField, 1);
    EXPECT_EQ(h.LastFrameLength, 128);
    EXPECT_EQ(h.Channels, 1);
    EXPECT_EQ(h.SampleRate, 48000u);
    EXPECT_EQ(reader_position(reader.get()), 36u * 8);
    frame_decoder_reset(decoder.get(), h);
    ms_field_ = 1;
    ASSERT_EQ(decode_next(), 0);
    expect_matches(*f, {});
}

// Random valid frames over a long stream (scalefactor memory carried from
// frame to frame, ring refills): every frame decodes to its content and
// consumes exactly its length.
TEST_P(FrameDecoderTest, RandomContentRoundTripsOverManyFrames) {
    struct Case {
        int channels;
        int ms_field;
    };
    for (const Case cs : {Case{2, 1}, Case{1, 1}, Case{2, 0}, Case{2, 9}}) {
        const uint64_t seed = test_seed() + static_cast<uint64_t>(cs.channels * 16 + cs.ms_field);
        SCOPED_TRACE(testing::Message()
                     << cs.channels << " channels, w " << cs.ms_field << ", seed " << seed);
        uint64_t rng = seed;
        start_stream(cs.channels, cs.ms_field);
        constexpr int FRAMES = 200;
        std::vector<SubbandFrame> contents(FRAMES);
        std::vector<FrameChoices> choices(FRAMES);
        auto f = empty_frame();
        for (int i = 0; i < FRAMES; ++i) {
            random_frame_content(f.get(), &choices[static_cast<size_t>(i)], &rng, cs.channels,
                                 cs.ms_field);
            contents[static_cast<size_t>(i)] = *f;
            add_frame(*f, choices[static_cast<size_t>(i)]);
        }
        ASSERT_GT(bytes.size(), static_cast<size_t>(RING_BYTES));  // the ring is refilled
        load(bytes.size());
        for (int i = 0; i < FRAMES; ++i) {
            SCOPED_TRACE(testing::Message() << "frame " << i);
            ASSERT_EQ(decode_next(static_cast<uint32_t>(i), FRAMES), 0);
            expect_matches(contents[static_cast<size_t>(i)], choices[static_cast<size_t>(i)]);
            if (HasFatalFailure()) return;
        }
        EXPECT_EQ(reader_position(reader.get()), 8u * bytes.size());
    }
}

// ---- The fast decoder's lookups against plain decodes -------------------------------

constexpr uint32_t LOOKUP_SIZE = uint32_t{1} << FRAME_LOOKUP_BITS;

// Plain decodes of a bit string: the lookup bits p, then `low` (the bits
// after them, as many as fit in 64), read with the word-by-word reader and
// each table's own decode form.
struct PlainBits {
    std::unique_ptr<BitReader> r = std::make_unique<BitReader>();
    uint8_t bytes[16] = {};
    void start(uint32_t p, uint64_t low) {
        const uint64_t bits =
            uint64_t{p} << (64 - FRAME_LOOKUP_BITS) | (low & (~uint64_t{0} >> FRAME_LOOKUP_BITS));
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
        for (int i = 8; i < 16; ++i) bytes[i] = static_cast<uint8_t>(low >> (8 * (i - 8)));
        MemorySource m{bytes, sizeof bytes, 0};
        std::memset(r->ring, 0, sizeof r->ring);
        reader_init(r.get());
        reader_fill(r.get(), memory_source(&m));
    }
    int decode(HuffTable id) { return huff_decode(r.get(), huff_reader(id), huff_decode_form(id)); }
    int position() const { return static_cast<int>(reader_position(r.get())); }
};

// Continuations of the lookup bits: all 0, all 1, and random ones.
uint64_t continuation(int k, uint64_t* rng) {
    return k == 0 ? 0 : k == 1 ? ~uint64_t{0} : builder_random(rng);
}
constexpr int CONTINUATIONS = 6;

// Whether the code at bit `from` of the lookup bits p is fixed by them (the
// same code, ending within them, after every continuation): all 0 and all 1
// bound every continuation.
bool fixed_code(uint32_t p, int from, HuffTable id, int* value, int* end, PlainBits* plain) {
    int v[2];
    int e[2];
    for (int k = 0; k < 2; ++k) {
        plain->start(p, k == 0 ? 0 : ~uint64_t{0});
        skip_be(plain->r.get(), static_cast<uint32_t>(from));
        v[k] = plain->decode(id);
        e[k] = plain->position();
    }
    *value = v[0];
    *end = e[0];
    return v[0] == v[1] && e[0] == e[1] && e[0] <= FRAME_LOOKUP_BITS;
}

// Every entry of every sample table's lookup: its codes are what plain
// decodes of its bits give after any continuation, with their bits, and it
// holds as many codes (up to three) as the bits fix.
TEST(FrameLookups, SampleEntriesAreThePlainDecodesOfTheirBits) {
    build_code_tables();
    frame_decoder_tables_init();
    uint64_t rng = test_seed();
    PlainBits plain;
    int multi = 0;
    for (int i = static_cast<int>(HuffTable::Q11); i <= static_cast<int>(HuffTable::Q312); ++i) {
        const auto id = static_cast<HuffTable>(i);
        if (id == HuffTable::Q2 || id == HuffTable::Q3) continue;  // selectors
        SCOPED_TRACE(huff_reader(id)->name);
        for (uint32_t p = 0; p < LOOKUP_SIZE; ++p) {
            const FrameLookupEntry e = frame_lookup_entry(FrameLookup::samples, id, p);
            ASSERT_GE(e.codes, 0);
            ASSERT_LE(e.codes, 3);
            multi += e.codes > 1;
            for (int k = 0; k < CONTINUATIONS; ++k) {
                plain.start(p, continuation(k, &rng));
                for (int n = 0; n < e.codes; ++n) {
                    ASSERT_EQ(plain.decode(id), e.values[n]) << "index " << p << " code " << n;
                    ASSERT_EQ(plain.position(), e.bits[n]) << "index " << p << " code " << n;
                }
            }
            if (e.codes == 3) continue;
            int value;
            int end;
            const int from = e.codes == 0 ? 0 : e.bits[e.codes - 1];
            EXPECT_FALSE(fixed_code(p, from, id, &value, &end, &plain))
                << "index " << p << ": the bits fix one more code";
        }
    }
    EXPECT_GT(multi, 0);
}

// The scalefactor lookup: SCFI, then the one to three DSCF differences it
// calls for, none an escape, all fixed by the bits; 0 wherever they are not
// all so.
TEST(FrameLookups, ScalefactorEntriesAreThePlainDecodesOfTheirBits) {
    build_code_tables();
    frame_decoder_tables_init();
    uint64_t rng = test_seed();
    PlainBits plain;
    int whole = 0;
    for (uint32_t p = 0; p < LOOKUP_SIZE; ++p) {
        const FrameLookupEntry e =
            frame_lookup_entry(FrameLookup::scalefactors, HuffTable::DSCF, p);
        // What plain decodes make of the bits.
        int scfi;
        int end;
        bool fixed = fixed_code(p, 0, HuffTable::SCFI, &scfi, &end, &plain);
        const int need = 1 + ((scfi & 2) == 0) + ((scfi & 1) == 0);
        int values[3] = {};
        for (int n = 0; fixed && n < need; ++n) {
            fixed = fixed_code(p, end, HuffTable::DSCF, &values[n], &end, &plain) &&
                    values[n] != 11;  // an escape's 7 bits follow
        }
        ASSERT_EQ(e.codes != 0, fixed) << "index " << p;
        if (!fixed) continue;
        ++whole;
        ASSERT_EQ(e.scfi, scfi) << "index " << p;
        ASSERT_EQ(e.codes, need) << "index " << p;
        ASSERT_EQ(e.bits[need - 1], end) << "index " << p;
        for (int n = 0; n < need; ++n) ASSERT_EQ(e.values[n], values[n]) << "index " << p;
        for (int k = 0; k < CONTINUATIONS; ++k) {
            plain.start(p, continuation(k, &rng));
            ASSERT_EQ(plain.decode(HuffTable::SCFI), scfi);
            for (int n = 0; n < need; ++n) ASSERT_EQ(plain.decode(HuffTable::DSCF), values[n]);
            ASSERT_EQ(plain.position(), end);
        }
    }
    EXPECT_GT(whole, static_cast<int>(LOOKUP_SIZE / 2));
}

// The resolution differences' lookup: up to three DHDR codes fixed by the
// bits, an escape (whose 5 bits follow) only as the last.
TEST(FrameLookups, ResolutionEntriesAreThePlainDecodesOfTheirBits) {
    build_code_tables();
    frame_decoder_tables_init();
    uint64_t rng = test_seed();
    PlainBits plain;
    for (uint32_t p = 0; p < LOOKUP_SIZE; ++p) {
        const FrameLookupEntry e = frame_lookup_entry(FrameLookup::resolutions, HuffTable::DHDR, p);
        ASSERT_GE(e.codes, 0);
        ASSERT_LE(e.codes, 3);
        for (int k = 0; k < CONTINUATIONS; ++k) {
            plain.start(p, continuation(k, &rng));
            for (int n = 0; n < e.codes; ++n) {
                ASSERT_EQ(plain.decode(HuffTable::DHDR), e.values[n]) << "index " << p;
                ASSERT_EQ(plain.position(), e.bits[n]) << "index " << p;
                if (n + 1 < e.codes) {
                    ASSERT_NE(e.values[n], 8) << "an escape before the last";
                }
            }
        }
        if (e.codes == 3 || (e.codes > 0 && e.values[e.codes - 1] == 8)) continue;
        int value;
        int end;
        EXPECT_FALSE(fixed_code(p, e.codes == 0 ? 0 : e.bits[e.codes - 1], HuffTable::DHDR, &value,
                                &end, &plain))
            << "index " << p;
    }
}

// ---- The fast decoder against the reference ------------------------------------------

// One decoder with its reader over a stream, stepped as the stream decoder
// steps: the frame check, a broken frame passed over to where its length
// field says it ends (when the ring holds that), the refill.
struct Lane {
    std::unique_ptr<FrameDecoder> d = std::make_unique<FrameDecoder>();
    std::unique_ptr<BitReader> r = std::make_unique<BitReader>();
    MemorySource memory{};
    ByteSource source{};
    void start(const std::vector<uint8_t>& bytes, size_t size, int channels, int ms_field,
               bool reference) {
        frame_decoder_init(d.get());
        d->reference_reader = reference;
        StreamHeader h{};
        h.StreamVersion = STREAM_TYPE_255;
        h.Channels = static_cast<uint8_t>(channels);
        h.MsField = static_cast<uint8_t>(ms_field);
        frame_decoder_reset(d.get(), h);
        memory = MemorySource{bytes.data(), static_cast<int64_t>(size), 0};
        source = memory_source(&memory);
        std::memset(r->ring, 0, sizeof r->ring);
        reader_init(r.get());
        reader_fill(r.get(), source);
    }
    // False once the stream has ended (the data or the ring run out).
    bool step(FrameCheckResult* out) {
        const int32_t index_before = r->word_index;
        const uint64_t length_at = reader_position(r.get());
        *out = check_frame(d.get(), r.get(), false);
        if (out->status == FrameCheck::unexpected_end) return false;
        if (out->status == FrameCheck::broken) {
            const uint64_t next = length_at + 16 + out->length_bits;
            const uint64_t loaded = reader_words_loaded(r.get()) * 32;
            if (next >= loaded || next + uint64_t{RING_BYTES} * 8 < loaded) return false;
            reader_set_position(r.get(), next, true);
        }
        reader_refill_if_needed(r.get(), source, index_before);
        return true;
    }
};

// The two lanes are in the same state: the frame check, the whole record,
// the noise generator, the marks, and the reader's cursor.
::testing::AssertionResult same_lanes(const Lane& fast, const FrameCheckResult& a,
                                      const Lane& reference, const FrameCheckResult& b) {
    if (a.status != b.status || a.decoded_bits != b.decoded_bits ||
        a.length_bits != b.length_bits) {
        return ::testing::AssertionFailure()
               << "checks differ: " << static_cast<int>(a.status) << "/" << a.decoded_bits
               << " against " << static_cast<int>(b.status) << "/" << b.decoded_bits;
    }
    const FrameDecoder& x = *fast.d;
    const FrameDecoder& y = *reference.d;
    if (x.invalid != y.invalid) return ::testing::AssertionFailure() << "invalid differs";
    if (std::memcmp(&x.frame, &y.frame, sizeof x.frame) != 0)
        return ::testing::AssertionFailure() << "records differ";
    if (x.noise_r1 != y.noise_r1 || x.noise_r2 != y.noise_r2)
        return ::testing::AssertionFailure() << "noise differs";
    if (std::memcmp(x.section_marks, y.section_marks, sizeof x.section_marks) != 0)
        return ::testing::AssertionFailure() << "section marks differ";
    if (x.error_count != y.error_count) return ::testing::AssertionFailure() << "errors differ";
    const BitReader& p = *fast.r;
    const BitReader& q = *reference.r;
    if (p.word_index != q.word_index || p.bit_pos != q.bit_pos || p.current != q.current ||
        p.wraps != q.wraps || p.words_loaded != q.words_loaded) {
        return ::testing::AssertionFailure()
               << "readers differ: " << reader_position(&p) << " against " << reader_position(&q);
    }
    return ::testing::AssertionSuccess();
}

// Decodes the first `size` bytes of a stream in both lanes, frame by frame,
// comparing after every one; returns the frames stepped.
int compare_lanes(const std::vector<uint8_t>& bytes, size_t size, int channels, int ms_field) {
    Lane fast;
    Lane reference;
    fast.start(bytes, size, channels, ms_field, false);
    reference.start(bytes, size, channels, ms_field, true);
    for (int frame = 0;; ++frame) {
        FrameCheckResult a;
        FrameCheckResult b;
        const bool more = fast.step(&a);
        const bool more_reference = reference.step(&b);
        EXPECT_TRUE(same_lanes(fast, a, reference, b)) << "frame " << frame;
        if (::testing::Test::HasFailure() || !more || !more_reference) {
            EXPECT_EQ(more, more_reference);
            return frame + 1;
        }
    }
}

std::vector<uint8_t> random_stream(uint64_t* rng, int frames, int channels, int ms_field) {
    std::vector<uint8_t> bytes;
    auto builder = std::make_unique<StreamBuilder>();
    stream_builder_reset(builder.get());
    auto f = empty_frame();
    FrameChoices choices{};
    for (int i = 0; i < frames; ++i) {
        random_frame_content(f.get(), &choices, rng, channels, ms_field);
        (void)build_frame_255(builder.get(), &bytes, *f, choices, channels, ms_field);
    }
    return bytes;
}

// Random streams over the ring's end, with damage of every kind: flipped
// bytes, length fields too long and far too short, bodies of random bytes,
// and garbage between frames.
TEST(FastFrameDecoder, IsTheReferenceOnDamagedStreams) {
    build_code_tables();
    frame_decoder_tables_init();
    constexpr int MS_FIELDS[] = {1, 0, 9};
    uint64_t rng = test_seed() ^ 0xFA57;
    ConsoleCapture console;
    int frames = 0;
    for (int round = 0; round < 40; ++round) {
        const int channels = 1 + round % 2;
        const int ms_field = MS_FIELDS[round % 3];
        SCOPED_TRACE(testing::Message() << "round " << round << " seed " << test_seed());
        std::vector<uint8_t> bytes = random_stream(&rng, 150, channels, ms_field);
        if (round % 5 != 4) {
            for (int k = 0; k < 1 + round % 7; ++k) {
                const size_t at = builder_random(&rng) % bytes.size();
                switch (k % 3) {
                    case 0:
                        bytes[at] ^= static_cast<uint8_t>(1 + builder_random(&rng) % 255);
                        break;
                    case 1:
                        for (size_t i = at; i < std::min(bytes.size(), at + 300); ++i)
                            bytes[i] = static_cast<uint8_t>(builder_random(&rng));
                        break;
                    default:
                        bytes[at] = static_cast<uint8_t>(builder_random(&rng) % 4);
                        break;
                }
            }
        }
        frames += compare_lanes(bytes, bytes.size(), channels, ms_field);
        if (HasFailure()) return;
    }
    EXPECT_GT(frames, 1000);
}

// Garbage of every length after a length field, and a stream cut at every
// byte: the same verdicts, records, noise and cursors.
TEST(FastFrameDecoder, IsTheReferenceOnRandomBytesAndAtEveryCut) {
    build_code_tables();
    frame_decoder_tables_init();
    uint64_t rng = test_seed() ^ 0xC07;
    ConsoleCapture console;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> body(1 + builder_random(&rng) % 3000);
        for (uint8_t& x : body) x = static_cast<uint8_t>(builder_random(&rng));
        build_raw_frame_255(&bytes, static_cast<uint16_t>(body.size()), body.data(), body.size());
        compare_lanes(bytes, bytes.size(), 1 + round % 2, round % 3);
        if (HasFailure()) return;
    }
    const std::vector<uint8_t> bytes = random_stream(&rng, 4, 2, 1);
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << bytes.size());
        compare_lanes(bytes, cut, 2, 1);
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, FrameDecoderTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "reference" : "fast");
                         });

}  // namespace

}  // namespace zlt
