// Console and process adapters: attribute rendering on a pseudo-terminal and
// its absence on a pipe, the title sequence and its sanitising, the nice
// value mapping, and the clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/process.h"

namespace zlt {

namespace {

// ---- helpers -------------------------------------------------------------

// A pseudo-terminal pair in raw mode, so bytes pass unchanged.
struct Pty {
    int master = -1;
    int slave = -1;
    bool open() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
        const char* name = ptsname(master);
        if (name == nullptr) return false;
        slave = ::open(name, O_RDWR | O_NOCTTY);
        if (slave < 0) return false;
        struct termios mode;
        if (tcgetattr(slave, &mode) != 0) return false;
        cfmakeraw(&mode);
        return tcsetattr(slave, TCSANOW, &mode) == 0;
    }
    ~Pty() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    // Marks the end of what the test wrote, then reads everything up to the
    // mark; the poll bound only keeps a broken run from hanging.
    std::string drain() {
        EXPECT_EQ(::write(slave, "#", 1), 1);
        std::string got;
        for (;;) {
            struct pollfd p = {master, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1) break;
            char c;
            if (::read(master, &c, 1) != 1) break;
            if (c == '#') return got;
            got += c;
        }
        ADD_FAILURE() << "pseudo-terminal output ended early: " << got;
        return got;
    }
};

// Points fd 2 at another descriptor for the life of the object.
struct StderrRedirect {
    int saved = -1;
    explicit StderrRedirect(int fd) {
        std::fflush(stderr);
        saved = ::dup(2);
        EXPECT_EQ(::dup2(fd, 2), 2);
    }
    ~StderrRedirect() {
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
    }
};

std::string read_all(int fd) {
    std::string got;
    char chunk[256];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<size_t>(n));
    return got;
}

// ---- console ---------------------------------------------------------------

struct RenderCase {
    uint16_t attribute;
    const char* sgr;
};

const RenderCase RENDER_CASES[] = {
    {0x0007, "\x1b[0m"},       {0x0107, "\x1b[0m"},       {0x0000, "\x1b[0;30;49m"},
    {0x000F, "\x1b[0;1;49m"},  {0x000C, "\x1b[0;91;49m"}, {0x0001, "\x1b[0;34;49m"},
    {0x0002, "\x1b[0;32;49m"}, {0x0003, "\x1b[0;36;49m"}, {0x0005, "\x1b[0;35;49m"},
    {0x0006, "\x1b[0;33;49m"}, {0x0008, "\x1b[0;90;49m"}, {0x001E, "\x1b[0;93;44m"},
    {0x0047, "\x1b[0;39;41m"}, {0x0027, "\x1b[0;39;42m"}, {0x00F0, "\x1b[0;30;107m"},
    {0x00FF, "\x1b[0;1;107m"}, {0xFF4E, "\x1b[0;93;41m"}, {0x0080, "\x1b[0;30;100m"},
};

TEST(ConsoleRender, AttributesBecomeSgrText) {
    for (const RenderCase& c : RENDER_CASES) {
        char out[ATTRIBUTE_SGR_MAX_CHARS + 1];
        const int length = platform_render_attribute(c.attribute, out, sizeof out);
        EXPECT_EQ(std::string(out), c.sgr) << std::hex << c.attribute;
        EXPECT_EQ(length, static_cast<int>(std::string(c.sgr).size()));
    }
}

TEST(ConsoleBackend, TerminalGetsSgrOnlyOnChange) {
    Pty pty;
    if (!pty.open()) GTEST_SKIP() << "no pseudo-terminal available";
    EXPECT_TRUE(platform_is_terminal(pty.slave));
    EXPECT_EQ(platform_console_query_attribute(pty.slave), 7);

    platform_console_set_attribute(pty.slave, 7);
    (void)pty.drain();  // whatever an earlier test left rendered
    platform_console_set_attribute(pty.slave, 0x0C);
    platform_console_set_attribute(pty.slave, 0x0C);
    platform_console_set_attribute(pty.slave, 0x010C);  // bits 8-15 do not show
    platform_console_write_handle(pty.slave, "x", 1);
    platform_console_set_attribute(pty.slave, 0x1E);
    platform_console_set_attribute(pty.slave, 7);
    platform_console_set_attribute(pty.slave, 7);
    EXPECT_EQ(pty.drain(), "\x1b[0;91;49mx\x1b[0;93;44m\x1b[0m");
}

// Standard error on a pipe: text and handle writes arrive in order, attribute
// changes leave no bytes at all.
TEST(ConsoleBackend, PipeGetsNoSgrBytes) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        StderrRedirect redirect(fds[1]);
        EXPECT_EQ(platform_console_error_handle(), 2);
        EXPECT_FALSE(platform_stderr_is_terminal());
        EXPECT_EQ(platform_console_query_attribute(2), -1);
        platform_console_set_attribute(2, 0x1E);
        platform_console_write_stream("a\r\n", 3);
        platform_console_set_attribute(2, 0x0C);
        platform_console_write_handle(2, "b", 1);
        platform_console_set_attribute(2, 7);
        platform_console_write_stream("c", 1);
        platform_set_console_title("not shown");
    }
    ::close(fds[1]);
    EXPECT_EQ(read_all(fds[0]), "a\r\nbc");
    ::close(fds[0]);
}

TEST(ConsoleBackend, ClosedStderrHasNoHandle) {
    std::fflush(stderr);
    const int saved = ::dup(2);
    ASSERT_GE(saved, 0);
    ::close(2);
    const int handle = platform_console_error_handle();
    ::dup2(saved, 2);
    ::close(saved);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(platform_console_query_attribute(-1), -1);
}

struct TitleCase {
    const char* name;
    const char* title;
    size_t cap;
    const char* expected;
};

const TitleCase TITLE_CASES[] = {
    {"plain", "Track 01.zlt", 64, "Track 01.zlt"},
    {"escape_and_bell", "a\x1b]0;evil\a.zlt", 64, "a?]0;evil?.zlt"},
    {"every_control", "\x01\x09\x0a\x0d\x1f\x7f", 64, "??????"},
    {"space_and_tilde_kept", " ~", 64, " ~"},
    {"utf8_kept", "Caf\xc3\xa9", 64, "Caf\xc3\xa9"},
    {"cut_to_capacity", "abcdef", 4, "abc"},
    {"null_title", nullptr, 8, ""},
};

TEST(ConsoleTitle, SanitiseReplacesControlBytes) {
    for (const TitleCase& c : TITLE_CASES) {
        char out[64];
        const int length = platform_sanitize_title(c.title, out, c.cap);
        EXPECT_EQ(std::string(out), c.expected) << c.name;
        EXPECT_EQ(length, static_cast<int>(std::string(c.expected).size())) << c.name;
    }
}

// The terminal's own title is saved before the first title of a run and
// put back by the restore (which the process runs at its end); later titles
// are plain OSC sequences.
TEST(ConsoleTitle, FirstTitleSavesTheTerminalsAndTheRestorePutsItBack) {
    Pty pty;
    if (!pty.open()) GTEST_SKIP() << "no pseudo-terminal available";
    {
        StderrRedirect redirect(pty.slave);
        platform_restore_console_title();  // whatever an earlier test left
        (void)pty.drain();
        EXPECT_TRUE(platform_stderr_is_terminal());
        platform_set_console_title("song\x1b[2J\a\n.zlt");
        platform_set_console_title("next");
        platform_restore_console_title();
        platform_restore_console_title();  // once only
    }
    EXPECT_EQ(pty.drain(), "\x1b[22;0t\x1b]0;song?[2J??.zlt\a\x1b]0;next\a\x1b]0;\a\x1b[23;0t");
}

TEST(ConsoleTitle, LongTitleIsCut) {
    Pty pty;
    if (!pty.open()) GTEST_SKIP() << "no pseudo-terminal available";
    const std::string title(3000, 'n');
    {
        StderrRedirect redirect(pty.slave);
        platform_set_console_title("first");
        (void)pty.drain();
        platform_set_console_title(title.c_str());
        platform_restore_console_title();
    }
    EXPECT_EQ(pty.drain(),
              "\x1b]0;" + std::string(CONSOLE_TITLE_MAX_CHARS, 'n') + "\a" + "\x1b]0;\a\x1b[23;0t");
}

// ---- process -----------------------------------------------------------------

using P = PriorityClass;
using T = ThreadPriority;

// The mapping table of platform/process.h, row by row.
const int NICE_TABLE[7][4] = {
    // idle class, normal, high, real time
    {19, 19, 19, -20},     // thread idle
    {16, 5, -8, -20},      // lowest
    {14, 3, -10, -20},     // below normal
    {11, 0, -13, -20},     // normal
    {8, -3, -15, -20},     // above normal
    {5, -5, -18, -20},     // highest
    {-18, -18, -18, -20},  // time critical
};

TEST(ProcessPriority, NiceTable) {
    for (int t = 0; t < 7; ++t) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(platform_nice_for(static_cast<P>(c), static_cast<T>(t)), NICE_TABLE[t][c])
                << "class " << c << " thread " << t;
        }
    }
}

TEST(ProcessPriority, BasePriorityFormulaEnds) {
    EXPECT_EQ(platform_base_priority(P::idle, T::idle), 1);
    EXPECT_EQ(platform_base_priority(P::real_time, T::idle), 16);
    EXPECT_EQ(platform_base_priority(P::high, T::time_critical), 15);
    EXPECT_EQ(platform_base_priority(P::real_time, T::time_critical), 31);
    EXPECT_EQ(platform_base_priority(P::high, T::above_normal), 14);
    EXPECT_EQ(platform_nice_for_base_priority(1), 19);
    EXPECT_EQ(platform_nice_for_base_priority(8), 0);
    EXPECT_EQ(platform_nice_for_base_priority(16), -20);
    EXPECT_EQ(platform_nice_for_base_priority(31), -20);
    // Stronger base priorities never map to weaker nice values.
    for (int b = 1; b < 31; ++b) {
        EXPECT_GE(platform_nice_for_base_priority(b), platform_nice_for_base_priority(b + 1)) << b;
    }
}

struct AllowedCase {
    int target;
    int current;
    uint64_t rlimit;
    int expected;
};

const AllowedCase ALLOWED_CASES[] = {
    {-20, 0, 0, 0},        // no limit room: stay
    {-20, 0, 25, -5},      // down to 20 - 25
    {-3, 0, 25, -3},       // within the limit
    {19, 0, 0, 19},        // raising is always allowed
    {0, 10, 0, 10},        // cannot come back down
    {-20, -10, 0, -10},    // already below the limit's floor: may stay there
    {-20, 5, 40, -20},     // limit 40 reaches the bottom
    {-20, 5, ~0ull, -20},  // unlimited
    {25, 0, 0, 19},        // targets are clamped to the nice range
};

TEST(ProcessPriority, NearestAllowedNice) {
    for (const AllowedCase& c : ALLOWED_CASES) {
        EXPECT_EQ(platform_nearest_allowed_nice(c.target, c.current, c.rlimit), c.expected)
            << c.target << " from " << c.current << " with limit " << c.rlimit;
    }
}

TEST(ProcessClock, NeverGoesBack) {
    uint64_t last = platform_clock_ms();
    for (int i = 0; i < 1000; ++i) {
        const uint64_t now = platform_clock_ms();
        ASSERT_GE(now, last);
        last = now;
    }
    platform_sleep_ms(0);
    platform_sleep_ms(-5);  // returns at once
    EXPECT_GE(platform_clock_ms(), last);
}

}  // namespace

}  // namespace zlt
