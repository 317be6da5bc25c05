// Frame writer tests. Frames are written the way the encode driver writes
// them (16-bit length placeholder, write_frame, completion to a byte) and read
// back with the frame decoder, which must return the content and consume
// exactly the frame's bits. Where the layout leaves the writer a choice, the
// decoder's section marks cut the frame into its sections, and a section is
// compared bit for bit with the codes the choice calls for; the table choice
// of a band is checked against the stream builder's frames for every table.
#include "encode/frame_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "decode/frame_decoder.h"
#include "encode/frame_writer_internal.h"
#include "format/bit_reader.h"
#include "format/huffman_tables.h"
#include "format/stream_header.h"
#include "runtime/codec_init.h"
#include "tools/frame_check.h"
#include "tools/stream_builder.h"

namespace zlt {

namespace {

using Bytes = std::vector<uint8_t>;

uint64_t test_seed() {
    if (const char* env = std::getenv("ZLT_TEST_SEED")) return std::strtoull(env, nullptr, 10) | 1;
    return 0x2026C0DE;
}

uint32_t rand_below(uint64_t* rng, uint32_t n) {
    return static_cast<uint32_t>(builder_random(rng) % n);
}
int rand_in(uint64_t* rng, int lo, int hi) {
    return lo + static_cast<int>(rand_below(rng, static_cast<uint32_t>(hi - lo + 1)));
}

// Sample range of class r (3..21), from the class table of the frame layout.
int32_t sample_min(int r) {
    static constexpr int32_t M[9] = {1, 2, 3, 4, 5, 7, 10, 15, 31};
    return r <= 11 ? -M[r - 3] : -(int32_t{1} << (r - 6));
}
int32_t sample_max(int r) {
    return r <= 11 ? -sample_min(r) : -sample_min(r) - 1;
}

// Random samples of class r in -span..span - 1 (clamped to the class), so
// that a small span favours the tables made for quiet bands. Shape 0 is
// uniform, 1 leaves about zeros_in_8 / 8 of the samples 0, 2 is peaked at 0
// (the product of two uniform numbers).
void fill_samples(int32_t* a, int r, int64_t span, int shape, int zeros_in_8, uint64_t* rng) {
    const uint64_t width = static_cast<uint64_t>(2 * span);
    for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
        int64_t v = static_cast<int64_t>(builder_random(rng) % width) - span;
        if (shape == 1 && rand_below(rng, 8) < static_cast<uint32_t>(zeros_in_8)) v = 0;
        if (shape == 2) v = v * static_cast<int64_t>(builder_random(rng) % width) / (2 * span);
        if (v < sample_min(r)) v = sample_min(r);
        if (v > sample_max(r)) v = sample_max(r);
        a[i] = static_cast<int32_t>(v);
    }
}

// Magnitude bits that reach the whole range of class r.
int full_bits(int r) {
    return r <= 11 ? std::bit_width(static_cast<uint32_t>(-sample_min(r))) : r - 6;
}

// ---- Expected bit strings -----------------------------------------------------------

std::string raw_bits(uint32_t value, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s += (value >> i & 1) != 0 ? '1' : '0';
    return s;
}

// The code of value in table t (without counting a use).
std::string code(HuffTable t, int value) {
    const HuffmanWriterTable* w = huff_writer(t);
    const HuffWriterEntry& e = w->entries[value - w->min_value];
    return raw_bits(e.code, static_cast<int>(e.length));
}

uint32_t code_length(HuffTable t, int value) {
    return huff_code_length(huff_writer(t), value);
}

std::string bit_range(const Bytes& bytes, uint64_t from, uint64_t to) {
    std::string s;
    for (uint64_t i = from; i < to; ++i) s += (bytes[i / 8] >> (7 - i % 8) & 1) != 0 ? '1' : '0';
    return s;
}

HuffTable table_at(HuffTable first, int index) {
    return static_cast<HuffTable>(static_cast<int>(first) + index);
}

// ---- Fixture -------------------------------------------------------------------------

// The decoder's picture of a frame section, by its section marks.
enum Section { RESOLUTIONS_AND_MS, SCALEFACTORS, SAMPLES };

class FrameWriterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { codec_init(); }

    void SetUp() override {
        frame_decoder_init(decoder.get());
        start_stream(true);
    }

    // A new stream: writer and decoder memory at their start values.
    void start_stream(bool mid_side) {
        mid_side_ = mid_side;
        frame_writer_reset(&state);
        StreamHeader h{};
        h.StreamVersion = STREAM_TYPE_255;
        h.Channels = 2;
        h.MsField = mid_side ? 1 : 0;
        frame_decoder_reset(decoder.get(), h);
    }

    // One frame as the driver writes it, with its length field filled in.
    Bytes write(const SubbandFrame& f, int max_band, int* n_out = nullptr) {
        frame_begin_255(writer.get());
        const int n = write_frame(writer.get(), &state, usage.get(), max_band, mid_side_, f);
        if (n_out != nullptr) *n_out = n;
        Bytes out;
        (void)frame_end_255(writer.get(), &out, false, 0);
        return out;
    }

    // Decodes one frame (its bytes alone: every frame starts on a byte) and
    // checks that it used exactly the bits of its length field.
    ::testing::AssertionResult decode(const Bytes& frame) {
        memory = MemorySource{frame.data(), static_cast<int64_t>(frame.size()), 0};
        const ByteSource source = memory_source(&memory);
        reader_init(reader.get());
        reader_fill(reader.get(), source);
        if (decode_and_check_frame(decoder.get(), reader.get(), 0, 1, false) != 0)
            return ::testing::AssertionFailure() << "frame check failed";
        return ::testing::AssertionSuccess();
    }

    // The bits of one section of the frame decoded last.
    std::string section(const Bytes& frame, Section s) const {
        const uint64_t* m = decoder->section_marks;
        switch (s) {
            case RESOLUTIONS_AND_MS:
                return bit_range(frame, m[0], m[1]);
            case SCALEFACTORS:
                return bit_range(frame, m[2], m[3]);
            case SAMPLES:
                break;
        }
        return bit_range(frame, m[3], m[4]);
    }

    const SubbandFrame& decoded() const { return decoder->frame; }

    FrameWriterState state{};
    std::unique_ptr<CodeUsage> usage = std::make_unique<CodeUsage>();
    bool mid_side_ = true;
    std::unique_ptr<BitWriter> writer = std::make_unique<BitWriter>();
    std::unique_ptr<FrameDecoder> decoder = std::make_unique<FrameDecoder>();
    std::unique_ptr<BitReader> reader = std::make_unique<BitReader>();
    MemorySource memory{};
};

std::unique_ptr<SubbandFrame> empty_frame() {
    auto f = std::make_unique<SubbandFrame>();
    std::memset(f.get(), 0, sizeof *f);
    f->max_band = -1;
    return f;
}

// Class r with samples a (values) in band b of channel c of f, as the
// quantizer leaves it: Q holds the offsets from the class's smallest sample.
void set_band(SubbandFrame* f, int c, int b, int r, const int32_t* a, int scf) {
    f->Res[c][b] = static_cast<int8_t>(r);
    for (int k = 0; k < SCF_PER_BAND; ++k) f->SCF[c][b][k] = static_cast<int8_t>(scf);
    for (int i = 0; i < SUBBAND_SAMPLES; ++i) f->Q[c][b][i] = r >= 3 ? a[i] - sample_min(r) : 0;
}

// ---- Max band and the empty frame ------------------------------------------------------

TEST_F(FrameWriterTest, SilentFrameIsTheMaxsubCodeAloneInThreeBytes) {
    auto f = empty_frame();
    for (const int max_band : {-1, 0, 31}) {
        SCOPED_TRACE(max_band);
        int n = 0;
        const Bytes frame = write(*f, max_band, &n);
        EXPECT_EQ(n, -1);
        ASSERT_EQ(frame.size(), 3u);
        EXPECT_EQ(frame[0], 0);
        EXPECT_EQ(frame[1], 1);  // one byte after the length field
        EXPECT_EQ(bit_range(frame, 16, 24), code(HuffTable::MAXSUB, -1) + "0");
        ASSERT_TRUE(decode(frame));
        EXPECT_EQ(decoded().max_band, -1);
    }
}

TEST_F(FrameWriterTest, MaxBandIsTheHighestCodedBandAtOrBelowTheOnePassedIn) {
    struct Case {
        int max_band;
        int band0, band1;  // highest nonzero band of channel 0 and 1 (-1 none)
        int want;
    };
    const Case cases[] = {{31, 4, -1, 4}, {31, -1, 17, 17}, {20, 9, 12, 12},
                          {10, 9, 12, 9}, {0, 0, -1, 0},    {31, 31, 0, 31}};
    int32_t zeros[SUBBAND_SAMPLES] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "passed " << c.max_band << " top bands " << c.band0 << ", " << c.band1);
        start_stream(true);
        auto f = empty_frame();
        if (c.band0 >= 0) set_band(f.get(), 0, c.band0, 3, zeros, 10);
        if (c.band1 >= 0) set_band(f.get(), 1, c.band1, 3, zeros, 10);
        int n = -2;
        const Bytes frame = write(*f, c.max_band, &n);
        EXPECT_EQ(n, c.want);
        ASSERT_TRUE(decode(frame));
        EXPECT_EQ(decoded().max_band, c.want);
    }
}

TEST_F(FrameWriterTest, ClassTwoBandStillDecodes) {
    // The encoder does not allocate class 2, but a band of it must not
    // corrupt the frame: offset 0 is -1, offset 2 is +1.
    auto f = empty_frame();
    f->Res[1][3] = 2;
    for (int i = 0; i < SUBBAND_SAMPLES; ++i) f->Q[1][3][i] = i % 3 == 0 ? 0 : 2;
    const Bytes frame = write(*f, 31);
    ASSERT_TRUE(decode(frame));
    ASSERT_EQ(decoded().Res[1][3], 2);
    for (int i = 0; i < SUBBAND_SAMPLES; ++i)
        EXPECT_EQ(decoded().Q[1][3][i], i % 3 == 0 ? -1 : 1) << i;
}

// ---- Resolutions ------------------------------------------------------------------------

std::string hdr0(int r) {
    return code(HuffTable::HDR0, r);
}
std::string dhdr1(int d) {
    return code(HuffTable::DHDR1, d);
}
std::string dhdr(int d) {
    return code(HuffTable::DHDR, d);
}
std::string dhdr1_escape(int r) {
    return code(HuffTable::DHDR1, 5) + raw_bits(static_cast<uint32_t>(r + 8), 5);
}
std::string dhdr_escape(int r) {
    return code(HuffTable::DHDR, 8) + raw_bits(static_cast<uint32_t>(r + 8), 5);
}

struct ResolutionCase {
    const char* name;
    std::vector<int> res0, res1;  // bands 0..; missing bands are 0
    int max_band;
    std::string want0, want1;  // expected resolution codes of each channel
};

std::vector<ResolutionCase> resolution_cases() {
    std::vector<ResolutionCase> cases;
    {
        // All 32 bands equal: HDR0, then the end marker at band 1.
        ResolutionCase c{"all 5", std::vector<int>(32, 5), {3, 3, 4}, 31, "", ""};
        c.want0 = hdr0(5) + dhdr1_escape(23);
        // 29 zero bands on top of 3, 3, 4: marker right after the run's first band.
        c.want1 = hdr0(3) + dhdr1(0) + dhdr(1) + dhdr(-4) + dhdr_escape(23);
        cases.push_back(c);
    }
    {
        std::vector<int> r(32, 4);
        for (int b = 0; b <= 9; ++b) r[b] = 3;
        ResolutionCase c{"3 then 4", r, {}, 31, "", hdr0(0) + dhdr1_escape(23)};
        c.want0 = hdr0(3) + dhdr1(0);
        for (int b = 2; b <= 9; ++b) c.want0 += dhdr(0);
        c.want0 += dhdr(1) + dhdr_escape(23);
        cases.push_back(c);
    }
    {
        // A silent channel beside a coded one, also below seven bands.
        std::vector<int> r(21, 0);
        r[20] = 7;
        cases.push_back({"silent channel 0", {}, r, 20, hdr0(0) + dhdr1_escape(23), ""});
        std::string w1 = hdr0(0);
        for (int b = 1; b < 20; ++b) w1 += b == 1 ? dhdr1(0) : dhdr(0);
        w1 += dhdr(7);
        cases.back().want1 = w1;
        cases.push_back({"silent channel, n 3",
                         {3, 3, 4, 4},
                         {},
                         3,
                         hdr0(3) + dhdr1(0) + dhdr(1) + dhdr(0),
                         hdr0(0) + dhdr1_escape(23)});
        cases.push_back({"silent channel, n 0", {9}, {}, 0, hdr0(9), hdr0(0)});
    }
    {
        // Six equal top bands are not enough; seven are.
        std::vector<int> six(32, 6);
        for (int b = 0; b <= 25; ++b) six[b] = b % 2 == 0 ? 8 : 9;
        std::string w6 = hdr0(8) + dhdr1(1);
        for (int b = 2; b <= 25; ++b) w6 += dhdr(b % 2 == 0 ? -1 : 1);
        w6 += dhdr(-3);
        for (int b = 27; b <= 31; ++b) w6 += dhdr(0);
        cases.push_back({"six equal top bands", six, {}, 31, w6, hdr0(0) + dhdr1_escape(23)});

        std::vector<int> seven = six;
        seven[25] = 6;
        std::string w7 = hdr0(8) + dhdr1(1);
        for (int b = 2; b <= 24; ++b) w7 += dhdr(b % 2 == 0 ? -1 : 1);
        w7 += dhdr(-2) + dhdr_escape(23);  // band 25 explicit, marker at 26
        cases.push_back({"seven equal top bands", seven, {}, 31, w7, hdr0(0) + dhdr1_escape(23)});
    }
    {
        // Differences without a code take the escape with Res + 8.
        cases.push_back({"escapes",
                         {3, 8, 16, 8, 21, 14, 3},
                         {11, 20, 20, 12, 3},
                         6,
                         hdr0(3) + dhdr1_escape(8) + dhdr_escape(16) + dhdr_escape(8) +
                             dhdr_escape(21) + dhdr(-7) + dhdr_escape(3),
                         hdr0(11) + dhdr1_escape(20) + dhdr(0) + dhdr_escape(12) + dhdr_escape(3) +
                             dhdr(-3) + dhdr(0)});
        cases.push_back({"widest coded differences",
                         {21, 9, 16, 9},
                         {3, 7, 0, 0},
                         3,
                         hdr0(21) + dhdr1(-12) + dhdr(7) + dhdr(-7),
                         hdr0(3) + dhdr1(4) + dhdr(-7) + dhdr(0)});
    }
    return cases;
}

TEST_F(FrameWriterTest, ResolutionsUseTheEndMarkerOnlyForSevenEqualTopBands) {
    int32_t zeros[SUBBAND_SAMPLES] = {};
    for (const ResolutionCase& rc : resolution_cases()) {
        SCOPED_TRACE(rc.name);
        start_stream(false);  // no mid/side bits: the section is resolutions alone
        auto f = empty_frame();
        for (size_t b = 0; b < rc.res0.size(); ++b)
            set_band(f.get(), 0, static_cast<int>(b), rc.res0[b], zeros, 20);
        for (size_t b = 0; b < rc.res1.size(); ++b)
            set_band(f.get(), 1, static_cast<int>(b), rc.res1[b], zeros, 20);
        const Bytes frame = write(*f, rc.max_band);
        ASSERT_TRUE(decode(frame));
        ASSERT_EQ(decoded().max_band, rc.max_band);
        EXPECT_EQ(section(frame, RESOLUTIONS_AND_MS), rc.want0 + rc.want1);
        for (int c = 0; c < 2; ++c) {
            for (int b = 0; b < SUBBANDS; ++b)
                EXPECT_EQ(decoded().Res[c][b], f->Res[c][b]) << c << " " << b;
        }
    }
}

TEST_F(FrameWriterTest, MidSideBitsFollowOnlyForBandsCodedInEitherChannel) {
    auto f = empty_frame();
    int32_t zeros[SUBBAND_SAMPLES] = {};
    // Bands 0, 2, 3 coded; band 1 in neither channel.
    set_band(f.get(), 0, 0, 3, zeros, 20);
    set_band(f.get(), 1, 2, 4, zeros, 20);
    set_band(f.get(), 0, 3, 5, zeros, 20);
    set_band(f.get(), 1, 3, 5, zeros, 20);
    f->MS[0] = 1;
    f->MS[1] = 1;  // not coded: no bit
    f->MS[2] = 0;
    f->MS[3] = 1;
    const std::string res =
        hdr0(3) + dhdr1(-3) + dhdr(0) + dhdr(5) + hdr0(0) + dhdr1(0) + dhdr(4) + dhdr(1);
    const Bytes frame = write(*f, 31);
    ASSERT_TRUE(decode(frame));
    EXPECT_EQ(section(frame, RESOLUTIONS_AND_MS), res + "101");
    const uint8_t want_ms[4] = {1, 0, 0, 1};
    for (int b = 0; b < 4; ++b) EXPECT_EQ(decoded().MS[b], want_ms[b]) << b;

    start_stream(false);
    const Bytes plain = write(*f, 31);
    ASSERT_TRUE(decode(plain));
    EXPECT_EQ(section(plain, RESOLUTIONS_AND_MS), res);
}

// ---- Scalefactors ------------------------------------------------------------------------

std::string scfi(int v) {
    return code(HuffTable::SCFI, v);
}
std::string dscf(int d) {
    return code(HuffTable::DSCF, d);
}
std::string dscf_escape(int s) {
    return code(HuffTable::DSCF, 11) + raw_bits(static_cast<uint32_t>(s), 7);
}

struct ScfCase {
    const char* name;
    int reference, refresh;  // band 0 memory of channel 0 before the frame
    int s0, s1, s2;
    std::string want;  // SCFI and scalefactor codes
    int want_reference, want_refresh;
    int8_t want_decoded[3];
};

TEST_F(FrameWriterTest, ScalefactorsAreDifferencesWithEscapesAndARefreshEvery32Frames) {
    const ScfCase cases[] = {
        {"SCFI 2 by difference",
         40,
         5,
         40,
         40,
         43,
         scfi(2) + dscf(0) + dscf(3),
         43,
         6,
         {40, 40, 43}},
        {"refresh due",
         40,
         32,
         40,
         40,
         43,
         scfi(2) + dscf_escape(40) + dscf(3),
         43,
         1,
         {40, 40, 43}},
        {"refresh not yet due",
         40,
         31,
         40,
         40,
         43,
         scfi(2) + dscf(0) + dscf(3),
         43,
         32,
         {40, 40, 43}},
        {"silent first third",
         45,
         5,
         -64,
         50,
         50,
         scfi(1) + dscf(0) + dscf(5),
         50,
         6,
         {45, 50, 50}},
        {"silent first third ignores the refresh",
         45,
         40,
         -64,
         50,
         50,
         scfi(1) + dscf(0) + dscf(5),
         50,
         41,
         {45, 50, 50}},
        {"silent later thirds", 45, 5, 47, -64, -64, scfi(3) + dscf(2), 47, 6, {47, 47, 47}},
        {"silent middle third",
         45,
         5,
         47,
         -64,
         30,
         scfi(2) + dscf(2) + dscf_escape(30),
         30,
         1,
         {47, 47, 30}},
        {"three apart",
         20,
         5,
         30,
         20,
         31,
         scfi(0) + dscf(10) + dscf(-10) + dscf_escape(31),
         31,
         1,
         {30, 20, 31}},
        {"first escape", 60, 3, 49, 49, 49, scfi(3) + dscf_escape(49), 49, 1, {49, 49, 49}},
        {"first escape up",
         45,
         3,
         60,
         60,
         60,
         scfi(3) + code(HuffTable::DSCF, 11) + "0111100",
         60,
         1,
         {60, 60, 60}},
        {"counter at its top",
         40,
         255,
         41,
         42,
         42,
         scfi(1) + dscf_escape(41) + dscf(1),
         42,
         1,
         {41, 42, 42}},
    };
    int32_t zeros[SUBBAND_SAMPLES] = {};
    for (const ScfCase& sc : cases) {
        SCOPED_TRACE(sc.name);
        start_stream(true);
        // The decoder learns the reference from a frame with it; the writer's
        // memory is then set to the case's.
        auto f = empty_frame();
        set_band(f.get(), 0, 0, 3, zeros, sc.reference);
        ASSERT_TRUE(decode(write(*f, 0)));
        state.reference[0][0] = static_cast<int8_t>(sc.reference);
        state.refresh[0][0] = static_cast<uint8_t>(sc.refresh);

        f->SCF[0][0][0] = static_cast<int8_t>(sc.s0);
        f->SCF[0][0][1] = static_cast<int8_t>(sc.s1);
        f->SCF[0][0][2] = static_cast<int8_t>(sc.s2);
        const Bytes frame = write(*f, 0);
        ASSERT_TRUE(decode(frame));
        EXPECT_EQ(section(frame, SCALEFACTORS), sc.want);
        EXPECT_EQ(state.reference[0][0], sc.want_reference);
        EXPECT_EQ(state.refresh[0][0], sc.want_refresh);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(decoded().SCF[0][0][k], sc.want_decoded[k]) << k;
    }
}

TEST_F(FrameWriterTest, RefreshCountsFramesThatReachTheBandAndWraps) {
    int32_t zeros[SUBBAND_SAMPLES] = {};
    auto f = empty_frame();
    set_band(f.get(), 0, 2, 3, zeros, 9);  // n = 2: bands 0 and 1 uncoded but counted
    state.refresh[0][0] = 7;
    state.refresh[1][1] = 255;
    state.refresh[0][5] = 3;
    (void)write(*f, 31);
    EXPECT_EQ(state.refresh[0][0], 8);
    EXPECT_EQ(state.refresh[1][1], 0);  // wrapped
    EXPECT_EQ(state.refresh[0][2], 1);  // DSCF(9) from the start value 0
    EXPECT_EQ(state.refresh[1][2], 1);
    EXPECT_EQ(state.refresh[0][5], 3);  // above the frame's max band
    EXPECT_EQ(state.reference[0][2], 9);
    EXPECT_EQ(state.reference[1][2], 0);
}

TEST_F(FrameWriterTest, ConstantScalefactorGetsAnAbsoluteIndexEvery32CodedFrames) {
    int32_t zeros[SUBBAND_SAMPLES] = {};
    auto f = empty_frame();
    set_band(f.get(), 0, 0, 3, zeros, 7);  // 7 - 0 has a code: no escape for the difference
    const uint32_t& escape_uses = usage->tables[static_cast<int>(HuffTable::DSCF)].uses[11 + 10];
    std::vector<int> escaped;
    for (int frame = 0; frame < 100; ++frame) {
        const uint32_t before = escape_uses;
        ASSERT_TRUE(decode(write(*f, 0)));
        if (escape_uses != before) escaped.push_back(frame);
    }
    EXPECT_EQ(escaped, (std::vector<int>{32, 64, 96}));
}

// ---- Table choice ------------------------------------------------------------------------

TEST(ChooseCheapest, TiesGoAsTheSelectionProcedureLeavesThem) {
    struct Case {
        std::vector<uint32_t> sums;
        int want;
        uint32_t want_second;
    };
    const Case cases[] = {
        {{7, 7, 7, 7}, 1, 7},
        {{1, 2, 1, 1}, 3, 1},
        {{5, 5}, 1, 5},
        {{4, 6}, 0, 6},
        {{6, 4}, 1, 6},
        {{9, 3, 8, 3}, 1, 3},
        {{9, 8, 7, 6}, 3, 7},
        {{3, 4, 5, 6}, 0, 4},
        {{50, 40, 30, 20, 10, 20, 60}, 4, 20},
        {{10, 10, 10, 10, 10, 10, 10}, 1, 10},
        {{12, 11, 12, 11, 12, 11, 12}, 1, 11},
    };
    for (const Case& c : cases) {
        uint32_t second = 0;
        const int got = choose_cheapest(c.sums.data(), static_cast<int>(c.sums.size()), &second);
        std::string sums;
        for (uint32_t s : c.sums) sums += std::to_string(s) + " ";
        EXPECT_EQ(got, c.want) << sums;
        EXPECT_EQ(second, c.want_second) << sums;
    }
}

// Candidates of a class: the first table and the selector code (table or 1 bit).
struct ClassTables {
    int count;
    HuffTable first;
    bool selector_code;  // selector is a code of selector; else one bit
    HuffTable selector;
};

ClassTables class_tables(int r) {
    if (r == 3) return {4, HuffTable::Q11, true, HuffTable::Q1};
    if (r == 4) return {4, HuffTable::Q21, true, HuffTable::Q2};
    if (r == 5) return {4, HuffTable::Q31, true, HuffTable::Q3};
    if (r <= 8) return {2, table_at(HuffTable::Q41, 2 * (r - 6)), false, HuffTable::Q1};
    if (r <= 11) return {2, table_at(HuffTable::Q101, 2 * (r - 9)), false, HuffTable::Q1};
    return {7, HuffTable::BIG1, true, HuffTable::BIGT};  // BIG1..BIGV3 in BIGT order
}

// Every class in either channel: the writer's frame is the stream builder's
// frame for the table whose sample bits are fewest (ties by the selection
// procedure), and the choice statistics get that table's sample bits and the
// next best. The sample bits of each table are the builder's frame bits
// without the frame's fixed part and the table's selector.
TEST_F(FrameWriterTest, EveryClassPicksTheTableWithTheFewestSampleBits) {
    uint64_t rng = test_seed();
    std::set<std::pair<int, int>> chosen;  // (class, table) seen
    auto f = empty_frame();
    auto builder = std::make_unique<StreamBuilder>();
    int32_t a[SUBBAND_SAMPLES];
    for (int trial = 0; trial < 6000; ++trial) {
        const int r = 3 + trial % 19;
        const int c = trial / 19 % 2;
        // Spans of 2^k to 2^(k+1) in eighths: every magnitude of the class,
        // half of the time near the top, where the seven codings of the
        // large classes lie closest together.
        const int top = full_bits(r);
        const int k = rand_in(&rng, 0, 1) == 0 ? rand_in(&rng, 0, top)
                                               : top - rand_in(&rng, 0, top < 3 ? top : 3);
        const int64_t span = (int64_t{8} + rand_in(&rng, 0, 7)) << k >> 3;
        const int shape = rand_in(&rng, 0, 2);
        fill_samples(a, r, span < 1 ? 1 : span, shape, rand_in(&rng, 1, 7), &rng);
        SCOPED_TRACE(testing::Message() << "class " << r << " channel " << c << " trial " << trial
                                        << " seed " << test_seed());
        std::memset(f.get(), 0, sizeof *f);
        set_band(f.get(), c, 0, r, a, 5);
        SubbandFrame values = *f;
        f->max_band = values.max_band = 0;
        for (int i = 0; i < SUBBAND_SAMPLES; ++i) values.Q[c][0][i] = a[i];

        // MAXSUB(0), both HDR0, one mid/side bit, SCFI(3), DSCF(5).
        const uint32_t fixed = code_length(HuffTable::MAXSUB, 0) + code_length(HuffTable::HDR0, r) +
                               code_length(HuffTable::HDR0, 0) + 1 +
                               code_length(HuffTable::SCFI, 3) + code_length(HuffTable::DSCF, 5);
        const ClassTables ct = class_tables(r);
        uint32_t sums[7];
        Bytes built[7];
        for (int t = 0; t < ct.count; ++t) {
            stream_builder_reset(builder.get());
            FrameChoices choices{};
            choices.table[c][0] = static_cast<uint8_t>(t);
            const uint32_t bits = build_frame_255(builder.get(), &built[t], values, choices, 2, 1);
            const uint32_t selector = ct.selector_code ? code_length(ct.selector, t) : 1;
            sums[t] = bits - fixed - selector;
        }
        uint32_t second = 0;
        const int want = choose_cheapest(sums, ct.count, &second);
        chosen.insert({r, want});

        const CodeTableUsage* wt = &usage->tables[static_cast<int>(table_at(ct.first, want))];
        const uint64_t chosen_before = wt->chosen_bits;
        const uint64_t next_before = wt->next_best_bits;
        const uint32_t choices_before = wt->choices;
        start_stream(true);
        const Bytes frame = write(*f, 0);
        ASSERT_EQ(frame, built[want]) << "table " << want;
        EXPECT_EQ(wt->chosen_bits - chosen_before, sums[want]);
        EXPECT_EQ(wt->next_best_bits - next_before, second);
        EXPECT_EQ(wt->choices - choices_before, 1u);

        ASSERT_TRUE(decode(frame));
        for (int i = 0; i < SUBBAND_SAMPLES; ++i) ASSERT_EQ(decoded().Q[c][0][i], a[i]) << i;
    }
    // The choice is exercised: quiet and loud bands of every class pick
    // different tables. (Which tables can win depends on the code lengths;
    // every coding is checked on its own below.)
    for (int r = 3; r <= 21; ++r) {
        int tables = 0;
        for (int t = 0; t < class_tables(r).count; ++t)
            tables += static_cast<int>(chosen.count({r, t}));
        EXPECT_GE(tables, 2) << "class " << r;
    }
}

// Every coding of every class, forced: the band's bits are the stream
// builder's for that coding, and the decoder reads the samples back.
TEST_F(FrameWriterTest, EveryCodingOfEveryClassRoundTrips) {
    uint64_t rng = test_seed();
    auto values = empty_frame();
    auto builder = std::make_unique<StreamBuilder>();
    int32_t a[SUBBAND_SAMPLES];
    int32_t o[SUBBAND_SAMPLES];
    for (int r = 3; r <= 21; ++r) {
        for (int t = 0; t < class_tables(r).count; ++t) {
            for (int k = 0; k <= full_bits(r); ++k) {
                SCOPED_TRACE(testing::Message() << "class " << r << " coding " << t << " bits " << k
                                                << " seed " << test_seed());
                fill_samples(a, r, int64_t{1} << k, k % 3, 4, &rng);
                if (k == full_bits(r)) {  // both ends of the range
                    a[0] = sample_min(r);
                    a[35] = sample_max(r);
                }
                for (int i = 0; i < SUBBAND_SAMPLES; ++i) o[i] = a[i] - sample_min(r);

                // MAXSUB(0), HDR0(r), HDR0(0), mid/side bit 0, SCFI(3), DSCF(5), samples.
                start_stream(true);
                BitWriter* w = writer.get();
                frame_begin_255(w);
                write_code(w, huff_writer(HuffTable::MAXSUB), nullptr, 0);
                write_code(w, huff_writer(HuffTable::HDR0), nullptr, r);
                write_code(w, huff_writer(HuffTable::HDR0), nullptr, 0);
                put_bit(w, 0);
                write_code(w, huff_writer(HuffTable::SCFI), nullptr, 3);
                write_code(w, huff_writer(HuffTable::DSCF), nullptr, 5);
                write_band_samples(w, nullptr, o, r, t);
                Bytes frame;
                (void)frame_end_255(w, &frame, false, 0);

                std::memset(values.get(), 0, sizeof *values);
                values->max_band = 0;
                set_band(values.get(), 0, 0, r, a, 5);
                for (int i = 0; i < SUBBAND_SAMPLES; ++i) values->Q[0][0][i] = a[i];
                FrameChoices choices{};
                choices.table[0][0] = static_cast<uint8_t>(t);
                stream_builder_reset(builder.get());
                Bytes built;
                (void)build_frame_255(builder.get(), &built, *values, choices, 2, 1);
                ASSERT_EQ(frame, built);

                ASSERT_TRUE(decode(frame));
                for (int i = 0; i < SUBBAND_SAMPLES; ++i)
                    ASSERT_EQ(decoded().Q[0][0][i], a[i]) << i;
            }
        }
    }
}

// ---- Streams ---------------------------------------------------------------------------

// Random frames of a whole stream: every class the encoder uses, noise and
// uncoded bands, equal top bands, silent thirds, small and large scalefactor
// steps, mid/side flags. Each frame must decode to its content, with the
// scalefactors the decoder derives from silent thirds (the reference for a
// silent first third, the third before it otherwise) and the ones it holds
// for uncoded bands.
TEST_F(FrameWriterTest, RandomStreamsRoundTripThroughTheDecoder) {
    static constexpr int CLASSES[] = {0,  0,  1,  3,  4,  5,  6,  7,  8,  9,  10,
                                      11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
    uint64_t rng = test_seed();
    auto f = empty_frame();
    for (const bool mid_side : {true, false}) {
        start_stream(mid_side);
        int8_t held[MAX_CHANNELS][SUBBANDS][SCF_PER_BAND] = {};  // the decoder's SCF
        for (int frame = 0; frame < 300; ++frame) {
            SCOPED_TRACE(testing::Message() << "mid/side " << mid_side << " frame " << frame
                                            << " seed " << test_seed());
            const int max_band = rand_in(&rng, -1, 31);
            std::memset(f->Res, 0, sizeof f->Res);
            for (int c = 0; c < MAX_CHANNELS; ++c) {
                const int run_from = rand_in(&rng, 0, 40);  // equal bands from here up
                for (int b = 0; b <= max_band; ++b) {
                    int r = CLASSES[rand_below(&rng, sizeof CLASSES / sizeof CLASSES[0])];
                    if (b > run_from) r = f->Res[c][b - 1];
                    int32_t a[SUBBAND_SAMPLES] = {};
                    if (r >= 3) {
                        const int k = rand_in(&rng, 0, full_bits(r));
                        const int shape = rand_in(&rng, 0, 2);
                        const int zeros = rand_in(&rng, 1, 7);
                        fill_samples(a, r, int64_t{1} << k, shape, zeros, &rng);
                    }
                    // Scalefactors: mostly near the held ones, sometimes anywhere,
                    // each third possibly silent.
                    int scf[3];
                    int prev = held[c][b][2];
                    for (int t = 0; t < 3; ++t) {
                        const uint32_t kind = rand_below(&rng, 10);
                        int v = kind < 6 ? prev + rand_in(&rng, -12, 12) : rand_in(&rng, 0, 127);
                        if (kind == 6) v = prev;
                        v = v < 0 ? 0 : v > 127 ? 127 : v;
                        scf[t] = kind == 9 ? -64 : v;
                        prev = v;
                    }
                    set_band(f.get(), c, b, r, a, 0);
                    for (int t = 0; t < 3; ++t) f->SCF[c][b][t] = static_cast<int8_t>(scf[t]);
                }
            }
            for (int b = 0; b < SUBBANDS; ++b) f->MS[b] = static_cast<uint8_t>(rand_below(&rng, 2));

            int n = -2;
            const Bytes bytes = write(*f, max_band, &n);
            ASSERT_TRUE(decode(bytes));
            const SubbandFrame& got = decoded();
            ASSERT_EQ(got.max_band, n);
            for (int c = 0; c < MAX_CHANNELS; ++c) {
                for (int b = 0; b < SUBBANDS; ++b) {
                    SCOPED_TRACE(testing::Message() << "channel " << c << " band " << b);
                    const int r = b <= n ? f->Res[c][b] : 0;
                    ASSERT_EQ(got.Res[c][b], r);
                    if (r != 0) {
                        const int8_t* s = f->SCF[c][b];
                        const int8_t s0 = s[0] == -64 ? held[c][b][2] : s[0];
                        const int8_t s1 = s[1] == -64 ? s0 : s[1];
                        const int8_t s2 = s[2] == -64 ? s1 : s[2];
                        held[c][b][0] = s0;
                        held[c][b][1] = s1;
                        held[c][b][2] = s2;
                    }
                    for (int k = 0; k < 3; ++k) ASSERT_EQ(got.SCF[c][b][k], held[c][b][k]) << k;
                    if (r >= 3) {
                        for (int i = 0; i < SUBBAND_SAMPLES; ++i)
                            ASSERT_EQ(got.Q[c][b][i], f->Q[c][b][i] + sample_min(r)) << i;
                    }
                }
            }
            for (int b = 0; b < SUBBANDS; ++b) {
                const bool coded = b <= n && (f->Res[0][b] != 0 || f->Res[1][b] != 0);
                ASSERT_EQ(got.MS[b], mid_side && coded ? f->MS[b] : 0) << "band " << b;
            }
        }
    }
}

}  // namespace

}  // namespace zlt
