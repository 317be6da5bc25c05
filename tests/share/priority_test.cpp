// Priority levels: the step table at its row boundaries and out-of-range
// levels; then set_priority applied for real, in child processes so the test
// process keeps its own nice value.
#include "share/priority.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace zlt {

namespace {

using P = PriorityClass;
using T = ThreadPriority;

struct LevelCase {
    int level;
    PriorityClass process_class;
    ThreadPriority thread;
};

// First and last level of every row (step = level * 30 / 100).
const LevelCase LEVEL_CASES[] = {
    {0, P::idle, T::idle},
    {6, P::idle, T::idle},
    {7, P::idle, T::lowest},
    {13, P::idle, T::lowest},
    {14, P::idle, T::below_normal},
    {19, P::idle, T::below_normal},
    {20, P::idle, T::normal},
    {24, P::idle, T::normal},
    {29, P::idle, T::above_normal},
    {34, P::idle, T::highest},
    {39, P::idle, T::highest},
    {40, P::normal, T::lowest},
    {46, P::normal, T::lowest},
    {47, P::normal, T::below_normal},
    {49, P::normal, T::below_normal},
    {50, P::normal, T::normal},
    {54, P::normal, T::above_normal},
    {57, P::normal, T::highest},
    {60, P::high, T::lowest},
    {64, P::high, T::below_normal},
    {67, P::high, T::normal},
    {70, P::high, T::above_normal},
    {74, P::high, T::highest},
    {77, P::high, T::time_critical},
    {79, P::high, T::time_critical},
    {80, P::real_time, T::idle},
    {84, P::real_time, T::lowest},
    {87, P::real_time, T::below_normal},
    {90, P::real_time, T::normal},
    {94, P::real_time, T::above_normal},
    {97, P::real_time, T::highest},
    {99, P::real_time, T::highest},
    {100, P::real_time, T::time_critical},
    {103, P::real_time, T::time_critical},
    {104, P::normal, T::normal},
    {INT_MAX, P::normal, T::normal},
    {-1, P::normal, T::normal},
    {-100, P::normal, T::normal},
    // 30 * level wraps to 16 in 32-bit arithmetic: still a negative level.
    {-143165576, P::normal, T::normal},
    {INT_MIN, P::normal, T::normal},
};

TEST(PriorityForLevel, FollowsTheStepTable) {
    for (const LevelCase& c : LEVEL_CASES) {
        const PriorityChoice choice = priority_for_level(c.level);
        EXPECT_EQ(choice.process_class, c.process_class) << "level " << c.level;
        EXPECT_EQ(choice.thread, c.thread) << "level " << c.level;
    }
}

int current_nice() {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    return (nice == -1 && errno != 0) ? INT_MIN : nice;
}

uint64_t soft_rlimit_nice() {
    struct rlimit limit;
    return getrlimit(RLIMIT_NICE, &limit) == 0 ? static_cast<uint64_t>(limit.rlim_cur) : 0;
}

// Runs in a child: every level leaves the time-sharing policy in place and a
// nice value that is either the one asked for or the nearest one allowed.
int check_levels_in_child() {
    const int levels[] = {100, 99, 80, 77, 60, 50, 40, 0};
    for (const int level : levels) {
        const int before = current_nice();
        EXPECT_EQ(set_priority(level), 0);
        const PriorityChoice choice = priority_for_level(level);
        const int target = platform_nice_for(choice.process_class, choice.thread);
        const int after = current_nice();
        if (sched_getscheduler(0) != SCHED_OTHER) {
            std::fprintf(stderr, "level %d left a policy other than SCHED_OTHER\n", level);
            return 1;
        }
        const int nearest = platform_nearest_allowed_nice(target, before, soft_rlimit_nice());
        if (after != target && after != nearest) {
            std::fprintf(stderr, "level %d: nice %d, wanted %d or %d\n", level, after, target,
                         nearest);
            return 2;
        }
    }
    return 0;
}

TEST(SetPriority, NeverLeavesTimeSharingAndReachesTheNearestNice) {
    EXPECT_EXIT(_exit(check_levels_in_child()), ::testing::ExitedWithCode(0), "");
}

// Runs in a child that starts as root: gives up the privilege with a nice
// resource limit of 25 (lowest nice -5) when the limit may be raised that
// far, else of 0 (no lowering at all), then checks the quiet fallbacks.
int check_unprivileged_in_child() {
    struct Step {
        int level;
        int nice;
    };
    // 100 asks for -20 and gets the limit's -5; 50 may come back down to 0.
    const Step with_room[] = {{100, -5}, {0, 19}, {50, 0}, {99, -5}, {40, 5}};
    // Nothing below the current value: every stronger request changes nothing.
    const Step without_room[] = {{100, 0}, {0, 19}, {50, 19}, {100, 19}, {40, 19}};

    if (setpriority(PRIO_PROCESS, 0, 0) != 0) return 10;
    struct rlimit limit = {25, 25};
    const bool room = setrlimit(RLIMIT_NICE, &limit) == 0;
    limit = {0, 0};
    if (!room && setrlimit(RLIMIT_NICE, &limit) != 0) return 11;
    if (setgid(65534) != 0 || setuid(65534) != 0) return 12;

    for (const Step& s : room ? with_room : without_room) {
        EXPECT_EQ(set_priority(s.level), 0);
        if (current_nice() != s.nice || sched_getscheduler(0) != SCHED_OTHER) {
            std::fprintf(stderr, "limit %d, level %d: nice %d, wanted %d\n", room ? 25 : 0, s.level,
                         current_nice(), s.nice);
            return 1;
        }
    }
    return 0;
}

TEST(SetPriority, UnprivilegedRequestFallsBackQuietly) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop the privilege in a child";
    EXPECT_EXIT(_exit(check_unprivileged_in_child()), ::testing::ExitedWithCode(0), "");
}

}  // namespace

}  // namespace zlt
