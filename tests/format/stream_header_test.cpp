// Stream header: headers of each family are packed in the test from field
// values (an MSB-first packer emitting little-endian words or plain bytes),
// parsed, and every field, the position of the first frame and the messages
// of refused headers are checked. The display helpers are table-checked.
#include "format/stream_header.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "share/console_writer.h"
#include "share/player_messages.h"

namespace zlt {

namespace {

// Appends fields most significant bit first; bytes() pads to a whole word
// and lays the words out little-endian (versions 4..7) or as they are (255).
class Packer {
public:
    // Emits the low `width` bits of `value`, highest first, and drops higher ones, so a signed
    // field has to be cast to its own unsigned type before it comes here. put(5, 3) appends 1, 0,
    // 1. Returning *this lets a chain of calls read like the header layout.
    Packer& put(uint32_t value, int width) {
        for (int i = width - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1u) != 0);
        return *this;
    }
    Packer& put_bytes(const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) put(b, 8);
        return *this;
    }
    // Pads with zero bits to a multiple of 32 and cuts the bits into words. The flag decides only
    // the byte order inside a word, so a header test lists its fields in reading order for both
    // families.
    std::vector<uint8_t> bytes(bool little_endian_words) const {
        // Padding goes into a copy, so the packer keeps its exact bit count and stays const here.
        std::vector<bool> b = bits_;
        while (b.size() % 32 != 0) b.push_back(false);
        std::vector<uint8_t> out;
        for (size_t w = 0; w < b.size(); w += 32) {
            uint32_t word = 0;
            for (size_t i = 0; i < 32; ++i) word = (word << 1) | (b[w + i] ? 1u : 0u);
            for (int k = 0; k < 4; ++k) {
                // For k = 0 the shift is 0 in little-endian order, which puts the lowest byte
                // first, and 24 otherwise. The word 0x07514C5A thus comes out as 5A 4C 51 07, the
                // letters Z, L, Q and the type byte 7.
                const int shift = little_endian_words ? 8 * k : 24 - 8 * k;
                out.push_back(static_cast<uint8_t>(word >> shift));
            }
        }
        return out;
    }

private:
    std::vector<bool> bits_;
};

// Marks where the first frame must begin.
constexpr uint32_t FRAME_MARKER = 0xABC;
// Exactly the width of 0xABC, so the packer loses nothing of the marker and a parse that stops a
// bit early or late reads a different value.
constexpr int FRAME_MARKER_BITS = 12;

// What one parse leaves behind. For a refused header only status and header are meaningful;
// position and marker are still filled in, but the tests do not look at them.
struct Parsed {
    HeaderStatus status;
    StreamHeader header;
    uint64_t position;  // reader position after the parse
    uint32_t marker;    // FRAME_MARKER_BITS read right after the parse
};

// Parses `bytes` as the driver does: init, fill, parse. The marker is read in
// the family's word order.
Parsed parse(const std::vector<uint8_t>& bytes, StreamHeader* reuse = nullptr) {
    auto reader = std::make_unique<BitReader>();
    // The source points into the caller's vector and does not own the data, so `bytes` has to stay
    // alive for the whole parse.
    MemorySource memory{bytes.data(), static_cast<int64_t>(bytes.size()), 0};
    reader_init(reader.get());
    reader_fill(reader.get(), memory_source(&memory));
    Parsed p{};
    StreamHeader local{};
    // With `reuse` the record keeps what an earlier parse wrote, which is how a test can see
    // whether fields are reset. Without it a zeroed local record is used.
    StreamHeader* h = reuse != nullptr ? reuse : &local;
    p.status = parse_stream_header(reader.get(), h);
    p.header = *h;
    // Taken before the marker is read, because that read advances the reader by 12 bits.
    p.position = reader_position(reader.get());
    // The family is known only from the parsed header: type 255 is a plain byte stream and needs
    // the big-endian read, while the other versions are read in little-endian words.
    p.marker = h->StreamVersion == STREAM_TYPE_255 ? bits_be(reader.get(), FRAME_MARKER_BITS)
                                                   : bits(reader.get(), FRAME_MARKER_BITS);
    return p;
}

// ---- type 255 ---------------------------------------------------------------

struct Fields255 {
    // Counts the bytes after the magic and this field itself, which take 6 bytes together. With 26
    // the first frame begins at byte 6 + 26 = 32.
    uint16_t header_size = 26;
    uint8_t profile = 10;
    uint8_t encoder_version = 195;
    uint32_t frame_count = 0x01020304;
    uint16_t title_peak = 0x7123;
    // Negative on purpose: packed as 0xFDA8, it comes back as -600 only if the parser restores the
    // sign.
    int16_t title_gain = -600;
    uint16_t album_peak = 0x6234;
    int16_t album_gain = 321;
    uint32_t max_band = 27;  // 6 bits
    uint32_t ms_field = 1;   // 4 bits
    uint16_t last_frame_length = 700;
    uint8_t channels = 2;
    uint16_t sample_rate = 48000;
};

// Builds a type 255 header followed directly by the frame marker. The fixed fields end at byte 32
// whatever `header_size` says; a larger size adds filler before the marker.
std::vector<uint8_t> header_255(const Fields255& f) {
    Packer p;
    p.put_bytes({'Z', 'L', 'Q', 0xFF});
    p.put(f.header_size, 16).put(f.profile, 8).put(f.encoder_version, 8).put(f.frame_count, 32);
    p.put(f.title_peak, 16).put(static_cast<uint16_t>(f.title_gain), 16);
    p.put(f.album_peak, 16).put(static_cast<uint16_t>(f.album_gain), 16);
    // 6 + 4 + 6 bits fill bytes 20 and 21, so the fields that follow are byte-aligned again.
    p.put(f.max_band, 6).put(f.ms_field, 4).put(0x2A, 6);  // reserved bits set: ignored
    // The unused bytes 25 to 27 hold ones instead of zeros, so a read from a wrong offset shows up
    // as a wrong value. The same goes for the two bytes after the sample rate.
    p.put(f.last_frame_length, 16).put(f.channels, 8).put(0xFFFFFF, 24);
    p.put(f.sample_rate, 16).put(0xFFFF, 16);
    // Starts at 26 because that many bytes are already written. A size of 30 adds 4 bytes of 0xEE;
    // a size of 20 adds none and leaves the fixed fields whole.
    for (int i = 26; i < f.header_size; ++i) p.put(0xEE, 8);
    p.put(FRAME_MARKER, FRAME_MARKER_BITS);
    return p.bytes(false);
}

// The default values differ from one another where fields could be confused, such as the two peaks
// and the two gains, so swapped fields fail too. The raw byte checks come first and tie the packer
// itself to the layout, independently of the parser.
TEST(StreamHeader255, ReadsEveryFieldAtItsOffset) {
    const Fields255 f;
    const std::vector<uint8_t> bytes = header_255(f);
    // The layout as bytes, for the offsets that matter to other readers.
    EXPECT_EQ(bytes[5], 26);
    EXPECT_EQ(bytes[8], 0x01);
    EXPECT_EQ(bytes[28], 48000 >> 8);

    const Parsed p = parse(bytes);
    ASSERT_EQ(p.status, HeaderStatus::ok);
    const StreamHeader& h = p.header;
    EXPECT_EQ(h.StreamVersion, 0xFF);
    EXPECT_EQ(h.HeaderSize, 26);
    EXPECT_EQ(h.Profile, 10);
    EXPECT_EQ(h.EncoderVersion, 195);
    EXPECT_EQ(h.FrameCount, 0x01020304u);
    EXPECT_EQ(h.TitlePeak, 0x7123);
    EXPECT_EQ(h.TitleGain, -600);
    EXPECT_EQ(h.AlbumPeak, 0x6234);
    EXPECT_EQ(h.AlbumGain, 321);
    EXPECT_EQ(h.MaxBand, 27);
    EXPECT_EQ(h.MsField, 1);
    EXPECT_EQ(h.LastFrameLength, 700);
    EXPECT_EQ(h.Channels, 2);
    EXPECT_EQ(h.SampleRate, 48000u);
    // The layout has no bits for these two flags; they are expected to be set for a type 255
    // stream as such. Likewise the bit rate has no field and is expected to be 0.
    EXPECT_TRUE(h.TrueGapless);
    EXPECT_TRUE(h.PeakKnown);
    EXPECT_FALSE(h.IntensityStereo);
    EXPECT_EQ(h.Bitrate, 0);
    EXPECT_EQ(p.position, 32u * 8);
    EXPECT_EQ(p.marker, FRAME_MARKER);
}

TEST(StreamHeader255, VariantsOfTheFixedFields) {
    struct Case {
        const char* name;
        Fields255 fields;
        // Equals 6 + header_size, but not less than 32: a size of 1026 gives 1032, while a size of
        // 20 still gives 32.
        size_t first_frame_byte;
        int max_band;
        uint8_t ms_field;
        uint16_t album_peak, last_frame_length;
    };
    // Takes the default fields and applies one change, so each row shows only what differs from
    // the plain header.
    auto with = [](auto change) {
        Fields255 f;
        change(f);
        return f;
    };
    // Parsing is expected to store out-of-range values unchanged, such as band 63 or a last frame
    // of 0xFFFF; rejecting them is the job of validate_stream_header. An album peak of 0 stands
    // for "not stored" and is replaced by the title peak.
    const Case cases[] = {
        {"as written", Fields255{}, 32, 27, 1, 0x6234, 700},
        {"4 extra header bytes are skipped", with([](Fields255& f) { f.header_size = 30; }), 36, 27,
         1, 0x6234, 700},
        {"1000 extra header bytes are skipped", with([](Fields255& f) { f.header_size = 1026; }),
         1032, 27, 1, 0x6234, 700},
        {"a size below 26 still reads the fixed fields",
         with([](Fields255& f) { f.header_size = 20; }), 32, 27, 1, 0x6234, 700},
        {"album peak 0 takes the title peak", with([](Fields255& f) { f.album_peak = 0; }), 32, 27,
         1, 0x7123, 700},
        {"widest mid/side field, no mid/side", with([](Fields255& f) {
             // Band 0 stays 0 in this family, whereas version 7 and versions 4 to 6 replace it
             // with a limit derived from the bit rate.
             f.ms_field = 15;
             f.max_band = 0;
         }),
         32, 0, 15, 0x6234, 700},
        {"band 63 is stored as it is", with([](Fields255& f) { f.max_band = 63; }), 32, 63, 1,
         0x6234, 700},
        {"a last frame longer than a frame is stored as it is",
         with([](Fields255& f) { f.last_frame_length = 0xFFFF; }), 32, 27, 1, 0x6234, 0xFFFF},
        {"a full last frame", with([](Fields255& f) { f.last_frame_length = 1152; }), 32, 27, 1,
         0x6234, 1152},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parse(header_255(c.fields));
        ASSERT_EQ(p.status, HeaderStatus::ok);
        EXPECT_EQ(p.header.HeaderSize, c.fields.header_size);
        EXPECT_EQ(p.position, c.first_frame_byte * 8);
        EXPECT_EQ(p.marker, FRAME_MARKER);
        EXPECT_EQ(p.header.MaxBand, c.max_band);
        EXPECT_EQ(p.header.MsField, c.ms_field);
        EXPECT_EQ(p.header.AlbumPeak, c.album_peak);
        EXPECT_EQ(p.header.LastFrameLength, c.last_frame_length);
        EXPECT_EQ(p.header.SampleRate, 48000u);  // the fields after the skip are unaffected
    }
}

// ---- version 7 --------------------------------------------------------------

struct FieldsV7 {
    // The low four bits are the major version and the high four the minor one, so 0x07 is 7.0 and
    // 0x17 is 7.1.
    uint8_t type = 0x07;
    // Has the top bit set, so a parser that treats the count as signed or narrower than 32 bits
    // fails.
    uint32_t frame_count = 0x89ABCDEF;
    bool intensity = true;
    bool ms = true;
    uint32_t max_band = 23;  // 6 bits
    uint32_t profile = 12;   // 4 bits
    // Selects the sample rate: 0 is 44100, 1 is 48000, 2 is 37800 and 3 is 32000 Hz.
    uint32_t rate_index = 1;
    // Affects the resulting peak only when the stored title peak is 0; the peak is then estimated
    // from this level.
    uint16_t max_level = 20000;
    int16_t title_gain = -1234;
    uint16_t title_peak = 31000;
    int16_t album_gain = 987;
    uint16_t album_peak = 32000;
    bool true_gapless = true;
    uint32_t last_frame_length = 1000;  // 11 bits
    uint8_t encoder_version = 190;
};

// Packs six full words, then the encoder version in the top byte of the seventh. The marker
// follows in that same word, so the first frame begins at bit 6 * 32 + 8 = 200 and not on a word
// boundary.
std::vector<uint8_t> header_v7(const FieldsV7& f) {
    Packer p;
    p.put(f.type, 8).put(0x514C5A, 24);
    p.put(f.frame_count, 32);
    // These two lines make up one word: 1 + 1 + 6 + 4 + 2 + 2 + 16 = 32 bits. The put(3, 2) sets
    // two filler bits between profile and rate index, so a rate read two bits early would give
    // index 3.
    p.put(f.intensity, 1).put(f.ms, 1).put(f.max_band, 6).put(f.profile, 4).put(3, 2);
    p.put(f.rate_index, 2).put(f.max_level, 16);
    p.put(static_cast<uint16_t>(f.title_gain), 16).put(f.title_peak, 16);
    p.put(static_cast<uint16_t>(f.album_gain), 16).put(f.album_peak, 16);
    // 1 + 11 + 20 = 32 bits; the 20 filler bits are ones to expose a last frame length read too
    // wide.
    p.put(f.true_gapless, 1).put(f.last_frame_length, 11).put(0xFFFFF, 20);
    p.put(f.encoder_version, 8);
    p.put(FRAME_MARKER, FRAME_MARKER_BITS);
    return p.bytes(true);
}

TEST(StreamHeaderV7, ReadsEveryFieldAtItsBits) {
    const FieldsV7 f;
    const std::vector<uint8_t> bytes = header_v7(f);
    // Confirms that the little-endian layout puts the magic first in the file although the type
    // byte is packed first in the word.
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), std::string("ZLQ\x07"));

    const Parsed p = parse(bytes);
    ASSERT_EQ(p.status, HeaderStatus::ok);
    const StreamHeader& h = p.header;
    EXPECT_EQ(h.StreamVersion, 7);
    EXPECT_EQ(h.FrameCount, 0x89ABCDEFu);
    EXPECT_TRUE(h.IntensityStereo);
    EXPECT_EQ(h.MsField, 1);
    EXPECT_EQ(h.MaxBand, 23);
    EXPECT_EQ(h.Profile, 12);
    EXPECT_EQ(h.SampleRate, 48000u);
    EXPECT_EQ(h.MaxLevel, 20000);
    EXPECT_EQ(h.TitleGain, -1234);
    EXPECT_EQ(h.TitlePeak, 31000);
    EXPECT_EQ(h.AlbumGain, 987);
    EXPECT_EQ(h.AlbumPeak, 32000);
    EXPECT_TRUE(h.PeakKnown);
    EXPECT_TRUE(h.TrueGapless);
    EXPECT_EQ(h.LastFrameLength, 1000);
    EXPECT_EQ(h.EncoderVersion, 190);
    EXPECT_EQ(h.Channels, 2);
    EXPECT_EQ(h.Bitrate, 0);
    EXPECT_EQ(p.position, 6u * 32 + 8);  // bit 23 of word 6
    EXPECT_EQ(p.marker, FRAME_MARKER);
}

TEST(StreamHeaderV7, VariantsOfTheFields) {
    struct Case {
        const char* name;
        FieldsV7 fields;
        int max_band;
        uint32_t sample_rate;
        uint16_t title_peak, album_peak;
        // Depends on the title peak alone: a stored album peak does not make it true, and a
        // missing one does not make it false.
        bool peak_known;
    };
    auto with = [](auto change) {
        FieldsV7 f;
        change(f);
        return f;
    };
    // The estimated peaks agree with 1.18 times the level with the fraction dropped: 20000 gives
    // 23600. An album peak of 0 takes the title peak after that estimate, so both can come from
    // the level.
    const Case cases[] = {
        {"version 7.1", with([](FieldsV7& f) { f.type = 0x17; }), 23, 48000, 31000, 32000, true},
        {"title peak estimated from the level, album peak follows", with([](FieldsV7& f) {
             f.title_peak = 0;
             f.album_peak = 0;
         }),
         23, 48000, 23600, 23600, false},
        {"estimated title peak, stored album peak", with([](FieldsV7& f) { f.title_peak = 0; }), 23,
         48000, 23600, 32000, false},
        {"stored title peak, album peak follows it", with([](FieldsV7& f) { f.album_peak = 0; }),
         23, 48000, 31000, 31000, true},
        {"estimate of the largest level saturates", with([](FieldsV7& f) {
             // 1.18 * 65535 is about 77331, which does not fit 16 bits, so the expected result is
             // the limit 0xFFFF and not a wrapped value.
             f.title_peak = 0;
             f.max_level = 0xFFFF;
         }),
         23, 48000, 0xFFFF, 32000, false},
        {"estimate just below saturation", with([](FieldsV7& f) {
             // 1.18 * 55538 = 65534.84, cut to 65534; one level higher would already pass 65535.
             f.title_peak = 0;
             f.max_level = 55538;
         }),
         23, 48000, 65534, 32000, false},
        {"band 0 means the band limit of the bit rate, 31",
         with([](FieldsV7& f) { f.max_band = 0; }), 31, 48000, 31000, 32000, true},
        {"band 40 is stored as it is", with([](FieldsV7& f) { f.max_band = 40; }), 40, 48000, 31000,
         32000, true},
        {"rate index 0", with([](FieldsV7& f) { f.rate_index = 0; }), 23, 44100, 31000, 32000,
         true},
        {"rate index 2", with([](FieldsV7& f) { f.rate_index = 2; }), 23, 37800, 31000, 32000,
         true},
        {"rate index 3", with([](FieldsV7& f) { f.rate_index = 3; }), 23, 32000, 31000, 32000,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parse(header_v7(c.fields));
        ASSERT_EQ(p.status, HeaderStatus::ok);
        // The whole type byte is kept, so a 7.1 stream is stored as 0x17 and not as 7. Code that
        // tests for version 7 has to look at the low four bits.
        EXPECT_EQ(p.header.StreamVersion, c.fields.type);
        EXPECT_EQ(p.header.MaxBand, c.max_band);
        EXPECT_EQ(p.header.SampleRate, c.sample_rate);
        EXPECT_EQ(p.header.TitlePeak, c.title_peak);
        EXPECT_EQ(p.header.AlbumPeak, c.album_peak);
        EXPECT_EQ(p.header.PeakKnown, c.peak_known);
        EXPECT_EQ(p.marker, FRAME_MARKER);
    }
}

TEST(StreamHeaderV7, LastFrameLengthAndGaplessFlag) {
    struct Case {
        bool true_gapless;
        uint32_t field;
        uint16_t expected;
    };
    // 2047 is the largest value 11 bits can hold. It lies above a full frame of 1152 samples and
    // is still expected back unclamped.
    const Case cases[] = {{false, 0, 0}, {true, 1, 1}, {true, 1152, 1152}, {true, 2047, 2047}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        FieldsV7 f;
        f.true_gapless = c.true_gapless;
        f.last_frame_length = c.field;
        const Parsed p = parse(header_v7(f));
        ASSERT_EQ(p.status, HeaderStatus::ok);
        EXPECT_EQ(p.header.TrueGapless, c.true_gapless);
        EXPECT_EQ(p.header.LastFrameLength, c.expected);
        EXPECT_EQ(p.marker, FRAME_MARKER);
    }
}

// ---- versions 4..6 ----------------------------------------------------------

std::vector<uint8_t> header_v4_to_v6(uint32_t version, uint32_t bitrate, bool intensity, bool ms,
                                     uint32_t max_band, uint32_t block_size, uint32_t frames) {
    Packer p;
    // 9 + 1 + 1 + 10 + 5 bits plus the 6 of the block size fill the first word. There is no magic
    // here; the version sits 11 bits above the low end of the word.
    p.put(bitrate, 9).put(intensity, 1).put(ms, 1).put(version, 10).put(max_band, 5);
    p.put(block_size, 6);
    // Version 4 has a 16-bit frame count, so its first frame begins in the middle of a word at bit
    // 48; with 32 bits it begins at bit 64.
    p.put(frames, version == 4 ? 16 : 32);
    p.put(FRAME_MARKER, FRAME_MARKER_BITS);
    return p.bytes(true);
}

TEST(StreamHeaderV4to6, ReadsEveryFieldAtItsBits) {
    struct Case {
        const char* name;
        uint32_t version, bitrate;
        bool intensity, ms;
        // The band as packed, while `max_band` below is the expected result. They differ only when
        // the packed value is 0, which asks for a band derived from the bit rate.
        uint32_t max_band_field, frames;
        int max_band;
        uint64_t first_frame_bit;
    };
    // The rows use the extremes of the fields: 511 fills the 9 bits of the bit rate, 31 the 5 bits
    // of the band, and 0xBEEF has the top bit of a 16-bit frame count set.
    const Case cases[] = {
        {"version 4: 16-bit frame count", 4, 128, true, false, 17, 0xBEEF, 17, 48},
        {"version 5: 32-bit frame count", 5, 192, false, true, 31, 0x12345678, 31, 64},
        {"version 6", 6, 511, true, true, 1, 0xFFFFFFFF, 1, 64},
        {"band from the bit rate above 64", 6, 100, false, false, 0, 3, 26, 64},
        {"band from the bit rate above 160", 5, 161, false, false, 0, 3, 29, 64},
        {"band from the bit rate above 384", 5, 385, false, false, 0, 3, 31, 64},
        {"band from a low bit rate", 4, 64, false, false, 0, 3, 20, 48},
        {"band of a variable bit rate", 4, 0, false, false, 0, 3, 31, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parse(header_v4_to_v6(c.version, c.bitrate, c.intensity, c.ms,
                                               c.max_band_field, 1, c.frames));
        ASSERT_EQ(p.status, HeaderStatus::ok);
        const StreamHeader& h = p.header;
        EXPECT_EQ(h.StreamVersion, c.version);
        EXPECT_EQ(h.Bitrate, c.bitrate);
        EXPECT_EQ(h.IntensityStereo, c.intensity);
        EXPECT_EQ(h.MsField, c.ms ? 1 : 0);
        EXPECT_EQ(h.MaxBand, c.max_band);
        EXPECT_EQ(h.FrameCount, c.frames);
        // This and the checks down to the album gain cover values the old layout has no field for,
        // so they must be the family's fixed values and not leftovers or misread bits.
        EXPECT_EQ(h.SampleRate, 44100u);
        EXPECT_EQ(h.Channels, 2);
        EXPECT_EQ(h.EncoderVersion, 0);
        EXPECT_FALSE(h.PeakKnown);
        EXPECT_FALSE(h.TrueGapless);
        EXPECT_EQ(h.TitlePeak, 0);
        EXPECT_EQ(h.AlbumGain, 0);
        EXPECT_EQ(p.position, c.first_frame_bit);
        EXPECT_EQ(p.marker, FRAME_MARKER);
    }
}

TEST(StreamHeader, EveryFieldIsResetForTheNextFile) {
    // A version-7 stream with intensity stereo, then a type-255 stream parsed
    // into the same record: no intensity stereo, no leftover level.
    StreamHeader h{};
    FieldsV7 v7;
    v7.intensity = true;
    ASSERT_EQ(parse(header_v7(v7), &h).status, HeaderStatus::ok);
    ASSERT_TRUE(h.IntensityStereo);
    const Parsed p = parse(header_255(Fields255{}), &h);
    ASSERT_EQ(p.status, HeaderStatus::ok);
    EXPECT_FALSE(h.IntensityStereo);
    // The version 7 header carried a level of 20000 and type 255 has no such field, so 0 proves
    // that the record was cleared.
    EXPECT_EQ(h.MaxLevel, 0);
    // And a refused header leaves nothing of the stream before it.
    ASSERT_EQ(parse({'Z', 'L', 'Q', 0x27, 0, 0, 0, 0}, &h).status,
              HeaderStatus::unsupported_version);
    // Both were nonzero after the type 255 parse just before, 0x01020304 and 48000, so the refusal
    // path must clear them as well.
    EXPECT_EQ(h.FrameCount, 0u);
    EXPECT_EQ(h.SampleRate, 0u);
}

// ---- recognition and messages ----------------------------------------------

std::string g_console;

// The callbacks are lambdas without captures, so the recorded text has to go through the
// namespace-scope g_console. The text comes with a length, which append uses instead of looking
// for a terminator.
const ConsoleBackend RAW_RECORDER = {
    [] { return -1; },  // no console handle: text goes to the stream as is
    [](int) { return -1; },
    [](int, uint16_t) {},
    [](const char* text, int length) { g_console.append(text, static_cast<size_t>(length)); },
    [](int, const char*, int) {},
};

// The raw writer turns each LF into CR LF; undo that for comparisons.
std::string without_cr(const std::string& text) {
    // Drops each CR, also one that no LF follows, so expected texts compared with the result must
    // not contain any.
    std::string out;
    for (char c : text) {
        if (c != '\r') out += c;
    }
    return out;
}

TEST(StreamHeader, RecognitionAndFailureMessages) {
    const std::string seems = "\nzltplay: Input File seems to be a ZLT file StreamVersion ";
    const std::string update =
        std::string("\nVisit ") + ZLT_HOME_PAGE + " and update your software.\n\n";
    const std::string not_zlt =
        "\nzltplay: Input File is not a ZLT file, neither SV 4...6 nor SV 7 (SV ";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        HeaderStatus status;
        unsigned version;  // StreamVersion on ok, else RejectedVersion
        // The expected texts are separate because refusals go to different places: version and
        // file type messages to the console, the block size message to stderr. Both are compared
        // in each case, so a message in the wrong place fails.
        std::string console, error_stream;
    };
    // With the magic, the version is shown as low four bits, dot, high four bits: 0xF7 becomes
    // 7.15. Without it, the 10-bit version field is shown in decimal; for Z, L, X, 7 the word
    // 0x07584C5A gives 777. A block size other than 1 is reported only once the version is a
    // supported one.
    const Case cases[] = {
        {"ZLQ 07 is version 7.0", header_v7(FieldsV7{}), HeaderStatus::ok, 0x07, "", ""},
        {"ZLQ 17 is version 7.1", header_v7([] {
             // A lambda called on the spot, since the table needs a finished header with just the
             // type byte changed.
             FieldsV7 f;
             f.type = 0x17;
             return f;
         }()),
         HeaderStatus::ok, 0x17, "", ""},
        {"ZLQ FF is type 255 (15.15)", header_255(Fields255{}), HeaderStatus::ok, 0xFF, "", ""},
        {"ZLQ F7 is refused as 7.15",
         {'Z', 'L', 'Q', 0xF7, 0, 0, 0, 0},
         HeaderStatus::unsupported_version,
         0xF7,
         seems + "7.15" + update,
         ""},
        {"ZLQ 27 is refused as 7.2",
         {'Z', 'L', 'Q', 0x27, 0, 0, 0, 0},
         HeaderStatus::unsupported_version,
         0x27,
         seems + "7.2" + update,
         ""},
        {"ZLQ 00 is refused as 0.0",
         {'Z', 'L', 'Q', 0x00},
         HeaderStatus::unsupported_version,
         0,
         seems + "0.0" + update,
         ""},
        {"a 10-bit version of 7 without magic", header_v4_to_v6(7, 128, false, false, 0, 1, 9),
         HeaderStatus::not_zlt, 7, not_zlt + "7)\n", ""},
        {"a 10-bit version of 1023", header_v4_to_v6(1023, 0, false, false, 0, 1, 9),
         HeaderStatus::not_zlt, 1023, not_zlt + "1023)\n", ""},
        {"zero bytes", std::vector<uint8_t>(16, 0), HeaderStatus::not_zlt, 0, not_zlt + "0)\n", ""},
        {"an empty input", {}, HeaderStatus::not_zlt, 0, not_zlt + "0)\n", ""},
        {"ZL without Q",
         {'Z', 'L', 'X', 0x07, 0, 0, 0, 0},
         HeaderStatus::not_zlt,
         (0x07584C5Au >> 11) & 0x3FF,
         not_zlt + std::to_string((0x07584C5Au >> 11) & 0x3FF) + ")\n",
         ""},
        {"version 5 with block size 2", header_v4_to_v6(5, 128, false, false, 0, 2, 9),
         HeaderStatus::bad_block_size, 5, "", "Blocksize of != 1 is not supported any longer\n"},
        {"version 4 with block size 0", header_v4_to_v6(4, 128, false, false, 0, 0, 9),
         HeaderStatus::bad_block_size, 4, "", "Blocksize of != 1 is not supported any longer\n"},
    };
    console_set_silent(false);
    console_set_backend(&RAW_RECORDER);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parse(c.bytes);
        EXPECT_EQ(p.status, c.status);
        if (c.status == HeaderStatus::ok) {
            EXPECT_EQ(p.header.StreamVersion, c.version);
        } else {
            // A refused version is kept in its own field, so the message can name it without
            // StreamVersion claiming a format the decoder would accept.
            EXPECT_EQ(p.header.RejectedVersion, c.version);
        }
        g_console.clear();
        // The capture is ended by GetCapturedStderr below. An ASSERT between the two could return
        // early and leave stderr redirected, so the checks wait until after it.
        testing::internal::CaptureStderr();
        // The kind the decoder reports a refused header with.
        const int kind = p.status == HeaderStatus::unsupported_version
                             ? ZLT_REPORT_UNSUPPORTED_VERSION
                         : p.status == HeaderStatus::not_zlt        ? ZLT_REPORT_NOT_ZLT
                         : p.status == HeaderStatus::bad_block_size ? ZLT_REPORT_BAD_BLOCK_SIZE
                                                                    : 0;
        // An accepted header reaches this call too, with kind 0, and is expected to print nothing
        // in either place.
        report_header_refusal(kind, p.header.RejectedVersion);
        const std::string error_stream = testing::internal::GetCapturedStderr();
        EXPECT_EQ(without_cr(g_console), c.console);
        EXPECT_EQ(error_stream, c.error_stream);
    }
    console_set_backend(nullptr);
}

// ---- display helpers --------------------------------------------------------

TEST(StreamHeader, ProfileNames) {
    // The index is the profile number, so the order matters: entry 10 is 'Standard'. The 16
    // entries cover what the 4-bit field of version 7 can hold.
    const char* const expected[] = {
        "n.a.",
        "Unstable/Experimental",
        "n.a.",
        "n.a.",
        "n.a.",
        "below 'Telephone'",
        "below 'Telephone'",
        "'Telephone'",
        "'Thumb'",
        "'Radio'",
        "'Standard'",
        "'Xtreme'",
        "'Insane'",
        "'BrainDead'",
        "above 'BrainDead'",
        "above 'BrainDead'",
    };
    for (int i = 0; i < 16; ++i)
        EXPECT_STREQ(profile_name(static_cast<uint8_t>(i)), expected[i]) << i;
    // Type 255 stores the profile in 8 bits, so numbers above 15 can occur and need a name as
    // well.
    for (int i : {16, 17, 100, 255})
        EXPECT_STREQ(profile_name(static_cast<uint8_t>(i)), "n.a.") << i;
}

TEST(StreamHeader, EncoderVersionTexts) {
    struct Case {
        uint8_t version;
        const char* text;
    };
    // The last digit decides the kind: multiples of 10 are releases shown with one decimal (190 is
    // 1.9), other even numbers are betas and odd ones alphas, both with two decimals (7 is 0.07).
    // 0 gives an empty text; it is what headers of versions 4 to 6 leave in the field.
    const Case cases[] = {
        {0, ""},
        {195, " (--Alpha-- 1.95)"},
        {196, " (Beta 1.96)"},
        {190, " (Release 1.9)"},
        {200, " (Release 2.0)"},
        {105, " (--Alpha-- 1.05)"},
        {102, " (Beta 1.02)"},
        {7, " (--Alpha-- 0.07)"},
        {10, " (Release 0.1)"},
        {255, " (--Alpha-- 2.55)"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(encoder_version_text(c.version).text, c.text) << +c.version;
}

TEST(StreamHeader, MaxBandFromBitrate) {
    struct Case {
        int field;
        unsigned kbps;
        int band;
    };
    // A nonzero field wins over the bit rate: 12 stays 12 at 100 kbps. With field 0 the pairs
    // probe both sides of each limit: up to 64 gives 20, up to 160 gives 26, up to 384 gives 29,
    // and above that 31. Rate 0 marks a variable bit rate and gets the full 31.
    const Case cases[] = {{0, 0, 31},   {0, 1, 20},    {0, 64, 20},  {0, 65, 26},
                          {0, 160, 26}, {0, 161, 29},  {0, 384, 29}, {0, 385, 31},
                          {0, 511, 31}, {12, 100, 12}, {1, 0, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(max_band_from_bitrate(c.field, c.kbps), c.band) << c.field << " " << c.kbps;
    }
}

// The rate zlt_probe reads from the first bytes of a header, as the player
// shows it before decoding: 44100 Hz where the bytes do not say.
TEST(StreamHeader, RatePeekFromTheFirstBytes) {
    auto bytes_with = [](std::vector<uint8_t> head, size_t size, size_t at,
                         std::vector<uint8_t> v) {
        // Zero-fills or cuts `head` to exactly `size` bytes, which lets a row end the input just
        // before the rate field.
        head.resize(size, 0);
        // Writes without a bounds check, so a row has to keep at + v.size() within `size`.
        for (size_t i = 0; i < v.size(); ++i) head[at + i] = v[i];
        return head;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t rate;
    };
    // The rows cover both rate encodings. 0x56 0x22 is 22050 read big-endian, and the low two bits
    // of 0xFE are index 2, hence 37800. A cut to 29 bytes removes the second byte of the type 255
    // rate, and half a field must not be used.
    const Case cases[] = {
        {"type 255: big-endian bytes 28..29", header_255(Fields255{}), 48000},
        {"type 255 header cut before the rate", bytes_with({'Z', 'L', 'Q', 0xFF}, 29, 0, {}),
         44100},
        {"type 255, 22050 Hz", bytes_with({'Z', 'L', 'Q', 0xFF}, 32, 28, {0x56, 0x22}), 22050},
        {"bit 7 of the type byte set: same field",
         bytes_with({'Z', 'L', 'Q', 0x87}, 30, 28, {0x7D, 0x00}), 32000},
        {"version 7: index 1", header_v7(FieldsV7{}), 48000},
        {"version 7: low two bits of byte 10", bytes_with({'Z', 'L', 'Q', 0x17}, 11, 10, {0xFE}),
         37800},
        {"version 7 header cut before byte 10", bytes_with({'Z', 'L', 'Q', 0x07}, 10, 0, {}),
         44100},
        {"a WAVE file", bytes_with({'R', 'I', 'F', 'F'}, 32, 0, {}), 44100},
        {"version 5", header_v4_to_v6(5, 128, false, false, 0, 1, 9), 44100},
        {"three bytes", {'Z', 'L', 'Q'}, 44100},
        {"nothing", {}, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The probe gets at most 32 bytes, just enough for the rate at bytes 28 and 29, even when
        // the packed header with its marker is longer.
        const size_t size = c.bytes.size() < 32 ? c.bytes.size() : 32;
        zlt_probe_info info;
        ASSERT_GE(zlt_probe(c.bytes.data(), size, &info), 0);
        // A negative rate means that the bytes do not state one; the test then applies the 44100
        // Hz default itself.
        EXPECT_EQ(info.sample_rate >= 0 ? static_cast<uint32_t>(info.sample_rate) : 44100u, c.rate);
    }
}

}  // namespace

TEST(StreamHeaderValidation, NamesTheFirstBadField) {
    struct Case {
        const char* name;
        void (*edit)(StreamHeader*);
        const char* field;  // nullptr: valid
    };
    // The limits are tested on both sides where it matters: band 31 passes and 32 fails, 1 channel
    // passes while 0 and 3 fail, and a last frame must be 1 to 1152 samples long. The parser
    // stores values outside these ranges, so this check is what catches them.
    const Case cases[] = {
        {"valid", [](StreamHeader*) {}, nullptr},
        {"band 31", [](StreamHeader* h) { h->MaxBand = 31; }, nullptr},
        {"band 32", [](StreamHeader* h) { h->MaxBand = 32; }, "MaxBand"},
        {"mono", [](StreamHeader* h) { h->Channels = 1; }, nullptr},
        {"no channels", [](StreamHeader* h) { h->Channels = 0; }, "Channels"},
        {"three channels", [](StreamHeader* h) { h->Channels = 3; }, "Channels"},
        {"rate 0", [](StreamHeader* h) { h->SampleRate = 0; }, "SampleRate"},
        {"last frame 0", [](StreamHeader* h) { h->LastFrameLength = 0; }, "LastFrameLength"},
        {"last frame 1153", [](StreamHeader* h) { h->LastFrameLength = 1153; }, "LastFrameLength"},
        {"version 7 ignores the header's last frame",
         [](StreamHeader* h) {
             // The same length of 2047 would be refused for type 255, so this row shows that the
             // check depends on the version.
             h->StreamVersion = 7;
             h->LastFrameLength = 2047;
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a header that passes, so the single edit of a row is the only possible
        // reason for a refusal.
        StreamHeader h{};
        h.StreamVersion = STREAM_TYPE_255;
        h.MaxBand = 27;
        h.Channels = 2;
        h.SampleRate = 44100;
        h.LastFrameLength = 700;
        c.edit(&h);
        HeaderFault fault{};
        EXPECT_EQ(validate_stream_header(h, &fault), c.field == nullptr);
        // `fault` is examined only after a refusal, as a valid header has no field to name.
        if (c.field != nullptr) {
            EXPECT_STREQ(fault.field, c.field);
        }
    }
}

}  // namespace zlt
