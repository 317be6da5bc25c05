#include "common/stage_counter.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// Polls before sleeping: about 20 microseconds on current processors.
constexpr int SPIN_POLLS = 4000;

bool reached(uint32_t value, uint32_t at_least) {
    return static_cast<int32_t>(value - at_least) >= 0;
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

}  // namespace

void stage_counter_reset(StageCounter* c) {
    c->value.store(0, std::memory_order_relaxed);
    c->sleepers.store(0, std::memory_order_relaxed);
}

void stage_counter_set(StageCounter* c, uint32_t value) {
    // WATCHOUT: both sides are sequentially consistent, so that a waiter that
    // registered as a sleeper after this store sees the new value, and one
    // that registered before it is seen here.
    c->value.store(value, std::memory_order_seq_cst);
    if (c->sleepers.load(std::memory_order_seq_cst) != 0) c->value.notify_all();
}

uint32_t stage_counter_get(const StageCounter* c) {
    return c->value.load(std::memory_order_acquire);
}

uint32_t stage_counter_wait(StageCounter* c, uint32_t at_least) {
    uint32_t v = c->value.load(std::memory_order_acquire);
    for (int i = 0; i < SPIN_POLLS && !reached(v, at_least); ++i) {
        relax();
        v = c->value.load(std::memory_order_acquire);
    }
    if (reached(v, at_least)) return v;
    c->sleepers.fetch_add(1, std::memory_order_seq_cst);
    v = c->value.load(std::memory_order_seq_cst);
    while (!reached(v, at_least)) {
        c->value.wait(v, std::memory_order_seq_cst);
        v = c->value.load(std::memory_order_seq_cst);
    }
    c->sleepers.fetch_sub(1, std::memory_order_seq_cst);
    return v;
}
