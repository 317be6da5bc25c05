/*
 * Checks how two environment variables become settings, by changing them in the running process
 * and asking again. Successive calls in one test expect different answers, so the functions under
 * test must read the environment anew on each call. The variables belong to the whole process, so
 * each test unsets its own at the end.
 */
#include "share/program_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/threads.h"

namespace zlt {

namespace {

struct EnvCase {
    const char* value;  // nullptr: unset
    bool portable;
};

TEST(ProgramEnv, ForcePortableIsAnyValueButEmptyOrZero) {
    const EnvCase cases[] = {
        {nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
    for (const EnvCase& c : cases) {
        if (c.value == nullptr) {
            unsetenv("ZLT_FORCE_PORTABLE");
        } else {
            ASSERT_EQ(setenv("ZLT_FORCE_PORTABLE", c.value, 1), 0);
        }
        EXPECT_EQ(program_wants_portable_kernels(), c.portable) << (c.value ? c.value : "unset");
    }
    unsetenv("ZLT_FORCE_PORTABLE");
}

TEST(ProgramEnv, ThreadsAreCappedByOneDigitSettings) {
    const int processors = platform_cpu_count();
    unsetenv("ZLT_THREADS");
    EXPECT_EQ(program_thread_budget(), processors);
    ASSERT_EQ(setenv("ZLT_THREADS", "1", 1), 0);
    EXPECT_EQ(program_thread_budget(), 1);
    ASSERT_EQ(setenv("ZLT_THREADS", "9", 1), 0);
    // The setting can lower the processor count but not raise it: with 4 processors 9 gives 4,
    // with 16 it gives 9.
    EXPECT_EQ(program_thread_budget(), processors < 9 ? processors : 9);
    for (const char* ignored : {"0", "12", "x", ""}) {
        ASSERT_EQ(setenv("ZLT_THREADS", ignored, 1), 0);
        EXPECT_EQ(program_thread_budget(), processors) << '"' << ignored << '"';
    }
    unsetenv("ZLT_THREADS");
}

}  // namespace

}  // namespace zlt
