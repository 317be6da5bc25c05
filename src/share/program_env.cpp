/*
 * Reads the user's environment settings for the thread count and the choice of kernels.
 */
#include "share/program_env.h"

#include <cstdlib>
#include <cstring>

#include "platform/threads.h"

namespace zlt {

int program_thread_budget() {
    int threads = platform_cpu_count();
    const char* setting = std::getenv("ZLT_THREADS");
    // Just one digit, 1 to 9, counts, and it can only lower the processor count; "12" is ignored.
    if (setting != nullptr && setting[0] >= '1' && setting[0] <= '9' && setting[1] == '\0') {
        const int wanted = setting[0] - '0';
        if (wanted < threads) threads = wanted;
    }
    return threads < 1 ? 1 : threads;
}

bool program_wants_portable_kernels() {
    const char* force = std::getenv("ZLT_FORCE_PORTABLE");
    // Unset, empty and exactly "0" mean no.
    return force != nullptr && force[0] != '\0' && std::strcmp(force, "0") != 0;
}

}  // namespace zlt
