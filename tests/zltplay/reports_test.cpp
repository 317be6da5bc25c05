// The analysis reports: every line format on a small hand-made frame, the
// requantized values against the requantizer's own output, the selection by
// bits (all eight files created), the size limit, and a two-file run through
// the driver (the frame counter goes on, the rate counts from bit 200 again
// at the second file's first frame). Each test runs in its own directory,
// since the reports are written into the current one.
#include "zltplay/reports.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "api/api_internal.h"
#include "decode/frame_decoder.h"
#include "decode/requantize.h"
#include "format/bit_reader.h"
#include "format/huffman_tables.h"
#include "tests/support/decode_memory.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_streams.h"
#include "tests/zltplay/console_capture.h"
#include "tools/stream_builder.h"
#include "zltplay/decode_file.h"
#include "zltplay/options.h"
#include "zltplay/pcm_sink.h"

namespace zlt {

namespace {

const char* const NAMES[REPORT_FILES] = {
    "report-maxband.txt", "report-msbits.txt", "report-resol.txt", "report-scf.txt",
    "report-quant.txt",   "report-rate.txt",   "report-usage.txt", "report-requant.txt",
};

class Reports : public ::testing::Test {
protected:
    static void SetUpTestSuite() { build_code_tables(); }
    void SetUp() override {
        ASSERT_TRUE(temp_.ok());
        saved_ = std::filesystem::current_path();
        std::filesystem::current_path(temp_.path());
        reports_reset();
        requant_setup(&requant_, STREAM_TYPE_255, 1.0f);
    }
    void TearDown() override {
        reports_reset();
        std::filesystem::current_path(saved_);
    }

    // The text of a report file; closes the files first so all is on disk.
    std::string read(int bit) {
        reports_flush();
        int i = 0;
        while ((1 << i) != bit) ++i;
        // Text mode: the reports are text files, with "\r\n" line ends on
        // Windows.
        std::ifstream f(temp_.at(NAMES[i]));
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    bool exists(int i) { return std::filesystem::exists(temp_.at(NAMES[i])); }
    void reports_flush() { reports_reset(); }

    // Bands 0..2 of two channels: band 0 coded in channel 0 only (mid/side
    // flag set), band 1 coded in neither (stale samples), band 2 coded in
    // channel 0 and copied into channel 1.
    static SubbandFrame sample_frame() {
        SubbandFrame f{};
        f.max_band = 2;
        f.Res[0][0] = 5;
        f.Res[0][2] = 2;
        f.Res[1][2] = -1;
        f.MS[0] = 1;
        const int8_t scf0[3] = {10, 11, 12};
        std::memcpy(f.SCF[0][0], scf0, 3);
        std::memset(f.SCF[0][2], 20, 3);
        const int8_t scf1[3] = {30, 31, 32};
        std::memcpy(f.SCF[1][2], scf1, 3);
        for (int k = 0; k < SUBBAND_SAMPLES; ++k) {
            f.Q[0][0][k] = k - 18;
            f.Q[0][1][k] = 1000;
            f.Q[0][2][k] = k % 3 - 1;
            f.Q[1][2][k] = f.Q[0][2][k];
        }
        return f;
    }

    // The report of frame f of a stream of the family `mark` names, as the
    // library's frame observer hands it over (with requant_'s tables).
    FrameReport report(const SubbandFrame& f, uint8_t mark, uint64_t position = 1000) {
        auto d = std::make_unique<FrameDecoder>();
        frame_decoder_init(d.get());
        d->frame = f;
        d->stream_type = mark == REPORT_MARK_255  ? STREAM_TYPE_255
                         : mark == REPORT_MARK_V7 ? STREAM_TYPE_SV7
                                                  : 5;
        d->channels = 2;
        auto r = std::make_unique<BitReader>();
        reader_init(r.get());
        frame_view_fill(*d, *r, requant_, 0, true, true, view_.get());
        return FrameReport{view_.get(), f.max_band, 2, mark, {100, 150, 150, 190, 400}, position};
    }

    TempDir temp_{"zltreports"};
    std::filesystem::path saved_;
    Requantizer requant_;
    std::unique_ptr<zltp_frame> view_ = std::make_unique<zltp_frame>();
};

TEST_F(Reports, LineFormats) {
    const SubbandFrame f = sample_frame();
    write_frame_reports(0xFF, report(f, REPORT_MARK_255));
    EXPECT_EQ(read(REPORT_MAXBAND), "   0\t 2\n");
    EXPECT_EQ(read(REPORT_MSBITS), "   0\t 2\t# .\n");
    EXPECT_EQ(read(REPORT_RESOL),
              "---    0 ---\n"
              "  5     2\n"
              "       -1\n"
              "  #     .\n\n");
    EXPECT_EQ(read(REPORT_SCF),
              "---    0 --- (SV7.15) ---\n"
              "  10      20\n"
              "  11      20\n"
              "  12      20\n"
              "          30\n"
              "          31\n"
              "          32\n"
              "\n");
    EXPECT_EQ(read(REPORT_USAGE), "   0   50    0   40   210\n");
    EXPECT_EQ(read(REPORT_RATE), "   0\t  800 bit\t 30.6 kbps\n");

    // Width 5: band 0's "-18" is 3 characters, band 1's stale 1000 counts
    // (4, plus one for the column gap) although the band is not coded.
    const std::string quant = read(REPORT_QUANT);
    const std::string ch0_first = "  -18        -1\n";
    const std::string ch1_first = "             -1\n";
    EXPECT_EQ(quant.rfind("---    0 ---\n" + ch0_first + "  -17         0\n", 0), 0u) << quant;
    const size_t ch1 = quant.find("\n\n" + ch1_first);
    ASSERT_NE(ch1, std::string::npos) << quant;
    EXPECT_EQ(quant.size(), 13 + 2 * (36 * 16 + 1) + 2u);
    EXPECT_EQ(quant.substr(quant.size() - 3), "\n\n\n");
}

// The older families show scalefactor indices as 63 - index and name
// themselves by their mark.
TEST_F(Reports, ScalefactorsOfTheOlderFamilies) {
    SubbandFrame f = sample_frame();
    f.Res[1][2] = -2;  // a copy, in the older families' code
    requant_setup(&requant_, STREAM_TYPE_SV7, 1.0f);
    write_frame_reports(REPORT_SCF, report(f, REPORT_MARK_V7));
    write_frame_reports(REPORT_SCF, report(f, REPORT_MARK_V4_TO_6));
    const std::string text = read(REPORT_SCF);
    EXPECT_EQ(text,
              "---    0 --- (SV7.0) ---\n"
              "  53      43\n"
              "  52      43\n"
              "  51      43\n"
              "          33\n"
              "          32\n"
              "          31\n"
              "\n"
              "---    1 --- (SV6.0) ---\n"
              "  53      43\n"
              "  52      43\n"
              "  51      43\n"
              "          33\n"
              "          32\n"
              "          31\n"
              "\n");
}

// The scalefactor table's entry for index s of a family at a scale, as the
// format defines it: type 255 2^-32 * 2^(e/4), versions 4..7 5.1795 * 10^(-e
// * 100/63 / 20), at entry e = s + 8.
double scf_gain(uint8_t type, double scale, int index) {
    const int e = index + 8;
    return type == STREAM_TYPE_255
               ? scale * std::ldexp(1.0, -32) * std::pow(2.0, e / 4.0)
               : scale * 5.179474679231209 * std::pow(10.0, -e * 100.0 / 63.0 / 20.0);
}

// Resolution 0 never reaches the requantizer; its table entry is 65536.
constexpr double UNCODED_COEFFICIENT = 65536.0;

// The value at band b of report line `line` (9 characters a band).
double shown(const std::string& line, int b) {
    return std::strtod(line.substr(size_t(b) * 9, 9).c_str(), nullptr);
}

// What the requantizer makes of the coded bands of a left/right frame (the
// copy bands included) is what the report shows, for both table families. A
// band neither channel codes shows scalefactor x coefficient x samples as
// the decoder holds them from an earlier frame.
TEST_F(Reports, RequantizedValuesAreTheRequantizersOutput) {
    struct Case {
        uint8_t type;
        uint8_t mark;
        int8_t copy;
    } const cases[] = {{STREAM_TYPE_255, REPORT_MARK_255, -1},
                       {STREAM_TYPE_SV7, REPORT_MARK_V7, -2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.type});
        reports_reset();
        std::filesystem::remove(temp_.at(NAMES[7]));
        SubbandFrame f = sample_frame();
        f.MS[0] = 0;
        f.Res[1][2] = c.copy;
        f.Res[1][0] = 7;
        for (int k = 0; k < SUBBAND_SAMPLES; ++k) f.Q[1][0][k] = 3 - k;
        std::memset(f.SCF[1][0], 40, 3);
        // Band 1: what earlier frames left, per channel.
        const int8_t held_scf[2][3] = {{40, 50, 60}, {45, 55, 70}};
        std::memcpy(f.SCF[0][1], held_scf[0], 3);
        std::memcpy(f.SCF[1][1], held_scf[1], 3);
        for (int k = 0; k < SUBBAND_SAMPLES; ++k) f.Q[1][1][k] = 7 * k - 100;
        requant_setup(&requant_, c.type, 0.75f);
        requantize(&requant_, f, f.max_band);
        write_frame_reports(REPORT_REQUANT, report(f, c.mark));
        const std::string text = read(REPORT_REQUANT);
        ASSERT_EQ(text.rfind("---    0 ---\n", 0), 0u);
        // 9 characters per band, 36 lines per channel, a blank line after each.
        ASSERT_EQ(text.size(), 13 + 2 * (36 * (3 * 9 + 1) + 1u));
        for (int ch = 0; ch < 2; ++ch) {
            for (int k = 0; k < SUBBAND_SAMPLES; ++k) {
                const size_t at = 13 + size_t(ch) * (36 * 28 + 1) + size_t(k) * 28;
                const std::string line = text.substr(at, 27);
                const double held = scf_gain(c.type, 0.75, held_scf[ch][k / 12]) *
                                    UNCODED_COEFFICIENT * f.Q[ch][1][k];
                EXPECT_NEAR(shown(line, 1), held, 0.05 + std::fabs(held) * 1e-6) << ch << " " << k;
                for (const int b : {0, 2}) {
                    char expected[16];
                    std::snprintf(expected, sizeof expected, "%9.1f",
                                  static_cast<double>(requant_.Y[ch][b][k]));
                    EXPECT_EQ(line.substr(size_t(b) * 9, 9), expected)
                        << ch << " " << k << " " << b;
                }
            }
        }
    }
}

TEST_F(Reports, NoBandsGiveEmptySections) {
    SubbandFrame f{};
    f.max_band = -1;
    write_frame_reports(REPORT_MAXBAND | REPORT_MSBITS | REPORT_RESOL | REPORT_QUANT,
                        report(f, REPORT_MARK_255));
    EXPECT_EQ(read(REPORT_MAXBAND), "   0\t-1\n");
    EXPECT_EQ(read(REPORT_MSBITS), "   0\t-1\t\n");
    EXPECT_EQ(read(REPORT_RESOL), "---    0 ---\n\n\n\n\n");
    EXPECT_EQ(read(REPORT_QUANT),
              "---    0 ---\n" + std::string(36, '\n') + "\n" + std::string(36, '\n') + "\n\n\n");
}

// Only the selected reports are written, but all eight files are created,
// and appending keeps what an earlier run left.
TEST_F(Reports, SelectionCreatesEveryFile) {
    { std::ofstream(temp_.at(NAMES[0])) << "earlier\n"; }
    const SubbandFrame f = sample_frame();
    write_frame_reports(REPORT_MAXBAND | REPORT_RATE, report(f, REPORT_MARK_255, 1000));
    write_frame_reports(REPORT_MAXBAND | REPORT_RATE, report(f, REPORT_MARK_255, 1500));
    // A new file: its positions start below the last one.
    write_frame_reports(REPORT_MAXBAND | REPORT_RATE, report(f, REPORT_MARK_255, 300));
    EXPECT_EQ(read(REPORT_MAXBAND), "earlier\n   0\t 2\n   1\t 2\n   2\t 2\n");
    EXPECT_EQ(read(REPORT_RATE),
              "   0\t  800 bit\t 30.6 kbps\n"
              "   1\t  500 bit\t 19.1 kbps\n"
              "   2\t  100 bit\t  3.8 kbps\n");
    for (int i = 0; i < REPORT_FILES; ++i) {
        EXPECT_TRUE(exists(i)) << NAMES[i];
        if (i != 0 && i != 5) {
            EXPECT_EQ(std::filesystem::file_size(temp_.at(NAMES[i])), 0u) << NAMES[i];
        }
    }
}

// A report longer than the limit gets nothing more; the others go on.
TEST_F(Reports, SizeLimitDropsAReport) {
    const std::string big = temp_.at(NAMES[0]);
    { std::ofstream(big) << ""; }
    std::filesystem::resize_file(big, REPORT_SIZE_LIMIT_BYTES + 1);  // sparse
    const std::string at_limit = temp_.at(NAMES[1]);
    { std::ofstream(at_limit) << ""; }
    std::filesystem::resize_file(at_limit, REPORT_SIZE_LIMIT_BYTES);
    const SubbandFrame f = sample_frame();
    write_frame_reports(REPORT_MAXBAND | REPORT_MSBITS | REPORT_RATE, report(f, REPORT_MARK_255));
    write_frame_reports(REPORT_MAXBAND | REPORT_MSBITS | REPORT_RATE, report(f, REPORT_MARK_255));
    reports_flush();
    EXPECT_EQ(std::filesystem::file_size(big), uintmax_t(REPORT_SIZE_LIMIT_BYTES + 1));
    // Exactly at the limit it is still written to, then dropped once past
    // (one line, its end "\r\n" on Windows).
    const uintmax_t line = std::string("   0\t 2\t# .\n").size();
    const uintmax_t size = std::filesystem::file_size(at_limit);
    EXPECT_TRUE(size == REPORT_SIZE_LIMIT_BYTES + line ||
                size == REPORT_SIZE_LIMIT_BYTES + line + 1)
        << size;
    EXPECT_EQ(read(REPORT_RATE), "   0\t  800 bit\t 30.6 kbps\n   1\t    0 bit\t  0.0 kbps\n");
}

TEST_F(Reports, FrameOfTheOlderFamilies) {
    FrameDecoder d;
    frame_decoder_init(&d);
    StreamHeader h{};
    h.StreamVersion = STREAM_TYPE_SV7;
    h.Channels = 2;
    frame_decoder_reset(&d, h);
    d.frame.max_band = 31;  // the header's; the report takes the highest coded band
    d.frame.Res[1][9] = -1;
    d.frame.Res[0][4] = 3;
    for (int i = 0; i < SECTION_MARKS; ++i) d.section_marks[i] = 10u * uint64_t(i);
    BitReader r;
    reader_init(&r);
    zltp_frame view;
    frame_view_fill(d, r, requant_, 0, true, true, &view);
    FrameReport rep = frame_report_of(view);
    EXPECT_EQ(rep.version_mark, REPORT_MARK_V7);
    EXPECT_EQ(rep.max_band, 9);
    EXPECT_EQ(rep.channels, 2);
    EXPECT_EQ(rep.marks[4], 40u);

    h.StreamVersion = 5;
    frame_decoder_reset(&d, h);
    frame_view_fill(d, r, requant_, 0, true, true, &view);
    rep = frame_report_of(view);
    EXPECT_EQ(rep.version_mark, REPORT_MARK_V4_TO_6);
    EXPECT_EQ(rep.max_band, -1);

    h.StreamVersion = STREAM_TYPE_255;
    h.Channels = 1;
    frame_decoder_reset(&d, h);
    d.frame.max_band = 6;
    frame_view_fill(d, r, requant_, 0, true, true, &view);
    rep = frame_report_of(view);
    EXPECT_EQ(rep.version_mark, REPORT_MARK_255);
    EXPECT_EQ(rep.max_band, 6);
    EXPECT_EQ(rep.channels, 1);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t p; (p = text.find('\n', start)) != std::string::npos; start = p + 1) {
        out.push_back(text.substr(start, p - start));
    }
    return out;
}

// Two files in one run: the counter runs on; the second file's first rate
// entry counts its bits from 200. The second stream's tail frame (500 + 481
// > 1152 samples) is reported too.
TEST_F(Reports, TwoFileRun) {
    decode_init();
    decoder_settings_reset(decoder_settings());
    pcm_reset_output_failure();
    decoder_settings()->dump_select = 0xFF;
    const test_streams::Bytes a = test_streams::build_stream({3, 500, 2, 44100}, 3);
    const test_streams::Bytes b = test_streams::build_stream({2, 1000, 1, 44100}, 4);
    {
        ConsoleCapture quiet;
        (void)decode_memory(NULL_DEVICE_DESCRIPTOR, a.data(), a.size(), 0, 0);
        (void)decode_memory(NULL_DEVICE_DESCRIPTOR, b.data(), b.size(), 0, 0);
    }
    decoder_settings_reset(decoder_settings());

    EXPECT_EQ(read(REPORT_MAXBAND), "   0\t 4\n   1\t 4\n   2\t 4\n   3\t 4\n   4\t 4\n   5\t 4\n");

    // Frame i of a stream ends at the byte where frame i + 1 begins.
    std::vector<uint64_t> ends;
    for (const test_streams::Bytes* s : {&a, &b}) {
        std::vector<size_t> offsets = test_streams::frame_offsets(*s);
        offsets.push_back(s->size());
        for (size_t i = 1; i < offsets.size(); ++i) ends.push_back(uint64_t{offsets[i]} * 8);
        ends.back() |= uint64_t{1} << 63;  // marks the last frame of a stream
    }
    const std::vector<std::string> rate = lines(read(REPORT_RATE));
    ASSERT_EQ(rate.size(), 6u);
    uint64_t previous = 200;
    for (size_t i = 0; i < rate.size(); ++i) {
        const uint64_t end = ends[i] & ~(uint64_t{1} << 63);
        const uint64_t bits = end - previous;
        char expected[64];
        std::snprintf(expected, sizeof expected, "%4lu\t%5u bit\t%5.1f kbps",
                      static_cast<unsigned long>(i), static_cast<unsigned>(bits),
                      bits * 0.03828125);
        EXPECT_EQ(rate[i], expected) << i;
        previous = (ends[i] >> 63) != 0 ? 200 : end;
    }

    const std::string scf = read(REPORT_SCF);
    EXPECT_NE(scf.find("---    5 --- (SV7.15) ---\n"), std::string::npos);
    // Type 255 has no SCFI section of its own.
    for (const std::string& line : lines(read(REPORT_USAGE))) {
        EXPECT_EQ(line.substr(9, 5), "    0") << line;
    }
}

// Through a real decode: every band of every frame, coded or not, shows
// scalefactor x coefficient x samples computed here from the frames the
// stream was built from. Band 1 goes uncoded in frame 1 and band 3 from
// frame 1 on: the decoder keeps their scalefactors and samples from the last
// frame that coded them, and they show at resolution 0's coefficient.
TEST_F(Reports, RequantReportOfADecodeMatchesTheFramesContent) {
    constexpr int FRAMES = 3;  // the last one carries the tail: 100 + 481 fit in a frame
    constexpr int BANDS = 5;
    uint64_t seed = 11;
    SubbandFrame content[FRAMES];
    for (int i = 0; i < FRAMES; ++i) content[i] = test_streams::test_frame(2, &seed);
    for (int c = 0; c < 2; ++c) {
        content[1].Res[c][1] = 0;
        for (int i = 1; i < FRAMES; ++i) content[i].Res[c][3] = 0;
        content[0].SCF[c][1][1] = 77;  // kept into frame 1
        content[2].Res[c][4] = 15;     // another class: L = 511
    }
    StreamHeaderFields h = default_header_fields();
    h.frame_count = FRAMES;
    h.last_frame_length = 100;
    h.channels = 2;
    h.ms_field = 1;  // every frame's flags are 0: left/right
    test_streams::Bytes stream;
    build_header_255(&stream, h);
    StreamBuilder b;
    stream_builder_reset(&b);
    for (const SubbandFrame& f : content)
        (void)build_frame_255(&b, &stream, f, FrameChoices{}, 2, 1);

    decode_init();
    decoder_settings_reset(decoder_settings());
    pcm_reset_output_failure();
    decoder_settings()->dump_select = REPORT_REQUANT;
    {
        ConsoleCapture console;
        EXPECT_EQ(decode_memory(NULL_DEVICE_DESCRIPTOR, stream.data(), stream.size(), 0, 0),
                  2u * FRAME_SAMPLES + 100);
        EXPECT_EQ(decode_failed_input_count(), 0u) << console.str();
    }
    decoder_settings_reset(decoder_settings());

    const std::vector<std::string> text = lines(read(REPORT_REQUANT));
    // Per frame: the label, then per channel 36 lines and a blank one.
    ASSERT_EQ(text.size(), size_t(FRAMES) * (1 + 2 * 37));
    // What the decoder holds per band: the content of the last frame coding it.
    const SubbandFrame* held[2][BANDS] = {};
    for (int i = 0; i < FRAMES; ++i) {
        const SubbandFrame& f = content[i];
        for (int c = 0; c < 2; ++c) {
            for (int band = 0; band < BANDS; ++band) {
                if (f.Res[c][band] != 0) held[c][band] = &f;
            }
        }
        const size_t entry = size_t(i) * (1 + 2 * 37);
        ASSERT_EQ(text[entry],
                  "--- " + std::string(i < 10 ? "   " : "  ") + std::to_string(i) + " ---");
        for (int c = 0; c < 2; ++c) {
            for (int k = 0; k < SUBBAND_SAMPLES; ++k) {
                const std::string& line = text[entry + 1 + size_t(c) * 37 + size_t(k)];
                ASSERT_EQ(line.size(), size_t(BANDS) * 9) << line;
                for (int band = 0; band < BANDS; ++band) {
                    const SubbandFrame& from = *held[c][band];
                    const int res = f.Res[c][band];
                    const double coefficient = res == 0    ? UNCODED_COEFFICIENT
                                               : res == 10 ? 32768.0 / 15.5
                                                           : 32768.0 / 511.5;
                    const double expected =
                        scf_gain(STREAM_TYPE_255, 1.0, from.SCF[c][band][k / 12]) * coefficient *
                        from.Q[c][band][k];
                    EXPECT_NEAR(shown(line, band), expected, 0.05 + std::fabs(expected) * 1e-6)
                        << "frame " << i << " channel " << c << " sample " << k << " band " << band;
                }
            }
        }
    }
}

}  // namespace

}  // namespace zlt
