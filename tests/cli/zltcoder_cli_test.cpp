// Runs the built zltcoder as a user would, in a scratch directory: standard
// input from /dev/null or a file, standard output and standard error into
// files (the message writer then writes plain text with CR LF line ends,
// which the checks undo). Children start in a session of their own, so they
// have no controlling terminal unless a test gives them a pseudo-terminal,
// and a prompt never waits on the terminal the tests were started from.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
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

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "zlt/zlt.h"

// Builds WAVE inputs in memory, hands them to the real programs as child processes and judges the
// results by exit code, message text and the bytes written. The fixture has two ways to start a
// child, with and without a controlling terminal; both end in collect(), which waits and then
// reads the captured output files. Those files have fixed names in the scratch directory, so
// children must run one after another. Encoded streams are either taken apart by layout(), which
// knows just the framing and the tag, or decoded again with zltplay and compared with the input.
extern char** environ;

namespace zlt {

namespace {

struct RunResult {
    int exit_code = -1;
    int signal = 0;   // the signal that ended the program, 0 when it exited
    std::string out;  // standard output
    std::string err;  // standard error with every CR removed
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Appends the low n bytes of v, lowest first: 44100 (0xAC44) with n = 4 gives 44 AC 00 00. Higher
// bytes are dropped, and n may be at most 8, the width of v.
void put_le(std::string* s, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}
// Reads n bytes, at most 4, highest first. There is no bounds check, so the caller must know that
// i + n lies within s. The cast to uint8_t keeps bytes from 0x80 up from being sign-extended into
// the bits already gathered.
uint32_t be_at(const std::string& s, size_t i, int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) v = v << 8 | static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
    return v;
}
// Walks the four bytes from last to first, so the byte at i ends up lowest. As with be_at, the
// caller checks the range.
uint32_t le32_at(const std::string& s, size_t i) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
    return v;
}

// A RIFF WAVE file of a low sine.
std::string wave(uint32_t rate_hz, int bits, int channels, uint32_t frames) {
    // Rounds up to whole bytes, so a 4-bit request stores one byte per sample while the header
    // still says 4. That lets the tests offer a format the encoder must refuse.
    const int bytes = (bits + 7) / 8;
    std::string data;
    for (uint32_t i = 0; i < frames; ++i) {
        const double v = 0.1 * std::sin(i * 0.05);
        for (int c = 0; c < channels; ++c) {
            // Scales to a tenth of full scale for the container: with 2 bytes the peak is 0.1 *
            // 32768, rounded to 3277. The sine advances 0.05 radians per frame whatever the rate,
            // and each channel gets the same value.
            const int64_t s = std::llround(v * std::ldexp(1.0, 8 * bytes - 1));
            if (bytes == 1) {
                // One-byte WAVE samples are unsigned around 128, so the peaks of 13 become 141 and
                // 115.
                data.push_back(static_cast<char>(128 + s));
            } else {
                // Wider samples are signed. The conversion to uint64_t keeps the two's complement
                // pattern, so the low bytes are right for negative values too: -1 in 3 bytes is FF
                // FF FF.
                put_le(&data, static_cast<uint64_t>(s), bytes);
            }
        }
    }
    std::string h = "RIFF";
    // The RIFF size leaves out its own 8-byte chunk header: 4 bytes of "WAVE", 24 of the fmt chunk
    // and 8 of the data chunk's header make 36. The samples thus start at byte 44.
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
    // Counted by walking the data, unlike frame_count, which is what the header claims. The two
    // may differ, and the tests check both.
    size_t frames = 0;
    size_t empty_frames = 0;
    // Needs both ends of the tag: the footer at the end of the stream and the header in front of
    // the items.
    bool ape_tag = false;
    size_t rest = 0;  // bytes after the frames and the tag
};

// A stream under 32 bytes returns the defaults, since the fixed-offset reads below reach up to
// byte 29. The tag is cut off the end before the frame walk, as its bytes would otherwise be taken
// for frame lengths.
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
        // The size field sits 12 bytes into the 32-byte footer, hence end - 20. It does not count
        // the tag's header: a value of 100 means that 132 bytes are removed in all.
        const uint32_t tag_bytes = le32_at(s, end - 20);  // items + footer
        if (tag_bytes + 32 <= end - 32) {
            end -= tag_bytes + 32;  // and the header in front of the items
            l.ape_tag = s.compare(end, 8, "APETAGEX") == 0;
        }
    }
    // The size field counts from behind itself, after 4 bytes of magic and 2 of size. A
    // header_size of 26 puts the first frame at byte 32.
    size_t pos = 6 + l.header_size;
    while (pos + 2 <= end) {
        const size_t length = be_at(s, pos, 2);
        // A frame whose length runs past the end is not counted and its bytes stay in rest. Each
        // pass moves on by at least the 2 length bytes, so the walk ends even on zero lengths.
        if (pos + 2 + length > end) break;
        ++l.frames;
        if (length == 1 && static_cast<uint8_t>(s[pos + 2]) == 0x08) ++l.empty_frames;
        pos += 2 + length;
    }
    // Zero only if the last frame ends exactly where the tag, or the stream without one, begins.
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
        pcm[2 * size_t{i}] =
            static_cast<int16_t>(std::lround(std::clamp(left, -1.0, 1.0) * 32000.0));
        pcm[2 * size_t{i} + 1] =
            static_cast<int16_t>(std::lround(std::clamp(right, -1.0, 1.0) * 32000.0));
    }
    return pcm;
}

// Wraps interleaved stereo samples in a 44-byte header like the one wave() writes. pcm must hold
// whole left and right pairs, because the block size is fixed at 4 bytes.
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

// A WAVE header alone (the data follows separately); data_bytes 0xFFFFFFFF
// says the length is not known.
std::string wave_header(uint32_t rate_hz, int channels, uint32_t data_bytes) {
    std::string h = "RIFF";
    put_le(&h, data_bytes == 0xFFFFFFFFu ? 0xFFFFFFFFu : 36u + data_bytes, 4);
    h += "WAVEfmt ";
    put_le(&h, 16, 4);
    put_le(&h, 1, 2);
    put_le(&h, static_cast<uint64_t>(channels), 2);
    put_le(&h, rate_hz, 4);
    put_le(&h, rate_hz * static_cast<uint32_t>(channels) * 2, 4);
    put_le(&h, static_cast<uint64_t>(channels) * 2, 2);
    put_le(&h, 16, 2);
    h += "data";
    put_le(&h, data_bytes, 4);
    return h;
}

// What a stream promises and holds: its header's total (frame count and
// last-frame length) and whether the frames it carries are exactly the ones
// that total calls for (the codec delay's included).
uint64_t header_total(const StreamLayout& l) {
    return l.frame_count == 0 ? 0 : (uint64_t{l.frame_count} - 1) * 1152 + l.last_frame_length;
}
size_t frames_for(uint64_t total) {
    return total == 0 ? 0 : (total + 481 + 1151) / 1152;
}

// The texts zltplay prints for a damaged or refused stream.
bool mentions_damage(const std::string& err) {
    for (const char* text : {"broken frame", "unexpected end", "has errors", "have errors",
                             "Invalid stream header", "not a ZLT file"}) {
        if (contains(err, text)) return true;
    }
    return false;
}

void write_all_to(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
    }
}

// Everything that can be read from fd within ms milliseconds of quiet.
std::string read_available(int fd, int ms) {
    std::string got;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1) return got;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return got;
        got.append(buffer, static_cast<size_t>(n));
    }
}

void pause_ms(int ms) {
    struct timespec t = {0, static_cast<long>(ms) * 1000000L};
    ::nanosleep(&t, nullptr);
}

// True once the main thread of pid sits in the system call nr on
// descriptor fd (as /proc/<pid>/syscall shows it), within the deadline;
// `meanwhile` runs between looks (a test drains a terminal there).
template <typename F>
bool wait_blocked_in(pid_t pid, long nr, int fd, F meanwhile, int seconds = 30) {
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    for (int i = 0; i < seconds * 500; ++i) {
        long call = -1;
        unsigned long arg0 = 0;
        if (std::FILE* f = std::fopen(path.c_str(), "r")) {
            if (std::fscanf(f, "%ld 0x%lx", &call, &arg0) != 2) call = -1;
            std::fclose(f);
        }
        if (call == nr && arg0 == static_cast<unsigned long>(fd)) return true;
        meanwhile();
        pause_ms(2);
    }
    return false;
}
bool wait_blocked_in(pid_t pid, long nr, int fd) {
    return wait_blocked_in(pid, nr, fd, [] {});
}

// A pseudo-terminal whose slave end a program gets as standard error (so
// the program sees a terminal), read back on the master end.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string text;  // what arrived so far
    bool open() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
        const char* name = ::ptsname(master);
        if (name == nullptr) return false;
        slave = ::open(name, O_RDWR | O_NOCTTY);
        if (slave < 0) return false;
        struct termios mode;
        if (::tcgetattr(slave, &mode) != 0) return false;
        ::cfmakeraw(&mode);
        return ::tcsetattr(slave, TCSANOW, &mode) == 0;
    }
    // Takes what is waiting, so the program never blocks on a full terminal.
    void pump() { text += read_available(master, 0); }
    bool wait_for(const std::string& part, int seconds = 30) {
        for (int i = 0; i < seconds * 100 && !contains(text, part); ++i)
            text += read_available(master, 10);
        return contains(text, part);
    }
    ~Pty() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
};

// A file system of a few megabytes that can be filled: a tmpfs mounted in a
// mount namespace of this test process's own, so it disappears with the
// process whatever happens. As root the namespace is made directly;
// otherwise a user namespace gives the right to mount in it. Neither may be
// allowed (a container without the privilege), and then there is none.
class SmallFileSystem {
public:
    bool mount(const std::string& dir, const char* size) {
        if (!private_mounts()) return false;
        const std::string options = std::string("size=") + size;
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
        dir_ = dir;
        return true;
    }
    ~SmallFileSystem() {
        if (!dir_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
    }

    // Fills the file system with the file at path but for about `room`
    // bytes. Returns false when it cannot.
    static bool fill_but(const std::string& path, off_t room) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return false;
        const std::string block(65536, 'f');
        off_t size = 0;
        for (;;) {
            const ssize_t n = ::write(fd, block.data(), block.size());
            if (n <= 0) break;
            size += n;
        }
        const bool ok = size > room && ::ftruncate(fd, size - room) == 0;
        ::close(fd);
        return ok;
    }

private:
    static bool write_text(const char* path, const std::string& text) {
        const int fd = ::open(path, O_WRONLY);
        if (fd < 0) return false;
        const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        return ok;
    }
    static bool private_mounts() {
        if (::unshare(CLONE_NEWNS) != 0) {
            const uid_t uid = ::geteuid();
            const gid_t gid = ::getegid();
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
            (void)write_text("/proc/self/setgroups", "deny");
            if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
                return false;
            }
        }
        // Nothing mounted here reaches the rest of the system.
        return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }
    std::string dir_;
};

// A long, busy signal: the stream comes out at a high bit rate.
std::string busy_wave(double seconds) {
    return wave16(44100, music_like(44100, static_cast<uint32_t>(seconds * 44100)));
}

class ZltcoderCli : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp_.ok()); }

    std::string at(const std::string& name) const { return temp_.at(name); }

    // The returned pointers lead into the strings of *args and into program. Both must stay alive
    // and unchanged until the child has been started, which is why the callers hold args as their
    // own copy.
    static std::vector<char*> argv_of(const char* program, std::vector<std::string>* args) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program));
        for (std::string& a : *args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return argv;
    }

    // Waits first, so the output files are complete when read. A pid of -1 skips the wait, which
    // would otherwise accept any child. After a run with stdout_reader_gone, out says nothing
    // about that run, since its child never opened .stdout.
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
        // File actions take effect in the order they are added. The program is started after this
        // change of directory, so a relative program path would be looked up in the scratch
        // directory.
        posix_spawn_file_actions_addchdir_np(&actions, temp_.path().c_str());
        posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
        int pipe_fds[2] = {-1, -1};
        if (stdout_reader_gone) {
            // The read end is closed before the child starts, so no process holds it and the
            // child's first write already meets a broken pipe.
            EXPECT_EQ(::pipe(pipe_fds), 0);
            ::close(pipe_fds[0]);
            posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
            posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
        } else {
            // O_TRUNC empties what an earlier run in the same test left, so the captured text
            // belongs to this run alone.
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
        // Closed only after the spawn, because the child gets its standard output by duplicating
        // this descriptor.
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
        // These paths are built before the fork because allocating memory in the child is not
        // async-signal-safe.
        const std::string out_path = at(".stdout");
        const std::string err_path = at(".stderr");
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls until exec.
            ::setsid();
            // TIOCSCTTY needs a session leader without a controlling terminal, which the child has
            // just become through setsid.
            const int tty = ::open(slave_name.c_str(), O_RDWR);
            // Codes 120 to 123 tell the failed setup step in a test's report: terminal, standard
            // files, change of directory, or starting the program.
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
        // Both terminal descriptors stay open until the child has ended: closing the master
        // earlier would hang up the terminal and could kill the child with SIGHUP.
        RunResult r = collect(pid);
        ::close(slave_keep);
        ::close(master);
        return r;
    }

    // Descriptors and environment for start(): -1 means the scratch
    // directory's .stdout / .stderr files and /dev/null for standard input.
    struct Io {
        int in = -1;
        int out = -1;
        int err = -1;
        bool out_append = false;       // .stdout opened for appending
        std::vector<std::string> env;  // "NAME=value", added or replacing
    };

    // Starts program in the scratch directory, in a session of its own.
    pid_t start(std::vector<std::string> args, const Io& io,
                const char* program = ZLTCODER_PATH) const {
        std::vector<char*> argv = argv_of(program, &args);
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const std::string& mine : io.env) {
                if (entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0)
                    replaced = true;
            }
            if (!replaced) env_text.push_back(entry);
        }
        for (const std::string& mine : io.env) env_text.push_back(mine);
        std::vector<char*> envp;
        for (std::string& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string out_path = at(".stdout");
        const std::string err_path = at(".stderr");
        const int out_flags = O_WRONLY | O_CREAT | (io.out_append ? O_APPEND : O_TRUNC);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls until exec.
            ::setsid();
            const int in = io.in >= 0 ? io.in : ::open("/dev/null", O_RDONLY);
            const int out = io.out >= 0 ? io.out : ::open(out_path.c_str(), out_flags, 0644);
            const int err =
                io.err >= 0 ? io.err : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0) ::_exit(121);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            for (int fd = 3; fd < 256; ++fd) ::close(fd);
            if (::chdir(temp_.path().c_str()) != 0) ::_exit(122);
            ::execve(program, argv.data(), envp.data());
            ::_exit(123);
        }
        EXPECT_GT(pid, 0);
        return pid;
    }

    // Waits for pid to end, at most `seconds` (then it is killed and the
    // test fails: nothing here may hang); the outputs are read from the
    // scratch files where start() put them. `meanwhile` runs between looks.
    template <typename F>
    RunResult finish(pid_t pid, F meanwhile, int seconds = 60) const {
        RunResult r;
        int status = 0;
        bool ended = false;
        for (int i = 0; i < seconds * 200 && !ended; ++i) {
            const pid_t got = ::waitpid(pid, &status, WNOHANG);
            if (got == pid) {
                ended = true;
                break;
            }
            meanwhile();
            pause_ms(5);
        }
        if (!ended) {
            ADD_FAILURE() << "the program did not end within " << seconds << " s";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        meanwhile();
        if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
        r.out = read_file(at(".stdout"));
        for (const char c : read_file(at(".stderr"))) {
            if (c != '\r') r.err += c;
        }
        return r;
    }
    RunResult finish(pid_t pid, int seconds = 60) const {
        return finish(
            pid, [] {}, seconds);
    }

    // Decodes the stream file with zltplay to PCM; returns the sample frames
    // it gave (stereo 16-bit WAVE), -1 when the decode failed, and puts
    // zltplay's messages into *err.
    int64_t decoded_frames(const std::string& stream, std::string* err) const {
        const RunResult d = run({stream, "decoded.wav"}, "", ZLTPLAY_PATH);
        *err = d.err;
        const std::string pcm = read_file(at("decoded.wav"));
        if (d.exit_code != 0 || pcm.size() < 44) return -1;
        return static_cast<int64_t>((pcm.size() - 44) / 4);
    }

    // Checks what an interrupted or shortened encode must leave: a header
    // whose counts describe the frames that follow, an intact tag, nothing
    // after it, and a decode of exactly the header's length without a word
    // of damage. Returns the header's total.
    uint64_t expect_sound_stream(const std::string& name, bool tag = true) const {
        const StreamLayout l = layout(read_file(at(name)));
        EXPECT_TRUE(l.magic);
        const uint64_t total = header_total(l);
        EXPECT_EQ(l.frames, frames_for(total));
        EXPECT_EQ(l.ape_tag, tag);
        EXPECT_EQ(l.rest, 0u);
        std::string err;
        EXPECT_EQ(decoded_frames(name, &err), static_cast<int64_t>(total));
        EXPECT_FALSE(mentions_damage(err)) << err;
        return total;
    }

    TempDir temp_{"zltcoder_cli"};
};

// Running without arguments counts as asking for help, and help reports exit code 1 even when
// asked for.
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

// The faulty option adds to the error count but does not stop the run: a.wav is still encoded, and
// the exit code is that count.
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
        // Besides checking the refusal, the absence of in.zlt means that the next case meets no
        // overwrite prompt.
        EXPECT_FALSE(exists(at("in.zlt")));
    }
}

TEST_F(ZltcoderCli, UnreadableInputsAreCountedAndTheExitCodeIsCapped) {
    std::vector<std::string> args;
    for (int i = 0; i < 256; ++i) args.push_back("missing" + std::to_string(i) + ".wav");
    const RunResult r = run(args);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_TRUE(contains(r.err,
                         "ERROR: Unable to read or decode: 'missing7.wav': No such file "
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
        EXPECT_TRUE(contains(r.err,
                             "\nzltcoder: Output file 'a.zlt' already exists, overwrite "
                             "(Y/n)? \a"))
            << r.err;
        if (c.overwrite) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_TRUE(contains(r.err, "(Y/n)? \aYES\n"));
            EXPECT_EQ(layout(read_file(at("a.zlt"))).frame_count, 2u);
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_TRUE(contains(r.err,
                                 "No!!!\n\n*** Canceled overwrite ***\n"
                                 "ERROR: Could not create output file 'a.zlt'\n"));
            EXPECT_EQ(read_file(at("a.zlt")), "old");
        }
    }
}

// run() gives the child no controlling terminal, so there is nobody to ask; the existing file must
// survive and the refusal counts as one error.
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
    // 12220 samples are 10 * 1152 + 700, which gives 11 counted frames with 700 samples in the
    // last. The walk finds one frame more than the header counts.
    EXPECT_EQ(l.frame_count, 11u);
    EXPECT_EQ(l.last_frame_length, 700u);
    EXPECT_EQ(l.frames, 12u);
}

TEST_F(ZltcoderCli, StreamLayoutWithTagAndTheDecoderReadsItBack) {
    const uint32_t frames = 12220;
    write_file(at("a.wav"), wave(48000, 24, 1, frames));
    const RunResult r = run({"--artist", "Someone", "--title", "Something", "a.wav"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err,
                         " encoding file 'a.wav'\n       to file 'a.zlt'\n\n SV 15.15, "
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
    // Also requires that encoding the same input twice gives identical bytes. r holds its own copy
    // of the first output, as the second run overwrote .stdout.
    EXPECT_EQ(twice.out, r.out + r.out);

    const RunResult null_run = run({"a.wav", "/dev/null"});
    EXPECT_EQ(null_run.exit_code, 0) << null_run.err;
    EXPECT_TRUE(null_run.out.empty());
    EXPECT_FALSE(exists(at("a.zlt")));
}

TEST_F(ZltcoderCli, OutputThatFailsForGoodEndsEachFileWithItsMessage) {
    write_file(at("a.wav"), wave(44100, 16, 2, 5000));
    const RunResult r = run({"a.wav", "-", "a.wav", "-"}, "", ZLTCODER_PATH, true);
    // One error for each of the two files. A child killed by SIGPIPE would show as -1 instead, so
    // this also checks that the encoder survives the broken pipe.
    EXPECT_EQ(r.exit_code, 2);
    const std::string message = "\nERROR: Could not write output file '-': ";
    const size_t first = r.err.find(message);
    // Must stop the test on failure: npos + 1 wraps to 0, and the second search would then start
    // from the beginning.
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(message, first + 1), std::string::npos);
    EXPECT_FALSE(contains(r.err, "Disk full"));
    EXPECT_TRUE(contains(r.err, "2 errors occured.\n"));
}

TEST_F(ZltcoderCli, LastArgumentDirectoryReceivesEveryOutput) {
    // The directory has to exist beforehand, as the last argument is meant to be recognised as
    // one.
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

// ---- Failures that say so -------------------------------------------------

TEST_F(ZltcoderCli, FailedInputsAndOutputsGiveTheSystemsReason) {
    write_file(at("a.wav"), wave(44100, 16, 2, 100));
    write_file(at("README"), "text");
    write_file(at("a.ape"), "not really");
    ASSERT_EQ(::mkdir(at("adir").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("d.wav").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("emptybin").c_str(), 0755), 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {"missing",
         {"missing.wav"},
         "ERROR: Unable to read or decode: 'missing.wav': No such file or directory\n"},
        // A lone directory is an input, not an output directory for nothing.
        {"lone directory", {"adir"}, "ERROR: Unable to read or decode: 'adir': Is a directory\n"},
        {"directory named like audio",
         {"d.wav", "a.zlt"},
         "ERROR: Unable to read or decode: 'd.wav': Is a directory\n"},
        {"no extension",
         {"README"},
         "ERROR: Unable to read or decode: 'README': no known file name extension\n"},
        {"decoder not in PATH",
         {"a.ape"},
         "ERROR: Unable to read or decode: 'a.ape': program 'mac' not found in PATH\n"},
        {"output directory missing",
         {"a.wav", "nodir/x.zlt"},
         "ERROR: Could not create output file 'nodir/x.zlt': No such file or directory\n"},
        {"output is a directory",
         {"--overwrite", "a.wav", "adir.zlt"},
         "ERROR: Could not create output file 'adir.zlt': Is a directory\n"},
    };
    ASSERT_EQ(::mkdir(at("adir.zlt").c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Io io;
        io.env = {"PATH=" + at("emptybin")};
        const RunResult r = finish(start(c.args, io));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(contains(r.err, "1 errors occured.\n"));
    }
    if (::geteuid() != 0) {
        write_file(at("locked.wav"), wave(44100, 16, 2, 100));
        ASSERT_EQ(::chmod(at("locked.wav").c_str(), 0), 0);
        const RunResult r = run({"locked.wav"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(contains(r.err,
                             "ERROR: Unable to read or decode: 'locked.wav': Permission "
                             "denied\n"))
            << r.err;
    }
}

TEST_F(ZltcoderCli, VersionIsOneLineOnStandardOutput) {
    const RunResult r = run({"--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, std::string("zltcoder 1.95d67 (libzlt ") + zlt_version() + ")\n");
    EXPECT_EQ(r.err, "");
    // Nothing is created (the scratch directory holds only the run's own
    // output files).
    EXPECT_FALSE(exists(at("--version")));
    EXPECT_FALSE(exists(at("codetable_codes.cpp")));
}

// ---- Full disks --------------------------------------------------------------

TEST_F(ZltcoderCli, FullDeviceWithoutATerminalFailsAtOnce) {
    write_file(at("a.wav"), wave(44100, 16, 2, 50000));
    const int full = ::open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    for (const bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent" : "not silent");
        Io io;
        io.out = full;
        std::vector<std::string> args = {"a.wav", "-", "a.wav", "-"};
        if (silent) args.insert(args.begin(), "--silent");
        const RunResult r = finish(start(args, io), 20);
        EXPECT_EQ(r.exit_code, 2);
        const std::string message =
            "ERROR: Could not write output file '-': No space left on device\n";
        const size_t first = r.err.find(message);
        ASSERT_NE(first, std::string::npos) << r.err;
        EXPECT_NE(r.err.find(message, first + 1), std::string::npos);
        EXPECT_FALSE(contains(r.err, "Disk full?"));
    }
    ::close(full);
}

TEST_F(ZltcoderCli, FullDeviceOnATerminalWaitsUntilInterrupted) {
    write_file(at("a.wav"), wave(44100, 16, 2, 50000));
    Pty pty;
    if (!pty.open()) GTEST_SKIP() << "no pseudo-terminal";
    const int full = ::open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    Io io;
    io.out = full;
    io.err = pty.slave;
    const pid_t pid = start({"--silent", "a.wav", "-"}, io);
    // Shown even under --silent: someone at the terminal can free space.
    EXPECT_TRUE(pty.wait_for("WARNING: Disk full?, retry after 10 sec ...\a")) << pty.text;
    ASSERT_TRUE(
        wait_blocked_in(pid, SYS_clock_nanosleep, 1 /* CLOCK_MONOTONIC */, [&] { pty.pump(); }));
    ::kill(pid, SIGINT);
    const RunResult r = finish(
        pid, [&] { pty.pump(); }, 20);
    EXPECT_EQ(r.exit_code, 130);
    EXPECT_TRUE(contains(pty.text,
                         "ERROR: Could not write output file '-': No space left on "
                         "device"))
        << pty.text;
    ::close(full);
}

// A small file system, filled up but for a little room: without a terminal
// the encode fails at once; on a terminal it waits, shows why, and finishes
// once space is freed.
TEST_F(ZltcoderCli, FullFileSystemFailsWithoutATerminalAndWaitsOnOne) {
    ASSERT_EQ(::mkdir(at("small").c_str(), 0755), 0);
    SmallFileSystem fs;
    if (!fs.mount(at("small"), "2m")) {
        GTEST_SKIP() << "no file system can be mounted here (not privileged, no user namespaces)";
    }
    write_file(at("in.wav"), busy_wave(20.0));  // about 330 KB of stream
    ASSERT_TRUE(SmallFileSystem::fill_but(at("small/filler"), 160 * 1024));

    const RunResult failed = finish(start({"in.wav", "small/out.zlt"}, Io{}), 20);
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_TRUE(contains(failed.err,
                         "ERROR: Could not write output file 'small/out.zlt': No space "
                         "left on device\n"))
        << failed.err;
    EXPECT_FALSE(contains(failed.err, "Disk full?"));

    Pty pty;
    if (!pty.open()) GTEST_SKIP() << "no pseudo-terminal";
    Io io;
    io.err = pty.slave;
    const pid_t pid = start({"--overwrite", "in.wav", "small/out.zlt"}, io);
    ASSERT_TRUE(pty.wait_for("WARNING: Disk full?, retry after 10 sec ...\a")) << pty.text;
    ASSERT_EQ(::unlink(at("small/filler").c_str()), 0);
    const RunResult r = finish(
        pid, [&] { pty.pump(); }, 40);
    EXPECT_EQ(r.exit_code, 0) << pty.text;
    EXPECT_EQ(expect_sound_stream("small/out.zlt", false), 20u * 44100);
}

// ---- Interrupts -----------------------------------------------------------------

// An interrupt while the input is read from a pipe, before any sample came
// and in the middle: the stream holds what was read, its header says so,
// its tag is intact, and the exit code tells the signal.
TEST_F(ZltcoderCli, InterruptEndsTheInputAndLeavesAGoodStream) {
    struct Case {
        const char* name;
        uint32_t frames_sent;
        int signal;
    };
    const Case cases[] = {
        {"before the first frame, SIGINT", 0, SIGINT},
        {"mid-file, SIGINT", 30000, SIGINT},
        {"mid-file, SIGTERM", 30001, SIGTERM},
        {"mid-file, SIGHUP", 1152, SIGHUP},
    };
    const std::string all = wave(44100, 16, 2, 100000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        Io io;
        io.in = pipe_fds[0];
        const pid_t pid = start({"--overwrite", "--artist", "Someone", "-", "out.zlt"}, io);
        ::close(pipe_fds[0]);
        write_all_to(pipe_fds[1], all.substr(0, 44 + size_t{c.frames_sent} * 4));
        // Everything sent was taken and the next read waits.
        int queued = -1;
        for (int i = 0; i < 5000 && queued != 0; ++i) {
            ASSERT_EQ(::ioctl(pipe_fds[1], FIONREAD, &queued), 0);
            if (queued != 0) pause_ms(2);
        }
        ASSERT_TRUE(wait_blocked_in(pid, SYS_read, 0));
        ::kill(pid, c.signal);
        const RunResult r = finish(pid, 20);
        ::close(pipe_fds[1]);
        EXPECT_EQ(r.exit_code, 128 + c.signal);
        EXPECT_TRUE(contains(r.err, "\n*** Interrupted ***\n")) << r.err;
        EXPECT_FALSE(contains(r.err, "incorrect header"));
        EXPECT_EQ(expect_sound_stream("out.zlt"), c.frames_sent);
        EXPECT_TRUE(contains(read_file(at("out.zlt")), "Someone"));
    }
}

// A named input being read, with --deleteinput: the interrupt comes while
// the encoder waits on its console (standard error is a pipe nobody reads
// for a while); the file is finished short and the input is kept.
TEST_F(ZltcoderCli, InterruptedRunNeverDeletesItsInput) {
    write_file(at("long.wav"), wave(44100, 16, 2, 44100 * 60));
    int err_pipe[2];
    ASSERT_EQ(::pipe(err_pipe), 0);
    Io io;
    io.err = err_pipe[1];
    const pid_t pid = start({"--deleteinput", "--displayupdatetime", "0", "long.wav"}, io);
    ::close(err_pipe[1]);
    ASSERT_TRUE(wait_blocked_in(pid, SYS_write, 2));
    ::kill(pid, SIGTERM);
    std::string err;
    const RunResult r = finish(
        pid, [&] { err += read_available(err_pipe[0], 0); }, 30);
    err += read_available(err_pipe[0], 100);
    ::close(err_pipe[0]);
    EXPECT_EQ(r.exit_code, 143);
    EXPECT_TRUE(contains(err, "WARNING: Input file 'long.wav' kept: the run was interrupted"));
    EXPECT_TRUE(contains(err, "*** Interrupted ***"));
    EXPECT_TRUE(exists(at("long.wav")));
    const uint64_t total = expect_sound_stream("long.zlt", false);
    EXPECT_GT(total, 0u);
    EXPECT_LT(total, 44100u * 60);
}

// An interrupt while the tag is being written (standard output a small
// pipe that the test stops reading as the tag begins): the tag is written
// whole, the stream is complete.
TEST_F(ZltcoderCli, InterruptDuringTheTagLeavesItWhole) {
    write_file(at("a.wav"), wave(44100, 16, 2, 12220));
    write_file(at("comment.txt"), std::string(30000, 'c'));
    int out_pipe[2];
    ASSERT_EQ(::pipe(out_pipe), 0);
    (void)::fcntl(out_pipe[1], F_SETPIPE_SZ, 4096);
    Io io;
    io.out = out_pipe[1];
    const pid_t pid = start({"--tagfile", "Comment=comment.txt", "a.wav", "-"}, io);
    ::close(out_pipe[1]);
    std::string stream;
    while (!contains(stream, "APETAGEX")) {
        struct pollfd p = {out_pipe[0], POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 20000), 1) << "no tag came";
        char buffer[256];
        const ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        stream.append(buffer, static_cast<size_t>(n));
    }
    ASSERT_TRUE(wait_blocked_in(pid, SYS_write, 1));
    ::kill(pid, SIGINT);
    const RunResult r = finish(
        pid, [&] { stream += read_available(out_pipe[0], 0); }, 20);
    stream += read_available(out_pipe[0], 100);
    ::close(out_pipe[0]);
    EXPECT_EQ(r.exit_code, 130);
    EXPECT_TRUE(contains(r.err, "\n*** Interrupted ***\n"));
    write_file(at("piped.zlt"), stream);
    EXPECT_EQ(expect_sound_stream("piped.zlt"), 12220u);
    EXPECT_TRUE(contains(stream, std::string(30000, 'c')));
}

// The terminal's title is saved before the first title and put back when
// the program ends, however it ends.
TEST_F(ZltcoderCli, TerminalTitleIsPutBackHoweverTheRunEnds) {
    write_file(at("a.wav"), wave(44100, 16, 2, 3000));
    write_file(at("low.wav"), wave(8000, 16, 2, 3000));
    write_file(at("long.wav"), wave(44100, 16, 2, 44100 * 30));
    const std::string saved = "\x1b[22;0t";
    const std::string restored = "\x1b]0;\a\x1b[23;0t";
    enum class End : int8_t { normal, error, interrupt, second_signal };
    struct Case {
        const char* name;
        End end;
        std::vector<std::string> args;
        const char* title;
    };
    const Case cases[] = {
        {"normal end", End::normal, {"--overwrite", "a.wav"}, "\x1b]0;a.wav\a"},
        {"error exit", End::error, {"low.wav"}, "\x1b]0;low.wav\a"},
        {"interrupt", End::interrupt, {"--overwrite", "-", "out.zlt"}, "\x1b]0;-\a"},
        {"second signal", End::second_signal, {"long.wav", "-"}, "\x1b]0;long.wav\a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        if (!pty.open()) GTEST_SKIP() << "no pseudo-terminal";
        int data[2];
        ASSERT_EQ(::pipe(data), 0);
        Io io;
        io.err = pty.slave;
        if (c.end == End::interrupt) io.in = data[0];
        if (c.end == End::second_signal) io.out = data[1];
        const pid_t pid = start(c.args, io);
        auto pump = [&] { pty.pump(); };
        if (c.end == End::interrupt) {
            write_all_to(data[1], wave_header(44100, 2, 40000));
            ASSERT_TRUE(wait_blocked_in(pid, SYS_read, 0, pump));
            ::kill(pid, SIGINT);
        } else if (c.end == End::second_signal) {
            // Stuck writing to a pipe nobody reads: the first interrupt is
            // only noted, the second ends the process.
            ASSERT_TRUE(wait_blocked_in(pid, SYS_write, 1, pump));
            ::kill(pid, SIGINT);
            pause_ms(50);
            ASSERT_TRUE(wait_blocked_in(pid, SYS_write, 1, pump));
            ::kill(pid, SIGINT);
        }
        const RunResult r = finish(pid, pump, 30);
        ::close(data[0]);
        ::close(data[1]);
        switch (c.end) {
            case End::normal:
                EXPECT_EQ(r.exit_code, 0);
                break;
            case End::error:
                EXPECT_EQ(r.exit_code, 1);
                break;
            case End::interrupt:
                EXPECT_EQ(r.exit_code, 130);
                break;
            case End::second_signal:
                EXPECT_EQ(r.signal, SIGINT);
                break;
        }
        const size_t save_at = pty.text.find(saved);
        ASSERT_NE(save_at, std::string::npos) << pty.text;
        EXPECT_LT(save_at, pty.text.find(c.title));
        ASSERT_GE(pty.text.size(), restored.size());
        EXPECT_EQ(pty.text.substr(pty.text.size() - restored.size()), restored) << pty.text;
    }
}

// ---- Hostile surroundings --------------------------------------------------------

// Whatever stands at the table report's name, nothing but a regular file is
// ever replaced, and nothing is written through a link.
TEST_F(ZltcoderCli, TableReportReplacesNothingButAFile) {
    write_file(at("a.wav"), wave(44100, 16, 2, 3000));
    const std::string report = at("codetable_codes.cpp");
    struct Case {
        const char* name;
        int kind;  // 0 symbolic link to a file of someone else's, 1 FIFO, 2 directory, 3 file
    };
    const Case cases[] = {{"symbolic link", 0}, {"fifo", 1}, {"directory", 2}, {"old report", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(at("precious.txt"), "precious");
        switch (c.kind) {
            case 0:
                ASSERT_EQ(::symlink(at("precious.txt").c_str(), report.c_str()), 0);
                break;
            case 1:
                ASSERT_EQ(::mkfifo(report.c_str(), 0644), 0);
                break;
            case 2:
                ASSERT_EQ(::mkdir(report.c_str(), 0755), 0);
                break;
            default:
                write_file(report, "old");
                break;
        }
        const RunResult r = finish(start({"--overwrite", "a.wav"}, Io{}), 20);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_file(at("precious.txt")), "precious");
        struct stat st;
        ASSERT_EQ(::lstat(report.c_str(), &st), 0);
        if (c.kind == 1) {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        } else if (c.kind == 2) {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        } else {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_TRUE(contains(read_file(report), "This code is generated automatically."));
        }
        // No half-written report is left beside it.
        const RunResult listing = run({"-c", "ls -a"}, "", "/bin/sh");
        EXPECT_FALSE(contains(listing.out, ".new")) << listing.out;
        if (c.kind == 2) {
            ASSERT_EQ(::rmdir(report.c_str()), 0);
        } else {
            ASSERT_EQ(::unlink(report.c_str()), 0);
        }
    }
}

// External decoders (scripts standing in for flac): one that fails or dies
// after part of its output fails the file, with its name and how it ended;
// one the encoder stops reading early (--dur) is no failure.
TEST_F(ZltcoderCli, DecoderThatFailsPartWayFailsTheFile) {
    ASSERT_EQ(::mkdir(at("bin").c_str(), 0755), 0);
    // A WAVE that promises 20000 frames and holds 8000.
    const std::string cut = wave(44100, 16, 2, 20000).substr(0, 44 + 8000 * 4);
    write_file(at("cut.flac"), cut);
    write_file(at("long.flac"), wave(44100, 16, 2, 44100 * 6));
    struct Case {
        const char* name;
        const char* script;
        const char* input;
        std::vector<std::string> options;
        int exit_code;
        const char* message;
        uint64_t total;  // of the stream left, ~0 for none
    };
    const Case cases[] = {
        {"exits with an error",
         "cat\nexit 3\n",
         "cut.flac",
         {},
         1,
         "ERROR: Unable to read or decode all of 'cut.flac': decoder 'flac' exited with status 3\n",
         8000},
        {"killed",
         "cat\nkill -9 $$\n",
         "cut.flac",
         {},
         1,
         "ERROR: Unable to read or decode all of 'cut.flac': decoder 'flac' was ended by signal "
         "9\n",
         8000},
        {"fails before any output",
         "exit 1\n",
         "cut.flac",
         {},
         1,
         "ERROR: Unable to read or decode: 'cut.flac': decoder 'flac' exited with status 1\n",
         ~0ull},
        {"stopped early by the encoder", "cat\n", "long.flac", {"--dur", "1"}, 0, nullptr, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script = at("bin/flac");
        write_file(script, std::string("#!/bin/sh\n") + c.script);
        ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
        Io io;
        io.env = {"PATH=" + at("bin") + ":/usr/bin:/bin"};
        std::vector<std::string> args = c.options;
        args.push_back("--overwrite");
        args.push_back(c.input);
        args.push_back("out.zlt");
        ::unlink(at("out.zlt").c_str());
        const RunResult r = finish(start(args, io), 30);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        if (c.message != nullptr) {
            EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        } else {
            EXPECT_FALSE(contains(r.err, "ERROR")) << r.err;
        }
        if (c.total == ~0ull) {
            EXPECT_FALSE(exists(at("out.zlt")));
        } else {
            EXPECT_EQ(expect_sound_stream("out.zlt", false), c.total);
        }
    }
}

// ---- Standard output that is a file --------------------------------------------

// Inputs of unknown length (pipes' WAVE headers): on standard output that
// is a regular file every stream's header is rewritten where it was
// written; on a file open for appending nothing is written over.
TEST_F(ZltcoderCli, SeekableStandardOutputGetsEachHeaderRewritten) {
    auto unknown_length = [](uint32_t frames) {
        std::string w = wave(44100, 16, 2, frames);
        w.replace(40, 4, std::string(4, '\xFF'));
        return w;
    };
    write_file(at("u1.wav"), unknown_length(5000));
    write_file(at("u2.wav"), unknown_length(2300));
    ASSERT_EQ(run({"u1.wav", "one.zlt"}).exit_code, 0);
    const size_t first_size = read_file(at("one.zlt")).size();

    Io from_file;
    from_file.in = ::open(at("u1.wav").c_str(), O_RDONLY);
    ASSERT_GE(from_file.in, 0);
    const RunResult single = finish(start({"-", "-"}, from_file));
    ::close(from_file.in);
    EXPECT_EQ(single.exit_code, 0) << single.err;
    write_file(at("single.zlt"), single.out);
    EXPECT_EQ(expect_sound_stream("single.zlt", false), 5000u);

    const RunResult both = run({"u1.wav", "-", "u2.wav", "/dev/stdout"});
    EXPECT_EQ(both.exit_code, 0) << both.err;
    ASSERT_GT(both.out.size(), first_size);
    write_file(at("first.zlt"), both.out.substr(0, first_size));
    write_file(at("second.zlt"), both.out.substr(first_size));
    EXPECT_EQ(expect_sound_stream("first.zlt", false), 5000u);
    EXPECT_EQ(expect_sound_stream("second.zlt", false), 2300u);

    // Appending: the bytes before stay, the header keeps what it said.
    write_file(at(".stdout"), "before");
    Io append;
    append.out_append = true;
    const RunResult appended = finish(start({"u2.wav", "-"}, append));
    EXPECT_EQ(appended.exit_code, 0) << appended.err;
    ASSERT_EQ(appended.out.compare(0, 6, "before"), 0);
    const StreamLayout l = layout(appended.out.substr(6));
    EXPECT_TRUE(l.magic);
    EXPECT_GT(header_total(l), 2300u * 1000);  // the unknown length's stand-in
    EXPECT_EQ(l.frames, frames_for(2300));
}

}  // namespace
// Golden round trip: a fixed signal through zltcoder --standard and zltplay
// comes back at its exact length, at a plausible bit rate, close to the
// input. A fault in any coding stage (a swapped mid/side, a wrong
// scalefactor, a misread table) shows as a collapse of the ratio.
TEST_F(ZltcoderCli, GoldenRoundTripOfAMusicLikeSignal) {
    const uint32_t rate = 44100;
    // 133077 frames, or 115 * 1152 + 597, so the last coded frame is only partly filled and the
    // exact length is put to the test.
    const uint32_t frames = 3 * rate + 777;
    const std::vector<int16_t> in = music_like(rate, frames);
    write_file(at("m.wav"), wave16(rate, in));
    const RunResult e = run({"--standard", "m.wav"});
    ASSERT_EQ(e.exit_code, 0) << e.err;
    const std::string stream = read_file(at("m.zlt"));
    const StreamLayout l = layout(stream);
    EXPECT_EQ(l.frame_count, (frames + 1151) / 1152);
    EXPECT_EQ(l.empty_frames, 0u);
    // Bits of the whole file, header included, over the playing time of about 3.02 s.
    const double kbps = 8.0 * static_cast<double>(stream.size()) / (frames / double{rate}) / 1000.0;
    EXPECT_GT(kbps, 80.0);  // 132 kbit/s today
    EXPECT_LT(kbps, 200.0);

    const RunResult d = run({"m.zlt", "m_out.wav"}, "", ZLTPLAY_PATH);
    ASSERT_EQ(d.exit_code, 0) << d.err;
    const std::string out = read_file(at("m_out.wav"));
    // Stops the test on a mismatch, because the loop below indexes out by the length of in.
    ASSERT_EQ(out.size(), 44 + in.size() * 2);
    double signal = 0.0;
    double noise = 0.0;
    for (size_t i = 0; i < in.size(); ++i) {
        const auto lo = static_cast<uint8_t>(out[44 + 2 * i]);
        const auto hi = static_cast<uint8_t>(out[44 + 2 * i + 1]);
        // Joins the bytes as an int and narrows it to restore the sign: FF FF gives 65535, which
        // becomes -1.
        const int16_t v = static_cast<int16_t>(lo | hi << 8);
        const double diff = static_cast<double>(v) - in[i];
        signal += static_cast<double>(in[i]) * in[i];
        noise += diff * diff;
    }
    // The added 1.0 avoids dividing by zero if the output equals the input. Samples are compared
    // at equal positions, so a shift in time lowers the ratio just as distortion does.
    const double snr_db = 10.0 * std::log10(signal / (noise + 1.0));
    EXPECT_GT(snr_db, GOLDEN_MIN_SNR_DB) << "bit rate " << kbps << " kbit/s";
}

}  // namespace zlt
