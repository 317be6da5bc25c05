// Process adapter for Linux. Priorities go through setpriority() only; no
// scheduling policy is ever changed, so even the strongest request stays
// under the time-sharing scheduler and cannot starve the machine.
#include "platform/process.h"

#include <signal.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace zlt {

namespace {

// The noted signal's number; read by every thread, so atomic (lock-free,
// which is what makes it safe in a signal handler).
std::atomic<int> g_interrupt{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Called before a second interrupt ends the process.
void (*volatile g_abrupt_end_hook)() = nullptr;

constexpr int NICE_MIN = -20;
constexpr int NICE_MAX = 19;

constexpr int CLASS_BASE[4] = {4, 8, 13, 24};  // idle, normal, high, real time
// Offsets of lowest .. highest, indexed by ThreadPriority; idle and time
// critical are absolute levels instead.
constexpr int THREAD_OFFSET[7] = {0, -2, -1, 0, 1, 2, 0};

// n / d rounded half away from zero, for n >= 0, d > 0.
constexpr int round_div(int n, int d) {
    return (2 * n + d) / (2 * d);
}

int clamp_nice(int nice) {
    return nice < NICE_MIN ? NICE_MIN : (nice > NICE_MAX ? NICE_MAX : nice);
}

bool set_nice(int nice) {
    return ::setpriority(PRIO_PROCESS, 0, nice) == 0;
}

}  // namespace

int platform_base_priority(PriorityClass process_class, ThreadPriority thread) {
    const int c = static_cast<int>(process_class);
    const int t = static_cast<int>(thread);
    if (c < 0 || c > 3 || t < 0 || t > 6) return 8;  // not a pair: normal/normal
    const bool real_time = process_class == PriorityClass::real_time;
    if (thread == ThreadPriority::idle) return real_time ? 16 : 1;
    if (thread == ThreadPriority::time_critical) return real_time ? 31 : 15;
    return CLASS_BASE[c] + THREAD_OFFSET[t];
}

int platform_nice_for_base_priority(int base_priority) {
    if (base_priority <= 8) {
        const int b = base_priority < 1 ? 1 : base_priority;
        return round_div((8 - b) * 19, 7);
    }
    const int stronger = round_div((base_priority - 8) * 20, 8);
    return -(stronger < 20 ? stronger : 20);
}

int platform_nice_for(PriorityClass process_class, ThreadPriority thread) {
    return platform_nice_for_base_priority(platform_base_priority(process_class, thread));
}

int platform_nearest_allowed_nice(int target, int current_nice, uint64_t rlimit_nice) {
    const int limit = rlimit_nice > 40 ? 40 : static_cast<int>(rlimit_nice);
    const int rlimit_floor = 20 - limit;
    const int floor = current_nice < rlimit_floor ? current_nice : rlimit_floor;
    return clamp_nice(target < floor ? floor : target);
}

void platform_set_priority(PriorityClass process_class, ThreadPriority thread) {
    const int target = clamp_nice(platform_nice_for(process_class, thread));
    if (set_nice(target)) return;
    if (errno != EPERM && errno != EACCES) return;

    // Without the privilege to lower it, the nearest value the resource
    // limit allows. getpriority() returns -1 for nice -1 too, hence errno.
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, 0);
    if (current == -1 && errno != 0) return;
    struct rlimit limit;
    const uint64_t rlimit_nice =
        ::getrlimit(RLIMIT_NICE, &limit) == 0 ? static_cast<uint64_t>(limit.rlim_cur) : 0;
    const int nearest = platform_nearest_allowed_nice(target, current, rlimit_nice);
    if (nearest != target && nearest != current) (void)set_nice(nearest);
}

void platform_sleep_ms(int ms) {
    if (ms <= 0) return;
    struct timespec remaining;
    remaining.tv_sec = ms / 1000;
    remaining.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // clock_nanosleep with a relative time returns the error number, and on
    // EINTR the time still to sleep.
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &remaining, &remaining) == EINTR &&
           g_interrupt.load() == 0) {
    }
}

uint64_t platform_clock_ms() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

void platform_ignore_broken_pipe() {
    (void)::signal(SIGPIPE, SIG_IGN);
}

namespace {

void on_interrupt(int signal_number) {
    int none = 0;
    if (g_interrupt.compare_exchange_strong(none, signal_number)) return;
    // The second one: what the signal does by default, now.
    void (*hook)() = g_abrupt_end_hook;
    if (hook != nullptr) hook();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

}  // namespace

void platform_catch_interrupts() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns to its caller
    (void)::sigaction(SIGINT, &action, nullptr);
    (void)::sigaction(SIGTERM, &action, nullptr);
    (void)::sigaction(SIGHUP, &action, nullptr);
}

int platform_interrupt_signal() {
    return g_interrupt.load();
}

void platform_note_interrupt(int signal_number) {
    g_interrupt.store(signal_number);
}

void platform_on_abrupt_end(void (*hook)()) {
    g_abrupt_end_hook = hook;
}

}  // namespace zlt
