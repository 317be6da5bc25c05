// Process adapter: scheduling priority, millisecond sleep and a monotonic
// clock. The priority model is the class + thread-priority pair of the
// original scheduler; here it becomes a nice value of the calling process.
#pragma once

#include <cstdint>

namespace zlt {

enum class PriorityClass : int { idle, normal, high, real_time };
enum class ThreadPriority : int {
    idle,
    lowest,
    below_normal,
    normal,
    above_normal,
    highest,
    time_critical
};

// Base priority of a (class, thread priority) pair, 1..31: the class base
// (idle 4, normal 8, high 13, real time 24) plus the thread offset (lowest -2,
// below normal -1, normal 0, above normal +1, highest +2); thread idle is 1
// (16 in the real-time class), time critical 15 (31 in the real-time class).
[[nodiscard]] int platform_base_priority(PriorityClass process_class, ThreadPriority thread);

// Nice value for a base priority b (rounded half away from zero):
//   b <= 8: round((8 - b) * 19 / 7)          (1 -> 19, 8 -> 0)
//   b >  8: -min(20, round((b - 8) * 20 / 8)) (16 and above -> -20)
[[nodiscard]] int platform_nice_for_base_priority(int base_priority);

// The nice value set_priority asks for; the whole mapping:
//
//   thread priority | idle class | normal | high | real time
//   ----------------+------------+--------+------+----------
//   idle            |     19     |   19   |  19  |   -20
//   lowest          |     16     |    5   |  -8  |   -20
//   below normal    |     14     |    3   | -10  |   -20
//   normal          |     11     |    0   | -13  |   -20
//   above normal    |      8     |   -3   | -15  |   -20
//   highest         |      5     |   -5   | -18  |   -20
//   time critical   |    -18     |  -18   | -18  |   -20
//
// The real-time class never selects a real-time scheduling policy: the
// process stays under the ordinary time-sharing policy whatever it asks.
[[nodiscard]] int platform_nice_for(PriorityClass process_class, ThreadPriority thread);

// The nice value an unprivileged process may take closest to target: it may
// always raise its nice value, and lower it down to min(current_nice,
// 20 - rlimit_nice) (rlimit_nice is the soft RLIMIT_NICE, clamped to 0..40).
[[nodiscard]] int platform_nearest_allowed_nice(int target, int current_nice, uint64_t rlimit_nice);

// Sets this process's nice value to platform_nice_for(pair). A value the
// process may not take falls back quietly to platform_nearest_allowed_nice;
// when that fails too, nothing changes. Other failures are ignored as well.
// Call it before starting threads: new threads inherit the value.
void platform_set_priority(PriorityClass process_class, ThreadPriority thread);

// Sleeps at least ms milliseconds (resumed after signals, except after a
// noted interrupt, see below); ms <= 0 returns at once.
void platform_sleep_ms(int ms);

// Milliseconds on a monotonic clock with an arbitrary origin; never goes back.
[[nodiscard]] uint64_t platform_clock_ms();

// Writes to a pipe whose reader has gone then fail with an error (broken
// pipe) instead of ending the process, so the program can report them.
void platform_ignore_broken_pipe();

// Interrupts (SIGINT, SIGTERM, SIGHUP; on Windows the console's Ctrl+C,
// Ctrl+Break and close events): after platform_catch_interrupts the first
// one is only noted, so that the program can end its output cleanly; a
// second one ends the process at once, as the signal would have. Blocking
// reads (POSIX only) and the sleeps of platform_sleep_ms are not resumed
// after a noted interrupt: they return early (reads with EINTR), and the
// callers look at platform_interrupt_signal.
void platform_catch_interrupts();

// The signal number of the noted interrupt, 0 when there was none. The exit
// status after an interrupt is 128 + this number.
[[nodiscard]] int platform_interrupt_signal();

// Notes an interrupt as a signal would (for tests).
void platform_note_interrupt(int signal_number);

// A function called when a second interrupt ends the process at once, right
// before the signal's own action, for what must be undone however the
// process ends (the terminal's title). It runs inside the signal handler,
// so it may only make async-signal-safe calls. One hook: a later call
// replaces it, nullptr removes it.
void platform_on_abrupt_end(void (*hook)());

}  // namespace zlt
