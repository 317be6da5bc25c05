// Runs zltplay and zltcoder against the sound device as a user would, with
// ALSA pointed at a configuration of the test's own whose default PCM is the
// library's file plugin: what zltplay plays lands in a file, and what
// zltcoder records comes from one. Also runs both programs with a PCM that
// cannot be opened and without the library at all. Children start in a
// session of their own (no controlling terminal unless a test gives them a
// pseudo-terminal, on which it can type keys before they start).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format/huffman_tables.h"
#include "tests/platform/fake_alsa.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_streams.h"

extern char** environ;

namespace zlt {

namespace {

struct RunResult {
    int exit_code = -1;
    std::string err;  // standard error with every CR removed
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct Terminal {
    bool controlling = false;  // a pseudo-terminal as controlling terminal
    bool as_stdout = false;    // ... and as standard output
    std::string keys;          // typed on it before the program starts
};

class SoundCli : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        build_code_tables();
        ::setenv("ZLT_NO_WAIT", "1", 1);
    }
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        write_file(at("asound.conf"), file_plugin_config(at("played.raw"), at("recorded.raw")));
        env_ = {"ALSA_CONFIG_PATH=" + at("asound.conf")};
    }

    std::string at(const std::string& name) const { return dir_.at(name); }

    // Runs program in the scratch directory with standard input from
    // /dev/null, standard output into .stdout (unless the terminal takes
    // it) and standard error into .stderr, and env_ added to the
    // environment.
    RunResult run(const char* program, std::vector<std::string> args,
                  const Terminal& term = {}) const {
        std::vector<char*> argv{const_cast<char*>(program)};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_copy = env_;
        std::vector<char*> envp;
        for (std::string& e : env_copy) envp.push_back(e.data());
        for (char** e = environ; *e != nullptr; ++e) {
            bool overridden = false;
            for (const std::string& mine : env_) {
                const size_t eq = mine.find('=');
                if (std::strncmp(*e, mine.c_str(), eq + 1) == 0) overridden = true;
            }
            if (!overridden) envp.push_back(*e);
        }
        envp.push_back(nullptr);

        int master = -1;
        int slave_keep = -1;
        std::string slave_name;
        if (term.controlling) {
            master = ::posix_openpt(O_RDWR | O_NOCTTY);
            EXPECT_GE(master, 0);
            if (master < 0) return {};
            EXPECT_EQ(::grantpt(master), 0);
            EXPECT_EQ(::unlockpt(master), 0);
            slave_name = ::ptsname(master);
            // Held open so the keys wait in the terminal's input queue until
            // the program looks.
            slave_keep = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
            EXPECT_GE(slave_keep, 0);
            if (!term.keys.empty()) {
                EXPECT_EQ(::write(master, term.keys.data(), term.keys.size()),
                          static_cast<ssize_t>(term.keys.size()));
            }
        }
        const std::string out_path = at(".stdout");
        const std::string err_path = at(".stderr");
        const std::string cwd = dir_.path();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls until exec.
            ::setsid();
            int out = -1;
            if (term.controlling) {
                const int tty = ::open(slave_name.c_str(), O_RDWR);
                if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(120);
                if (term.as_stdout) out = ::dup(tty);
                ::close(tty);
                ::close(master);
                ::close(slave_keep);
            }
            const int in = ::open("/dev/null", O_RDONLY);
            if (out < 0) out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0) ::_exit(121);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (::chdir(cwd.c_str()) != 0) ::_exit(122);
            ::execve(program, argv.data(), envp.data());
            ::_exit(123);
        }
        EXPECT_GT(pid, 0);
        RunResult r;
        if (pid > 0) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0) {
            }
            r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (slave_keep >= 0) ::close(slave_keep);
        if (master >= 0) ::close(master);
        for (char c : read_file(err_path)) {
            if (c != '\r') r.err.push_back(c);
        }
        return r;
    }

    // The raw 16-bit samples zltplay decodes from the stream name.
    std::string decoded(const std::string& name) {
        const RunResult r = run(ZLTPLAY_PATH, {"--raw", name, name + ".pcm"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return read_file(at(name + ".pcm"));
    }

    void put_stream(const std::string& name, const test_streams::StreamPlan& plan, uint64_t seed) {
        const test_streams::Bytes bytes = test_streams::build_stream(plan, seed);
        write_file(at(name), std::string(bytes.begin(), bytes.end()));
    }

    TempDir dir_{"zlt_sound_cli"};
    std::vector<std::string> env_;
};

constexpr test_streams::StreamPlan STEREO_44K{40, 700, 2, 44100};
constexpr test_streams::StreamPlan STEREO_44K_SHORT{3, 1000, 2, 44100};

// Two inputs played one after the other: the device is opened once and gets
// every sample of both, in order.
TEST_F(SoundCli, PlayedStreamsArriveCompleteAndInOrder) {
    put_stream("a.zlt", STEREO_44K, 1);
    put_stream("b.zlt", STEREO_44K_SHORT, 2);
    const std::string expected = decoded("a.zlt") + decoded("b.zlt");
    ASSERT_EQ(expected.size(), (test_streams::expected_length(STEREO_44K) +
                                test_streams::expected_length(STEREO_44K_SHORT)) *
                                   4);

    const RunResult r = run(ZLTPLAY_PATH, {"a.zlt", "b.zlt", "/dev/audio"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "         to device /dev/audio (ALSA Audio)\n")) << r.err;
    const std::string played = read_file(at("played.raw"));
    EXPECT_EQ(played.size(), expected.size());
    EXPECT_TRUE(played == expected);
}

// With standard output a terminal, the sound device is the output.
TEST_F(SoundCli, ATerminalAsStandardOutputPlaysOnTheSoundDevice) {
    put_stream("a.zlt", STEREO_44K_SHORT, 3);
    const std::string expected = decoded("a.zlt");
    Terminal term;
    term.controlling = true;
    term.as_stdout = true;
    const RunResult r = run(ZLTPLAY_PATH, {"a.zlt"}, term);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(read_file(at("played.raw")) == expected);
}

TEST_F(SoundCli, APcmThatCannotOpenEndsZltplayWithExitCode3) {
    put_stream("a.zlt", STEREO_44K_SHORT, 1);
    write_file(at("asound.conf"), UNOPENABLE_PCM_CONFIG);
    const RunResult r = run(ZLTPLAY_PATH, {"a.zlt", "/dev/audio"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_TRUE(
        contains(r.err, "\nzltplay: Can't access ALSA: There is no audio driver in this system.\n"))
        << r.err;
}

// Without the library: zltplay cannot play at all, zltcoder fails the
// recording and goes on with the next file.
TEST_F(SoundCli, WithoutTheLibraryBothProgramsFailCleanly) {
    env_.push_back("ZLT_ALSA_LIBRARY=" + at("no/libasound.so.2"));
    put_stream("a.zlt", STEREO_44K_SHORT, 1);
    const RunResult play = run(ZLTPLAY_PATH, {"a.zlt", "/dev/audio"});
    EXPECT_EQ(play.exit_code, 3);
    EXPECT_TRUE(contains(play.err, "\nzltplay: Can't access ALSA: No audio device present.\n"))
        << play.err;

    write_file(at("s.raw"), std::string(4 * 44100, '\1'));
    const RunResult rec = run(ZLTCODER_PATH, {"/dev/audio:44100:2", "rec.zlt", "s.raw"});
    EXPECT_EQ(rec.exit_code, 1) << rec.err;  // one file failed
    EXPECT_TRUE(contains(rec.err, "snd_pcm_open failed: no device driver present\n")) << rec.err;
    EXPECT_TRUE(contains(rec.err, "ERROR: Unable to read or decode: '/dev/audio:44100:2'\n"));
    EXPECT_FALSE(exists(at("rec.zlt")));
    EXPECT_TRUE(exists(at("s.zlt")));  // the next file was encoded
}

// A recording whose duration the name gives: the stream decodes to exactly
// that many sample frames, and to the audio the device delivered.
TEST_F(SoundCli, RecordingForTwoSecondsGivesTwoSecondsOfAudio) {
    constexpr int FRAMES = 3 * 44100;  // the device has more than is asked for
    std::string pcm;
    for (int i = 0; i < FRAMES; ++i) {
        const auto l = static_cast<int16_t>(std::lround(8000.0 * std::sin(i * 0.0627)));
        const auto r = static_cast<int16_t>(std::lround(6000.0 * std::sin(i * 0.0311)));
        for (int16_t v : {l, r}) {
            pcm.push_back(static_cast<char>(v & 0xFF));
            pcm.push_back(static_cast<char>((v >> 8) & 0xFF));
        }
    }
    write_file(at("recorded.raw"), pcm);
    const RunResult r = run(ZLTCODER_PATH, {"/dev/audio:44100:2", "rec.zlt"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, " encoding file '/dev/audio:44100:2'\n       to file 'rec.zlt'\n"));
    EXPECT_FALSE(contains(r.err, "incorrect header"));
    const std::string out = decoded("rec.zlt");
    ASSERT_EQ(out.size(), 2u * 44100 * 4);
    // The same audio within codec accuracy (silence or a shifted signal
    // would give about 0 dB).
    for (int c = 0; c < 2; ++c) {
        double signal = 0.0;
        double error = 0.0;
        for (size_t k = 2 * static_cast<size_t>(c); k + 1 < out.size(); k += 4) {
            const auto sample = [&](const std::string& s) {
                return static_cast<int16_t>(static_cast<uint8_t>(s[k]) |
                                            static_cast<uint8_t>(s[k + 1]) << 8);
            };
            const double x = sample(pcm);
            const double d = sample(out) - x;
            signal += x * x;
            error += d * d;
        }
        EXPECT_GT(10.0 * std::log10(signal / (error + 1e-9)), 30.0) << "channel " << c;
    }
}

struct KeyCase {
    const char* keys;
    uint64_t frames;  // decoded length
};

// A "q" or "Q" pending on the terminal ends the recording after the block
// read with it; another key does not.
TEST_F(SoundCli, AQPressedEndsTheRecording) {
    write_file(at("recorded.raw"), std::string(3 * 44100 * 4, '\x11'));
    const KeyCase cases[] = {{"q", 1152}, {"Q", 1152}, {"x", 2 * 44100}};
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.keys);
        Terminal term;
        term.controlling = true;
        term.keys = c.keys;
        // A new name each time: with a terminal an existing output would be
        // asked about (and the key taken as the answer).
        const std::string name =
            std::string("rec_") + (c.keys[0] == 'q' ? "lower" : c.keys) + ".zlt";
        const RunResult r = run(ZLTCODER_PATH, {"/dev/audio:44100:2", name}, term);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const bool ended = c.frames != 2 * 44100;
        EXPECT_EQ(
            contains(r.err, "WAVE file has incorrect header: header: 2.000 s, contents: 0.026 s"),
            ended)
            << r.err;
        EXPECT_EQ(decoded(name).size(), c.frames * 4);
    }
}

}  // namespace

}  // namespace zlt
