// Keeps the interrupt signals (SIGINT, SIGTERM, SIGHUP) off the threads that
// this tree starts: while an InterruptsBlocked lives they are blocked on the
// calling thread, and a thread created meanwhile inherits that mask for
// good. The signals then always reach the main thread, whose blocking reads
// and waits they are to cut short (platform_catch_interrupts); a worker
// taking one would leave the main thread blocked. Used around
// pthread_create by the platform's thread starters.
#pragma once

#include <signal.h>

namespace zlt {

struct InterruptsBlocked {
    sigset_t saved;
    InterruptsBlocked() {
        sigset_t interrupts;
        sigemptyset(&interrupts);
        sigaddset(&interrupts, SIGINT);
        sigaddset(&interrupts, SIGTERM);
        sigaddset(&interrupts, SIGHUP);
        (void)pthread_sigmask(SIG_BLOCK, &interrupts, &saved);
    }
    ~InterruptsBlocked() { (void)pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
    InterruptsBlocked(const InterruptsBlocked&) = delete;
    InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;
};

}  // namespace zlt
