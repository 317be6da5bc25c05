#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>

#include "thread_signals_internal.h"

namespace zlt {

namespace {

struct Start {
    PlatformThreadMain run;
    void* context;
};

// The start record lives in the handle's thread until it has been read:
// the thread takes a copy before anything else.
void* thread_entry(void* p) {
    const Start s = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    s.run(s.context);
    return nullptr;
}

}  // namespace

bool platform_thread_start(PlatformThread* t, PlatformThreadMain run, void* context) {
    t->running = false;
    auto* start = new Start{run, context};
    pthread_t thread;
    int rc;
    {
        const InterruptsBlocked quiet;
        rc = pthread_create(&thread, nullptr, thread_entry, start);
    }
    if (rc != 0) {
        delete start;
        return false;
    }
    static_assert(sizeof(pthread_t) <= sizeof t->handle);
    t->handle = 0;
    std::memcpy(&t->handle, &thread, sizeof thread);
    t->running = true;
    return true;
}

void platform_thread_join(PlatformThread* t) {
    if (!t->running) return;
    pthread_t thread;
    std::memcpy(&thread, &t->handle, sizeof thread);
    (void)pthread_join(thread, nullptr);
    t->running = false;
}

// The C++ library's waits are the system's futex here.
void platform_wait_while(const std::atomic<uint32_t>* word, uint32_t old) {
    word->wait(old, std::memory_order_seq_cst);
}

void platform_wake_waiters(std::atomic<uint32_t>* word) {
    word->notify_all();
}

int platform_cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

}  // namespace zlt
