// The encode driver, the stream writer and the progress line. Whole runs of
// encode_files go over WAVE files written here into a scratch directory; the
// streams they produce are checked with the decoder's header parser and by
// walking the frames by their length fields.
#include "zltcoder/encode_driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "api/api_internal.h"
#include "encode/encoder_settings.h"
#include "encode/threshold_quiet.h"
#include "format/bit_reader.h"
#include "format/huffman_tables.h"
#include "format/stream_header.h"
#include "share/console_writer.h"
#include "tests/support/temp_dir.h"
#include "zltcoder/ape_tag.h"
#include "zltcoder/options.h"
#include "zltcoder/output_sink.h"
#include "zltcoder/progress.h"

namespace zlt {

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Console capture ----------------------------------------------------------

std::string g_console;

// The entries are captureless lambdas, which convert to plain function pointers and can carry no
// state. That is why the captured text lives in the global g_console, which the tests clear before
// they look for new output.
const ConsoleBackend CAPTURE_BACKEND = {
    [] { return -1; },  // raw mode: text arrives unchanged apart from CR LF
    [](int) { return -1; },
    [](int, uint16_t) {},
    [](const char* text, int length) {
        // Carriage returns are dropped, so the expected texts in the tests end their lines with a
        // bare "\n". Other control characters, such as the "\b" and "\a" of the retry notice, are
        // kept and compared.
        for (int i = 0; i < length; ++i) {
            if (text[i] != '\r') g_console += text[i];
        }
    },
    [](int, const char*, int) {},
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---- Files ------------------------------------------------------------------------

Bytes read_bytes(const std::string& path) {
    // A file that can't be opened gives an empty vector, which parse_stream reports as header_ok
    // false. The tests therefore read outputs without checking first that they exist.
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// An existing file is replaced as a whole. DeleteInputRemovesOnlyCompletelyReadFiles and others
// use this to place hand-made inputs and old outputs.
void write_bytes(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Appends the lowest n bytes of v, low byte first, and drops the rest. A negative sample cast to
// uint64_t thus comes out in two's complement: -2 with n = 2 gives FE FF.
void put_le(Bytes* b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The order of the fields matters: tests initialise it by position, so {8000, 16, 2, 100} means 8
// kHz, 16 bits, 2 channels and 100 sample frames.
struct WavePlan {
    uint32_t rate_hz = 44100;
    int bits = 16;
    int channels = 2;
    uint64_t frames = 0;
};

// How the test signal runs: a low sine throughout, or music-like bursts of
// tones and noise with stretches of digital silence between them.
enum class Signal : int8_t { sine, bursts_and_silence };

// A RIFF WAVE file of the signal, 8 to 32 bits.
Bytes wave_file(const WavePlan& w, Signal signal = Signal::sine) {
    // Rounds up to whole bytes, so 12 bits would take 2 bytes, while the header still records the
    // 12.
    const int bytes_per_sample = (w.bits + 7) / 8;
    Bytes data;
    data.reserve(w.frames * static_cast<uint64_t>(w.channels * bytes_per_sample));
    for (uint64_t i = 0; i < w.frames; ++i) {
        // The sine runs between -0.09 and 0.11 of full scale.
        double v = 0.1 * std::sin(static_cast<double>(i) * 0.05) + 0.01;
        if (signal == Signal::bursts_and_silence) {
            // 0.4 s of sound, 0.3 s of silence; the noise from a fixed LCG.
            const uint64_t phase = i % 30870;
            // The noise value comes from the index alone, not from a previous value, so repeated
            // calls give identical files. The product is cut to 32 bits before the shift. lcg %
            // 2001 lies in 0 to 2000, which maps to -1.0 to 1.0 before the factor 0.05. With both
            // tones the peak stays within 0.55, so no sample format clips.
            const uint32_t lcg = static_cast<uint32_t>(i * 1103515245u + 12345u) >> 9;
            v = phase < 17640 ? 0.3 * std::sin(static_cast<double>(i) * 0.031) +
                                    0.2 * std::sin(static_cast<double>(i) * 0.27) +
                                    0.05 * (static_cast<double>(lcg % 2001) / 1000.0 - 1.0)
                              : 0.0;
        }
        // All channels carry the same value, so a stereo file has no difference between left and
        // right.
        for (int c = 0; c < w.channels; ++c) {
            if (bytes_per_sample == 1) {
                // WAVE samples of 8 bits are unsigned with silence at 128. The loudest value,
                // 0.55, gives 128 + 70 = 198, so the cast can't wrap.
                data.push_back(static_cast<uint8_t>(128 + std::lround(v * 127)));
            } else {
                // Full scale is 2^(bits - 1) of the stored width: 32768 for 2 bytes, so 0.1
                // becomes 3277. Wider samples are signed, and digital silence is all zero bytes.
                const int64_t s = std::llround(v * std::ldexp(1.0, 8 * bytes_per_sample - 1));
                put_le(&data, static_cast<uint64_t>(s), bytes_per_sample);
            }
        }
    }
    Bytes b = {'R', 'I', 'F', 'F'};
    // The RIFF size counts everything after its own 8 bytes: 36 bytes of header and the data. The
    // whole header is thus 44 bytes long, a number the test with the cut file relies on.
    put_le(&b, 36 + data.size(), 4);
    for (const char c : std::string("WAVEfmt ")) b.push_back(static_cast<uint8_t>(c));
    put_le(&b, 16, 4);
    // Format tag 1 is plain integer PCM.
    put_le(&b, 1, 2);
    put_le(&b, static_cast<uint64_t>(w.channels), 2);
    put_le(&b, w.rate_hz, 4);
    // Bytes per second, for example 44100 * 2 * 2 = 176400 for 16-bit stereo. The block size of
    // one sample frame, here 4, follows.
    put_le(&b, w.rate_hz * static_cast<uint32_t>(w.channels * bytes_per_sample), 4);
    put_le(&b, static_cast<uint64_t>(w.channels * bytes_per_sample), 2);
    put_le(&b, static_cast<uint64_t>(w.bits), 2);
    for (const char c : std::string("data")) b.push_back(static_cast<uint8_t>(c));
    put_le(&b, data.size(), 4);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// ---- Streams --------------------------------------------------------------------

struct ParsedStream {
    // While this is false the remaining fields keep their zero defaults, so a test has to assert
    // it before the counts mean anything.
    bool header_ok = false;
    StreamHeader header{};
    size_t frames = 0;        // frames walked by their length fields
    size_t empty_frames = 0;  // of those, 3-byte frames with the empty-frame code
    // Zero means that the length fields lead exactly to the end of the stream, or to the start of
    // its tag; a cut or misplaced frame leaves a remainder.
    size_t tail_bytes = 0;    // bytes after the last whole frame
    bool ape_tag_at_end = false;
};

// Parses the header with the decoder's own code, takes a trailing APE tag off the end, and then
// hops from frame to frame by the length fields. The frame contents are not decoded, apart from
// the check for the empty-frame code.
ParsedStream parse_stream(const Bytes& s) {
    ParsedStream p;
    // 32 bytes is the size of a complete header, 6 bytes up to the end of the size field and 26
    // after it. The check also keeps the subtraction of 32 below from wrapping.
    if (s.size() < 32) return p;
    // The reader is large: keep it off the stack.
    auto r = std::make_unique<BitReader>();
    MemorySource mem{s.data(), static_cast<int64_t>(s.size()), 0};
    reader_init(r.get());
    reader_fill(r.get(), memory_source(&mem));
    p.header_ok = parse_stream_header(r.get(), &p.header) == HeaderStatus::ok;
    if (!p.header_ok) return p;

    // An APEv2 footer is the last 32 bytes of the file and starts with "APETAGEX". The minimum of
    // 96 bytes leaves room for the stream header, a tag header and the footer.
    const bool has_tag =
        s.size() >= 64 + 32 && std::memcmp(s.data() + s.size() - 32, "APETAGEX", 8) == 0;
    size_t end = s.size();
    if (has_tag) {
        // The size field sits 12 bytes into the footer, low byte first, which is 20 bytes before
        // the end. It counts the items and the footer but not the tag's header.
        const uint32_t tag_size =
            static_cast<uint32_t>(s[end - 20]) | static_cast<uint32_t>(s[end - 19]) << 8 |
            static_cast<uint32_t>(s[end - 18]) << 16 | static_cast<uint32_t>(s[end - 17]) << 24;
        // Only the top byte of the flags is needed: bit 31 tells that the tag also has a header of
        // 32 bytes. A size field of 8294 then takes 8326 bytes off the stream.
        const uint32_t flags = static_cast<uint32_t>(s[end - 9]) << 24;
        const size_t whole = tag_size + ((flags & 0x80000000u) != 0 ? 32u : 0u);
        // A tag size that would reach into the stream header is not believed: the tag counts as
        // absent and its bytes stay part of the frame walk.
        if (whole <= end - 32) {
            end -= whole;
            p.ape_tag_at_end = true;
        }
    }
    // HeaderSize counts from behind the size field, so the first frame starts at 6 + 26 = 32.
    size_t pos = 6 + p.header.HeaderSize;
    while (pos + 2 <= end) {
        // The frame length is stored high byte first and does not include its own two bytes. The
        // sequence 00 01 08 is therefore one whole frame of 3 bytes.
        const size_t length = static_cast<size_t>(s[pos]) << 8 | s[pos + 1];
        // Stops in front of a frame that would run past the end, leaving pos there so that the
        // incomplete frame shows up in tail_bytes.
        if (pos + 2 + length > end) break;
        ++p.frames;
        // MAXSUB(-1) and one padding bit: 0000100 0.
        if (length == 1 && s[pos + 2] == 0x08) ++p.empty_frames;
        pos += 2 + length;
    }
    p.tail_bytes = end - pos;
    return p;
}

// ---- Whole runs -------------------------------------------------------------------

class EncodeDriver : public ::testing::Test {
protected:
    // GoogleTest runs this once before the tests of a suite. The parameterised fixtures derived
    // from this class inherit it, so their tests find the tables built as well.
    static void SetUpTestSuite() { encoder_tables_init(); }

    // The settings and the tag items are reached through functions that return shared objects, so
    // they are reset before every test; otherwise an option given in one test would reach the
    // next. The console is redirected last, after the old text is gone.
    void SetUp() override {
        ASSERT_TRUE(temp_.ok());
        ASSERT_TRUE(zltcoder_settings_reset(zltcoder_settings()));
        tag_items_init(encoder_tag_items(), CODE_PAGE_LOCALE, CODE_PAGE_LOCALE);
        g_console.clear();
        console_set_silent(false);
        console_set_backend(&CAPTURE_BACKEND);
    }
    void TearDown() override { console_set_backend(nullptr); }

    std::string at(const std::string& name) const { return temp_.at(name); }

    // Runs encode_files on args, with names relative to the scratch
    // directory made absolute where they begin with "@".
    unsigned run(std::vector<std::string> args, const char* output_directory = nullptr) {
        // The "@" form lets a test name files before it knows the scratch path. Arguments without
        // it, such as options or the relative name in OutputDirectoryTakesEveryGeneratedName, go
        // through as written.
        for (std::string& a : args) {
            if (!a.empty() && a[0] == '@') a = at(a.substr(1));
        }
        // The pointers refer to the buffers of the local strings, so they are collected after all
        // names are final: assigning to a string later could move its buffer. There is no program
        // name in front, and element 0 is already the first argument.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        return encode_files(static_cast<int>(argv.size()), argv.data(), output_directory);
    }

    // Returns the name in the "@" form, so a call can stand directly in the argument list of run.
    std::string wave(const std::string& name, const WavePlan& plan, Signal signal = Signal::sine) {
        write_bytes(at(name), wave_file(plan, signal));
        return "@" + name;
    }

    TempDir temp_{"zltenc"};
};

// Frame counts: the header describes the input's length, the stream holds
// frames up to total + 481 samples.
struct LengthCase {
    // Becomes part of the test's name, where GoogleTest accepts letters, digits and underscores
    // but no spaces.
    const char* name;
    // Length of the input in sample frames, one sample of every channel.
    uint64_t frames_in;
    uint32_t frame_count;
    uint16_t last_frame_length;
    // Can be one more than frame_count, as the 481 samples of delay may need a frame that the
    // header does not count.
    size_t frames_written;
};

class EncodeLengths : public EncodeDriver, public ::testing::WithParamInterface<LengthCase> {};

// Checks the same numbers in two ways, in the header and frames of a finished stream and from the
// helpers frame_lengths and stream_frames_for, so that the driver and the helpers can't drift
// apart.
TEST_P(EncodeLengths, HeaderAndFrameCountFollowTheInputLength) {
    const LengthCase& c = GetParam();
    WavePlan plan;
    plan.channels = 1;
    plan.frames = c.frames_in;
    ASSERT_EQ(run({wave("in.wav", plan)}), 0u) << g_console;
    const ParsedStream p = parse_stream(read_bytes(at("in.zlt")));
    ASSERT_TRUE(p.header_ok);
    EXPECT_EQ(p.header.FrameCount, c.frame_count);
    EXPECT_EQ(p.header.LastFrameLength, c.last_frame_length);
    EXPECT_EQ(p.frames, c.frames_written);
    // The walk must end exactly at the end of the file, so nothing follows the last frame.
    EXPECT_EQ(p.tail_bytes, 0u);
    EXPECT_EQ(stream_frames_for(c.frames_in), c.frames_written);
    const FrameLengths lengths = frame_lengths(c.frames_in);
    EXPECT_EQ(lengths.frame_count, c.frame_count);
    EXPECT_EQ(lengths.last_frame_length, c.last_frame_length);
}

// Frames hold 1152 samples. An input of 12220 is 10 * 1152 + 700, so the header says 11 frames
// with 700 in the last; 12220 + 481 = 12701 needs 12 frames in the stream. The limit lies at 671,
// since 671 + 481 is exactly 1152, while 672 needs a second frame. With 2000000 the last 128
// samples and the delay still fit one frame.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeLengths,
    ::testing::Values(LengthCase{"exactly_one_frame", 1152, 1, 1152, 2},
                      LengthCase{"one_sample_more", 1153, 2, 1, 2},
                      LengthCase{"delay_fills_one_frame", 671, 1, 671, 1},
                      LengthCase{"delay_needs_a_second_frame", 672, 1, 672, 2},
                      LengthCase{"short_last_frame_no_tail", 2000000, 1737, 128, 1737},
                      LengthCase{"long_last_frame_with_tail", 12220, 11, 700, 12},
                      LengthCase{"one_sample", 1, 1, 1, 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The analysis runs ahead of the coding on two more threads (or one, with
// ZLT_THREADS=2) unless ZLT_THREADS=1: the streams must be the same bits
// every way, over silent stretches (frames the model skips), files shorter
// than the frames in flight, mono, and a walk of two files whose analysis
// state carries over.
struct PipelineCase {
    const char* name;
    // Placed ahead of the two input files, so they hold for both.
    std::vector<std::string> options;
    int channels;
    uint64_t frames;
};

class EncodePipeline : public EncodeDriver, public ::testing::WithParamInterface<PipelineCase> {};

// Encodes the same two files three times with different ZLT_THREADS settings and compares the
// streams byte for byte with those of the first run.
TEST_P(EncodePipeline, ThreadedAnalysisWritesTheSameStream) {
    const PipelineCase& c = GetParam();
    WavePlan plan;
    plan.channels = c.channels;
    plan.frames = c.frames;
    const std::string first = wave("a.wav", plan, Signal::bursts_and_silence);
    // The second file is shorter and has an odd length: 132300 becomes 66227. Both files of a case
    // go through one call of run, so whatever the first leaves behind meets the second.
    plan.frames = c.frames / 2 + 77;
    const std::string second = wave("b.wav", plan, Signal::bursts_and_silence);
    // The loop alone first: the reference.
    const char* const settings[] = {"1", "2", nullptr};
    Bytes streams[3][2];
    for (int run_index = 0; run_index < 3; ++run_index) {
        const char* threads = settings[run_index];
        if (threads != nullptr) {
            ASSERT_EQ(setenv("ZLT_THREADS", threads, 1), 0);
        } else {
            ASSERT_EQ(unsetenv("ZLT_THREADS"), 0);
        }
        std::vector<std::string> args = c.options;
        // The second and third runs find the outputs of the run before, hence --overwrite.
        args.insert(args.end(), {"--overwrite", first, second});
        const unsigned failed = run(args);
        // The variable belongs to the whole process. It is removed before the result is asserted,
        // because a failing ASSERT leaves the function and would otherwise pass the setting on to
        // later tests.
        ASSERT_EQ(unsetenv("ZLT_THREADS"), 0);
        ASSERT_EQ(failed, 0u) << g_console;
        // Read at once, since the next run writes to the same names.
        streams[run_index][0] = read_bytes(at("a.zlt"));
        streams[run_index][1] = read_bytes(at("b.zlt"));
    }
    for (int f = 0; f < 2; ++f) {
        const ParsedStream p = parse_stream(streams[0][f]);
        ASSERT_TRUE(p.header_ok);
        EXPECT_GT(p.frames, p.empty_frames);
        // Each period of the signal ends in 13230 silent samples, over 11 frames long. Above two
        // periods, 61740 samples, the half-length second file also holds a full silence: 88200
        // gives 44177. The case with 5000 samples ends before the first silence at 17640, so no
        // empty frames are asked of it.
        if (c.frames > 2 * 30870) {
            EXPECT_GT(p.empty_frames, 0u) << "file " << f;
        }
        EXPECT_TRUE(streams[1][f] == streams[0][f]) << "two threads, file " << f;
        EXPECT_TRUE(streams[2][f] == streams[0][f]) << "all threads, file " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodePipeline,
    ::testing::Values(PipelineCase{"standard_stereo", {"--standard"}, 2, 44100 * 3},
                      PipelineCase{"xtreme_mono", {"--xtreme"}, 1, 44100 * 2},
                      PipelineCase{"fewer_frames_than_in_flight", {"--standard"}, 2, 5000},
                      PipelineCase{"telephone", {"--telephone"}, 2, 44100 * 2}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(EncodeDriver, OutputThatFailsEndsTheFileAndTheAnalysis) {
    WavePlan plan;
    plan.frames = 44100 * 4;
    // Written before the limit is lowered, as the file itself is about 700 kB and could not be
    // written under it.
    const std::string input = wave("in.wav", plan, Signal::bursts_and_silence);
    // Files of this process may not grow beyond 20000 bytes for the run: a
    // write past that fails for good (EFBIG, its signal ignored), after
    // more frames than are in flight have gone out.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. Ignored, it leaves the write to fail with
    // EFBIG, which the driver can report.
    void (*saved_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // The hard limit stays as it was, so the soft limit can be raised again without privileges.
    small.rlim_cur = 20000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const unsigned failed = run({input, "@full.zlt"});
    // The limit and the signal handler are restored before the results are checked, so that a
    // failed check does not leave them in place for the following tests.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    signal(SIGXFSZ, saved_handler);
    EXPECT_EQ(failed, 1u);
    EXPECT_TRUE(contains(g_console, "Could not write output file")) << g_console;
    // The next file of the walk starts cleanly.
    EXPECT_EQ(run({wave("in.wav", plan), "@out.zlt"}), 0u) << g_console;
    EXPECT_TRUE(parse_stream(read_bytes(at("out.zlt"))).header_ok);
}

TEST_F(EncodeDriver, NothingToEncodeWritesTheHeaderOnly) {
    WavePlan plan;
    plan.frames = 5000;
    // A duration of 0 leaves a total of 0 samples. The run still counts as a success, and the
    // output is the 32-byte header without a single frame.
    ASSERT_EQ(run({"--dur", "0", wave("in.wav", plan)}), 0u) << g_console;
    const Bytes s = read_bytes(at("in.zlt"));
    EXPECT_EQ(s.size(), 32u);
    const ParsedStream p = parse_stream(s);
    ASSERT_TRUE(p.header_ok);
    EXPECT_EQ(p.header.FrameCount, 0u);
}

TEST_F(EncodeDriver, HeaderCarriesRateBandAndStereoSettings) {
    WavePlan plan;
    plan.rate_hz = 32000;
    plan.frames = 5000;
    ASSERT_EQ(run({"--bw", "10000", "--ms", "0", wave("in.wav", plan)}), 0u) << g_console;
    const ParsedStream p = parse_stream(read_bytes(at("in.zlt")));
    ASSERT_TRUE(p.header_ok);
    // 255 is 15 * 16 + 15, which the console shows as "SV 15.15", one number for each half of the
    // byte.
    EXPECT_EQ(p.header.StreamVersion, 255);
    EXPECT_EQ(p.header.SampleRate, 32000u);
    EXPECT_EQ(p.header.Channels, 2);
    EXPECT_EQ(p.header.MaxBand, 20);  // trunc(10000 * 64 / 32000)
    // Follows from --ms 0; the header in the round trip test, written with mid_side set, has a 1
    // here.
    EXPECT_EQ(p.header.MsField, 0);
    EXPECT_EQ(p.header.Profile, 1);  // alpha build
    EXPECT_EQ(p.header.EncoderVersion, ENCODER_VERSION_NUMBER);
    EXPECT_EQ(p.header.HeaderSize, 26);
    EXPECT_TRUE(contains(g_console, " SV 15.15, Profile '"));
}

// Skip and duration: total is cut to (skip + dur) * rate, then lowered by
// the samples skipped.
struct SkipCase {
    const char* name;
    std::vector<std::string> options;
    uint64_t frames_in;
    uint64_t total;  // sample frames the header describes
};

class EncodeSkip : public EncodeDriver, public ::testing::WithParamInterface<SkipCase> {};

// The expected frame numbers are derived from the total with the same helpers that EncodeLengths
// checks against literal values. Mono input of 8 bits keeps the files at one byte per sample.
TEST_P(EncodeSkip, TotalFollowsSkipAndDuration) {
    const SkipCase& c = GetParam();
    WavePlan plan;
    plan.channels = 1;
    plan.bits = 8;
    plan.frames = c.frames_in;
    // The options go in front of the input, as they apply to the files after them.
    std::vector<std::string> args = c.options;
    args.push_back(wave("in.wav", plan));
    ASSERT_EQ(run(args), 0u) << g_console;
    const ParsedStream p = parse_stream(read_bytes(at("in.zlt")));
    ASSERT_TRUE(p.header_ok);
    const FrameLengths want = frame_lengths(c.total);
    EXPECT_EQ(p.header.FrameCount, want.frame_count);
    EXPECT_EQ(p.header.LastFrameLength, want.last_frame_length);
    EXPECT_EQ(p.frames, stream_frames_for(c.total));
}

// At 44100 Hz, a skip of 1 s and a duration of 2 s cut the total to 3 * 44100 = 132300, and the
// skipped 44100 leave 88200. A skip of 0.00002 s is 0.882 samples, rounded to 1, so 999 of 1000
// remain. A duration beyond the end cuts nothing: 66150 - 44100 = 22050. A skip beyond the end
// gives 0, not a wrapped number.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeSkip,
    ::testing::Values(
        SkipCase{"whole_file", {}, 220500, 220500},
        SkipCase{"seconds_one_to_three", {"--skip", "1", "--dur", "2"}, 220500, 88200},
        SkipCase{"duration_only", {"--dur", "0.5"}, 220500, 22050},
        SkipCase{"skip_rounds_to_the_nearest_sample", {"--skip", "0.00002"}, 1000, 999},
        SkipCase{"skip_past_the_end", {"--skip", "10"}, 44100, 0},
        SkipCase{"duration_past_the_end", {"--skip", "1", "--dur", "100"}, 66150, 22050}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// An argument that looks like a stream names the output of the input before it; an input followed
// by another input gets a generated name. "out.ZLT" also shows that the case of the extension does
// not matter.
TEST_F(EncodeDriver, OutputNamesOfAWalk) {
    WavePlan plan;
    plan.frames = 100;
    wave("a.wav", plan);
    wave("b.wav", plan);
    wave("c.wav", plan);
    // b.wav is no stream name, so it is an input; c.wav's output is named.
    ASSERT_EQ(run({"@a.wav", "@b.wav", "@c.wav", "@out.ZLT"}), 0u) << g_console;
    EXPECT_TRUE(parse_stream(read_bytes(at("a.zlt"))).header_ok);
    EXPECT_TRUE(parse_stream(read_bytes(at("b.zlt"))).header_ok);
    EXPECT_TRUE(parse_stream(read_bytes(at("out.ZLT"))).header_ok);
    // The named output replaces the generated one; c.zlt must not appear beside it.
    EXPECT_FALSE(std::ifstream(at("c.zlt")).good());
}

TEST_F(EncodeDriver, OutputDirectoryTakesEveryGeneratedName) {
    WavePlan plan;
    plan.frames = 100;
    ASSERT_EQ(::mkdir(at("out").c_str(), 0755), 0);
    // The subdirectory x is created on both sides beforehand, so the test depends on nothing but
    // how the output name is joined: "out" + "/" + "x/b.zlt".
    ASSERT_EQ(::mkdir(at("out/x").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("x").c_str(), 0755), 0);
    wave("x/b.wav", plan);
    // The input as written, path included, goes below the directory.
    char previous[4096];
    // The working directory belongs to the whole process. It is saved here and restored before the
    // result is checked, because at() may not be the only user of paths and later tests should
    // start where this one did.
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(temp_.path().c_str()), 0);
    const unsigned errors = run({"x/b.wav"}, "out");
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(errors, 0u) << g_console;
    EXPECT_TRUE(parse_stream(read_bytes(at("out/x/b.zlt"))).header_ok);
}

TEST_F(EncodeDriver, OverwritePolicy) {
    WavePlan plan;
    plan.frames = 100;
    wave("a.wav", plan);
    const Bytes old = {'o', 'l', 'd'};

    write_bytes(at("a.zlt"), old);
    // The refused file counts as one failed file, and the three old bytes must still be there
    // unchanged.
    EXPECT_EQ(run({"--neveroverwrite", "@a.wav"}), 1u);
    EXPECT_EQ(read_bytes(at("a.zlt")), old);
    const std::string name = at("a.zlt");
    // Both messages are searched as one text, so they must follow each other directly and in this
    // order.
    EXPECT_TRUE(contains(g_console, "ERROR: Output file '" + name + "' already exists\n" +
                                        "ERROR: Could not create output file '" + name + "'\n"))
        << g_console;

    g_console.clear();
    EXPECT_EQ(run({"--overwrite", "@a.wav"}), 0u) << g_console;
    EXPECT_TRUE(parse_stream(read_bytes(at("a.zlt"))).header_ok);
}

// In every case a file that can't be encoded comes first and a good one second. The result of 1
// shows that just the first failed, and good.zlt that the walk went on.
TEST_F(EncodeDriver, UnsupportedFormatsFailTheFileAndTheWalkGoesOn) {
    struct Case {
        WavePlan plan;
        const char* message;
    };
    const Case cases[] = {
        {{8000, 16, 2, 100}, "ERROR: Sampling frequency of 8 kHz is not supported!\n\n"},
        {{96000, 16, 2, 100}, "ERROR: Sampling frequency of 96 kHz is not supported!\n\n"},
        {{44100, 16, 3, 100}, "ERROR: 3 channels are not supported!\n\n"},
    };
    for (const Case& c : cases) {
        g_console.clear();
        WavePlan good;
        good.frames = 100;
        EXPECT_EQ(run({wave("bad.wav", c.plan), wave("good.wav", good)}), 1u);
        EXPECT_TRUE(contains(g_console, c.message)) << g_console;
        // The format is refused before an output file is left behind.
        EXPECT_FALSE(std::ifstream(at("bad.zlt")).good());
        EXPECT_TRUE(parse_stream(read_bytes(at("good.zlt"))).header_ok);
        // Removed so that the next case can't pass on the output of this one, nor run into an
        // existing file.
        std::remove(at("good.zlt").c_str());
    }
}

TEST_F(EncodeDriver, OptionErrorEndsTheRun) {
    WavePlan plan;
    plan.frames = 100;
    // --skip lacks its value. The arguments are handled in order, so the error shows up after
    // a.wav is done.
    EXPECT_EQ(run({wave("a.wav", plan), "--skip"}), 1u);
    EXPECT_TRUE(contains(g_console, "ERROR: Unable to parse parameters correctly.\n"));
    // The file before the broken group was encoded.
    EXPECT_TRUE(parse_stream(read_bytes(at("a.zlt"))).header_ok);

    g_console.clear();
    // Options without a file name are an error, while an empty argument list is not: it encodes
    // nothing and returns 0.
    EXPECT_EQ(run({"--verbose"}), 1u);
    EXPECT_TRUE(contains(g_console, "ERROR: Unable to parse file names correctly.\n"));
    EXPECT_EQ(run({}), 0u);
}

TEST_F(EncodeDriver, FadeLongerThanTheFileIsHalvedWithAWarning) {
    WavePlan plan;
    plan.rate_hz = 48000;
    plan.frames = 48000;
    // The fades add up to 3 s for a file of 1 s. Both become half the file, 0.5 s, so the ratio of
    // 2 to 1 between them is not kept.
    ASSERT_EQ(run({"--fadein", "2", "--fadeout", "1", wave("a.wav", plan)}), 0u);
    EXPECT_TRUE(contains(g_console, "WARNING: Duration of fade in + out exceeds file length!\n"));
    // For the files after it too: the settings in force are shortened.
    const EncoderSettings& s = encoder_settings_of(zltcoder_settings()->coder);
    EXPECT_FLOAT_EQ(s.fadein, 0.5f);
    EXPECT_FLOAT_EQ(s.fadeout, 0.5f);
}

TEST_F(EncodeDriver, SettingsReport) {
    WavePlan plan;
    plan.frames = 100;
    ASSERT_EQ(run({"--verbose", "--bw", "15000", wave("a.wav", plan)}), 0u);
    // 44100 * (21 + 1) / 64000 for band trunc(15000 * 64 / 44100) = 21.
    EXPECT_TRUE(contains(g_console, " Maximum encoded bandwidth: 15.2 kHz\n")) << g_console;
    EXPECT_TRUE(contains(g_console, " Adaptive Noise Shaping   : max. 6th order\n"));
    EXPECT_TRUE(contains(g_console, " Clear Voice Detection    : Dual\n"));
    EXPECT_TRUE(contains(g_console,
                         " Mid/Side Stereo          : Mid/Side Stereo when superior + enhanced "
                         "(2/6 dB)\n"));
    EXPECT_TRUE(contains(g_console,
                         " Threshold of Hearing     : Model: min(Ard,Tovik) (5), Max ATH: 76 dB, "
                         "Offset: +0 dB, +Offset@20kHz:0 dB\n"));
    EXPECT_TRUE(contains(g_console, " Minimum Signal-to-Mask   :  1.0 dB\n"));
    // Lines shown only away from their defaults or at verbose 2.
    EXPECT_FALSE(contains(g_console, "PCM fader"));
    EXPECT_FALSE(contains(g_console, "Noise masks Tone"));
    EXPECT_FALSE(contains(g_console, "No deleting"));

    g_console.clear();
    // The stream from the first run is still there, hence --overwrite.
    ASSERT_EQ(run({"--verbose", "--verbose", "--overwrite", "@a.wav"}), 0u);
    EXPECT_TRUE(contains(
        g_console, " PCM fader                : fade-in: 0.00 s, fade-out: 0.00 s, shape: 1\n"))
        << g_console;
    EXPECT_TRUE(contains(g_console, " Scaling input by         : left 1.00000, right: 1.00000\n"));
    EXPECT_TRUE(contains(g_console, " Noise masks Tone Ratio   :  6.5 dB\n"));
    EXPECT_TRUE(contains(g_console, " Tone masks Noise Ratio   : 18.0 dB\n"));
    EXPECT_TRUE(contains(g_console, " Exploitation of temporal post masking\n"));
    EXPECT_TRUE(contains(g_console, " No deleting of input file after encoding\n"));
}

TEST_F(EncodeDriver, TagItemsGoIntoTheirFileOnly) {
    WavePlan plan;
    plan.frames = 100;
    // Both files are encoded in one run, with the option ahead of the first. The tag must end up
    // in a.zlt alone and be gone by the time b.wav is encoded.
    ASSERT_EQ(run({"--artist", "Someone", wave("a.wav", plan), wave("b.wav", plan)}), 0u);
    const ParsedStream a = parse_stream(read_bytes(at("a.zlt")));
    const ParsedStream b = parse_stream(read_bytes(at("b.zlt")));
    EXPECT_TRUE(a.ape_tag_at_end);
    EXPECT_EQ(a.tail_bytes, 0u);
    EXPECT_FALSE(b.ape_tag_at_end);
    // 100 + 481 samples fit in one frame, so the stream of b is a header and one frame.
    EXPECT_EQ(b.frames, stream_frames_for(100));
}

// A tag larger than the recommended size is warned of after the frames and
// written all the same.
TEST_F(EncodeDriver, TagAboveTheRecommendedSizeIsWarnedOfAndWrittenAllTheSame) {
    struct Case {
        uint32_t tag_bytes;  // items and footer, as the tag's size field counts them
        bool warned;
    };
    // The neighbouring sizes 8294 and 8295 pin the limit to the byte. Printed with one decimal
    // both are 8.1 Kbyte, so the shown number would not tell them apart.
    const Case cases[] = {{8294, false}, {8295, true}, {10240, true}};
    WavePlan plan;
    plan.frames = 100;
    const std::string input = wave("a.wav", plan);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag_bytes);
        // One item "K": footer 32, item head 8, key 1 and its zero, the value.
        const std::string value(c.tag_bytes - 42, 'v');
        g_console.clear();
        ASSERT_EQ(run({"--overwrite", "--tag", "K=" + value, input}), 0u);
        char warning[200];
        std::snprintf(warning, sizeof warning,
                      "\nTag is %.1f Kbyte long. This is longer than the maximum recommended 8 "
                      "KByte.\n\a",
                      c.tag_bytes / 1024.0);
        // The text is also built for the size that must not be warned of, and there its absence is
        // checked.
        EXPECT_EQ(contains(g_console, warning), c.warned) << g_console;
        const Bytes stream = read_bytes(at("a.zlt"));
        EXPECT_TRUE(parse_stream(stream).ape_tag_at_end);
        // Has to be an ASSERT, as the next line subtracts these sizes from the end of the buffer
        // and would read in front of it if the stream were shorter.
        ASSERT_GE(stream.size(), size_t{c.tag_bytes} + 32u);
        // The tag's own header of 32 bytes is not part of tag_bytes, so it begins tag_bytes + 32
        // bytes before the end.
        EXPECT_EQ(std::memcmp(stream.data() + stream.size() - c.tag_bytes - 32, "APETAGEX", 8), 0);
    }
}

TEST_F(EncodeDriver, TagsImportedFromAFailedInputDoNotReachTheNextFile) {
    // The rate of 8000 Hz makes this file fail after its tag may have been read, so an imported
    // title could be waiting when the next file starts.
    WavePlan bad{8000, 16, 2, 100};
    Bytes with_tag = wave_file(bad);
    // An ID3 version 1 tag after the audio, with a title.
    Bytes id3(128, 0);
    // An ID3v1 tag is the last 128 bytes of a file: "TAG", then the title from byte 3. Unused
    // bytes stay zero.
    std::memcpy(id3.data(), "TAG", 3);
    std::memcpy(id3.data() + 3, "Wrong Title", 11);
    with_tag.insert(with_tag.end(), id3.begin(), id3.end());
    write_bytes(at("bad.wav"), with_tag);
    WavePlan good;
    good.frames = 100;
    EXPECT_EQ(run({"@bad.wav", wave("good.wav", good)}), 1u);
    const Bytes s = read_bytes(at("good.zlt"));
    EXPECT_FALSE(parse_stream(s).ape_tag_at_end);
    // The raw bytes are searched as well, so a title would be found wherever it had been written.
    const std::string text(s.begin(), s.end());
    EXPECT_FALSE(contains(text, "Wrong Title"));
}

TEST_F(EncodeDriver, DeleteInputRemovesOnlyCompletelyReadFiles) {
    WavePlan plan;
    plan.frames = 3000;
    ASSERT_EQ(run({"--deleteinput", wave("a.wav", plan)}), 0u);
    EXPECT_FALSE(std::ifstream(at("a.wav")).good());
    EXPECT_TRUE(parse_stream(read_bytes(at("a.zlt"))).header_ok);

    // A file cut short after its header: its reading ends early, so it stays.
    Bytes cut = wave_file(plan);
    // The header still promises 12000 bytes of audio, but 11000 are left. This is reported on the
    // console, yet the file counts as encoded and run returns 0.
    cut.resize(cut.size() - 1000);
    write_bytes(at("cut.wav"), cut);
    g_console.clear();
    EXPECT_EQ(run({"--deleteinput", "@cut.wav"}), 0u);
    EXPECT_TRUE(std::ifstream(at("cut.wav")).good());
    EXPECT_TRUE(contains(g_console, "WAVE file has incorrect header"));
    const ParsedStream p = parse_stream(read_bytes(at("cut.zlt")));
    ASSERT_TRUE(p.header_ok);
    // The header records the samples that were there.
    const uint64_t present = (cut.size() - 44) / 4;
    EXPECT_EQ(p.header.FrameCount, frame_lengths(present).frame_count);
    EXPECT_EQ(p.header.LastFrameLength, frame_lengths(present).last_frame_length);
}

// ---- Pure helpers -----------------------------------------------------------------

TEST(OutputNames, StreamOutputNames) {
    struct Case {
        const char* name;
        bool output;
    };
    const Case cases[] = {
        {"-", true},      {"/dev/null", true},  {"/dev/stdout", true}, {"out.ZLT", true},
        {"x.zlx", true},  {"x.Zlq", true},      {".zlt", true},        {"zlt", false},
        {"b.wav", false}, {"a.zlt.wav", false}, {"/dev/nul", false},   {"--", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_stream_output_name(c.name), c.output) << c.name;
}

// A name loses its last four characters when a '.' stands first among them, then gets ".zlt". In
// "a.flac" the fourth character from the end is 'f', so nothing is removed. A directory argument
// that is itself a stream output name is used as the output, without the input's name.
TEST(OutputNames, GeneratedNames) {
    struct Case {
        const char* input;
        const char* directory;
        const char* output;
    };
    const Case cases[] = {
        {"a.wav", nullptr, "a.zlt"},
        {"a.flac", nullptr, "a.flac.zlt"},
        {"dir.x/a", nullptr, "dir.zlt"},  // the 4th character from the end is a '.'
        {"x/b.wav", "out", "out/x/b.zlt"},
        {"b.wav", "out/", "out/b.zlt"},
        {"b.wav", "/dev/null", "/dev/null"},
        {"b.wav", "all.ZLQ", "all.ZLQ"},
        {"-", nullptr, "-.zlt"},
        {".wav", nullptr, ".wav.zlt"},  // only a name longer than 4 loses its extension
    };
    for (const Case& c : cases) {
        EXPECT_EQ(generated_output_name(c.input, c.directory), c.output) << c.input;
    }
}

TEST(Fade, GainCurve) {
    EXPECT_EQ(fade_gain(-0.5f, 1.0f), 0.0f);
    EXPECT_EQ(fade_gain(0.0f, 1.0f), 0.0f);
    EXPECT_EQ(fade_gain(1.0f, 1.0f), 1.0f);
    EXPECT_EQ(fade_gain(1.5f, 1.0f), 1.0f);
    // Half way, x * (2 - x) is 0.75, and 1 - 1 / 0.75 is -1/3, the exponent for shape 1. A shape
    // of 3 multiplies the exponent, giving -1.
    EXPECT_NEAR(fade_gain(0.5f, 1.0f), std::exp(-1.0 / 3.0), 1e-6);
    EXPECT_NEAR(fade_gain(0.5f, 3.0f), std::exp(-1.0), 1e-6);
    // Every fade starts at -100 dB at its floor, whatever the shape.
    for (const float shape : {0.001f, 0.5f, 1.0f, 4.0f, 1000.0f}) {
        // A gain of 1e-5 is -100 dB, as 20 * log10(1e-5) = -100. The tolerance is one percent of
        // it.
        EXPECT_NEAR(fade_gain(fade_floor_for_shape(shape), shape), 1e-5, 1e-7) << shape;
    }
    // And it rises monotonically.
    float last = 0.0f;
    for (int i = 1; i <= 100; ++i) {
        const float g = fade_gain(static_cast<float>(i) / 100.0f, 1.0f);
        EXPECT_GE(g, last);
        last = g;
    }
}

TEST(Fade, GainsAlongAFade) {
    // One second at 44.1 kHz with the default shape: -100 dB at the first
    // sample of a fade-in (and the last of a fade-out, one sample before the
    // end), full level at its end, rising in between.
    const float floor = fade_floor_for_shape(1.0f);
    // Neighbouring positions 0 and 1 must agree within the tolerance, as one sample moves x by
    // just 1/44100 of the way.
    EXPECT_NEAR(fade_gain_at(0, 44100, floor, 1.0f), 1e-5, 1e-7);
    EXPECT_NEAR(fade_gain_at(1, 44100, floor, 1.0f), 1e-5, 1e-7);
    EXPECT_EQ(fade_gain_at(44100, 44100, floor, 1.0f), 1.0f);
    // Behind the fade the gain stays at exactly 1, so the rest of the file is not altered.
    EXPECT_EQ(fade_gain_at(50000, 44100, floor, 1.0f), 1.0f);
    // Half way: x = floor + (1 - floor) / 2.
    const float x = floor + (1.0f - floor) * 0.5f;
    EXPECT_NEAR(fade_gain_at(22050, 44100, floor, 1.0f),
                std::exp(1.0 - 1.0 / (static_cast<double>(x) * (2.0 - x))), 1e-5);
    // Positions past the end of the input (negative n) stay silent.
    EXPECT_EQ(fade_gain_at(-2000, 44100, floor, 1.0f), 0.0f);
}

// The result is trunc(bandwidth * 64 / rate), held between 1 and 31. So 15000 Hz gives 21.77,
// hence 21; 25000 Hz gives 36.3, held at 31; zero and negative bandwidths give 1.
TEST(Bandwidth, HighestSubband) {
    EXPECT_EQ(highest_subband(20000.0f, 44100.0f), 29);
    EXPECT_EQ(highest_subband(0.0f, 44100.0f), 1);
    EXPECT_EQ(highest_subband(25000.0f, 44100.0f), 31);
    EXPECT_EQ(highest_subband(22000.0f, 44100.0f), 31);
    EXPECT_EQ(highest_subband(15000.0f, 44100.0f), 21);
    EXPECT_EQ(highest_subband(-5.0f, 44100.0f), 1);
}

// ---- Stream writer --------------------------------------------------------------

// What a fake write does on one call: take at most `take` bytes (> 0), take
// nothing (0), or fail (-1) with the error of `error`.
enum class FakeError : int8_t { none, full_disk, busy, broken };
// When error is not none the call returns -1 and take has no effect.
struct FakeCall {
    int64_t take;
    FakeError error;
};

struct FakeOutput {
    Bytes written;
    std::vector<FakeCall> script;  // calls past its end take everything
    size_t call = 0;
    FakeError last_error = FakeError::none;
    bool terminal = false;     // standard error is a terminal
    // Compared with the number of long pauses: with 0 the interrupt shows after the first one.
    int interrupt_after = -1;  // a pause after which an interrupt is noted; -1 never
    int long_pauses = 0;
    int short_pauses = 0;
    bool console_silent_in_write = false;
};
// Global because the callbacks of StreamOutput are captureless lambdas and have no other way to
// reach the script and the counters.
FakeOutput g_fake;

// Starts from the regular initialisation and then replaces the calls to the system, so the number
// 99 is never used as a real descriptor by stream_output_write, and no test has to wait.
StreamOutput fake_output() {
    StreamOutput out{};
    stream_output_init(&out, 99);
    out.write = [](int, const void* data, int64_t size) -> int64_t {
        FakeCall c{size, FakeError::none};
        if (g_fake.call < g_fake.script.size()) c = g_fake.script[g_fake.call];
        ++g_fake.call;
        g_fake.last_error = c.error;
        if (c.error != FakeError::none) return -1;
        // A script entry may offer more than is asked for; no more than size is taken, as with a
        // real write.
        const int64_t n = std::min(size, c.take);
        if (n > 0) {
            const uint8_t* p = static_cast<const uint8_t*>(data);
            g_fake.written.insert(g_fake.written.end(), p, p + n);
        }
        return n;
    };
    out.error_is_full_disk = [] { return g_fake.last_error == FakeError::full_disk; };
    out.error_is_transient = [] { return g_fake.last_error == FakeError::busy; };
    out.error_text = []() -> const char* {
        return g_fake.last_error == FakeError::full_disk ? "Disk quota exceeded" : "Broken pipe";
    };
    out.someone_can_act = [] { return g_fake.terminal; };
    out.interrupted = [] {
        return g_fake.interrupt_after >= 0 && g_fake.long_pauses > g_fake.interrupt_after ? 2 : 0;
    };
    out.pause_ms = [](int ms) {
        // Counts the pause instead of sleeping and fails the test on any duration other than the
        // two the writer may use.
        EXPECT_TRUE(ms == WRITE_RETRY_MS || ms == WRITE_BUSY_RETRY_MS) << ms;
        ++(ms == WRITE_RETRY_MS ? g_fake.long_pauses : g_fake.short_pauses);
    };
    return out;
}

class StreamWriter : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = FakeOutput{};
        g_console.clear();
        console_set_silent(false);
        console_set_backend(&CAPTURE_BACKEND);
        bitwriter_reset(&w_);
    }
    void TearDown() override { console_set_backend(nullptr); }
    BitWriter w_{};
};

// The header as the library writes it, its size field filled in as the
// library completes the block.
Bytes header_bytes(BitWriter* w, const EncoderHeaderFields& f) {
    write_stream_header(w, f);
    EXPECT_EQ(bitwriter_bits(w), 256u);
    const uint32_t n = bitwriter_complete(w);
    // Stores the number of bytes behind the size field, high byte first. For the header alone n is
    // 32, so the field becomes 26, or 00 1A.
    w->buffer[4] = static_cast<uint8_t>((n - 6) >> 8);
    w->buffer[5] = static_cast<uint8_t>(n - 6);
    return Bytes(w->buffer, w->buffer + n);
}

// Writes with the encoder's code and reads back with the decoder's, so both sides must agree on
// every field position. 2000000 samples are 1736 * 1152 + 128, hence 1737 frames with 128 in the
// last.
TEST_F(StreamWriter, HeaderRoundTripsThroughTheParser) {
    EncoderHeaderFields f{};
    f.max_band = 29;
    f.mid_side = true;
    f.total_samples = 2000000;
    f.sample_rate_hz = 48000;
    const Bytes header = header_bytes(&w_, f);
    ASSERT_EQ(header.size(), 32u);
    const ParsedStream p = parse_stream(header);
    ASSERT_TRUE(p.header_ok);
    EXPECT_EQ(p.header.HeaderSize, 26);
    EXPECT_EQ(p.header.FrameCount, 1737u);
    EXPECT_EQ(p.header.LastFrameLength, 128);
    EXPECT_EQ(p.header.MaxBand, 29);
    EXPECT_EQ(p.header.MsField, 1);
    EXPECT_EQ(p.header.SampleRate, 48000u);
    EXPECT_EQ(p.header.Channels, 2);
    EXPECT_EQ(p.header.Profile, 1);
    EXPECT_EQ(p.header.EncoderVersion, 195);
    EXPECT_EQ(p.header.TitleGain, 0);
    EXPECT_EQ(p.header.TitlePeak, 0);
}

const char* const RETRY_NOTICE = "\b\n WARNING: Disk full?, retry after 10 sec ...\a";

// The write policy: partial writes go on; a full disk waits for someone at
// a terminal (shown even when the console is silent) and fails at once
// without one, or once an interrupt has been noted; a busy output is waited
// for quietly; any other error fails.
TEST_F(StreamWriter, FullDiskWaitsOnlyForSomeoneWhoCanAct) {
    using E = FakeError;
    struct Case {
        const char* name;
        std::vector<FakeCall> script;
        bool terminal;
        bool silent;
        int interrupt_after;
        bool ok;
        int long_pauses;
        int short_pauses;
        int notices;
        const char* reason;
    };
    // In the second case the first call takes nothing and the second reports a full disk, each
    // followed by a notice and a long pause. The third takes 5 of the 42 bytes and the fourth,
    // past the script, the remaining 37. A call that takes nothing sets no error of its own, so
    // without a terminal the reason is the fixed text "No space left on device".
    const Case cases[] = {
        {"partial writes", {{5, E::none}, {20, E::none}}, false, false, -1, true, 0, 0, 0, ""},
        {"terminal: nothing taken, then quota",
         {{0, E::none}, {0, E::full_disk}, {5, E::none}},
         true,
         false,
         -1,
         true,
         2,
         0,
         2,
         ""},
        {"terminal, silent console", {{0, E::full_disk}}, true, true, -1, true, 1, 0, 1, ""},
        {"no terminal: nothing taken",
         {{7, E::none}, {0, E::none}},
         false,
         false,
         -1,
         false,
         0,
         0,
         0,
         "No space left on device"},
        {"no terminal: quota",
         {{0, E::full_disk}},
         false,
         false,
         -1,
         false,
         0,
         0,
         0,
         "Disk quota exceeded"},
        {"terminal, interrupted while waiting",
         {{0, E::full_disk}, {0, E::full_disk}, {0, E::full_disk}},
         true,
         false,
         0,
         false,
         1,
         0,
         1,
         "Disk quota exceeded"},
        {"busy output",
         {{0, E::busy}, {0, E::busy}, {3, E::none}},
         false,
         false,
         -1,
         true,
         0,
         2,
         0,
         ""},
        {"broken pipe",
         {{4, E::none}, {0, E::broken}},
         true,
         false,
         -1,
         false,
         0,
         0,
         0,
         "Broken pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_fake = FakeOutput{};
        g_fake.script = c.script;
        g_fake.terminal = c.terminal;
        g_fake.interrupt_after = c.interrupt_after;
        g_console.clear();
        console_set_silent(c.silent);
        Bytes block(42, 0xA5);
        // Bytes 0 to 41 in order, so that a part written twice, skipped or out of place after a
        // partial write shows in the comparison.
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
        StreamOutput out = fake_output();
        EXPECT_EQ(stream_output_write(&out, block.data(), 42), c.ok);
        // The notice breaks through a silent console, and the setting must be back in force
        // afterwards.
        EXPECT_EQ(console_is_silent(), c.silent);
        console_set_silent(false);
        EXPECT_EQ(out.failed, !c.ok);
        EXPECT_STREQ(stream_output_error(&out), c.reason);
        EXPECT_EQ(g_fake.long_pauses, c.long_pauses);
        EXPECT_EQ(g_fake.short_pauses, c.short_pauses);
        std::string notices;
        for (int i = 0; i < c.notices; ++i) notices += RETRY_NOTICE;
        // Compared for equality, so the cases without notices, the busy output among them, must
        // print nothing at all.
        EXPECT_EQ(g_console, notices);
        if (c.ok) {
            EXPECT_EQ(g_fake.written, block);
        } else {
            // Later blocks are dropped at once.
            const size_t calls = g_fake.call;
            EXPECT_FALSE(stream_output_write(&out, block.data(), 3));
            EXPECT_EQ(g_fake.call, calls);
            EXPECT_EQ(stream_output_io(false).write(&out, block.data(), 3), -1);
        }
    }
}

TEST_F(StreamWriter, LibraryCallbacksOverTheOutput) {
    StreamOutput out = fake_output();
    const Bytes block(42, 0xA5);
    const zlt_io io = stream_output_io(false);
    EXPECT_EQ(io.write(&out, block.data(), 42), 42);
    // An output that can't be repositioned offers neither seek nor tell; null is how the library
    // is told so.
    EXPECT_EQ(io.seek, nullptr);
    EXPECT_EQ(io.tell, nullptr);
    EXPECT_NE(stream_output_io(true).seek, nullptr);
}

TEST_F(StreamWriter, PatchHeaderRewritesLengthsAndKeepsThePosition) {
    TempDir dir("zltpatch");
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.at("s.zlt");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EncoderHeaderFields f{};
    f.max_band = 31;
    // A length of 24 hours at 44.1 kHz, far from the true one, so that the patched values can't be
    // mistaken for those first written.
    f.total_samples = 3810240000ull;
    f.sample_rate_hz = 44100;
    const Bytes header = header_bytes(&w_, f);
    StreamOutput out{};
    stream_output_init(&out, fd);
    ASSERT_TRUE(stream_output_write(&out, header.data(), static_cast<int64_t>(header.size())));
    // One empty frame behind the header. The length is given explicitly because the text begins
    // with a zero byte.
    ASSERT_EQ(::write(fd, "\x00\x01\x08", 3), 3);
    const zlt_io io = stream_output_io(true);
    EXPECT_TRUE(patch_header(io, &out, 0, frame_lengths(12220)));
    // The position must be back behind the header and the frame, 32 + 3, so that further frames
    // are appended and do not overwrite the start.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 35);
    ::close(fd);
    const ParsedStream p = parse_stream(read_bytes(path));
    ASSERT_TRUE(p.header_ok);
    EXPECT_EQ(p.header.FrameCount, 11u);
    EXPECT_EQ(p.header.LastFrameLength, 700);
    EXPECT_EQ(p.frames, 1u);

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    StreamOutput piped{};
    stream_output_init(&piped, pipe_fds[1]);
    // A pipe can't seek, so patching has to report failure.
    EXPECT_FALSE(patch_header(io, &piped, 0, frame_lengths(1)));
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

// ---- Progress line --------------------------------------------------------------

TEST(Progress, Lines) {
    char line[256];
    // Half of 2 s at 44.1 kHz after 0.5 s of processor time, 16000 bytes.
    ASSERT_GT(progress_format_line(line, sizeof line, 44100, 88200, 16000, 44100.0f, 500.0), 0);
    EXPECT_STREQ(line,
                 "\r 50.0  128.0 kbps  2.00x     0:01.0    0:02.0     0:00.5    0:01.0     "
                 "0:00.5\r");
    // The final line: 100 % and no time left.
    ASSERT_GT(progress_format_line(line, sizeof line, 88200, 88200, 32000, 44100.0f, 1000.0), 0);
    EXPECT_STREQ(line,
                 "\r100.0  128.0 kbps  2.00x     0:02.0    0:02.0     0:01.0    0:01.0           "
                 "\r");
    // An unknown length leaves the percentage column blank; times from 100
    // hours on are blank.
    ASSERT_GT(progress_format_line(line, sizeof line, 44100, PROGRESS_UNKNOWN_TOTAL, 16000,
                                   44100.0f, 500.0),
              0);
    EXPECT_EQ(std::string(line).substr(0, 7), "\r      ");
    // No processor time yet: nothing.
    EXPECT_EQ(progress_format_line(line, sizeof line, 44100, 88200, 16000, 44100.0f, 0.0), 0);
}

TEST(Progress, TableHeadOnlyWithANonNegativeUpdateTime) {
    g_console.clear();
    console_set_silent(false);
    console_set_backend(&CAPTURE_BACKEND);
    ProgressDisplay p{};
    progress_start(&p, 44100.0f, 1);
    EXPECT_EQ(g_console,
              "    %|avg.bitrate| speed|play time (proc/tot)| CPU time (proc/tot)| ETA\n"
              "  -.-    -.- kbps  -.--x     -:--.-    -:--.-     -:--.-    -:--.-     -:--.-");
    g_console.clear();
    progress_start(&p, 44100.0f, -1);
    EXPECT_TRUE(g_console.empty());
    // There is no fixture here to do this, so the test removes the capture itself.
    console_set_backend(nullptr);
}

}  // namespace

}  // namespace zlt
