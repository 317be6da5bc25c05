// Thread adapter for Windows: threads of the C runtime (_beginthreadex), so
// that its per-thread state is set up for them, and the processors of the
// process's affinity mask.
#include "platform/threads.h"

#include <windows.h>
#include <process.h>

namespace zlt {

namespace {

struct Start {
    PlatformThreadMain run;
    void* context;
};

// The system starts threads on a 4-byte aligned stack; the entry realigns
// it for the SSE code the thread runs.
__attribute__((force_align_arg_pointer)) unsigned __stdcall thread_entry(void* p) {
    const Start s = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    s.run(s.context);
    return 0;
}

}  // namespace

bool platform_thread_start(PlatformThread* t, PlatformThreadMain run, void* context) {
    t->running = false;
    auto* start = new Start{run, context};
    const uintptr_t h = ::_beginthreadex(nullptr, 0, thread_entry, start, 0, nullptr);
    if (h == 0) {
        delete start;
        return false;
    }
    t->handle = h;
    t->running = true;
    return true;
}

void platform_thread_join(PlatformThread* t) {
    if (!t->running) return;
    const HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(t->handle));
    (void)WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    t->running = false;
}

namespace {

// Sleepers wait on one of a few condition variables chosen by the word's
// address. A waiter looks at the word under the lock, and a waker takes the
// lock after the word changed and before it wakes, so no wake can fall
// between a waiter's look and its sleep. (The C++ library's own atomic
// waits are not used: on this system they can miss a wake.)
constexpr int WAIT_BUCKETS = 16;

struct WaitBucket {
    SRWLOCK lock;
    CONDITION_VARIABLE woken;
};

WaitBucket g_buckets[WAIT_BUCKETS] = {};  // zero is SRWLOCK_INIT and CONDITION_VARIABLE_INIT

WaitBucket* bucket_of(const void* word) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(word);
    return &g_buckets[(a >> 6 ^ a >> 12) % WAIT_BUCKETS];
}

}  // namespace

void platform_wait_while(const std::atomic<uint32_t>* word, uint32_t old) {
    WaitBucket* b = bucket_of(word);
    AcquireSRWLockExclusive(&b->lock);
    if (word->load(std::memory_order_seq_cst) == old) {
        (void)SleepConditionVariableSRW(&b->woken, &b->lock, INFINITE, 0);
    }
    ReleaseSRWLockExclusive(&b->lock);
}

void platform_wake_waiters(std::atomic<uint32_t>* word) {
    WaitBucket* b = bucket_of(word);
    AcquireSRWLockExclusive(&b->lock);
    ReleaseSRWLockExclusive(&b->lock);
    WakeAllConditionVariable(&b->woken);
}

int platform_cpu_count() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 1;
    int n = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) ++n;
    return n > 0 ? n : 1;
}

}  // namespace zlt
