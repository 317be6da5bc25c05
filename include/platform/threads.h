// Thread adapter: starts and joins worker threads of the pipelined frame
// loops, and tells how many processors this process may run on. Owns no
// state beyond the thread handles the callers keep.
#pragma once

#include <atomic>
#include <cstdint>

namespace zlt {

struct PlatformThread {
    uint64_t handle;  // the system's thread handle
    bool running;     // started and not yet joined
};

using PlatformThreadMain = void (*)(void* context);

// Starts run(context) on a new thread. Returns false (and leaves *t not
// running) when the system cannot start one; the caller then does the work
// itself. The new thread never takes SIGINT, SIGTERM or SIGHUP (they stay
// blocked on it), so they always reach a thread of the program's own, where
// they cut blocking calls short.
[[nodiscard]] bool platform_thread_start(PlatformThread* t, PlatformThreadMain run, void* context);

// Waits for a started thread to return; nothing for one not running.
void platform_thread_join(PlatformThread* t);

// Sleeps while word holds old: returns at once when it holds another value,
// else when woken by platform_wake_waiters (and possibly spuriously: callers
// look at the word again). Everything the waking thread wrote before it
// changed the word is visible after the return.
void platform_wait_while(const std::atomic<uint32_t>* word, uint32_t old);

// Wakes every thread sleeping in platform_wait_while on word. Called after
// the word has changed.
void platform_wake_waiters(std::atomic<uint32_t>* word);

// Processors this process may run on (its affinity), at least 1.
[[nodiscard]] int platform_cpu_count();

}  // namespace zlt
