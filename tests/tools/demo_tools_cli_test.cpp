// Runs the built zltsynth and zltcompare as the demo script does: the
// synthesised file's format, length, level and determinism, and the exit
// statuses the script relies on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tools/pcm_compare.h"

// POSIX leaves the declaration of environ to the program. run hands it to posix_spawn, so the
// tools see the same environment as the test.
extern char** environ;

namespace zlt {

namespace {

// exit_code keeps -1 when the spawn or the wait fails or a signal ends the child. A real exit
// status is 0 to 255, so -1 can't be taken for one.
struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs program with args; standard output and error go to files in dir.
RunResult run(const TempDir& dir, const char* program, const std::vector<std::string>& args) {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of all, so all must be complete before this loop and
    // stay unchanged until posix_spawn returns.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Each run in the same directory reuses .out and .err. O_TRUNC drops what an earlier run
    // wrote, and two runs must not overlap.
    posix_spawn_file_actions_addopen(&actions, 1, dir.at(".out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, dir.at(".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    RunResult r;
    pid_t pid = 0;
    // posix_spawn takes program as a path, without a PATH search, and returns the error number
    // instead of setting errno.
    const int rc = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return r;
    int status = 0;
    // Waiting for the child comes before reading the files, since its output is complete only once
    // it has ended.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    r.out = read_file(dir.at(".out"));
    r.err = read_file(dir.at(".err"));
    return r;
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

TEST(ZltSynth, WritesTheRequestedStereoSignalTheSameEveryTime) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::vector<std::string> common = {"--seconds", "2.5", "--rate", "32000"};
    std::vector<std::string> a = common;
    a.push_back(dir.at("a.wav"));
    std::vector<std::string> b = common;
    b.push_back(dir.at("b.wav"));
    // c differs from a and b in the seed alone, so differing bytes must come from the seed.
    std::vector<std::string> c = common;
    c.insert(c.end(), {"--seed", "7", dir.at("c.wav")});
    ASSERT_EQ(run(dir, ZLTSYNTH_PATH, a).exit_code, 0);
    ASSERT_EQ(run(dir, ZLTSYNTH_PATH, b).exit_code, 0);
    ASSERT_EQ(run(dir, ZLTSYNTH_PATH, c).exit_code, 0);
    const std::string bytes = read_file(dir.at("a.wav"));
    EXPECT_EQ(bytes, read_file(dir.at("b.wav")));
    EXPECT_NE(bytes, read_file(dir.at("c.wav")));

    WaveData w{};
    ASSERT_EQ(wave_parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &w),
              WaveStatus::ok);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.sample_rate_hz, 32000u);
    // 2.5 seconds at 32000 Hz are 80000 frames of two 16-bit samples, 4 bytes each.
    EXPECT_EQ(w.frames, 80000u);
    // The encoder reads the header with the format chunk first and the data
    // right after it: the plain 44-byte layout.
    EXPECT_EQ(bytes.size(), 44u + 4 * 80000u);
    // The RIFF header takes 12 bytes and the format chunk 8 + 16, which puts the data chunk at 36
    // and its samples at 44.
    EXPECT_EQ(bytes.compare(12, 4, "fmt "), 0);
    EXPECT_EQ(bytes.compare(36, 4, "data"), 0);

    int peak = 0;
    double diff = 0;
    double sum = 0;
    for (uint64_t f = 0; f < w.frames; ++f) {
        const int l = wave_sample(w, f, 0);
        const int r = wave_sample(w, f, 1);
        peak = std::max({peak, std::abs(l), std::abs(r)});
        diff += std::abs(l - r);
        sum += std::abs(l) + std::abs(r);
    }
    // A peak of -1 dB is about 29204 of 32768; the tolerance admits roughly 29036 to 29373.
    EXPECT_NEAR(20 * std::log10(peak / 32768.0), -1.0, 0.05);  // normalised, not clipped
    // Two equal channels would give a diff of 0, and two exactly opposite ones a diff equal to
    // sum.
    EXPECT_GT(diff, 0.1 * sum);  // the channels differ: a stereo image
    // Faded in and out: no click at either end.
    EXPECT_EQ(wave_sample(w, 0, 0), 0);
    EXPECT_LT(std::abs(wave_sample(w, w.frames - 1, 0)), 100);
}

TEST(ZltCompare, ExitStatusTellsEqualFromDifferentFromUnreadable) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(run(dir, ZLTSYNTH_PATH, {"--seconds", "1", dir.at("a.wav")}).exit_code, 0);
    ASSERT_EQ(run(dir, ZLTSYNTH_PATH, {"--seconds", "1.1", dir.at("long.wav")}).exit_code, 0);
    std::string float_wave = read_file(dir.at("a.wav"));
    // Byte 20 is the low byte of the format tag, after the 12-byte RIFF header and the 8-byte
    // chunk header. The rest still describes 16-bit samples, so only the tag can cause the
    // refusal.
    float_wave[20] = 3;  // format tag: float
    write_file(dir.at("float.wav"), float_wave);

    RunResult r = run(dir, ZLTCOMPARE_PATH, {dir.at("a.wav"), dir.at("a.wav")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "lengths          equal")) << r.out;
    EXPECT_TRUE(contains(r.out, "SNR              infinite")) << r.out;

    r = run(dir, ZLTCOMPARE_PATH, {dir.at("a.wav"), dir.at("long.wav")});
    EXPECT_EQ(r.exit_code, 1);
    // The extra 0.1 second is 4410 frames at 44100 Hz, the rate used when --rate is not given.
    EXPECT_TRUE(contains(r.out, "DIFFER: the test has 4410 sample frames more")) << r.out;
    EXPECT_TRUE(contains(r.out, "segmental SNR")) << r.out;  // still measured over the overlap

    r = run(dir, ZLTCOMPARE_PATH, {dir.at("a.wav"), dir.at("float.wav")});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.err, "not integer PCM")) << r.err;

    r = run(dir, ZLTCOMPARE_PATH, {dir.at("a.wav"), dir.at("missing.wav")});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.err, "cannot open")) << r.err;

    // A missing argument shares status 2 with unreadable files, which keeps status 1 for files
    // that were compared and differ.
    EXPECT_EQ(run(dir, ZLTCOMPARE_PATH, {dir.at("a.wav")}).exit_code, 2);
}

}  // namespace

}  // namespace zlt
