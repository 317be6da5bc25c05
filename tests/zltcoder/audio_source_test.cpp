/*
 * Tests the audio input layer from header bytes to decoded float rows, and the coprocess layer
 * that runs external decoders for it. Most cases build a WAVE image in memory with wave_header,
 * open it through the fixture's src_, read it back and compare exact floats and console text.
 * Later groups repeat this with files in a temporary directory, with descriptor 0 redirected, and
 * with real child processes. Process-wide state (console backend, PATH, working directory,
 * descriptors 0 and 2) is changed for a while and put back, mostly by scope objects. Questions
 * about the decoder's exit or about deleting the input are asked after close_audio_source, as the
 * closing settles them.
 */
#include "zltcoder/audio_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "format/bit_reader.h"
#include "platform/coprocess.h"
#include "share/console_writer.h"
#include "tests/support/temp_dir.h"

namespace zlt {

namespace {

// ---- fixtures built in code ------------------------------------------------

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits, low byte first, whatever the host's byte order. Higher bits are
// dropped, so a negative sample cast to uint16_t keeps its two's complement form: -2 becomes
// 0xFFFE and is stored as FE FF.
void put16(Bytes* b, uint32_t v) {
    b->push_back(static_cast<uint8_t>(v));
    b->push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes* b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// Appends the characters without the terminating zero, as chunk tags have a fixed width and a
// stray byte would shift each field behind them.
void put_text(Bytes* b, const char* text) {
    b->insert(b->end(), text, text + std::strlen(text));
}

// This GUID and the next differ in their first byte alone, and the tests send both under tag
// 0xFFFE. Accepting one and refusing the other therefore proves that the GUID is looked at and not
// just the tag.
constexpr uint8_t PCM_GUID[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint8_t FLOAT_GUID[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                    0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Describes the header to write, not the samples. The defaults give 16-bit stereo at 44100 Hz, and
// a test changes just the fields it is about.
struct Wave {
    uint16_t tag = 1;
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    // Written to the header as it stands and never checked against the bytes that follow. Tests
    // use this to promise more data than exists, or a size that is no whole number of frames.
    uint32_t data_size = 0;
    // A non-null pointer lengthens the format chunk from 16 to 40 bytes but leaves the tag alone,
    // so a caller has to set both.
    const uint8_t* guid = nullptr;  // with tag 0xFFFE
    Bytes between;                  // chunks between "fmt " and "data"
};

// A RIFF WAVE header up to and including the data chunk's size.
Bytes wave_header(const Wave& w) {
    Bytes b;
    put_text(&b, "RIFF");
    put32(&b, 36 + w.data_size);
    put_text(&b, "WAVEfmt ");
    put32(&b, w.guid != nullptr ? 40 : 16);
    put16(&b, w.tag);
    put16(&b, w.channels);
    put32(&b, w.rate);
    // Bits are rounded up to whole bytes per sample: 20 bits give (20 + 7) / 8 = 3 bytes, so a
    // stereo frame takes 6. With 0 bits the result is 0, which the refusal cases rely on being
    // able to write.
    const uint32_t align = w.channels * ((w.bits + 7u) / 8u);
    put32(&b, w.rate * align);
    put16(&b, align);
    put16(&b, w.bits);
    if (w.guid != nullptr) {
        // 22 is the size of what follows in the extension: 2 bytes of valid bits, 4 of channel
        // mask and 16 of GUID. With these 24 bytes added, the header grows from 44 to 68 bytes.
        put16(&b, 22);
        put16(&b, w.bits);
        put32(&b, w.channels == 1 ? 0x4 : 0x3);  // front centre, or front left and right
        b.insert(b.end(), w.guid, w.guid + 16);
    }
    b.insert(b.end(), w.between.begin(), w.between.end());
    put_text(&b, "data");
    put32(&b, w.data_size);
    return b;
}

// Collects what the code under test prints. It sits at namespace scope because the backend's
// lambdas capture nothing and so cannot reach a fixture member.
std::string g_console;

const ConsoleBackend RECORDER = {
    [] { return -1; },  // raw mode: text goes to the stream as is
    [](int) { return -1; },
    [](int, uint16_t) {},
    [](const char* text, int length) {
        // Carriage returns are dropped, so expected messages can be written with plain newlines.
        for (int i = 0; i < length; ++i)
            if (text[i] != '\r') g_console += text[i];
    },
    [](int, const char*, int) {},
};

// Shared base of the source tests. It owns the one source under test along with the memory behind
// it, so a test body can return early from a failed ASSERT and TearDown still closes the source.
class AudioSourceTest : public testing::Test {
protected:
    void SetUp() override {
        // Silent mode has to be off before a test runs, since the message checks compare against
        // text that must reach the recorder.
        console_set_silent(false);
        console_set_backend(&RECORDER);
        g_console.clear();
    }
    void TearDown() override {
        // Runs also after tests that have closed src_ themselves or never opened it, so closing
        // has to tolerate a source that is not open.
        close_audio_source(&src_);
        console_set_backend(nullptr);
    }

    // Opens src_ over bytes held by the fixture.
    int open_bytes(const Bytes& bytes, bool wave_header = true) {
        // The bytes are copied into the fixture because memory_ keeps a pointer into data_. A
        // second call replaces that storage, which is why looping tests close src_ before they
        // open the next case.
        data_ = bytes;
        memory_ = MemorySource{data_.data(), static_cast<int64_t>(data_.size()), 0};
        const ByteSource source = memory_source(&memory_);
        return open_audio_source_bytes(&src_, AudioBytes{source.read, source.ctx}, wave_header);
    }

    // Reads the whole source into interleaved floats, frames_per_call at a time.
    std::vector<float> read_all(int frames_per_call = AUDIO_MAX_READ_FRAMES,
                                const float scale[2] = ONE) {
        std::vector<float> out;
        // At least two rows are needed even for mono, because a mono read fills both. Each row
        // starts AUDIO_ROW_STRIDE floats after the one before, however few frames are asked for.
        const int rows = src_.channels > 2 ? src_.channels : 2;
        std::vector<float> dst(static_cast<size_t>(rows) * AUDIO_ROW_STRIDE);
        for (;;) {
            int silent = -1;
            const int n = read_audio_source(&src_, frames_per_call, dst.data(), scale, &silent);
            // End of input and a failed read both stop the loop here. A test that cares which of
            // them happened checks eof or read_failed afterwards.
            if (n <= 0) break;
            // Rows are woven back into frame order, and just the source's own channels are taken:
            // a mono source yields one float per frame although two rows were filled.
            for (int k = 0; k < n; ++k)
                for (int c = 0; c < src_.channels; ++c)
                    out.push_back(dst[static_cast<size_t>(c) * AUDIO_ROW_STRIDE + k]);
        }
        return out;
    }

    static constexpr float ONE[2] = {1.0f, 1.0f};
    AudioSource src_{};
    Bytes data_;
    MemorySource memory_{};
};

// ---- WAVE header -----------------------------------------------------------

constexpr uint64_t UNKNOWN_44K = 1587600000000ull;  // 44100 Hz x 10,000 hours

// Each case is a header without any sample data, opened from memory. Accepted headers are checked
// field by field; refused ones must give -1, the exact message and a source of kind none.
TEST_F(AudioSourceTest, WaveHeaderFieldsAndFaults) {
    const std::string no_pcm = " ERROR: WAVE file has no linear PCM format!\n\n";
    struct Case {
        const char* name;
        Bytes bytes;
        int rc;
        std::string message;
        double rate = 0;
        int bits = 0, bytes_per_sample = 0, channels = 0;
        uint64_t total = 0;
        bool known = false;
    };
    // Starts from 4000 data bytes, which is 1000 frames of 16-bit stereo. Cases with a 6-byte
    // frame raise the size to 6000 to keep 1000 frames.
    auto w = [](auto edit) {
        Wave x;
        x.data_size = 4000;
        edit(x);
        return wave_header(x);
    };
    auto no_edit = [](Wave&) {};
    // The damaged headers overwrite one tag of a good header in place: offset 0 holds "RIFF",
    // offset 8 "WAVE" and offset 12 "fmt ".
    Bytes list_first = w(no_edit);
    std::memcpy(list_first.data() + 12, "LIST", 4);
    Bytes wave_missing = w(no_edit);
    std::memcpy(wave_missing.data() + 8, "AVI ", 4);
    Bytes not_riff = w(no_edit);
    std::memcpy(not_riff.data(), "RIFX", 4);
    // The first four bytes are no "RIFF" and the four after them are all ones. This input must be
    // reported as empty, whereas not_riff, with an ordinary size in that place, must get the
    // message about the missing tag.
    Bytes ff_after = {'a', 'b', 'c', 'd', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A'};
    Bytes cut_before_data = w(no_edit);
    // 36 bytes end exactly behind the format chunk, so the search for the data chunk runs out of
    // input. The next case has the "data" tag but just two of its four size bytes. Both fail
    // without a message.
    cut_before_data.resize(36);
    Bytes cut_in_size = w(no_edit);
    cut_in_size.erase(cut_in_size.end() - 2, cut_in_size.end());
    Bytes list_chunk;
    put_text(&list_chunk, "LIST");
    // The size counts the 6 bytes of "INFOab". It is even, so no padding byte comes into play
    // before the "data" tag.
    put32(&list_chunk, 6);
    put_text(&list_chunk, "INFOab");

    // The last sizes bracket the point where a length stops being believed: 0xFFFFFEFC is a known
    // length, while 0xFFFFFF00, just one frame more and also divisible by 4, is not. An unknown
    // length is replaced by 10,000 hours at the sample rate, 44100 x 36,000,000 frames.
    const Case cases[] = {
        {"16-bit stereo", w(no_edit), 0, "", 44100, 16, 2, 2, 1000, true},
        {"8-bit mono", w([](Wave& x) {
             x.bits = 8;
             x.channels = 1;
             x.rate = 22050;
         }),
         0, "", 22050, 8, 1, 1, 4000, true},
        {"24-bit stereo", w([](Wave& x) {
             x.bits = 24;
             x.rate = 48000;
             x.data_size = 6000;
         }),
         0, "", 48000, 24, 3, 2, 1000, true},
        {"32-bit mono", w([](Wave& x) {
             x.bits = 32;
             x.channels = 1;
         }),
         0, "", 44100, 32, 4, 1, 1000, true},
        {"20 bits take 3 bytes", w([](Wave& x) {
             x.bits = 20;
             x.data_size = 6000;
         }),
         0, "", 44100, 20, 3, 2, 1000, true},
        {"extensible integer PCM", w([](Wave& x) {
             x.tag = 0xFFFE;
             x.guid = PCM_GUID;
             x.bits = 24;
             x.data_size = 6000;
         }),
         0, "", 44100, 24, 3, 2, 1000, true},
        {"extensible float is refused", w([](Wave& x) {
             x.tag = 0xFFFE;
             x.guid = FLOAT_GUID;
             x.bits = 32;
         }),
         -1, no_pcm},
        {"format tag 3 (float) is refused", w([](Wave& x) { x.tag = 3; }), -1, no_pcm},
        {"3 channels are reported as they are", w([](Wave& x) {
             x.channels = 3;
             x.data_size = 6000;
         }),
         0, "", 44100, 16, 2, 3, 1000, true},
        {"a chunk between fmt and data is passed over", w([&](Wave& x) { x.between = list_chunk; }),
         0, "", 44100, 16, 2, 2, 1000, true},
        {"size not a multiple of the frame: unknown", w([](Wave& x) { x.data_size = 4002; }), 0, "",
         44100, 16, 2, 2, UNKNOWN_44K, false},
        {"size 0: unknown", w([](Wave& x) { x.data_size = 0; }), 0, "", 44100, 16, 2, 2,
         UNKNOWN_44K, false},
        {"size 0xFFFFFF00: unknown", w([](Wave& x) { x.data_size = 0xFFFFFF00u; }), 0, "", 44100,
         16, 2, 2, UNKNOWN_44K, false},
        {"size 0xFFFFFEFC: known", w([](Wave& x) { x.data_size = 0xFFFFFEFCu; }), 0, "", 44100, 16,
         2, 2, 0xFFFFFEFCull / 4, true},
        {"empty input", {}, -1, " ERROR: Empty file or no data from coprocess!\n\n"},
        {"no RIFF, then FF FF FF FF", ff_after, -1,
         " ERROR: Empty file or no data from coprocess!\n\n"},
        {"no RIFF", not_riff, -1, " ERROR: 'RIFF' not found in WAVE header!\n\n"},
        {"no WAVE", wave_missing, -1, " ERROR: 'WAVE' not found in WAVE header!\n\n"},
        {"fmt not first", list_first, -1, " ERROR: 'fmt ' not found in WAVE header!\n\n"},
        {"ends before the data chunk", cut_before_data, -1, ""},
        {"ends inside the data size", cut_in_size, -1, ""},
        {"0 channels are refused", w([](Wave& x) { x.channels = 0; }), -1,
         " ERROR: WAVE header gives 0 channels of 16 bits, no usable PCM!\n\n"},
        {"0 bits are refused", w([](Wave& x) { x.bits = 0; }), -1,
         " ERROR: WAVE header gives 2 channels of 0 bits, no usable PCM!\n\n"},
        {"40 bits are refused", w([](Wave& x) { x.bits = 40; }), -1,
         " ERROR: WAVE header gives 2 channels of 40 bits, no usable PCM!\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed for each case, as the recorder only appends and an earlier refusal would
        // otherwise show up in the next comparison.
        g_console.clear();
        EXPECT_EQ(open_bytes(c.bytes), c.rc);
        EXPECT_EQ(g_console, c.message);
        if (c.rc != 0) {
            EXPECT_EQ(src_.kind, SourceKind::none);
            continue;
        }
        EXPECT_EQ(src_.kind, SourceKind::file);
        EXPECT_EQ(src_.sample_rate, c.rate);
        EXPECT_EQ(src_.bits_per_sample, c.bits);
        EXPECT_EQ(src_.bytes_per_sample, c.bytes_per_sample);
        EXPECT_EQ(src_.channels, c.channels);
        EXPECT_EQ(src_.total_frames, c.total);
        EXPECT_EQ(src_.length_known, c.known);
        // Nothing follows the header in these cases, so the data must start where the bytes end:
        // 44 for the plain header, 58 with the 14-byte LIST chunk between, 68 for the extensible
        // one.
        EXPECT_EQ(src_.data_offset, static_cast<int64_t>(c.bytes.size()));
        // No sample byte is present, yet opening alone does not raise eof.
        EXPECT_FALSE(src_.eof);
        close_audio_source(&src_);
    }
}

// ---- sample conversion -----------------------------------------------------

TEST_F(AudioSourceTest, SamplesOnThe16BitScale) {
    struct Case {
        const char* name;
        uint16_t bits;
        Bytes samples;  // mono
        std::vector<float> expected;
    };
    // The expected values put each width on the range of 16-bit samples. For 8 bits that is (v -
    // 128) x 256, so 255 gives 127 x 256 = 32512. For 24 bits, the bytes 80 00 00 are 128 and give
    // 128 / 256 = 0.5. The values all fit a float exactly, which allows comparing for equality.
    const Case cases[] = {
        {"8 bits are unsigned", 8, {0, 128, 255, 1}, {-32768, 0, 32512, -32512}},
        {"16 bits", 16, {0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF, 0x01, 0x00}, {-32768, 32767, -1, 1}},
        {"24 bits / 256",
         24,
         {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x80, 0x00, 0x00, 0xFF, 0xFF, 0xFF},
         {-32768, 8388607.0f / 256, 0.5f, -1.0f / 256}},
        {"32 bits / 65536",
         32,
         {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0xFF,
          0xFF},
         {-32768, 1.0f, 0.5f, -1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wave w;
        w.channels = 1;
        w.bits = c.bits;
        w.data_size = static_cast<uint32_t>(c.samples.size());
        Bytes file = wave_header(w);
        file.insert(file.end(), c.samples.begin(), c.samples.end());
        ASSERT_EQ(open_bytes(file), 0);
        EXPECT_EQ(read_all(), c.expected);
        close_audio_source(&src_);
    }
}

// Follows one source through three reads: a full one, a short one that meets the end, and one with
// nothing left. Each must set the silence flag and clear whatever part of the request it cannot
// fill.
TEST_F(AudioSourceTest, RowsScaleSilenceAndZeroFill) {
    // Stereo 16-bit: left k, right -2k, then a silent stretch of 3 frames.
    Wave w;
    Bytes samples;
    for (int k = 1; k <= 5; ++k) {
        put16(&samples, static_cast<uint16_t>(k));
        put16(&samples, static_cast<uint16_t>(-2 * k));
    }
    // 12 zero bytes are 3 stereo frames of 4 bytes, making 8 frames in all with the 5 above.
    samples.resize(samples.size() + 12, 0);
    w.data_size = static_cast<uint32_t>(samples.size());
    Bytes file = wave_header(w);
    file.insert(file.end(), samples.begin(), samples.end());
    ASSERT_EQ(open_bytes(file), 0);

    // 99 cannot come from this input, so a float that still holds it was not written. That
    // separates "zeroed" from "untouched" in the checks below.
    std::vector<float> dst(2 * AUDIO_ROW_STRIDE, 99.0f);
    const float scale[2] = {0.5f, 2.0f};
    int silent = -1;
    ASSERT_EQ(read_audio_source(&src_, 5, dst.data(), scale, &silent), 5);
    EXPECT_EQ(silent, 0);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(dst[k], 0.5f * (k + 1));
        // The right channel holds -2k and its scale is 2, hence -4k; the left holds k scaled by
        // 0.5. Swapped rows or swapped scales would both be caught.
        EXPECT_EQ(dst[AUDIO_ROW_STRIDE + k], -4.0f * (k + 1));
    }
    EXPECT_EQ(dst[5], 99.0f) << "nothing beyond the request is touched";

    // 3 silent frames of a request for 10: the rest of the request is zero.
    ASSERT_EQ(read_audio_source(&src_, 10, dst.data(), scale, &silent), 3);
    EXPECT_EQ(silent, 1);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 10; ++k) EXPECT_EQ(dst[c * AUDIO_ROW_STRIDE + k], 0.0f);
    EXPECT_EQ(dst[10], 99.0f);
    EXPECT_TRUE(src_.eof);
    // 5 frames from the first read and 3 from the second. The 7 zero frames that padded the
    // request are not counted.
    EXPECT_EQ(src_.frames_read, 8u);

    // Nothing left: count 0, silent, the request cleared.
    dst.assign(dst.size(), 99.0f);
    EXPECT_EQ(read_audio_source(&src_, 4, dst.data(), scale, &silent), 0);
    EXPECT_EQ(silent, 1);
    EXPECT_EQ(dst[AUDIO_ROW_STRIDE + 3], 0.0f);
}

TEST_F(AudioSourceTest, MonoFillsBothRowsWithTheFirstScale) {
    Wave w;
    w.channels = 1;
    w.data_size = 4;
    Bytes file = wave_header(w);
    put16(&file, 100);
    put16(&file, static_cast<uint16_t>(-300));
    ASSERT_EQ(open_bytes(file), 0);
    std::vector<float> dst(2 * AUDIO_ROW_STRIDE, 7.0f);
    const float scale[2] = {0.25f, 4.0f};
    int silent = -1;
    // Two frames answer a request for 1152. The first scale gives 100 x 0.25 = 25 in both rows,
    // where the second would give 400, and the last slot checks that the unfilled remainder is
    // zero in both rows too.
    ASSERT_EQ(read_audio_source(&src_, 1152, dst.data(), scale, &silent), 2);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(dst[row * AUDIO_ROW_STRIDE + 0], 25.0f);
        EXPECT_EQ(dst[row * AUDIO_ROW_STRIDE + 1], -75.0f);
        EXPECT_EQ(dst[row * AUDIO_ROW_STRIDE + 1151], 0.0f);
    }
}

TEST_F(AudioSourceTest, ATrailingPartialFrameIsDropped) {
    Wave w;
    w.data_size = 4002;  // not a whole number of frames: length unknown
    Bytes file = wave_header(w);
    for (int i = 0; i < 4002; ++i) file.push_back(static_cast<uint8_t>(i * 7 + 1));
    ASSERT_EQ(open_bytes(file), 0);
    // 4002 bytes are 1000 whole frames and 2 bytes over, which must not become a sample. The odd
    // end is no error either, so read_failed stays false.
    EXPECT_EQ(read_all(1152).size(), 2u * 1000);
    EXPECT_TRUE(src_.eof);
    EXPECT_FALSE(src_.read_failed);
}

// Found by fuzzing: two bytes of a four-byte frame were reported as sound
// while no frame came of them.
TEST_F(AudioSourceTest, PartialFrameAloneIsSilentNothing) {
    Wave w;
    w.data_size = 400;
    Bytes file = wave_header(w);
    // The header promises 100 frames, but half a frame is all that follows. The first of the two
    // bytes is not zero, so a silence check that looked at raw bytes instead of whole frames would
    // see sound.
    file.insert(file.end(), {0x2E, 0x00});
    ASSERT_EQ(open_bytes(file), 0);
    float dst[2 * AUDIO_ROW_STRIDE];
    int silent = -1;
    EXPECT_EQ(read_audio_source(&src_, 10, dst, ONE, &silent), 0);
    EXPECT_EQ(silent, 1);
    EXPECT_TRUE(src_.eof);
}

// A source that hands out at most 3 bytes per call, like a slow pipe.
struct Trickle {
    Bytes data;
    size_t pos = 0;
};
int64_t trickle_read(void* ctx, uint8_t* buffer, int64_t size) {
    auto* t = static_cast<Trickle*>(ctx);
    const int64_t left = static_cast<int64_t>(t->data.size() - t->pos);
    // At the end of the data left is 0, so the function returns 0, which serves as the end of
    // input. Three bytes fit neither the 4-byte header fields nor a 4-byte frame, so a reader that
    // takes a short count for the end fails at once.
    const int64_t n = std::min<int64_t>({size, left, 3});
    std::memcpy(buffer, t->data.data() + t->pos, static_cast<size_t>(n));
    t->pos += static_cast<size_t>(n);
    return n;
}

TEST_F(AudioSourceTest, ShortReadsOfAPipeAreJoined) {
    Wave w;
    w.bits = 24;
    w.data_size = 3 * 2 * 1500;
    Trickle t;
    t.data = wave_header(w);
    std::mt19937 rng(11);
    std::vector<float> expected;
    for (int i = 0; i < 3000; ++i) {
        // Uniform over the full signed 24-bit range, from -8388608 to 8388607. Such values fit a
        // float's significand and dividing by 256 changes just the exponent, so the comparison
        // below can be exact.
        const int32_t v = static_cast<int32_t>(rng() % (1u << 24)) - (1 << 23);
        for (int byte = 0; byte < 3; ++byte)
            t.data.push_back(static_cast<uint8_t>(v >> (8 * byte)));
        expected.push_back(static_cast<float>(v) / 256.0f);
    }
    ASSERT_EQ(open_audio_source_bytes(&src_, AudioBytes{trickle_read, &t}, true), 0);
    // 1500 frames in steps of 1000 give one full and one short read, each put together from many
    // 3-byte pieces.
    EXPECT_EQ(read_all(1000), expected);
}

// A stand-in reader takes the external decoder's place: the source is the
// decoder's (a pipe, with the decoder's header or none), no process runs,
// and the closing drains the reader's trailing bytes and waits for no one.
TEST_F(AudioSourceTest, DecoderStandInIsReadAsTheDecodersOutput) {
    Wave w;
    w.data_size = 2 * 2 * 3;
    Trickle t;
    t.data = wave_header(w);
    for (const int v : {1, -2, 3, -4, 5, -6}) put16(&t.data, static_cast<uint16_t>(v));
    const size_t samples_end = t.data.size();
    t.data.resize(samples_end + 5000, 0x55);  // a trailing chunk the decoder still writes
    // The inputs exist (their readability is checked before any decoder
    // would start); their bytes are the stand-in's.
    TempDir dir("zlt_stand_in");
    ASSERT_TRUE(dir.ok());
    const std::string flac = dir.at("in.flac");
    const std::string mod = dir.at("tune.mod");
    std::ofstream(flac).put('x');
    std::ofstream(mod).put('x');
    const AudioBytes reader{trickle_read, &t};
    // The setting is not part of src_: it applies to each later open of a name that needs a
    // decoder, until it is replaced or cleared.
    audio_source_set_decoder_stand_in(&reader);
    ASSERT_EQ(open_audio_source(&src_, flac.c_str()), 0);
    EXPECT_EQ(src_.kind, SourceKind::pipe);
    EXPECT_EQ(src_.total_frames, 3u);
    std::vector<float> rows(2 * AUDIO_ROW_STRIDE);
    int silent = -1;
    ASSERT_EQ(read_audio_source(&src_, 3, rows.data(), ONE, &silent), 3);
    EXPECT_EQ((std::vector<float>{rows[0], rows[AUDIO_ROW_STRIDE], rows[1],
                                  rows[AUDIO_ROW_STRIDE + 1], rows[2], rows[AUDIO_ROW_STRIDE + 2]}),
              (std::vector<float>{1, -2, 3, -4, 5, -6}));
    close_audio_source(&src_);
    // Reading stopped after the 3 frames, with 5000 bytes still unread. Only the closing can have
    // consumed them.
    EXPECT_EQ(t.pos, t.data.size());
    EXPECT_EQ(src_.coprocess_exit, CoprocessExit::not_waited);
    // No decoder has reported success here, so the input must be kept although its samples were
    // read in full.
    EXPECT_FALSE(audio_source_input_deletable(&src_));

    Trickle module;
    // Four bytes without a header are read as one frame of the default 16-bit stereo format, as
    // the .mod name calls for no WAVE header.
    for (const int v : {7, 8}) put16(&module.data, static_cast<uint16_t>(v));
    const AudioBytes headerless{trickle_read, &module};
    audio_source_set_decoder_stand_in(&headerless);
    ASSERT_EQ(open_audio_source(&src_, mod.c_str()), 0);
    EXPECT_EQ(read_all(), (std::vector<float>{7, 8}));
    // Cleared at the end because the setting would outlast this test, and the tests with real
    // decoders would then read from this reader instead of from a process.
    audio_source_set_decoder_stand_in(nullptr);
}

// Without a header the source assumes 16-bit stereo at 44100 Hz and a length of 24 hours, 44100 x
// 86400 = 3810240000 frames. That length is just an assumption: reading still ends where the bytes
// do, here after one frame.
TEST_F(AudioSourceTest, HeaderlessBytesTakeTheDefaults) {
    Bytes raw;
    put16(&raw, 1);
    put16(&raw, 2);
    ASSERT_EQ(open_bytes(raw, false), 0);
    EXPECT_EQ(src_.sample_rate, 44100.0);
    EXPECT_EQ(src_.bits_per_sample, 16);
    EXPECT_EQ(src_.channels, 2);
    EXPECT_EQ(src_.data_offset, 0);
    EXPECT_EQ(src_.data_bytes, AUDIO_UNKNOWN_DATA_BYTES);
    EXPECT_EQ(src_.total_frames, 3810240000u);
    EXPECT_EQ(read_all(), (std::vector<float>{1, 2}));
}

// ---- names -----------------------------------------------------------------

TEST(AudioSourceFormat, ChosenFromTheName) {
    struct Case {
        const char* name;
        bool ok;
        SourceKind kind;
        bool wave_header;
        const char* command;
    };
    // Just the text after the last dot of the last path component decides, in any case of letters.
    // So "a.wav.MP3" is refused for its ending, "a.flac." for an empty one, "wav" for having no
    // dot, and "dir.flac/a" because its dot belongs to the directory. In the commands '#' marks
    // where the input's name goes, and "< #" makes it standard input.
    const Case cases[] = {
        {"-", true, SourceKind::file, true, nullptr},
        {"/dev/stdin", true, SourceKind::file, true, nullptr},
        {"/dev/audio:48000:10", true, SourceKind::sound_card, false, nullptr},
        {"a.wav", true, SourceKind::file, true, nullptr},
        {"dir.x/A.WaV", true, SourceKind::file, true, nullptr},
        {"a.raw", true, SourceKind::file, false, nullptr},
        {"a.CDR", true, SourceKind::file, false, nullptr},
        {"a.pcm", true, SourceKind::file, false, nullptr},
        {"a.flac", true, SourceKind::pipe, true, "flac -d -s -c - < #"},
        {"a.FLA", true, SourceKind::pipe, true, "flac -d -s -c - < #"},
        {"a.wv", true, SourceKind::pipe, true, "wvunpack -q # -o -"},
        {"a.ape", true, SourceKind::pipe, true, "mac # - -d"},
        {"a.lpa", true, SourceKind::pipe, true, "lpac -o -x #"},
        {"a.sz2", true, SourceKind::pipe, true, "szip2 -d < #"},
        {"a.mod", true, SourceKind::pipe, false, "xmp -b16 -c -f44100 --stereo -o- #"},
        {"a.wav.MP3", false, SourceKind::none, false, nullptr},
        {"wav", false, SourceKind::none, false, nullptr},
        {"a.flac.", false, SourceKind::none, false, nullptr},
        {"dir.flac/a", false, SourceKind::none, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceFormat f;
        EXPECT_EQ(audio_source_format(c.name, &f), c.ok);
        // Checked for refused names as well: a caller that ignores the return value must still
        // find kind none and no command.
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.wave_header, c.wave_header);
        EXPECT_STREQ(f.command, c.command);
    }
    SourceFormat f;
    ASSERT_TRUE(audio_source_format("x.SHORTEN", &f));
    EXPECT_STREQ(f.fallback_command, "shortn32 -x # -");
}

TEST(CoprocessCommand, NameIsOneLiteralArgument) {
    struct Case {
        const char* command;
        const char* name;
        std::vector<std::string> argv;
        const char* stdin_path;
    };
    // The template is split into words and the name replaces '#' as one word, so blanks and quotes
    // in it have no effect. A name starting with '-' gets "./" in front, or the decoder would take
    // it for an option. "dir/-a.ape" needs no prefix, nor does a name after '<', which is opened
    // as a file and never becomes an argument.
    const Case cases[] = {
        {"wvunpack -q # -o -",
         "a b \"c\" $(x);'.wv",
         {"wvunpack", "-q", "a b \"c\" $(x);'.wv", "-o", "-"},
         nullptr},
        {"wvunpack -q # -o -", "-x.wv", {"wvunpack", "-q", "./-x.wv", "-o", "-"}, nullptr},
        {"flac -d -s -c - < #", "-x.flac", {"flac", "-d", "-s", "-c", "-"}, "-x.flac"},
        {"szip -d < #", "/abs/a.sz", {"szip", "-d"}, "/abs/a.sz"},
        {"mac # - -d", "dir/-a.ape", {"mac", "dir/-a.ape", "-", "-d"}, nullptr},
    };
    static CoprocessCommand cmd;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(build_coprocess_command(&cmd, c.command, c.name), 0);
        std::vector<std::string> argv;
        for (int i = 0; cmd.argv[i] != nullptr; ++i) argv.emplace_back(cmd.argv[i]);
        EXPECT_EQ(argv, c.argv);
        // The same cmd serves all cases, and the last one expects no redirection right after one
        // that had it, so each build has to reset this field.
        EXPECT_STREQ(cmd.stdin_path, c.stdin_path);
    }
    // A name of COPROCESS_NAME_BYTES characters must be refused, not cut short, as a cut name
    // could mean another file.
    const std::string too_long(COPROCESS_NAME_BYTES, 'a');
    EXPECT_EQ(build_coprocess_command(&cmd, "mac # - -d", too_long.c_str()), -1);
}

// ---- files and standard input ----------------------------------------------

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

class AudioSourceFileTest : public AudioSourceTest {
protected:
    TempDir dir_{"zlt_audio"};
};

TEST_F(AudioSourceFileTest, WaveFileReadToItsEndIsDeletable) {
    Wave w;
    w.data_size = 8;
    Bytes file = wave_header(w);
    for (int i = 1; i <= 8; ++i) file.push_back(static_cast<uint8_t>(i));
    file.insert(file.end(), {'L', 'I', 'S', 'T', 0, 0, 0, 0});  // trailing chunk: not read
    const std::string path = dir_.at("a.wav");
    write_file(path, file);
    ASSERT_EQ(open_audio_source(&src_, path.c_str()), 0);
    EXPECT_EQ(src_.kind, SourceKind::file);
    EXPECT_EQ(src_.data_offset, 44);
    float dst[2 * AUDIO_ROW_STRIDE];
    int silent = -1;
    EXPECT_EQ(read_audio_source(&src_, 2, dst, ONE, &silent), 2);
    // The first two bytes, 01 and 02, read low byte first: 0x0201 = 513.
    EXPECT_EQ(dst[0], static_cast<float>(0x0201));
    close_audio_source(&src_);
    // Asked after the closing, so the fields this answer depends on must survive
    // close_audio_source. All the data the header promised was read, and the LIST chunk behind it
    // does not count against the file.
    EXPECT_TRUE(audio_source_input_deletable(&src_));
}

TEST_F(AudioSourceFileTest, WaveFileShorterThanItsHeaderIsKept) {
    Wave w;
    w.data_size = 400;
    Bytes file = wave_header(w);
    // 40 bytes are 10 frames of the 100 that the header announces, so read_all returns 20 floats.
    // Reading ends normally, but a file cut short must not be offered for deletion.
    file.resize(file.size() + 40, 1);
    const std::string path = dir_.at("short.wav");
    write_file(path, file);
    ASSERT_EQ(open_audio_source(&src_, path.c_str()), 0);
    EXPECT_EQ(src_.total_frames, 100u);
    EXPECT_EQ(read_all().size(), 20u);
    EXPECT_TRUE(src_.eof);
    close_audio_source(&src_);
    EXPECT_FALSE(audio_source_input_deletable(&src_));
}

TEST_F(AudioSourceFileTest, RawFileIsHeaderless) {
    Bytes raw;
    for (int i = 0; i < 6; ++i) put16(&raw, static_cast<uint16_t>(i - 3));
    const std::string path = dir_.at("x.PCM");
    write_file(path, raw);
    ASSERT_EQ(open_audio_source(&src_, path.c_str()), 0);
    EXPECT_EQ(src_.total_frames, HEADERLESS_TOTAL_FRAMES);
    EXPECT_EQ(read_all(), (std::vector<float>{-3, -2, -1, 0, 1, 2}));
}

// Unlike a faulty header, a name that is not accepted or a file that cannot be opened prints
// nothing here: the caller learns of it from the return value alone.
TEST_F(AudioSourceFileTest, RefusedNamesAndMissingFiles) {
    for (const std::string& name :
         {dir_.at("a.mp3"), dir_.at("noext"), dir_.at("missing.wav"), dir_.at("missing.raw")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(open_audio_source(&src_, name.c_str()), -1);
        EXPECT_EQ(src_.kind, SourceKind::none);
    }
    EXPECT_EQ(g_console, "");
}

// Puts a file on descriptor 0 for the test's lifetime.
class StdinFromFile {
public:
    // Keeps a duplicate of the old descriptor 0 so the destructor can put it back. The file is
    // opened anew for each object, so its offset starts at 0.
    explicit StdinFromFile(const std::string& path) : saved_(::dup(0)) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        ::dup2(fd, 0);
        ::close(fd);
    }
    ~StdinFromFile() {
        ::dup2(saved_, 0);
        ::close(saved_);
    }

private:
    int saved_;
};

TEST_F(AudioSourceFileTest, StandardInputWithUnknownLength) {
    Wave w;
    w.rate = 32000;
    w.channels = 1;
    w.data_size = 0xFFFFFFFFu;  // as streaming writers put it
    Bytes file = wave_header(w);
    for (int i = 0; i < 3000; ++i) put16(&file, static_cast<uint16_t>(i));
    const std::string path = dir_.at("stdin.bin");
    write_file(path, file);
    for (const char* name : {"-", "/dev/stdin"}) {
        SCOPED_TRACE(name);
        // Made inside the loop: the first pass reads the file to its end, and without a fresh
        // descriptor the second name would find no input.
        StdinFromFile redirect(path);
        ASSERT_EQ(open_audio_source(&src_, name), 0);
        EXPECT_TRUE(src_.standard_input);
        EXPECT_FALSE(src_.length_known);
        EXPECT_EQ(src_.total_frames, 32000ull * 36000000ull);
        const std::vector<float> got = read_all();
        ASSERT_EQ(got.size(), 3000u);
        EXPECT_EQ(got[2999], 2999.0f);
        EXPECT_TRUE(src_.eof);
        close_audio_source(&src_);
        EXPECT_FALSE(audio_source_input_deletable(&src_)) << "standard input is never deleted";
        // Has to be checked while redirect is still in scope, as its destructor would put a valid
        // descriptor 0 back and hide a wrong close.
        EXPECT_NE(::fcntl(0, F_GETFD), -1) << "standard input stays open";
    }
}

// ---- coprocess adapter -----------------------------------------------------

// Sets PATH for one test and restores it.
class ScopedPath {
public:
    explicit ScopedPath(const std::string& value) {
        const char* old = std::getenv("PATH");
        // Tells an unset PATH from an empty one, so the destructor can restore either. The text is
        // copied because setenv may invalidate the pointer that getenv returned.
        had_ = old != nullptr;
        if (had_) old_ = old;
        ::setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() {
        if (had_)
            ::setenv("PATH", old_.c_str(), 1);
        else
            ::unsetenv("PATH");
    }

private:
    bool had_ = false;
    std::string old_;
};

// Restores the working directory.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir) {
        char buf[4096];
        // If the directory cannot be determined, old_ stays empty and the destructor leaves the
        // working directory alone.
        if (::getcwd(buf, sizeof buf) != nullptr) old_ = buf;
        EXPECT_EQ(::chdir(dir.c_str()), 0);
    }
    ~ScopedCwd() {
        if (!old_.empty()) (void)!::chdir(old_.c_str());
    }

private:
    std::string old_;
};

void write_script(const std::string& path, const std::string& body, mode_t mode = 0755) {
    write_file(path, Bytes(body.begin(), body.end()));
    ::chmod(path.c_str(), mode);
}

// Returns when no process holds the pipe's write end any more, in practice once the child is done
// with its output. A read error ends the loop in the same way.
std::string read_to_end(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

class CoprocessTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        ::mkdir(dir_.at("bin").c_str(), 0755);
        ::mkdir(dir_.at("cwd").c_str(), 0755);
        ::mkdir(dir_.at("cwd/rel").c_str(), 0755);
    }
    TempDir dir_{"zlt_coproc"};
};

TEST_F(CoprocessTest, ProgramsComeFromAbsolutePathDirectoriesOnly) {
    const std::string script = "#!/bin/sh\nexit 0\n";
    write_script(dir_.at("cwd/zlt_probe"), script);        // current directory
    write_script(dir_.at("cwd/rel/zlt_probe"), script);    // relative element
    write_script(dir_.at("bin/zlt_plain"), script, 0644);  // not executable
    ScopedCwd cwd(dir_.at("cwd"));
    char path[COPROCESS_PATH_BYTES];
    {
        // Empty elements conventionally mean the current directory, and "." and "rel" lead to the
        // executable copies written above. None of them may be used, so the lookup fails, and so
        // does a start, which must leave pid 0 and out_fd -1.
        ScopedPath p("::.:rel:" + dir_.at("nowhere"));
        EXPECT_FALSE(coprocess_find_program("zlt_probe", path, sizeof path));
        Coprocess cp;
        const char* argv[] = {"zlt_probe", nullptr};
        EXPECT_EQ(coprocess_start(&cp, argv, nullptr), -1);
        EXPECT_EQ(cp.pid, 0);
        EXPECT_EQ(cp.out_fd, -1);
    }
    write_script(dir_.at("bin/zlt_probe"), script);
    {
        // The same relative elements now come before the absolute directory. The search has to
        // pass over them and go on, not give up at the first.
        ScopedPath p(".:rel::" + dir_.at("bin"));
        ASSERT_TRUE(coprocess_find_program("zlt_probe", path, sizeof path));
        EXPECT_EQ(std::string(path), dir_.at("bin/zlt_probe"));
        EXPECT_FALSE(coprocess_find_program("zlt_plain", path, sizeof path));
        EXPECT_FALSE(coprocess_find_program("bin/zlt_probe", path, sizeof path));
    }
}

TEST_F(CoprocessTest, ArgumentsArriveLiterallyAndStatusIsReported) {
    // Prints each argument on its own line, then its standard input; exits
    // with the code in ZLT_PROBE_EXIT.
    write_script(dir_.at("bin/zlt_echo"),
                 "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n/bin/cat\n"
                 "exit ${ZLT_PROBE_EXIT:-0}\n");
    write_file(dir_.at("in.txt"), Bytes{'h', 'i'});
    // PATH holds just the test's own directory, so the script calls /bin/cat by its full path; its
    // other commands are built into the shell.
    ScopedPath p(dir_.at("bin"));
    const std::string marker = dir_.at("pwned");
    const std::string tricky = "a b \"c\" ';touch " + marker + "' $(touch " + marker + ")";
    const char* argv[] = {"zlt_echo", tricky.c_str(), "-", nullptr};
    Coprocess cp;
    ASSERT_EQ(coprocess_start(&cp, argv, dir_.at("in.txt").c_str()), 0);
    // The brackets show where each argument begins and ends. A name that had been split or
    // expanded on the way would print differently.
    EXPECT_EQ(read_to_end(cp.out_fd), "[" + tricky + "]\n[-]\nhi");
    EXPECT_EQ(coprocess_finish(&cp), CoprocessExit::success);
    EXPECT_FALSE(platform_is_regular_file(marker.c_str()));

    // Without a redirection the child reads an empty standard input.
    ::setenv("ZLT_PROBE_EXIT", "3", 1);
    const char* plain[] = {"zlt_echo", nullptr};
    ASSERT_EQ(coprocess_start(&cp, plain, nullptr), 0);
    EXPECT_EQ(read_to_end(cp.out_fd), "");
    EXPECT_EQ(coprocess_finish(&cp), CoprocessExit::failure);
    ::unsetenv("ZLT_PROBE_EXIT");
    // The child was already waited for by the call before, so a second finish has no one to wait
    // for and must say so without blocking.
    EXPECT_EQ(coprocess_finish(&cp), CoprocessExit::not_waited);

    EXPECT_EQ(coprocess_start(&cp, argv, dir_.at("missing.txt").c_str()), -1);
}

TEST_F(CoprocessTest, ClosingEarlyEndsTheChildBySignal) {
    // With exec the endless writer takes over the shell's process. Otherwise the signal could end
    // yes alone, and the shell would turn that into an ordinary exit code.
    write_script(dir_.at("bin/zlt_yes"), "#!/bin/sh\nexec yes\n");
    ScopedPath p(dir_.at("bin") + ":/usr/bin:/bin");
    const char* argv[] = {"zlt_yes", nullptr};
    Coprocess cp;
    ASSERT_EQ(coprocess_start(&cp, argv, nullptr), 0);
    char buf[16];
    // Blocks until the child has written something, so it is certainly running and in the middle
    // of its output when it is finished below.
    ASSERT_EQ(::read(cp.out_fd, buf, sizeof buf), 16);
    EXPECT_EQ(coprocess_finish(&cp), CoprocessExit::signalled);
}

// ---- real external decoders --------------------------------------------------

struct Pcm {
    int channels;
    int bits;
    std::vector<int32_t> samples;  // interleaved
};

// Makes repeatable test samples: std::mt19937 gives the same sequence for a seed everywhere. The
// tone's step differs per channel, so exchanged channels would not compare equal.
Pcm make_pcm(int channels, int bits, int frames, uint32_t seed) {
    Pcm p{channels, bits, {}};
    std::mt19937 rng(seed);
    const int32_t half = 1 << (bits - 1);
    for (int k = 0; k < frames; ++k) {
        for (int c = 0; c < channels; ++c) {
            // A tone plus noise, full scale now and then.
            const double tone = std::sin(k * (0.01 + 0.003 * c)) * 0.6 * half;
            int32_t v = static_cast<int32_t>(tone) + static_cast<int32_t>(rng() % 2001) - 1000;
            // Every 997th frame, beginning with frame 0, goes to the limits: at 16 bits 32767 in
            // the first channel and -32768 in the others.
            if (k % 997 == 0) v = c == 0 ? half - 1 : -half;
            // At 16 bits tone and noise peak near 19660 + 1000, well inside the range. The clamp
            // matters for narrow widths, where the noise alone would exceed it.
            p.samples.push_back(v < -half ? -half : (v > half - 1 ? half - 1 : v));
        }
    }
    return p;
}

// 24-bit samples get the extensible header that common tools expect for
// them.
Bytes wave_file(const Pcm& p, uint32_t rate) {
    Wave w;
    if (p.bits > 16) {
        w.tag = 0xFFFE;
        w.guid = PCM_GUID;
    }
    w.channels = static_cast<uint16_t>(p.channels);
    w.bits = static_cast<uint16_t>(p.bits);
    w.rate = rate;
    const int bytes = p.bits / 8;
    w.data_size = static_cast<uint32_t>(p.samples.size() * static_cast<size_t>(bytes));
    Bytes out = wave_header(w);
    for (int32_t v : p.samples)
        for (int b = 0; b < bytes; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
    return out;
}

// Sends descriptor 2 (which coprocesses inherit) to /dev/null for a scope.
class StderrToNull {
public:
    StderrToNull() : saved_(::dup(2)) {
        const int fd = ::open("/dev/null", O_WRONLY);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrToNull() {
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_;
};

// Runs a program from PATH with literal arguments and waits for it.
CoprocessExit run(std::vector<const char*> argv) {
    // The coprocess functions take an argument list ended by a null pointer, so the commands in
    // CODECS can leave it out.
    argv.push_back(nullptr);
    Coprocess cp;
    // A program that could not be started gives not_waited, so callers that compare with success
    // notice a missing encoder too.
    if (coprocess_start(&cp, argv.data(), nullptr) != 0) return CoprocessExit::not_waited;
    (void)read_to_end(cp.out_fd);
    // Comes after the output has been read to its end. Finishing earlier could end a program that
    // is still writing, as ClosingEarlyEndsTheChildBySignal shows.
    return coprocess_finish(&cp);
}

struct Codec {
    const char* program;  // the decoder the source starts
    const char* extension;
    // Encoder command (argv) from a WAVE file to out.
    std::vector<const char*> (*encode)(const char* wav, const char* out);
};

const Codec CODECS[] = {
    {"flac", ".flac",
     [](const char* wav, const char* out) {
         return std::vector<const char*>{"flac", "-s", "-f", "-o", out, wav};
     }},
    {"wvunpack", ".wv",
     [](const char* wav, const char* out) {
         return std::vector<const char*>{"wavpack", "-q", "-y", wav, "-o", out};
     }},
};

class ExternalDecoderTest : public AudioSourceTest, public testing::WithParamInterface<Codec> {
protected:
    void SetUp() override {
        // The base set-up comes first because TearDown runs even for a skipped test and expects
        // nothing else to be prepared.
        AudioSourceTest::SetUp();
        char path[COPROCESS_PATH_BYTES];
        if (!coprocess_find_program(GetParam().program, path, sizeof path))
            GTEST_SKIP() << GetParam().program << " is not installed (tools/setup.sh installs it)";
        ASSERT_TRUE(dir_.ok());
    }
    TempDir dir_{"zlt_codec"};
};

TEST_P(ExternalDecoderTest, DecodesExactlyTheEncodedSamples) {
    const Codec& codec = GetParam();
    // Works inside the temporary directory so that names can be given without a path. Only then
    // does "-leading dash" really begin with a dash.
    ScopedCwd cwd(dir_.path());
    struct Case {
        const char* stem;
        int channels, bits, frames;
        uint32_t rate;
    };
    const Case cases[] = {
        {"plain", 2, 16, 5000, 44100},
        {"with spaces and \"quotes\" 'too'", 2, 16, 3001, 48000},
        {"-leading dash", 1, 24, 4000, 32000},  // 24-bit output comes as an extensible header
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        const Pcm pcm = make_pcm(c.channels, c.bits, c.frames, 5);
        write_file("in.wav", wave_file(pcm, c.rate));
        const std::string name = std::string(c.stem) + codec.extension;
        // The encoders are given "./" before the name, as one of them would
        // take a leading '-' for options; the source gets the name as is.
        ASSERT_EQ(run(codec.encode("in.wav", ("./" + name).c_str())), CoprocessExit::success);
        ASSERT_TRUE(platform_is_regular_file(name.c_str()));

        ASSERT_EQ(open_audio_source(&src_, name.c_str()), 0) << g_console;
        EXPECT_EQ(src_.kind, SourceKind::pipe);
        EXPECT_EQ(src_.sample_rate, c.rate);
        EXPECT_EQ(src_.channels, c.channels);
        EXPECT_EQ(src_.bits_per_sample, c.bits);
        EXPECT_EQ(src_.total_frames, static_cast<uint64_t>(c.frames));
        // 24-bit samples arrive divided by 256, as in SamplesOnThe16BitScale. They fit a float
        // exactly, so lossless coding can be checked without a tolerance.
        const float unit = c.bits == 24 ? 1.0f / 256 : 1.0f;
        const std::vector<float> got = read_all(1000);
        ASSERT_EQ(got.size(), pcm.samples.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i], static_cast<float>(pcm.samples[i]) * unit) << "sample " << i;
        }
        close_audio_source(&src_);
        // The decoder's exit status is known only after the closing has waited for it. Together
        // with a complete read, it is what makes the input deletable.
        EXPECT_EQ(src_.coprocess_exit, CoprocessExit::success);
        EXPECT_TRUE(audio_source_input_deletable(&src_));
    }
}

TEST_P(ExternalDecoderTest, DamagedInputIsNotDeletable) {
    const Codec& codec = GetParam();
    ScopedCwd cwd(dir_.path());
    const Pcm pcm = make_pcm(2, 16, 40000, 9);
    write_file("in.wav", wave_file(pcm, 44100));
    const std::string name = std::string("cut") + codec.extension;
    ASSERT_EQ(run(codec.encode("in.wav", name.c_str())), CoprocessExit::success);
    ASSERT_EQ(::truncate(name.c_str(), 40000), 0);  // about the first quarter

    {
        StderrToNull quiet;  // the decoder complains about the damage
        // Either outcome is accepted: a decoder may refuse the damaged file at once or deliver
        // part of it. If the open succeeds, fewer than the 40000 frames and an unsuccessful exit
        // are required. The closing stays inside this scope, as the decoder may write its
        // complaints until it ends.
        if (open_audio_source(&src_, name.c_str()) == 0) {
            (void)read_all();
            close_audio_source(&src_);
            EXPECT_LT(src_.frames_read, 40000u);
            EXPECT_NE(src_.coprocess_exit, CoprocessExit::success);
        }
    }
    // Holds on both paths, including the one where the source was never opened.
    EXPECT_FALSE(audio_source_input_deletable(&src_));
}

TEST_P(ExternalDecoderTest, MissingInputIsReported) {
    const std::string name = dir_.at(std::string("missing") + GetParam().extension);
    EXPECT_EQ(open_audio_source(&src_, name.c_str()), -1);
    EXPECT_STREQ(src_.failure_reason, "No such file or directory");
    EXPECT_EQ(g_console, "");
}

INSTANTIATE_TEST_SUITE_P(Codecs, ExternalDecoderTest, testing::ValuesIn(CODECS),
                         [](const testing::TestParamInfo<Codec>& p) {
                             // Test names may contain just letters, digits and underscores, so a
                             // program added to CODECS under a name with a dash would need
                             // converting here.
                             return std::string(p.param.program);
                         });

}  // namespace

}  // namespace zlt
