// Runs the built zltplay as a user would: in a scratch directory, standard
// input from /dev/null or a file, standard output into a file or a pipe, and
// standard error captured into a file (so the message writer takes its
// redirected path: plain text, CR LF line ends, which the checks undo).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/huffman_tables.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_streams.h"
#include "zlt/zlt.h"

extern char** environ;

namespace zlt {

namespace {

const char* const BANNER_AND_USAGE =
    "ZLT Decoder  1.95d67  3DNow/SSE   (C) the ZLT developers\n"
    "     \n"
    "usage:\n"
    "  zltplay [--options] <Input_File> <Output_File>\n"
    "  zltplay [--options] <List_of_Input_Files> <Output_File>\n"
    "  zltplay [--options] <List_of_Input_Files> <Output_Directory>\n"
    "\n"
    "options:\n"
    "  --start x   start decoding at x sec (x>0) or at |x|% of the file (x<0)\n"
    "  --dur x     decode a sequence of x sec duration (dflt: 100%)\n"
    "  --prev      activate clipping prevention (gain=0,2:title based; 1,3:album based)\n"
    "  --noprev    deactivate clipping prevention (dflt)\n"
    "  --scale x   additional scale signal by x (dflt: 1)\n"
    "  --gain x    replay gain control (0,1:off (dflt), 2:title, 3:album)\n"
    "  --silent    no messages to the terminal\n"
    "  --priority x set priority to x (0: idle, 100: realtime)\n"
    "  --wav       write Microsoft's WAVE file (dflt)\n"
    "  --aiff      write Apple's AIFF file\n"
    "  --raw       write RAW file in native byte order\n"
    "  --raw-le    write RAW file in little endian byte order\n"
    "  --raw-be    write RAW file in big endian byte order\n"
    "  --random    random play order (don't use options after this one)\n"
    "  --sort      sort play order (don't use options after this one)\n"
    "\n"
    "special files:\n"
    "  -           standard input or standard output\n"
    "  /dev/null   device null, the trash can\n"
    "  /dev/audio  use ALSA Audio\n"
    "  protocol://[username[:password]@]servername[:port]/directories/file\n"
    "              file addressed via URL; username, password and port are optional,\n"
    "              protocol can be ftp, http, rtp. servername can be DNS, IP4 or IP6\n"
    "\n"
    "examples:\n"
    "  zltplay *.zlt /dev/audio\n"
    "  zltplay --gain 2 --prev --random C:\\AUDIO\\ D:\\AUDIO\\  /dev/audio\n"
    "  zltplay playlist.m3u  /dev/audio\n"
    "\n"
    "For further information see the file \"MANUAL.TXT\".\n";

struct RunResult {
    int exit_code = -1;
    std::string out;  // standard output
    std::string err;  // standard error with every CR removed
};

void put_le32(std::string* s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}
void put_be(std::string* s, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) s->push_back(static_cast<char>(v >> (8 * i)));
}
uint32_t le32_at(const std::string& s, size_t i) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<uint8_t>(s[i + k]);
    return v;
}

// A type-255 header (32 bytes) followed by a few frame bytes.
std::string stream_255(uint32_t rate_hz, int channels) {
    std::string s = "ZLQ\xFF";
    put_be(&s, 26, 2);
    s.push_back(10);                      // profile 'Standard'
    s.push_back(static_cast<char>(190));  // encoder 1.90
    put_be(&s, 3, 4);                     // frame count
    put_be(&s, 0, 8);                     // peaks and gains
    put_be(&s, 31u << 10 | 1u << 6, 2);   // MaxBand 31, MsField 1
    put_be(&s, 500, 2);                   // last frame length
    s.push_back(static_cast<char>(channels));
    put_be(&s, 0, 3);
    put_be(&s, rate_hz, 2);
    put_be(&s, 0, 2);
    return s + std::string(64, '\0');
}

// A version-7 header (types 7 and 23) in little-endian words.
std::string stream_sv7(uint8_t type, uint32_t rate_index) {
    std::string s;
    put_le32(&s, uint32_t{type} << 24 | 0x514C5A);
    put_le32(&s, 3);
    put_le32(&s, 31u << 24 | 10u << 20 | rate_index << 16 | 20000);
    put_le32(&s, 0);
    put_le32(&s, 0);
    put_le32(&s, 1u << 31 | 500u << 20);
    put_le32(&s, 195u << 24);
    return s + std::string(64, '\0');
}

// A version-4..6 header: bit rate 0, M/S flags, version, MaxBand 31, block size 1.
std::string stream_sv4to6(uint32_t version) {
    std::string s;
    put_le32(&s, 1u << 21 | version << 11 | 31u << 6 | 1);
    put_le32(&s, 3u << 16);
    return s + std::string(64, '\0');
}

// A decodable type-255 stream (see test_streams), and the bytes its decoded
// samples take in the output (16-bit samples).
std::string real_stream(const test_streams::StreamPlan& plan, uint64_t seed = 1) {
    const test_streams::Bytes bytes = test_streams::build_stream(plan, seed);
    return std::string(bytes.begin(), bytes.end());
}
uint64_t pcm_bytes(const test_streams::StreamPlan& plan) {
    return test_streams::expected_length(plan) * static_cast<uint64_t>(plan.channels) * 2;
}
uint32_t be32_at(const std::string& s, size_t i) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = v << 8 | static_cast<uint8_t>(s[i + k]);
    return v;
}

constexpr test_streams::StreamPlan STEREO_48K{4, 900, 2, 48000};
constexpr test_streams::StreamPlan STEREO_44K{3, 500, 2, 44100};

class ZltplayCli : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        build_code_tables();
        // No pause before skipping an ID3v2 tag.
        ::setenv("ZLT_NO_WAIT", "1", 1);
    }
    void SetUp() override { ASSERT_TRUE(temp_.ok()); }

    std::string at(const std::string& name) const { return dir_ + "/" + name; }

    // Runs zltplay in the scratch directory. stdin_name: a file there, or
    // "" for /dev/null. With stdout_pipe the output is read through a pipe
    // (not seekable), otherwise it goes to a regular file.
    // With stdout_reader_gone the pipe's read end is closed before zltplay
    // writes anything.
    RunResult run(const std::vector<std::string>& args, const std::string& stdin_name = "",
                  bool stdout_pipe = false, bool stdout_reader_gone = false) const {
        RunResult r;
        std::vector<char*> argv;
        std::string program = ZLTPLAY_PATH;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);

        const std::string in_path = stdin_name.empty() ? "/dev/null" : at(stdin_name);
        const std::string out_path = at(".stdout");
        const std::string err_path = at(".stderr");
        int pipe_fds[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
        if (stdout_pipe) {
            EXPECT_EQ(::pipe(pipe_fds), 0);
            // Closed before the start, so no write can reach a reader.
            if (stdout_reader_gone) ::close(pipe_fds[0]);
            posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
            if (!stdout_reader_gone) posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
            posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0);
        if (stdout_pipe && stdout_reader_gone) {
            ::close(pipe_fds[1]);
        } else if (stdout_pipe) {
            ::close(pipe_fds[1]);
            char buf[4096];
            for (;;) {
                const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
                if (n <= 0) break;
                r.out.append(buf, static_cast<size_t>(n));
            }
            ::close(pipe_fds[0]);
        }
        int status = 0;
        if (rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
            r.exit_code = WEXITSTATUS(status);
        }
        if (!stdout_pipe) r.out = read_file(out_path);
        for (const char c : read_file(err_path)) {
            if (c != '\r') r.err += c;
        }
        return r;
    }

    // A zltplay that runs on while the test acts on it: standard input from
    // a pipe the test feeds (stdin_fd), standard output into ".stdout",
    // standard error onto err_fd when it is given (a terminal), else into
    // ".stderr".
    struct Running {
        pid_t pid = -1;
        int stdin_fd = -1;
    };
    Running start(const std::vector<std::string>& args, int err_fd = -1) const {
        Running r;
        std::vector<std::string> copies = args;
        std::string program = ZLTPLAY_PATH;
        std::vector<char*> argv{program.data()};
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        int in[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, at(".stdout").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err_fd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 2, at(".stderr").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        EXPECT_EQ(posix_spawn(&r.pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        r.stdin_fd = in[1];
        return r;
    }
    // Closes the input pipe, waits for the end and returns the exit code (-1
    // when it did not exit).
    static int finish(Running* r) {
        if (r->stdin_fd >= 0) ::close(r->stdin_fd);
        r->stdin_fd = -1;
        int status = 0;
        if (::waitpid(r->pid, &status, 0) != r->pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

    TempDir temp_{"zltcli"};
    const std::string& dir_ = temp_.path();
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(ZltplayCli, NoArgumentsShowBannerAndUsage) {
    const RunResult r = run({});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, BANNER_AND_USAGE);
    EXPECT_EQ(r.out, "");
}

TEST_F(ZltplayCli, HelpOptionsShowUsage) {
    for (const char* help : {"-h", "-?", "--help"}) {
        const RunResult r = run({help, "whatever"});
        EXPECT_EQ(r.exit_code, 1) << help;
        EXPECT_EQ(r.err, BANNER_AND_USAGE) << help;
    }
}

TEST_F(ZltplayCli, ValueOptionAsLastArgumentIsReportedNotCreated) {
    write_file(at("a.zlt"), stream_255(44100, 2));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--gain"}, std::vector<std::string>{"a.zlt", "--gain"}}) {
        const RunResult r = run(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(contains(r.err, "\nzltplay: --gain x?\n\n")) << r.err;
        EXPECT_FALSE(exists(at("--gain")));
    }
}

TEST_F(ZltplayCli, MissingInputEndsTheRunAndKeepsTheOutput) {
    write_file(at("out.wav"), "precious");
    write_file(at("b.zlt"), stream_255(44100, 2));
    const RunResult r = run({"missing.zlt", "b.zlt", "out.wav"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "\nzltplay: Can't open input file 'missing.zlt': " +
                                    std::string(std::strerror(ENOENT)) + "\n"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "b.zlt")) << "nothing after the missing input is processed";
    EXPECT_EQ(read_file(at("out.wav")), "precious");
}

TEST_F(ZltplayCli, PasswordIsMaskedInMessages) {
    const RunResult r = run({"http://user:secret@host.invalid/a.zlt", "/dev/null"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "Can't open input file 'http://user:******@host.invalid/a.zlt'"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "secret"));
}

TEST_F(ZltplayCli, UncreatableOutputExits3) {
    write_file(at("a.zlt"), stream_255(44100, 2));
    const RunResult r = run({"a.zlt", "no/such/dir/out.wav"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_TRUE(contains(r.err, "\nzltplay: Can't create output file 'no/such/dir/out.wav': " +
                                    std::string(std::strerror(ENOENT)) + "\n"))
        << r.err;
}

TEST_F(ZltplayCli, ExistingWaveFileIsOverwrittenWithWaveOutputOfTheTrueLength) {
    write_file(at("a.zlt"), real_stream(STEREO_48K));
    write_file(at("out.wav"), std::string(100000, 'x'));
    const RunResult r = run({"a.zlt", "out.wav"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(
        contains(r.err, "\ndecoding of file 'a.zlt' (48 kHz)\n         to file 'out.wav'\n"))
        << r.err;
    const std::string wav = read_file(at("out.wav"));
    const uint64_t data = pcm_bytes(STEREO_48K);
    ASSERT_EQ(wav.size(), 44 + data);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(le32_at(wav, 4), 36 + data) << "rewritten with the true length";
    EXPECT_EQ(le32_at(wav, 24), 48000u) << "header uses the first input's rate";
    EXPECT_EQ(le32_at(wav, 40), data);
    EXPECT_FALSE(contains(r.err, "errors ***")) << r.err;
}

// A mono stream as the first input is written under a mono header (the
// previous file's count, 2 before any file, would make it play at twice its
// speed); its announcement still shows the previous count.
TEST_F(ZltplayCli, MonoFirstInputGetsAMonoHeader) {
    const test_streams::StreamPlan mono{3, 500, 1, 44100};
    write_file(at("m.zlt"), real_stream(mono));
    const RunResult r = run({"m.zlt", "out.wav"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "\ndecoding of file 'm.zlt'\n")) << r.err;
    const std::string wav = read_file(at("out.wav"));
    const uint64_t data = pcm_bytes(mono);
    ASSERT_EQ(wav.size(), 44 + data);
    EXPECT_EQ(static_cast<uint8_t>(wav[22]), 1u) << "channels";
    EXPECT_EQ(le32_at(wav, 28), 44100u * 2) << "bytes per second";
}

// Both inputs go into one output, one after the other, under one header.
TEST_F(ZltplayCli, TwoInputsIntoOneOutput) {
    const test_streams::StreamPlan other{2, 100, 2, 44100};
    write_file(at("a.zlt"), real_stream(STEREO_44K, 1));
    write_file(at("b.zlt"), real_stream(other, 2));
    ASSERT_EQ(run({"a.zlt", "a.wav"}).exit_code, 0);
    ASSERT_EQ(run({"b.zlt", "b.wav"}).exit_code, 0);
    const RunResult r = run({"a.zlt", "b.zlt", "both.wav"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string both = read_file(at("both.wav"));
    const uint64_t data = pcm_bytes(STEREO_44K) + pcm_bytes(other);
    ASSERT_EQ(both.size(), 44 + data);
    EXPECT_EQ(le32_at(both, 40), data);
    EXPECT_EQ(both.substr(44),
              read_file(at("a.wav")).substr(44) + read_file(at("b.wav")).substr(44));

    // A format option between the inputs changes neither the header nor the
    // byte order of the output they share.
    const RunResult switched = run({"a.zlt", "--aiff", "b.zlt", "switched.wav"});
    EXPECT_EQ(switched.exit_code, 0) << switched.err;
    EXPECT_EQ(read_file(at("switched.wav")), both);
}

// AIFF: big-endian sizes and samples; the samples are the WAVE file's with
// their bytes swapped.
TEST_F(ZltplayCli, AiffOutputHasTheTrueSizes) {
    write_file(at("a.zlt"), real_stream(STEREO_44K));
    ASSERT_EQ(run({"a.zlt", "a.wav"}).exit_code, 0);
    const RunResult r = run({"--aiff", "a.zlt", "a.aiff"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string aiff = read_file(at("a.aiff"));
    const uint64_t data = pcm_bytes(STEREO_44K);
    ASSERT_EQ(aiff.size(), 54 + data);
    EXPECT_EQ(aiff.substr(0, 4), "FORM");
    EXPECT_EQ(be32_at(aiff, 4), data + 46);
    EXPECT_EQ(be32_at(aiff, 22), test_streams::expected_length(STEREO_44K));
    EXPECT_EQ(be32_at(aiff, 42), data + 8);
    std::string swapped = read_file(at("a.wav")).substr(44);
    for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    EXPECT_EQ(aiff.substr(54), swapped);
}

TEST_F(ZltplayCli, Id3v2TaggedStreamIsDecoded) {
    const test_streams::Bytes tagged = test_streams::concat(test_streams::id3v2_tag(100, false),
                                                            test_streams::build_stream(STEREO_44K));
    write_file(at("a.zlt"), std::string(tagged.begin(), tagged.end()));
    const RunResult r = run({"a.zlt", "out.wav"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err,
                         "\nzltplay: Stream was corrupted by an ID3 Version 2 tagger\n\n"
                         "\b\b\b\b, ignore 27 words and 16 bits ...\n\a"))
        << r.err;
    EXPECT_EQ(read_file(at("out.wav")).size(), 44 + pcm_bytes(STEREO_44K));
}

// A truncated stream keeps the samples decoded before the cut and counts as
// damaged in the summary at the end.
TEST_F(ZltplayCli, TruncatedStreamsAreCountedAsDamaged) {
    const test_streams::Bytes full = test_streams::build_stream({6, 700, 2, 44100});
    const size_t cut = test_streams::frame_offsets(full)[3] + 10;
    write_file(at("a.zlt"),
               std::string(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
    write_file(at("b.zlt"),
               std::string(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
    const RunResult one = run({"a.zlt", "out.wav"});
    EXPECT_EQ(one.exit_code, 5);
    EXPECT_TRUE(contains(one.err, "unexpected end of file after frame 3/6")) << one.err;
    EXPECT_TRUE(contains(one.err, "\n*** 1 decoded file has errors ***\a\n\n")) << one.err;
    const uint64_t written = test_streams::FRAME - test_streams::DELAY + 2 * test_streams::FRAME;
    EXPECT_EQ(read_file(at("out.wav")).size(), 44 + written * 4);

    const RunResult two = run({"a.zlt", "b.zlt", "/dev/null"});
    EXPECT_EQ(two.exit_code, 5);
    EXPECT_TRUE(contains(two.err, "\n*** 2 decoded files have errors ***\a\n\n")) << two.err;
}

// A reader that has gone away ends the run with the write error (no endless
// retries, no death by signal).
TEST_F(ZltplayCli, ClosedOutputPipeEndsTheRunWithExit3) {
    write_file(at("a.zlt"), real_stream(STEREO_44K));
    const RunResult r = run({"a.zlt"}, "", true, true);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_TRUE(
        contains(r.err, "\nzltplay: write error: " + std::string(std::strerror(EPIPE)) + "\n"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "repeat once more")) << r.err;
}

TEST_F(ZltplayCli, SingleNonInputArgumentIsNotDestroyed) {
    write_file(at("song.wav"), "RIFF and the rest of a song");
    const RunResult r = run({"song.wav"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(at("song.wav")), "RIFF and the rest of a song");
}

TEST_F(ZltplayCli, DirectoryOutputGetsOneFilePerInput) {
    struct Case {
        std::vector<std::string> options;
        const char* name;
        size_t size;
        const char* magic;
    };
    const Case cases[] = {
        {{}, "a.zlt.wav", 44, "RIFF"},
        {{"--aiff"}, "a.zlt.aiff", 54, "FORM"},
        {{"--raw"}, "a.zlt.pcm", 0, ""},
        {{"--raw-be"}, "a.zlt.pcm.be", 0, ""},
    };
    ASSERT_EQ(::mkdir(at("outdir").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("in").c_str(), 0755), 0);
    write_file(at("in/a.zlt"), real_stream(STEREO_44K));
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back("in/a.zlt");
        args.push_back("outdir");
        const RunResult r = run(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(contains(r.err, std::string("         to file 'outdir/") + c.name + "'\n"))
            << r.err;
        const std::string out = read_file(at(std::string("outdir/") + c.name));
        EXPECT_EQ(out.size(), c.size + pcm_bytes(STEREO_44K)) << c.name;
        if (c.size == 44) {
            EXPECT_EQ(out.substr(0, 4), c.magic);
            EXPECT_EQ(le32_at(out, 40), pcm_bytes(STEREO_44K));
        } else if (c.size == 54) {
            EXPECT_EQ(out.substr(0, 4), c.magic);
            EXPECT_EQ(be32_at(out, 22), test_streams::expected_length(STEREO_44K));
        }
    }
}

TEST_F(ZltplayCli, DirectoryOutputNameTooLongExits4) {
    ASSERT_EQ(::mkdir(at("output_directory_name").c_str(), 0755), 0);
    const std::string input = std::string(250, 'n') + ".zlt";
    write_file(at(input), stream_255(44100, 2));
    const RunResult r = run({input, "output_directory_name"});
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_TRUE(contains(r.err,
                         "zltplay:\tTarget buffer for new file name too short,\n"
                         "\tincrease PATHLEN_MAX and recompile.\n\a"))
        << r.err;
}

TEST_F(ZltplayCli, NullDevice) {
    write_file(at("a.zlt"), real_stream(STEREO_44K));
    const RunResult r = run({"a.zlt", "/dev/null"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(
        contains(r.err, "\ndecoding of file 'a.zlt'\n         to device /dev/null (Null Device)\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, " decoded ( 0.0%)     0:00.06 (runtime: ")) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(ZltplayCli, SoundDeviceUnavailableExits3) {
    write_file(at("a.zlt"), stream_255(44100, 2));
    // As on a machine without the sound library.
    ::setenv("ZLT_ALSA_LIBRARY", at("no/libasound.so.2").c_str(), 1);
    const RunResult r = run({"a.zlt", "/dev/audio"});
    ::unsetenv("ZLT_ALSA_LIBRARY");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_TRUE(contains(r.err, "\nzltplay: Can't access ALSA: No audio device present.\n"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "to device"));
}

TEST_F(ZltplayCli, StandardOutputHeaderRewrittenOnlyWhenSeekable) {
    write_file(at("a.zlt"), real_stream(STEREO_44K));
    const uint64_t data = pcm_bytes(STEREO_44K);
    const RunResult to_file = run({"a.zlt", "-"});
    EXPECT_EQ(to_file.exit_code, 0);
    EXPECT_TRUE(contains(to_file.err, "         to <stdout>\n")) << to_file.err;
    ASSERT_EQ(to_file.out.size(), 44 + data);
    EXPECT_EQ(le32_at(to_file.out, 4), 36 + data);
    EXPECT_EQ(le32_at(to_file.out, 40), data);

    const RunResult to_pipe = run({"a.zlt"}, "", true);
    EXPECT_EQ(to_pipe.exit_code, 0);
    ASSERT_EQ(to_pipe.out.size(), 44 + data);
    EXPECT_EQ(le32_at(to_pipe.out, 4), 0xFFFFFFFFu) << "a pipe keeps the placeholder sizes";
    EXPECT_EQ(le32_at(to_pipe.out, 40), 0xFFFFFFFFu);
    EXPECT_EQ(to_pipe.out.substr(44), to_file.out.substr(44));
}

TEST_F(ZltplayCli, SingleDashReadsStandardInput) {
    write_file(at("a.zlt"), stream_255(44100, 2));
    const RunResult r = run({"-"}, "a.zlt");
    EXPECT_EQ(r.exit_code, 5) << r.err;  // the frames after the header are no frames
    EXPECT_TRUE(contains(r.err, "\ndecoding of <stdin>\n         to <stdout>\n")) << r.err;
    EXPECT_EQ(r.out.size(), 44u);
}

TEST_F(ZltplayCli, TrailingOptionIsNeverTheOutput) {
    write_file(at("a.zlt"), stream_255(44100, 2));
    const RunResult r = run({"a.zlt", "--aiff"});
    EXPECT_EQ(r.exit_code, 5);  // the header's frames are zero bytes
    EXPECT_FALSE(exists(at("--aiff")));
    // The option applies only to inputs after it; the final rewrite keeps the
    // header family the output was started with.
    EXPECT_EQ(r.out.size(), 44u);
    EXPECT_EQ(r.out.substr(0, 4), "RIFF");
    EXPECT_EQ(le32_at(r.out, 40), 0u);
}

TEST_F(ZltplayCli, NameDisplayDecodesAndNeutralisesControlBytes) {
    struct Case {
        std::string file;
        std::string shown;
    };
    const Case cases[] = {
        {"my_song%20one.zlt", "my song one.zlt"},
        {"a%2fb.zlt", "a%2fb.zlt"},
        {"x\x1b]0;owned\x07.zlt", "x?]0;owned?.zlt"},
        {"y%1B[2J.zlt", "y?[2J.zlt"},
    };
    for (const Case& c : cases) {
        write_file(at(c.file), stream_255(44100, 2));
        const RunResult r = run({c.file, "/dev/null"});
        EXPECT_EQ(r.exit_code, 5);  // the header's frames are zero bytes
        EXPECT_TRUE(contains(r.err, "\ndecoding of file '" + c.shown + "'\n")) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "no escape byte may reach the terminal";
    }
}

TEST_F(ZltplayCli, SilentRunWritesNothingToStandardError) {
    write_file(at("a.zlt"), stream_255(44100, 2));
    write_file(at("b.txt"), "no stream here at all...");
    for (const char* option : {"--silent", "--quiet"}) {
        const RunResult r = run({option, "a.zlt", "b.txt", "/dev/null"});
        EXPECT_EQ(r.exit_code, 5);  // silent, yet the exit code tells of the failed inputs
        EXPECT_EQ(r.err, "") << option;
    }
}

TEST_F(ZltplayCli, WaveInputIsRefusedByNameAndTheRunGoesOn) {
    write_file(at("a.zlt"), "RIFF\x24\x00\x00\x00WAVEfmt and some more bytes of it");
    write_file(at("b.zlt"), stream_255(44100, 2));
    const RunResult r = run({"a.zlt", "b.zlt", "/dev/null"});
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_TRUE(contains(r.err, "\nzltplay: Input File is a Microsoft WAVE file\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "decoding of file 'b.zlt'"));
}

TEST_F(ZltplayCli, UnsupportedStreamVersionIsNamed) {
    write_file(at("a.zlt"), std::string("ZLQ\x27", 4) + std::string(60, '\0'));
    const RunResult r = run({"a.zlt", "/dev/null"});
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_TRUE(contains(r.err, "\nzltplay: Input File seems to be a ZLT file StreamVersion 7.2\n"))
        << r.err;
}

// Every header family is accepted without a failure message; the decoding
// line shows the peeked rate with the channel count of the previous stream.
TEST_F(ZltplayCli, EachHeaderFamilyIsRecognised) {
    struct Case {
        const char* file;
        std::string bytes;
        const char* suffix;
    };
    const Case cases[] = {
        {"t255.zlt", stream_255(44100, 2), ""},
        {"t255-mono32.zlt", stream_255(32000, 1), " (32 kHz)"},
        {"t255-after-mono.zlt", stream_255(44100, 2), " (1 Channels)"},
        {"sv7-48.zlt", stream_sv7(0x07, 1), " (48 kHz)"},
        {"sv71-37.zlt", stream_sv7(0x17, 2), " (37.8 kHz)"},
        {"sv4.zlt", stream_sv4to6(4), ""},
        {"sv5.zlt", stream_sv4to6(5), ""},
        {"sv6.zlt", stream_sv4to6(6), ""},
    };
    std::vector<std::string> args;
    for (const Case& c : cases) {
        write_file(at(c.file), c.bytes);
        args.push_back(c.file);
    }
    args.push_back("/dev/null");
    const RunResult r = run(args);
    EXPECT_EQ(r.exit_code, 5);  // their frames are zero bytes
    EXPECT_FALSE(contains(r.err, "Input File")) << r.err;
    EXPECT_FALSE(contains(r.err, "Invalid stream header")) << r.err;
    EXPECT_FALSE(contains(r.err, "Blocksize")) << r.err;
    for (const Case& c : cases) {
        EXPECT_TRUE(contains(r.err, std::string("\ndecoding of file '") + c.file + "'" + c.suffix +
                                        "\n         to device /dev/null (Null Device)\n"))
            << c.file << "\n"
            << r.err;
    }
}

// The analysis reports of a two-file run land in the current directory, all
// eight files created, the frame counter running across the files; the
// tag, gain and damping texts reach the summary line.
TEST_F(ZltplayCli, ReportsTagsAndGainOfATwoFileRun) {
    std::string tagged = real_stream(STEREO_44K, 1);
    std::string tag = "TAG";
    tag += std::string("Title") + std::string(25, '\0');
    tag += std::string("Artist") + std::string(24, '\0');
    tag += std::string(30, '\0') + "1999" + std::string(28, '\0');
    tag += std::string("\0\x05\x11", 3);  // version 1.1, track 5, genre 17
    ASSERT_EQ(tag.size(), 128u);
    write_file(at("a.zlt"), tagged + tag);
    write_file(at("b.zlt"), real_stream({2, 100, 2, 44100}, 2));
    const RunResult r =
        run({"--gain", "2", "--prev", "--dumpselect", "33", "a.zlt", "b.zlt", "/dev/null"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "\n         Artist:   (Rock, 1999)\n    [05] Title\n\n")) << r.err;
    // No peak in these headers: an unknown peak, and no gain.
    EXPECT_TRUE(contains(r.err, ", ClipDamp 1 ???\n\n")) << r.err;
    EXPECT_EQ(read_file(at("report-maxband.txt")),
              "   0\t 4\n   1\t 4\n   2\t 4\n   3\t 4\n   4\t 4\n");
    const std::string rate = read_file(at("report-rate.txt"));
    EXPECT_EQ(std::count(rate.begin(), rate.end(), '\n'), 5) << rate;
    for (const char* name : {"report-msbits.txt", "report-resol.txt", "report-scf.txt",
                             "report-quant.txt", "report-usage.txt", "report-requant.txt"}) {
        struct stat st;
        ASSERT_EQ(::stat(at(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_size, 0) << name;
    }
}

// 0 only when every input was decoded without being refused or damaged; a
// run that went to its end past a refused or damaged input exits with 5; the
// codes of the errors that end a run come first.
TEST_F(ZltplayCli, ExitCodeTellsCleanFromRefusedAndDamagedInputs) {
    const test_streams::Bytes full = test_streams::build_stream({6, 700, 2, 44100});
    const size_t cut = test_streams::frame_offsets(full)[3] + 10;
    write_file(at("clean.zlt"), real_stream(STEREO_44K));
    write_file(at("cut.zlt"),
               std::string(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
    write_file(at("song.flac"), "fLaC and the rest of a lossless file");
    write_file(at("text.zlt"), "no stream here at all, only some text");
    write_file(at("v72.zlt"), std::string("ZLQ\x27", 4) + std::string(60, '\0'));
    write_file(at("rate0.zlt"), stream_255(0, 2));
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const Case cases[] = {
        {{"clean.zlt", "/dev/null"}, 0},
        {{"clean.zlt", "clean.zlt", "/dev/null"}, 0},
        {{"song.flac", "/dev/null"}, 5},
        {{"text.zlt", "/dev/null"}, 5},
        {{"v72.zlt", "/dev/null"}, 5},
        {{"rate0.zlt", "/dev/null"}, 5},
        {{"cut.zlt", "/dev/null"}, 5},
        {{"song.flac", "clean.zlt", "/dev/null"}, 5},
        {{"clean.zlt", "cut.zlt", "clean.zlt", "/dev/null"}, 5},
        {{"cut.zlt", "missing.zlt", "/dev/null"}, 1},
        {{"song.flac", "no/such/dir/out.wav"}, 3},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.exit_code, c.code) << r.err;
        EXPECT_TRUE(contains(r.err, "decoding of file '" + c.args[0] + "'") || c.code == 3)
            << r.err;
    }
}

// An output file no input was decoded into (only refused inputs, a start
// past the end, a run that ends early) is left as it was, or removed when the
// run created it; standard output gets nothing; a directory gets no file for
// a refused input.
TEST_F(ZltplayCli, OutputNoInputWasDecodedIntoIsLeftAsItWas) {
    write_file(at("song.flac"), "fLaC and the rest of a lossless file");
    write_file(at("a.zlt"), real_stream(STEREO_44K));
    ASSERT_EQ(::mkdir(at("outdir").c_str(), 0755), 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* output;
        int code;
    };
    const Case cases[] = {
        {"refused input", {"song.flac", "out.wav"}, "out.wav", 5},
        {"missing input", {"missing.zlt", "out.wav"}, "out.wav", 1},
        {"value missing", {"a.zlt", "--gain", "out.wav", "--dur"}, "out.wav", 1},
        {"start past the end", {"--start", "60", "a.zlt", "out.aiff"}, "out.aiff", 0},
        {"directory, refused input", {"song.flac", "outdir"}, "outdir/song.flac.wav", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult fresh = run(c.args);
        EXPECT_EQ(fresh.exit_code, c.code) << fresh.err;
        EXPECT_FALSE(exists(at(c.output))) << "created and removed again";
        write_file(at(c.output), "precious");
        const RunResult kept = run(c.args);
        EXPECT_EQ(kept.exit_code, c.code) << kept.err;
        EXPECT_EQ(read_file(at(c.output)), "precious");
        ::unlink(at(c.output).c_str());
    }
    const RunResult to_stdout = run({"song.flac", "-"});
    EXPECT_EQ(to_stdout.exit_code, 5);
    EXPECT_EQ(to_stdout.out, "") << "no header without a stream";

    const RunResult past = run({"--start", "60", "a.zlt", "/dev/null"});
    EXPECT_TRUE(contains(past.err,
                         "\nzltplay: Start 1:00.00 is at or past the end of the file (0:00.06), "
                         "nothing decoded\n"))
        << past.err;
    EXPECT_FALSE(contains(past.err, "runtime")) << past.err;
}

// Without a terminal nobody can free space: a full disk ends the run at once
// with the write error and exit code 3 (the retries used to go on silently
// forever).
TEST_F(ZltplayCli, FullDiskWithoutATerminalFailsAtOnce) {
    write_file(at("a.zlt"), real_stream(STEREO_48K));
    for (const char* option : {"--wav", "--quiet"}) {
        SCOPED_TRACE(option);
        const auto begin = std::chrono::steady_clock::now();
        const RunResult r = run({option, "a.zlt", "/dev/full"});
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
        EXPECT_EQ(r.exit_code, 3);
        // Shown on a silent console too: the run ends because of it.
        EXPECT_TRUE(
            contains(r.err, "\nzltplay: write error: " + std::string(std::strerror(ENOSPC)) + "\n"))
            << r.err;
        EXPECT_FALSE(contains(r.err, "repeat once more")) << r.err;
        if (std::string(option) == "--quiet") {
            EXPECT_EQ(r.err,
                      "\nzltplay: write error: " + std::string(std::strerror(ENOSPC)) + "\n");
        }
    }
}

// A file that cannot grow any more (here a file size limit, which fails
// the write for good as a full disk does with nobody at a terminal) ends
// the run with exit code 3 and a header that counts the data the file
// holds, as after an interrupt, not the placeholder sizes; the message
// shows under --silent too.
TEST_F(ZltplayCli, FailedWriteLeavesAHeaderThatCountsTheData) {
    const test_streams::StreamPlan plan{300, 500, 2, 44100};
    write_file(at("a.zlt"), real_stream(plan));
    ASSERT_GT(pcm_bytes(plan), 600'000u);
    constexpr rlim_t LIMIT = 400'000;
    struct Case {
        const char* format;
        size_t header;
    };
    for (const Case& c : {Case{"--wav", 44}, Case{"--aiff", 54}}) {
        SCOPED_TRACE(c.format);
        // The limit and the ignored signal (the write then fails with EFBIG)
        // pass to the child.
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        small.rlim_cur = LIMIT;
        const sighandler_t old = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const RunResult r = run({"--silent", c.format, "a.zlt", "out"});
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        std::signal(SIGXFSZ, old);
        EXPECT_EQ(r.exit_code, 3);
        EXPECT_EQ(r.err, "\nzltplay: write error: " + std::string(std::strerror(EFBIG)) + "\n");
        const std::string out = read_file(at("out"));
        ASSERT_EQ(out.size(), LIMIT);
        // Whole sample frames: what the header counts.
        const uint64_t data = (out.size() - c.header) / 4 * 4;
        if (c.header == 44) {
            EXPECT_EQ(out.substr(0, 4), "RIFF");
            EXPECT_EQ(le32_at(out, 4), data + 36);
            EXPECT_EQ(le32_at(out, 40), data);
        } else {
            EXPECT_EQ(out.substr(0, 4), "FORM");
            EXPECT_EQ(be32_at(out, 4), data + 46);
            EXPECT_EQ(be32_at(out, 22), data / 4);
            EXPECT_EQ(be32_at(out, 42), data + 8);
        }
    }
}

// Reads what arrives on fd until `part` has, or `ms` have passed.
std::string read_until(int fd, const std::string& part, int ms) {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (text.find(part) == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

// With standard error on a terminal someone can free space: the retry
// message shows, even under --quiet; an interrupt then ends the run.
TEST_F(ZltplayCli, FullDiskUnderATerminalShowsTheRetries) {
    write_file(at("a.zlt"), real_stream(STEREO_48K));
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    Running p = start({"--quiet", "a.zlt", "/dev/full"}, terminal);
    ::close(terminal);
    const std::string seen = read_until(master, "repeat once more", 10000);
    EXPECT_TRUE(contains(seen, "zltplay: write error: " + std::string(std::strerror(ENOSPC)) +
                                   ", repeat once more..."))
        << seen;
    ::kill(p.pid, SIGINT);
    EXPECT_EQ(finish(&p), 128 + SIGINT);
    ::close(master);
}

// An ID3 version 2 tag in front of a stream on standard input from a pipe
// is read past, as the manual says: the output is the file's.
TEST_F(ZltplayCli, Id3v2TagInFrontPlaysFromAPipe) {
    const test_streams::Bytes stream = test_streams::concat(
        test_streams::id3v2_tag(70000, false), test_streams::build_stream(STEREO_44K, 3));
    write_file(at("a.zlt"), std::string(stream.begin(), stream.end()));
    ASSERT_EQ(run({"--silent", "a.zlt", "file.wav"}).exit_code, 0);
    Running p = start({"--silent", "-", "pipe.wav"});
    size_t done = 0;
    while (done < stream.size()) {
        const ssize_t n = ::write(p.stdin_fd, stream.data() + done, stream.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
    }
    EXPECT_EQ(finish(&p), 0) << read_file(at(".stderr"));
    EXPECT_EQ(read_file(at("pipe.wav")).size(), 44 + pcm_bytes(STEREO_44K));
    EXPECT_EQ(read_file(at("pipe.wav")), read_file(at("file.wav")));
}

// An interrupt in the middle of a decode (here while zltplay waits for more
// of its input) leaves a header whose sizes count exactly the data written,
// and exits with 128 + the signal number after saying so.
TEST_F(ZltplayCli, InterruptLeavesAHeaderThatCountsTheData) {
    const test_streams::Bytes stream = test_streams::build_stream({3000, 500, 2, 44100}, 5);
    struct Case {
        int signal_number;
        const char* format;
        size_t header;
    };
    for (const Case& c :
         {Case{SIGINT, "--wav", 44}, Case{SIGTERM, "--aiff", 54}, Case{SIGHUP, "--wav", 44}}) {
        SCOPED_TRACE(c.signal_number);
        Running p = start({c.format, "-", "out"});
        // Half the stream; the rest never comes.
        const size_t half = stream.size() / 2;
        size_t done = 0;
        while (done < half) {
            const ssize_t n = ::write(p.stdin_fd, stream.data() + done, half - done);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
        struct stat st {};
        for (int i = 0; i < 1000 && (::stat(at("out").c_str(), &st) != 0 || st.st_size < 2'000'000);
             ++i) {
            ::usleep(10'000);
        }
        ASSERT_GE(st.st_size, 2'000'000);
        ::kill(p.pid, c.signal_number);
        EXPECT_EQ(finish(&p), 128 + c.signal_number);
        const std::string out = read_file(at("out"));
        std::string err = read_file(at(".stderr"));
        err.erase(std::remove(err.begin(), err.end(), '\r'), err.end());
        ASSERT_GT(out.size(), c.header);
        const uint64_t data = out.size() - c.header;
        EXPECT_EQ(data % 4, 0u);
        if (c.header == 44) {
            EXPECT_EQ(out.substr(0, 4), "RIFF");
            EXPECT_EQ(le32_at(out, 4), data + 36);
            EXPECT_EQ(le32_at(out, 40), data);
        } else {
            EXPECT_EQ(out.substr(0, 4), "FORM");
            EXPECT_EQ(be32_at(out, 4), data + 46);
            EXPECT_EQ(be32_at(out, 22), data / 4);
            EXPECT_EQ(be32_at(out, 42), data + 8);
        }
        EXPECT_TRUE(contains(err, "\n*** Interrupted ***\n")) << err;
        EXPECT_FALSE(contains(err, "errors ***")) << err;
        EXPECT_FALSE(contains(err, "unexpected end")) << err;
        ::unlink(at("out").c_str());
    }
}

// A directory as the last argument receives the outputs, with or without a
// trailing slash (with one it used to be taken as one more input); a lone
// directory is still an input.
TEST_F(ZltplayCli, DirectoryOutputWithOrWithoutATrailingSlash) {
    ASSERT_EQ(::mkdir(at("in").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("out").c_str(), 0755), 0);
    write_file(at("in/a.zlt"), real_stream(STEREO_44K));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"in/a.zlt", "out/"}, std::vector<std::string>{"in/", "out//"},
          std::vector<std::string>{"--aiff", "in/", "out"},
          std::vector<std::string>{"--gain", "2", "in/", "out/"}}) {
        SCOPED_TRACE(args.back());
        const RunResult r = run(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const bool aiff = args[0] == "--aiff";
        const std::string name = aiff ? "out/a.zlt.aiff" : "out/a.zlt.wav";
        EXPECT_TRUE(contains(r.err, "         to file '" + name + "'\n")) << r.err;
        EXPECT_EQ(read_file(at(name)).size(), (aiff ? 54 : 44) + pcm_bytes(STEREO_44K));
        EXPECT_TRUE(r.out.empty());
        ::unlink(at(name).c_str());
    }
    const RunResult lone = run({"in/"});
    EXPECT_EQ(lone.exit_code, 0) << lone.err;
    EXPECT_TRUE(contains(lone.err, "decoding of file 'in/a.zlt'")) << lone.err;
    EXPECT_EQ(lone.out.size(), 44 + pcm_bytes(STEREO_44K));
}

// Into one output file every input must have the rate and channel count its
// header was written with; one that differs is skipped with a message, and
// counts.
TEST_F(ZltplayCli, InputOfAnotherRateOrChannelCountIsSkipped) {
    const test_streams::StreamPlan mono{2, 100, 1, 44100};
    write_file(at("a.zlt"), real_stream(STEREO_44K, 1));
    write_file(at("b.zlt"), real_stream(STEREO_48K, 2));
    write_file(at("c.zlt"), real_stream(mono, 3));
    write_file(at("d.zlt"), real_stream(STEREO_44K, 4));
    ASSERT_EQ(run({"a.zlt", "a.wav"}).exit_code, 0);
    ASSERT_EQ(run({"d.zlt", "d.wav"}).exit_code, 0);
    for (const char* output : {"all.wav", "-"}) {
        SCOPED_TRACE(output);
        const RunResult r = run({"a.zlt", "b.zlt", "c.zlt", "d.zlt", output});
        EXPECT_EQ(r.exit_code, 5) << r.err;
        EXPECT_TRUE(
            contains(r.err,
                     "\nzltplay: 48000 Hz with 2 channels does not match the output's 44100 Hz "
                     "with 2 channels, file skipped\n"))
            << r.err;
        EXPECT_TRUE(
            contains(r.err,
                     "\nzltplay: 44100 Hz with 1 channels does not match the output's 44100 Hz "
                     "with 2 channels, file skipped\n"))
            << r.err;
        const std::string all = std::string(output) == "-" ? r.out : read_file(at(output));
        const uint64_t data = 2 * pcm_bytes(STEREO_44K);
        ASSERT_EQ(all.size(), 44 + data);
        EXPECT_EQ(le32_at(all, 24), 44100u);
        EXPECT_EQ(static_cast<uint8_t>(all[22]), 2u);
        EXPECT_EQ(le32_at(all, 40), data);
        EXPECT_EQ(all.substr(44),
                  read_file(at("a.wav")).substr(44) + read_file(at("d.wav")).substr(44));
    }
}

// "--silent" or "--quiet" first: nothing at all on standard error, also
// from choosing the output.
TEST_F(ZltplayCli, SilentFirstSilencesChoosingTheOutputToo) {
    write_file(at("a.zlt"), real_stream(STEREO_44K));
    const RunResult uncreatable = run({"--silent", "a.zlt", "no/such/dir/out.wav"});
    EXPECT_EQ(uncreatable.exit_code, 3);
    EXPECT_EQ(uncreatable.err, "");
    const RunResult missing = run({"--quiet", "missing.zlt", "/dev/null"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "");
}

TEST_F(ZltplayCli, VersionGoesToStandardOutputAndCreatesNothing) {
    const RunResult r = run({"--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, std::string("zltplay 1.95d67 (libzlt ") + zlt_version() + ")\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists(at("--version")));
    EXPECT_TRUE(contains(BANNER_AND_USAGE, "1.95d67")) << "the version the banner shows";
}

}  // namespace

}  // namespace zlt
