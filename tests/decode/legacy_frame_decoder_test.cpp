// Frame decoders of versions 7 and 4..6. Frames are laid out by the test-side
// legacy writer (checked here against hand-written bit sequences for the
// layout rules and against the code lists as the format writes them),
// decoded back and compared with the content; every frame must also pass
// the length check, i.e. the decoder consumes exactly the bits written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode/frame_decoder.h"
#include "decode/legacy_codes.h"
#include "format/bit_reader.h"
#include "format/frame_format.h"
#include "format/stream_header.h"
#include "tests/support/legacy_stream_writer.h"
#include "tests/zltplay/console_capture.h"
#include "tools/frame_check.h"

namespace zlt {

namespace {

// xorshift64*, as the other decoder tests use.
uint64_t next_random(uint64_t* s) {
    *s ^= *s >> 12;
    *s ^= *s << 25;
    *s ^= *s >> 27;
    return *s * 2685821657736338717ULL;
}
int random_in(uint64_t* s, int lo, int hi) {
    return lo + static_cast<int>(next_random(s) % static_cast<uint64_t>(hi - lo + 1));
}

struct StreamSetup {
    uint8_t version;  // 4, 5, 6, 7 or 23
    int max_band;
    bool ms;
    bool intensity;
    uint16_t bitrate;  // versions 4..6
};

class LegacyFrameDecoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(build_legacy_code_tables()); }

    void SetUp() override {
        frame_decoder_init(decoder.get());
        console_set_silent(true);
    }
    void TearDown() override { console_set_silent(false); }

    // Resets the decoder for a stream and returns the layout the writer uses.
    LegacyLayout start(const StreamSetup& s) {
        StreamHeader h{};
        h.StreamVersion = s.version;
        h.MaxBand = s.max_band;
        h.MsField = s.ms ? 1 : 0;
        h.IntensityStereo = s.intensity;
        h.Bitrate = s.version <= 6 ? s.bitrate : 0;
        h.Channels = 2;
        frame_decoder_reset(decoder.get(), h);
        std::memset(&writer_state, 0, sizeof writer_state);
        LegacyLayout layout;
        layout.max_band = s.max_band;
        layout.ms = s.ms;
        layout.intensity_start = intensity_start_band(h);
        layout.raw_index = h.Bitrate > 128;
        return layout;
    }

    // Decodes every frame of bits (frame count `frames`); returns the status
    // of each in order, stopping at the first failure.
    std::vector<int> decode_all(const LegacyBits& bits, int frames, bool last_unchecked = false) {
        bytes = legacy_bytes(bits);
        bytes.resize(bytes.size() + 64, 0);
        MemorySource m{bytes.data(), static_cast<int64_t>(bytes.size()), 0};
        reader_init(reader.get());
        reader_fill(reader.get(), memory_source(&m));
        std::vector<int> status;
        for (int i = 0; i < frames; ++i) {
            const bool unchecked = last_unchecked && i + 1 == frames;
            status.push_back(decode_and_check_frame(decoder.get(), reader.get(),
                                                    static_cast<uint32_t>(i),
                                                    static_cast<uint32_t>(frames), unchecked));
            if (status.back() != 0) break;
            frames_seen.push_back(decoder->frame);
        }
        return status;
    }

    std::unique_ptr<FrameDecoder> decoder = std::make_unique<FrameDecoder>();
    std::unique_ptr<BitReader> reader = std::make_unique<BitReader>();
    LegacyWriterState writer_state{};
    std::vector<uint8_t> bytes;
    std::vector<SubbandFrame> frames_seen;
};

// The decoded record against the content written: resolutions and mid/side
// for every band, scalefactors of coded bands (and of channel 1 in intensity
// bands channel 0 codes), samples of bands with sample bits.
void expect_same(const SubbandFrame& want, const SubbandFrame& got, int intensity_start) {
    for (int b = 0; b < SUBBANDS; ++b) {
        SCOPED_TRACE(testing::Message() << "band " << b);
        EXPECT_EQ(got.MS[b] != 0, want.MS[b] != 0);
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            SCOPED_TRACE(testing::Message() << "channel " << c);
            const int res = want.Res[c][b];
            ASSERT_EQ(got.Res[c][b], res);
            const bool has_scf =
                res != 0 || (c == 1 && b >= intensity_start && want.Res[0][b] != 0);
            if (has_scf) {
                for (int t = 0; t < SCF_PER_BAND; ++t)
                    EXPECT_EQ(got.SCF[c][b][t], want.SCF[c][b][t]);
            }
            if (res > 0) {
                for (int k = 0; k < SUBBAND_SAMPLES; ++k)
                    ASSERT_EQ(got.Q[c][b][k], want.Q[c][b][k]) << k;
            }
        }
    }
}

// Largest magnitude per class of versions 4..7 (index = class).
constexpr int32_t LEVEL[18] = {0,   1,   2,   3,    4,    7,    15,   31,    63,
                               127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767};

int32_t random_sample(uint64_t* s, int res) {
    if (res >= 8) return random_in(s, -LEVEL[res], LEVEL[res] + 1);  // raw: -L..L + 1
    return random_in(s, -LEVEL[res], LEVEL[res]);
}

// Random scalefactors reachable from the held ones with differences of at
// most `step` (or anything in 0..63 with an escape / raw field).
void random_scf(uint64_t* s, int8_t* scf, int8_t held, int step, bool any) {
    int ref = held;
    const int kind = random_in(s, 0, 3);
    int v[3];
    for (int i = 0; i < 3; ++i) {
        int x = any ? random_in(s, 0, 63) : ref + random_in(s, -step, step);
        if (x < 0) x = 0;
        if (x > 63 && !any) x = 63;
        v[i] = x;
        ref = x;
    }
    if (kind == 1) v[2] = v[1];
    if (kind == 2) {
        v[2] = v[1];
        v[1] = v[0];
    }
    if (kind == 3) v[1] = v[2] = v[0];
    for (int i = 0; i < 3; ++i) scf[i] = static_cast<int8_t>(v[i]);
}

// ---- Code lists ----------------------------------------------------------------

TEST_F(LegacyFrameDecoderTest, CodeListsHoldTheFormatsCodesAndDecodeEachOne) {
    struct Literal {
        LegacyCodeId id;
        int value;
        const char* code;
    };
    // A few codes of every list, copied from the format's tables by hand.
    const Literal literals[] = {
        {LegacyCodeId::SCFI, 3, "00"},
        {LegacyCodeId::DSCF, 8, "1100"},
        {LegacyCodeId::DSCF, -7, "100000"},
        {LegacyCodeId::RESDIFF, 4, "010111010"},
        {LegacyCodeId::RESDIFF, 0, "1"},
        {LegacyCodeId::Q1A, 26, "110111"},
        {LegacyCodeId::Q1B, 13, "1"},
        {LegacyCodeId::Q2A, 12, "100"},
        {LegacyCodeId::Q2B, 24, "1110011011"},
        {LegacyCodeId::Q3A, -3, "1100"},
        {LegacyCodeId::Q3B, 3, "00101"},
        {LegacyCodeId::Q4A, 4, "0100"},
        {LegacyCodeId::Q4B, -4, "01001"},
        {LegacyCodeId::Q5A, 7, "111000"},
        {LegacyCodeId::Q5B, -7, "11100101"},
        {LegacyCodeId::Q6A, 15, "1000000"},
        {LegacyCodeId::Q6B, -15, "1100101001000"},
        {LegacyCodeId::Q7A, -31, "01100111"},
        {LegacyCodeId::Q7B, 31, "11011110100101"},
        {LegacyCodeId::A, 0, "001011"},
        {LegacyCodeId::A, 7, "1"},
        {LegacyCodeId::B, 15, "01110000000000"},
        {LegacyCodeId::C, 7, "0000000"},
        {LegacyCodeId::D, 3, "000"},
        {LegacyCodeId::E, 6, "010101"},
        {LegacyCodeId::E, 0, "00"},
        {LegacyCodeId::V4Q3, 1, "00"},
        {LegacyCodeId::V4Q5, 2, "101"},
        {LegacyCodeId::V4Q7, 3, "10000"},
        {LegacyCodeId::V4Q9, -4, "0101"},
        {LegacyCodeId::V4Q15, 7, "111000"},
        {LegacyCodeId::V4Q31, 14, "1011001"},
        {LegacyCodeId::V4Q63, 28, "11111111"},
    };
    for (const Literal& l : literals) {
        const LegacyCodeList& list = legacy_code_list(l.id);
        EXPECT_STREQ(list.codes[l.value - list.min_value], l.code) << list.name << " " << l.value;
    }
    // Every code of every list, followed by a marker, decodes to its value
    // and consumes exactly its bits.
    for (int id = 0; id < LEGACY_CODE_LISTS; ++id) {
        const LegacyCodeList& list = legacy_code_list(static_cast<LegacyCodeId>(id));
        for (int i = 0; i < list.count; ++i) {
            LegacyBits w;
            legacy_put(&w, 0x5, 3);  // offsets the code inside the word
            legacy_put_text(&w, list.codes[i]);
            legacy_put(&w, 0xABC, 12);
            bytes = legacy_bytes(w);
            bytes.resize(bytes.size() + 8, 0);
            MemorySource m{bytes.data(), static_cast<int64_t>(bytes.size()), 0};
            reader_init(reader.get());
            reader_fill(reader.get(), memory_source(&m));
            (void)bits(reader.get(), 3);
            EXPECT_EQ(legacy_decode(reader.get(), legacy_table(static_cast<LegacyCodeId>(id))),
                      list.min_value + i)
                << list.name;
            EXPECT_EQ(bits(reader.get(), 12), 0xABCu) << list.name << " " << i;
        }
    }
}

// ---- Version 7 -----------------------------------------------------------------

// All bands 0 at m = 31: the length field, 8 bits for band 0 and one RESDIFF
// "1" per further band and channel; n = -1 and nothing follows.
TEST_F(LegacyFrameDecoderTest, V7EmptyFrameIsBandZeroAndOneBitPerBand) {
    (void)start({7, 31, true, false, 0});
    LegacyBits w;
    legacy_put(&w, 8 + 62, 20);
    legacy_put(&w, 0, 8);
    for (int i = 0; i < 62; ++i) legacy_put(&w, 1, 1);
    legacy_put(&w, 0xFFFFF, 20);  // whatever follows is not read
    EXPECT_EQ(decode_all(w, 1), std::vector<int>{0});
    EXPECT_EQ(decoder->frame.max_band, -1);
    EXPECT_EQ(reader_position(reader.get()), 20u + 70u);
}

// Hand-written frame: band 0 at 3/0, band 1 channel 0 by the escape
// 010111010 + 4 bits (12), channel 1 by RESDIFF -1 from 0 = -1 (noise); the
// mid/side bits, SCFI, scalefactors with a DSCF escape, then the samples.
TEST_F(LegacyFrameDecoderTest, V7HandWrittenFrameWithEscapes) {
    (void)start({7, 1, true, false, 0});
    LegacyBits body;
    legacy_put(&body, 3, 4);              // Res[0][0]
    legacy_put(&body, 0, 4);              // Res[1][0]
    legacy_put(&body, 1, 1);              // MS[0]
    legacy_put_text(&body, "010111010");  // escape
    legacy_put(&body, 12, 4);             // Res[0][1] = 12
    legacy_put_text(&body, "00");         // RESDIFF -1: Res[1][1] = -1
    legacy_put(&body, 0, 1);              // MS[1]
    legacy_put_text(&body, "00");         // SCFI band 0 ch 0: 3 (one for all)
    legacy_put_text(&body, "1");          // SCFI band 1 ch 0: 1
    legacy_put_text(&body, "010");        // SCFI band 1 ch 1: 0
    legacy_put_text(&body, "1100");       // DSCF escape
    legacy_put(&body, 40, 6);             // band 0 ch 0: 40 x 3
    legacy_put_text(&body, "101");        // band 1 ch 0: 0 + 1 = 1
    legacy_put_text(&body, "010");        // then 1 + 2 = 3 for the second and third
    legacy_put_text(&body, "000");        // band 1 ch 1: 0 - 2 = -2
    legacy_put_text(&body, "011");        // -2 - 1 = -3
    legacy_put_text(&body, "1001");       // -3 + 0 = -3
    // Samples: band 0 ch 0 (class 3): table bit 1 (Q3b), 36 codes of "11" (0)
    // but the first "01" (+1).
    legacy_put(&body, 1, 1);
    legacy_put_text(&body, "01");
    for (int k = 1; k < 36; ++k) legacy_put_text(&body, "11");
    // band 1 ch 0 (class 12): 36 raw fields of 11 bits, u - 1023.
    for (int k = 0; k < 36; ++k) legacy_put(&body, static_cast<uint32_t>(k * 50), 11);
    LegacyBits w;
    legacy_put(&w, static_cast<uint32_t>(body.bits.size()), 20);
    legacy_append(&w, body);

    const FrameDecoder before = *decoder;
    ASSERT_EQ(decode_all(w, 1), std::vector<int>{0});
    const SubbandFrame& f = decoder->frame;
    EXPECT_EQ(f.max_band, 1);
    EXPECT_EQ(f.Res[0][0], 3);
    EXPECT_EQ(f.Res[1][0], 0);
    EXPECT_EQ(f.Res[0][1], 12);
    EXPECT_EQ(f.Res[1][1], -1);
    EXPECT_EQ(f.MS[0], 1);
    EXPECT_EQ(f.MS[1], 0);
    EXPECT_EQ(f.SCF[0][0][0], 40);
    EXPECT_EQ(f.SCF[0][0][2], 40);
    EXPECT_EQ((std::vector<int>{f.SCF[0][1][0], f.SCF[0][1][1], f.SCF[0][1][2]}),
              (std::vector<int>{1, 3, 3}));
    EXPECT_EQ((std::vector<int>{f.SCF[1][1][0], f.SCF[1][1][1], f.SCF[1][1][2]}),
              (std::vector<int>{-2, -3, -3}));
    EXPECT_EQ(f.Q[0][0][0], 1);
    EXPECT_EQ(f.Q[0][0][35], 0);
    for (int k = 0; k < 36; ++k) EXPECT_EQ(f.Q[0][1][k], k * 50 - 1023);
    // The noise band takes the generator's next 36 samples.
    FrameDecoder noise = before;
    for (int k = 0; k < 36; ++k) EXPECT_EQ(f.Q[1][1][k], noise_sample(&noise));
    EXPECT_EQ(decoder->noise_r1, noise.noise_r1);
}

// Random frames over every class -2..17 in both channels, both tables,
// every SCFI kind, forced escapes, mid/side; several frames per stream so
// that the held scalefactors carry over.
TEST_F(LegacyFrameDecoderTest, V7RandomFramesDecodeToTheirContent) {
    uint64_t seed = 0x7E57A11;
    for (int stream = 0; stream < 24; ++stream) {
        const int m = stream % 4 == 0 ? 31 : random_in(&seed, 0, 31);
        const bool ms = stream % 3 != 0;
        const LegacyLayout layout =
            start({static_cast<uint8_t>(stream % 2 ? 7 : 23), m, ms, false, 0});
        SCOPED_TRACE(testing::Message() << "stream " << stream << " m " << m);
        LegacyBits w;
        std::vector<SubbandFrame> written;
        FrameDecoder noise_state = *decoder;
        SubbandFrame f{};
        for (int frame = 0; frame < 4; ++frame) {
            std::memset(f.Res, 0, sizeof f.Res);
            std::memset(f.MS, 0, sizeof f.MS);
            LegacyFrameChoices ch{};
            for (int b = 0; b <= m; ++b) {
                for (int c = 0; c < 2; ++c) {
                    int res = random_in(&seed, -2, 17);
                    if (random_in(&seed, 0, 3) == 0) res = 0;
                    if (b == 0 && res < 0) res = -res;
                    const int below = b == 0 ? 0 : f.Res[c][b - 1];
                    const int d = res - below;
                    if (b > 0 && (d < -5 || d > 3) && (res < 0 || res > 15))
                        res = below;  // unreachable
                    if (b == 0 && res > 15) res = 15;
                    f.Res[c][b] = static_cast<int8_t>(res);
                    if (b > 0 && random_in(&seed, 0, 7) == 0 && res >= 0 && res <= 15)
                        ch.res_escape[c] |= 1u << b;
                    ch.table[c][b] = static_cast<uint8_t>(random_in(&seed, 0, 1));
                }
                f.MS[b] = static_cast<uint8_t>(ms && random_in(&seed, 0, 1));
                if (f.Res[0][b] == 0 && f.Res[1][b] == 0) f.MS[b] = 0;
            }
            for (int b = 0; b <= m; ++b) {
                for (int c = 0; c < 2; ++c) {
                    const int res = f.Res[c][b];
                    if (res == 0) continue;
                    const bool any = random_in(&seed, 0, 5) == 0;
                    random_scf(&seed, f.SCF[c][b], writer_state.held[c][b], 7, any);
                    if (any)
                        ch.scf_escape[c][b] = 7;
                    else if (random_in(&seed, 0, 9) == 0)
                        ch.scf_escape[c][b] = static_cast<uint8_t>(random_in(&seed, 1, 7));
                    // Escaped values must lie in 0..63.
                    for (int t = 0; t < 3; ++t) {
                        if (f.SCF[c][b][t] < 0) ch.scf_escape[c][b] = 0;
                    }
                    for (int k = 0; k < 36; ++k) {
                        f.Q[c][b][k] = res > 0 ? random_sample(&seed, res) : 0;
                    }
                }
            }
            // What the decoder gives for the classes without sample bits.
            SubbandFrame want = f;
            for (int b = 0; b <= m; ++b) {
                for (int c = 0; c < 2; ++c) {
                    const int res = want.Res[c][b];
                    if (res == -1) {
                        for (int k = 0; k < 36; ++k) want.Q[c][b][k] = 0;
                    }
                }
            }
            (void)build_frame_v7(&w, &writer_state, f, ch, layout);
            written.push_back(want);
        }
        frames_seen.clear();
        const std::vector<int> status = decode_all(w, 4);
        ASSERT_EQ(status, std::vector<int>(4, 0));
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(testing::Message() << "frame " << i);
            expect_same(written[static_cast<size_t>(i)], frames_seen[static_cast<size_t>(i)],
                        m + 1);
            const SubbandFrame& got = frames_seen[static_cast<size_t>(i)];
            for (int b = 0; b <= m; ++b) {
                // Noise in band order, channel 0 before channel 1; -2 is
                // silence in channel 0 and channel 0's samples in channel 1.
                for (int c = 0; c < 2; ++c) {
                    const int res = got.Res[c][b];
                    if (res == -1) {
                        for (int k = 0; k < 36; ++k)
                            ASSERT_EQ(got.Q[c][b][k], noise_sample(&noise_state));
                    } else if (res == -2) {
                        for (int k = 0; k < 36; ++k) {
                            ASSERT_EQ(got.Q[c][b][k], c == 0 ? 0 : got.Q[0][b][k]);
                        }
                    }
                }
            }
        }
    }
}

// Values outside the tables end the frame as broken, whatever its length
// field says: a resolution difference reaching 18, a scalefactor reaching
// -9, and a resolution below -2.
TEST_F(LegacyFrameDecoderTest, V7OutOfRangeValuesAreBrokenFrames) {
    const auto put = [](LegacyBits* w, const std::vector<const char*>& parts) {
        for (const char* p : parts) legacy_put_text(w, p);
    };
    // m = 1, no mid/side.
    const std::vector<const char*> cases[] = {
        {"1111", "0000", "011", "1"},                            // 15 + 1 = 16: valid ...
        {"1111", "0000", "010111011", "1"},                      // 15 + 3 = 18: invalid
        {"0000", "0000", "01011100", "1"},                       // 0 - 5 = -5: invalid
        {"0001", "0000", "00", "1", "010", "100000", "100000"},  // scf 0 - 7 - 7 = -14
    };
    const bool valid[] = {true, false, false, false};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        (void)start({7, 1, false, false, 0});
        LegacyBits body;
        put(&body, cases[i]);
        if (valid[i]) {
            // Band 0 class 15 (raw 14 bits), band 1 class 16: SCFI 3 with DSCF 0, samples.
            legacy_put_text(&body, "00");
            legacy_put_text(&body, "00");
            legacy_put_text(&body, "1001");
            legacy_put_text(&body, "1001");
            for (int k = 0; k < 36; ++k) legacy_put(&body, 8191, 14);
            for (int k = 0; k < 36; ++k) legacy_put(&body, 0, 15);
        }
        LegacyBits w;
        legacy_put(&w, static_cast<uint32_t>(body.bits.size()), 20);
        legacy_append(&w, body);
        legacy_put(&w, 0, 32);
        const uint32_t errors = decoder->error_count;
        EXPECT_EQ(decode_all(w, 1), std::vector<int>{valid[i] ? 0 : -1});
        EXPECT_EQ(decoder->invalid, !valid[i]);
        EXPECT_EQ(decoder->error_count, errors + (valid[i] ? 0 : 1));
        if (valid[i]) {
            EXPECT_EQ(decoder->frame.Q[0][0][0], 0);       // 8191 - 8191
            EXPECT_EQ(decoder->frame.Q[0][1][5], -16383);  // 0 - 16383
        }
    }
}

// ---- Versions 4..6 --------------------------------------------------------------

TEST_F(LegacyFrameDecoderTest, IntensityStartBandFollowsTheBitRate) {
    struct Case {
        uint8_t version;
        uint16_t bitrate;
        bool intensity;
        int max_band;
        int start;
    };
    const Case cases[] = {
        {6, 192, true, 29, 16}, {6, 161, true, 29, 16}, {6, 160, true, 26, 12},
        {5, 128, true, 26, 12}, {5, 113, true, 26, 12}, {5, 112, true, 26, 8},
        {4, 65, true, 26, 8},   {4, 64, true, 20, 4},   {4, 0, true, 31, 4},
        {6, 400, true, 31, 16}, {6, 192, true, 10, 10}, {6, 192, false, 29, 30},
        {7, 0, true, 31, 4},    {7, 0, true, 2, 2},     {7, 0, false, 31, 32},
        {255, 0, true, 31, 32},  // type 255 never uses intensity stereo
    };
    for (const Case& c : cases) {
        StreamHeader h{};
        h.StreamVersion = c.version;
        h.Bitrate = c.bitrate;
        h.IntensityStereo = c.intensity;
        h.MaxBand = c.max_band;
        EXPECT_EQ(intensity_start_band(h), c.start)
            << unsigned{c.version} << " at " << c.bitrate << " kbit/s, MaxBand " << c.max_band;
    }
}

// At 192 kbit/s band 5 reads a raw 4-bit index (15 = class 17: 16 raw bits
// minus 32767); at 128 kbit/s band 25 reads code D, 000 = index 3 = class
// 17. Hand-written, so the writer's layout is checked too.
TEST_F(LegacyFrameDecoderTest, V4ResolutionIndicesRawAndCoded) {
    for (const uint16_t bitrate : {192, 128}) {
        SCOPED_TRACE(bitrate);
        const int band = bitrate == 192 ? 5 : 25;
        (void)start({6, band, false, false, bitrate});
        LegacyBits body;
        for (int b = 0; b <= band; ++b) {
            for (int c = 0; c < 2; ++c) {
                const bool coded = b == band && c == 0;
                if (bitrate == 192) {
                    legacy_put(&body, coded ? 15 : 0, 4);  // bands 0..10: 4 bits
                } else {
                    const char* zero = b <= 10 ? "010" : b <= 22 ? "01" : "1";
                    legacy_put_text(&body, coded ? "000" : zero);
                }
            }
        }
        legacy_put_text(&body, "1");    // selection 7: differences, one for all
        legacy_put_text(&body, "111");  // E +1 from the held 0
        for (int k = 0; k < 36; ++k) legacy_put(&body, static_cast<uint32_t>(k * 1800), 16);
        LegacyBits w;
        legacy_put(&w, static_cast<uint32_t>(body.bits.size()), 20);
        legacy_append(&w, body);
        ASSERT_EQ(decode_all(w, 1), std::vector<int>{0});
        const SubbandFrame& f = decoder->frame;
        EXPECT_EQ(f.max_band, band);
        EXPECT_EQ(f.Res[0][band], 17);
        EXPECT_EQ(f.SCF[0][band][0], 1);
        EXPECT_EQ(f.SCF[0][band][2], 1);
        for (int k = 0; k < 36; ++k) EXPECT_EQ(f.Q[0][band][k], k * 1800 - 32767);
    }
}

// With intensity stereo at 128 kbit/s the start band is 12: from band 12 on
// channel 1 has no resolution and no mid/side bit, but it has scalefactors
// where channel 0 codes the band. Selection 7 with E "00" keeps the held
// scalefactor for all three.
TEST_F(LegacyFrameDecoderTest, V4IntensityBandsAndHeldScalefactors) {
    const LegacyLayout layout = start({5, 13, true, true, 128});
    ASSERT_EQ(layout.intensity_start, 12);
    SubbandFrame f{};
    f.Res[0][11] = 2;
    f.Res[1][11] = 1;
    f.MS[11] = 1;
    f.Res[0][13] = 3;
    for (int t = 0; t < 3; ++t) {
        f.SCF[0][11][t] = 5;
        f.SCF[1][11][t] = static_cast<int8_t>(t);  // kind 0
        f.SCF[0][13][t] = -2;
        f.SCF[1][13][t] = 6;
    }
    for (int k = 0; k < 36; ++k) {
        f.Q[0][11][k] = k % 5 - 2;
        f.Q[1][11][k] = k % 3 - 1;
        f.Q[0][13][k] = k % 7 - 3;
    }
    LegacyBits w;
    (void)build_frame_v4(&w, &writer_state, f, LegacyFrameChoices{}, layout);
    // Second frame: every coded band keeps its held values (selection 7, E 0).
    (void)build_frame_v4(&w, &writer_state, f, LegacyFrameChoices{}, layout);
    ASSERT_EQ(decode_all(w, 2), (std::vector<int>{0, 0}));
    for (const SubbandFrame& got : frames_seen) {
        expect_same(f, got, 12);
        EXPECT_EQ(got.max_band, 13);
        EXPECT_EQ(got.Res[1][13], 0);
        EXPECT_EQ(got.SCF[1][13][1], 6);
    }
    // The second frame's scalefactors of band 13 are codes A "1" and E "00"
    // per channel: 1 + 2 bits each, found by its size against the first.
    LegacyBits first;
    LegacyWriterState fresh{};
    const uint32_t first_bits = build_frame_v4(&first, &fresh, f, LegacyFrameChoices{}, layout);
    const uint32_t second_bits = build_frame_v4(&first, &fresh, f, LegacyFrameChoices{}, layout);
    EXPECT_LT(second_bits, first_bits);
}

// Random frames at every bit-rate regime (raw and coded indices, band
// limits from the bit rate), with and without intensity stereo and mid/side,
// both scalefactor codings and all selection kinds.
TEST_F(LegacyFrameDecoderTest, V4RandomFramesDecodeToTheirContent) {
    uint64_t seed = 0x4A11B;
    const uint16_t bitrates[] = {0, 48, 64, 100, 128, 150, 192, 256, 400};
    int stream = 0;
    for (const uint16_t bitrate : bitrates) {
        for (const bool intensity : {false, true}) {
            ++stream;
            const uint8_t version = static_cast<uint8_t>(4 + stream % 3);
            const int m =
                max_band_from_bitrate(stream % 5 == 0 ? random_in(&seed, 1, 31) : 0, bitrate);
            const bool ms = stream % 4 != 1;
            const LegacyLayout layout = start({version, m, ms, intensity, bitrate});
            SCOPED_TRACE(testing::Message() << "v" << int{version} << " " << bitrate << " kbit/s m "
                                            << m << " is " << intensity);
            LegacyBits w;
            std::vector<SubbandFrame> written;
            SubbandFrame f{};
            for (int frame = 0; frame < 3; ++frame) {
                std::memset(f.Res, 0, sizeof f.Res);
                std::memset(f.MS, 0, sizeof f.MS);
                LegacyFrameChoices ch{};
                for (int b = 0; b <= m; ++b) {
                    const int classes = b <= 10 ? 16 : b <= 22 ? 8 : 4;
                    for (int c = 0; c < 2; ++c) {
                        if (c == 1 && b >= layout.intensity_start) continue;
                        int index = random_in(&seed, 0, classes - 1);
                        if (random_in(&seed, 0, 3) == 0) index = 0;
                        f.Res[c][b] = static_cast<int8_t>(index == classes - 1 ? 17 : index);
                    }
                    f.MS[b] = static_cast<uint8_t>(ms && b < layout.intensity_start &&
                                                   random_in(&seed, 0, 1));
                }
                for (int b = 0; b <= m; ++b) {
                    for (int c = 0; c < 2; ++c) {
                        const bool has_scf =
                            f.Res[c][b] != 0 ||
                            (c == 1 && b >= layout.intensity_start && f.Res[0][b] != 0);
                        if (!has_scf) continue;
                        const bool raw = random_in(&seed, 0, 3) == 0;
                        random_scf(&seed, f.SCF[c][b], writer_state.held[c][b], 6, raw);
                        ch.scf_escape[c][b] = raw ? 1 : 0;
                        for (int k = 0; k < 36; ++k)
                            f.Q[c][b][k] = f.Res[c][b] > 0 ? random_sample(&seed, f.Res[c][b]) : 0;
                    }
                }
                (void)build_frame_v4(&w, &writer_state, f, ch, layout);
                written.push_back(f);
            }
            frames_seen.clear();
            ASSERT_EQ(decode_all(w, 3), std::vector<int>(3, 0));
            for (int i = 0; i < 3; ++i) {
                SCOPED_TRACE(i);
                expect_same(written[static_cast<size_t>(i)], frames_seen[static_cast<size_t>(i)],
                            layout.intensity_start);
            }
        }
    }
}

// A frame whose length field disagrees is broken, except the last frame of
// a stream of version 4 or 5, which is not checked.
TEST_F(LegacyFrameDecoderTest, V4LengthCheckAndTheUncheckedLastFrame) {
    for (const bool unchecked : {false, true}) {
        const LegacyLayout layout = start({5, 3, false, false, 64});
        SubbandFrame f{};
        f.Res[0][1] = 4;
        for (int k = 0; k < 36; ++k) f.Q[0][1][k] = 1;
        LegacyFrameChoices ch{};
        ch.override_length = true;
        ch.length_field = 3;
        LegacyBits w;
        (void)build_frame_v4(&w, &writer_state, f, ch, layout);
        EXPECT_EQ(decode_all(w, 1, unchecked), std::vector<int>{unchecked ? 0 : -1});
    }
}

}  // namespace

}  // namespace zlt
