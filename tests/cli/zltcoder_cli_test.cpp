// Runs the built zltcoder as a user would, in a scratch directory: standard
// input from /dev/null or a file, standard output and standard error into
// files (the message writer then writes plain text with CR LF line ends,
// which the checks undo). Children start in a session of their own, so they
// have no controlling terminal unless a test gives them a pseudo-terminal,
// and a prompt never waits on the terminal the tests were started from.
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

struct RunResult {
    int exit_code = -1;
    std::string out;  // standard output
    std::string err;  // standard error with every CR removed
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

void put_le(std::string* s, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}
uint32_t be_at(const std::string& s, size_t i, int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) v = v << 8 | static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
    return v;
}
uint32_t le32_at(const std::string& s, size_t i) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
    return v;
}

// A RIFF WAVE file of a low sine.
std::string wave(uint32_t rate_hz, int bits, int channels, uint32_t frames) {
    const int bytes = (bits + 7) / 8;
    std::string data;
    for (uint32_t i = 0; i < frames; ++i) {
        const double v = 0.1 * std::sin(i * 0.05);
        for (int c = 0; c < channels; ++c) {
            const int64_t s = std::llround(v * std::ldexp(1.0, 8 * bytes - 1));
            if (bytes == 1) {
                data.push_back(static_cast<char>(128 + s));
            } else {
                put_le(&data, static_cast<uint64_t>(s), bytes);
            }
        }
    }
    std::string h = "RIFF";
    put_le(&h, 36 + data.size(), 4);
    h += "WAVEfmt ";
    put_le(&h, 16, 4);
    put_le(&h, 1, 2);
    put_le(&h, static_cast<uint64_t>(channels), 2);
    put_le(&h, rate_hz, 4);
    put_le(&h, rate_hz * static_cast<uint32_t>(channels * bytes), 4);
    put_le(&h, static_cast<uint64_t>(channels * bytes), 2);
    put_le(&h, static_cast<uint64_t>(bits), 2);
    h += "data";
    put_le(&h, data.size(), 4);
    return h + data;
}

// The parts of a written stream: header fields, frames walked by their
// length fields, and whether an APE tag closes it.
struct StreamLayout {
    bool magic = false;
    uint32_t header_size = 0;
    uint32_t frame_count = 0;
    uint32_t last_frame_length = 0;
    uint32_t profile = 0;
    uint32_t encoder_version = 0;
    uint32_t sample_rate = 0;
    size_t frames = 0;
    size_t empty_frames = 0;
    bool ape_tag = false;
    size_t rest = 0;  // bytes after the frames and the tag
};

StreamLayout layout(const std::string& s) {
    StreamLayout l;
    if (s.size() < 32) return l;
    l.magic = s.compare(0, 4, "ZLQ\xFF") == 0;
    l.header_size = be_at(s, 4, 2);
    l.profile = static_cast<uint8_t>(s[6]);
    l.encoder_version = static_cast<uint8_t>(s[7]);
    l.frame_count = be_at(s, 8, 4);
    l.last_frame_length = be_at(s, 22, 2);
    l.sample_rate = be_at(s, 28, 2);
    size_t end = s.size();
    if (end >= 64 && s.compare(end - 32, 8, "APETAGEX") == 0) {
        const uint32_t tag_bytes = le32_at(s, end - 20);  // items + footer
        if (tag_bytes + 32 <= end - 32) {
            end -= tag_bytes + 32;  // and the header in front of the items
            l.ape_tag = s.compare(end, 8, "APETAGEX") == 0;
        }
    }
    size_t pos = 6 + l.header_size;
    while (pos + 2 <= end) {
        const size_t length = be_at(s, pos, 2);
        if (pos + 2 + length > end) break;
        ++l.frames;
        if (length == 1 && static_cast<uint8_t>(s[pos + 2]) == 0x08) ++l.empty_frames;
        pos += 2 + length;
    }
    l.rest = end - pos;
    return l;
}

// The golden round trip's floor: well below what the encoder reaches on its
// signal, far above what any broken stage leaves.
constexpr double GOLDEN_MIN_SNR_DB = 15.0;  // 19.5 dB today

// A music-like stereo signal: two notes with harmonics panned apart, a
// decaying percussive click with noise every half second, a low hum in both
// channels. Deterministic (a fixed noise generator).
std::vector<int16_t> music_like(uint32_t rate_hz, uint32_t frames) {
    std::vector<int16_t> pcm(2 * size_t{frames});
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate_hz;
        double left = 0.0;
        double right = 0.0;
        for (int h = 1; h <= 6; ++h) {
            const double a = 0.12 / h;
            left += a * std::sin(2.0 * M_PI * 220.0 * h * t);
            right += a * std::sin(2.0 * M_PI * 329.63 * h * t + 0.3 * h);
        }
        const double hum = 0.05 * std::sin(2.0 * M_PI * 55.0 * t);
        const double since_hit = std::fmod(t, 0.5);
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
        const double hit = 0.4 * std::exp(-since_hit * 40.0) * noise;
        left = 0.8 * left + 0.3 * right + hum + hit;
        right = 0.3 * left + 0.8 * right + hum + 0.7 * hit;
        pcm[2 * size_t{i}] = static_cast<int16_t>(std::lround(std::clamp(left, -1.0, 1.0) * 32000.0));
        pcm[2 * size_t{i} + 1] =
            static_cast<int16_t>(std::lround(std::clamp(right, -1.0, 1.0) * 32000.0));
    }
    return pcm;
}

std::string wave16(uint32_t rate_hz, const std::vector<int16_t>& pcm) {
    std::string data;
    for (const int16_t v : pcm) put_le(&data, static_cast<uint16_t>(v), 2);
    std::string h = "RIFF";
    put_le(&h, 36 + data.size(), 4);
    h += "WAVEfmt ";
    put_le(&h, 16, 4);
    put_le(&h, 1, 2);
    put_le(&h, 2, 2);
    put_le(&h, rate_hz, 4);
    put_le(&h, rate_hz * 4, 4);
    put_le(&h, 4, 2);
    put_le(&h, 16, 2);
    h += "data";
    put_le(&h, data.size(), 4);
    return h + data;
}


class ZltcoderCli : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp_.ok()); }

    std::string at(const std::string& name) const { return temp_.at(name); }

    static std::vector<char*> argv_of(const char* program, std::vector<std::string>* args) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program));
        for (std::string& a : *args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return argv;
    }

    RunResult collect(pid_t pid) const {
        RunResult r;
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
            r.exit_code = WEXITSTATUS(status);
        }
        r.out = read_file(at(".stdout"));
        for (const char c : read_file(at(".stderr"))) {
            if (c != '\r') r.err += c;
        }
        return r;
    }

    // Runs program without a controlling terminal. stdin_name: a file in the
    // scratch directory, or "" for /dev/null.
    // With stdout_reader_gone standard output is a pipe whose reader has
    // already closed it.
    RunResult run(std::vector<std::string> args, const std::string& stdin_name = "",
                  const char* program = ZLTCODER_PATH, bool stdout_reader_gone = false) const {
        std::vector<char*> argv = argv_of(program, &args);
        const std::string in_path = stdin_name.empty() ? "/dev/null" : at(stdin_name);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, temp_.path().c_str());
        posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
        int pipe_fds[2] = {-1, -1};
        if (stdout_reader_gone) {
            EXPECT_EQ(::pipe(pipe_fds), 0);
            ::close(pipe_fds[0]);
            posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
            posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, at(".stdout").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawn_file_actions_addopen(&actions, 2, at(".stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, program, &actions, &attr, argv.data(), environ);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        if (stdout_reader_gone) ::close(pipe_fds[1]);
        EXPECT_EQ(rc, 0);
        return collect(rc == 0 ? pid : -1);
    }

    // Runs zltcoder with a pseudo-terminal as its controlling terminal (and
    // nothing else: standard input and outputs stay files), typing keys on it.
    RunResult run_on_terminal(std::vector<std::string> args, const std::string& keys,
                              const std::string& stdin_name = "") const {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        if (master < 0) return {};
        EXPECT_EQ(::grantpt(master), 0);
        EXPECT_EQ(::unlockpt(master), 0);
        const std::string slave_name = ::ptsname(master);
        // Held open here so the keys typed below wait in the terminal's
        // input queue, whenever the child gets to read them.
        const int slave_keep = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
        EXPECT_GE(slave_keep, 0);

        std::vector<char*> argv = argv_of(ZLTCODER_PATH, &args);
        const std::string in_path = stdin_name.empty() ? "/dev/null" : at(stdin_name);
        const std::string out_path = at(".stdout");
        const std::string err_path = at(".stderr");
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls until exec.
            ::setsid();
            const int tty = ::open(slave_name.c_str(), O_RDWR);
            if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(120);
            const int in = ::open(in_path.c_str(), O_RDONLY);
            const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0) ::_exit(121);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::close(tty);
            ::close(master);
            ::close(slave_keep);
            if (::chdir(temp_.path().c_str()) != 0) ::_exit(122);
            ::execv(ZLTCODER_PATH, argv.data());
            ::_exit(123);
        }
        EXPECT_GT(pid, 0);
        EXPECT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        RunResult r = collect(pid);
        ::close(slave_keep);
        ::close(master);
        return r;
    }

    TempDir temp_{"zltcoder_cli"};
};

TEST_F(ZltcoderCli, HelpGoesToStandardOutputWithExitCodeOne) {
    const std::vector<std::vector<std::string>> cases = {{}, {"--help"}, {"-h"}, {"--longhelp"}};
    for (const auto& args : cases) {
        const RunResult r = run(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(contains(r.out, "usage:")) << r.out;
        EXPECT_TRUE(contains(r.out, "zltcoder [--options] <Input_File>"));
    }
    EXPECT_TRUE(contains(run({"--longhelp"}).out, "Expert settings:"));
}

TEST_F(ZltcoderCli, MissingOptionValueCountsOneError) {
    write_file(at("a.wav"), wave(44100, 16, 2, 100));
    const RunResult r = run({"a.wav", "--skip"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "\nERROR: Missing argument for option '--skip'\n\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "ERROR: Unable to parse parameters correctly.\n"));
    EXPECT_TRUE(contains(r.err, "1 errors occured.\n"));
    EXPECT_TRUE(exists(at("a.zlt")));
}

TEST_F(ZltcoderCli, UnsupportedInputFormats) {
    struct Case {
        const char* name;
        uint32_t rate;
        int bits;
        int channels;
        const char* message;
    };
    const Case cases[] = {
        {"rate_8k", 8000, 16, 2, "ERROR: Sampling frequency of 8 kHz is not supported!\n\n"},
        {"rate_96k", 96000, 16, 2, "ERROR: Sampling frequency of 96 kHz is not supported!\n\n"},
        {"bits_4", 44100, 4, 2, "ERROR: 4 bits per sample are not supported!\n\n"},
        {"channels_3", 44100, 16, 3, "ERROR: 3 channels are not supported!\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(at("in.wav"), wave(c.rate, c.bits, c.channels, 100));
        const RunResult r = run({"in.wav"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_FALSE(exists(at("in.zlt")));
    }
}

TEST_F(ZltcoderCli, UnreadableInputsAreCountedAndTheExitCodeIsCapped) {
    std::vector<std::string> args;
    for (int i = 0; i < 256; ++i) args.push_back("missing" + std::to_string(i) + ".wav");
    const RunResult r = run(args);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_TRUE(contains(r.err, "ERROR: Unable to read or decode: 'missing7.wav': No such file "
                                "or directory\n"));
    EXPECT_TRUE(contains(r.err, "256 errors occured.\n"));
}

TEST_F(ZltcoderCli, OverwritePromptAnsweredOnTheTerminal) {
    write_file(at("a.wav"), wave(44100, 16, 2, 1153));
    struct Case {
        const char* keys;
        bool overwrite;
    };
    // Other keys, Enter included, are ignored until one of Y y N n.
    const Case cases[] = {{"x\rY", true}, {"\ny", true}, {"qn", false}, {"N", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        write_file(at("a.zlt"), "old");
        const RunResult r = run_on_terminal({"a.wav"}, c.keys);
        EXPECT_TRUE(contains(r.err, "\nzltcoder: Output file 'a.zlt' already exists, overwrite "
                                    "(Y/n)? \a"))
            << r.err;
        if (c.overwrite) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_TRUE(contains(r.err, "(Y/n)? \aYES\n"));
            EXPECT_EQ(layout(read_file(at("a.zlt"))).frame_count, 2u);
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_TRUE(contains(r.err, "No!!!\n\n*** Canceled overwrite ***\n"
                                        "ERROR: Could not create output file 'a.zlt'\n"));
            EXPECT_EQ(read_file(at("a.zlt")), "old");
        }
    }
}

TEST_F(ZltcoderCli, PromptWithoutATerminalTakesNo) {
    write_file(at("a.wav"), wave(44100, 16, 2, 100));
    write_file(at("a.zlt"), "old");
    const RunResult r = run({"a.wav"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "(Y/n)? \aNo!!!\n\n*** Canceled overwrite ***\n")) << r.err;
    EXPECT_EQ(read_file(at("a.zlt")), "old");
}

TEST_F(ZltcoderCli, KeysComeFromTheTerminalWhileStandardInputCarriesTheAudio) {
    write_file(at("in.wav"), wave(44100, 16, 2, 12220));
    write_file(at("out.zlt"), "old");
    const RunResult r = run_on_terminal({"-", "out.zlt"}, "y", "in.wav");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const StreamLayout l = layout(read_file(at("out.zlt")));
    EXPECT_EQ(l.frame_count, 11u);
    EXPECT_EQ(l.last_frame_length, 700u);
    EXPECT_EQ(l.frames, 12u);
}

TEST_F(ZltcoderCli, StreamLayoutWithTagAndTheDecoderReadsItBack) {
    const uint32_t frames = 12220;
    write_file(at("a.wav"), wave(48000, 24, 1, frames));
    const RunResult r = run({"--artist", "Someone", "--title", "Something", "a.wav"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, " encoding file 'a.wav'\n       to file 'a.zlt'\n\n SV 15.15, "
                                "Profile '"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "100.0 "));  // the final progress line

    const std::string s = read_file(at("a.zlt"));
    const StreamLayout l = layout(s);
    EXPECT_TRUE(l.magic);
    EXPECT_EQ(l.header_size, 26u);
    EXPECT_EQ(l.profile, 1u);
    EXPECT_EQ(l.encoder_version, 195u);
    EXPECT_EQ(l.sample_rate, 48000u);
    EXPECT_EQ(l.frame_count, 11u);
    EXPECT_EQ(l.last_frame_length, 700u);
    EXPECT_EQ(l.frames, 12u);
    EXPECT_EQ(l.empty_frames, 0u);  // a sine throughout
    EXPECT_TRUE(l.ape_tag);
    EXPECT_EQ(l.rest, 0u);
    EXPECT_TRUE(contains(s, "Artist"));
    EXPECT_TRUE(contains(s, "Something"));

    // The decoder takes the stream to the input's exact length: 12220
    // samples, stereo 16-bit (the mono input in both channels).
    const RunResult d = run({"a.zlt", "out.wav"}, "", ZLTPLAY_PATH);
    EXPECT_EQ(d.exit_code, 0) << d.err;
    const std::string pcm = read_file(at("out.wav"));
    ASSERT_GE(pcm.size(), 44u);
    EXPECT_EQ(pcm.size() - 44, size_t{frames} * 2 * 2);
    EXPECT_NE(pcm.find_first_not_of('\0', 44), std::string::npos);
}

TEST_F(ZltcoderCli, StandardOutputAndTheNullDevice) {
    write_file(at("a.wav"), wave(44100, 8, 2, 1153));
    const RunResult r = run({"a.wav", "-"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const StreamLayout l = layout(r.out);
    EXPECT_TRUE(l.magic);
    EXPECT_EQ(l.frame_count, 2u);
    EXPECT_EQ(l.last_frame_length, 1u);
    EXPECT_EQ(l.frames, 2u);
    EXPECT_FALSE(exists(at("a.zlt")));

    // Two streams in a row on standard output: the second leaves the first
    // one's header alone.
    const RunResult twice = run({"a.wav", "-", "a.wav", "-"});
    EXPECT_EQ(twice.exit_code, 0) << twice.err;
    EXPECT_EQ(twice.out, r.out + r.out);

    const RunResult null_run = run({"a.wav", "/dev/null"});
    EXPECT_EQ(null_run.exit_code, 0) << null_run.err;
    EXPECT_TRUE(null_run.out.empty());
    EXPECT_FALSE(exists(at("a.zlt")));
}

TEST_F(ZltcoderCli, OutputThatFailsForGoodEndsEachFileWithItsMessage) {
    write_file(at("a.wav"), wave(44100, 16, 2, 5000));
    const RunResult r = run({"a.wav", "-", "a.wav", "-"}, "", ZLTCODER_PATH, true);
    EXPECT_EQ(r.exit_code, 2);
    const std::string message = "\nERROR: Could not write output file '-': ";
    const size_t first = r.err.find(message);
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(message, first + 1), std::string::npos);
    EXPECT_FALSE(contains(r.err, "Disk full"));
    EXPECT_TRUE(contains(r.err, "2 errors occured.\n"));
}

TEST_F(ZltcoderCli, LastArgumentDirectoryReceivesEveryOutput) {
    ASSERT_EQ(::mkdir(at("out").c_str(), 0755), 0);
    write_file(at("a.wav"), wave(44100, 16, 2, 100));
    write_file(at("b.wav"), wave(44100, 16, 1, 2000));
    const RunResult r = run({"a.wav", "b.wav", "out"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(layout(read_file(at("out/a.zlt"))).frame_count, 1u);
    EXPECT_EQ(layout(read_file(at("out/b.zlt"))).frame_count, 2u);
    EXPECT_FALSE(exists(at("a.zlt")));
    EXPECT_FALSE(exists(at("b.zlt")));
}

}  // namespace
// Golden round trip: a fixed signal through zltcoder --standard and zltplay
// comes back at its exact length, at a plausible bit rate, close to the
// input. A fault in any coding stage (a swapped mid/side, a wrong
// scalefactor, a misread table) shows as a collapse of the ratio.
TEST_F(ZltcoderCli, GoldenRoundTripOfAMusicLikeSignal) {
    const uint32_t rate = 44100;
    const uint32_t frames = 3 * rate + 777;
    const std::vector<int16_t> in = music_like(rate, frames);
    write_file(at("m.wav"), wave16(rate, in));
    const RunResult e = run({"--standard", "m.wav"});
    ASSERT_EQ(e.exit_code, 0) << e.err;
    const std::string stream = read_file(at("m.zlt"));
    const StreamLayout l = layout(stream);
    EXPECT_EQ(l.frame_count, (frames + 1151) / 1152);
    EXPECT_EQ(l.empty_frames, 0u);
    const double kbps = 8.0 * static_cast<double>(stream.size()) / (frames / double{rate}) / 1000.0;
    EXPECT_GT(kbps, 80.0);  // 132 kbit/s today
    EXPECT_LT(kbps, 200.0);

    const RunResult d = run({"m.zlt", "m_out.wav"}, "", ZLTPLAY_PATH);
    ASSERT_EQ(d.exit_code, 0) << d.err;
    const std::string out = read_file(at("m_out.wav"));
    ASSERT_EQ(out.size(), 44 + in.size() * 2);
    double signal = 0.0;
    double noise = 0.0;
    for (size_t i = 0; i < in.size(); ++i) {
        const auto lo = static_cast<uint8_t>(out[44 + 2 * i]);
        const auto hi = static_cast<uint8_t>(out[44 + 2 * i + 1]);
        const int16_t v = static_cast<int16_t>(lo | hi << 8);
        const double diff = static_cast<double>(v) - in[i];
        signal += static_cast<double>(in[i]) * in[i];
        noise += diff * diff;
    }
    const double snr_db = 10.0 * std::log10(signal / (noise + 1.0));
    EXPECT_GT(snr_db, GOLDEN_MIN_SNR_DB) << "bit rate " << kbps << " kbit/s";
}
