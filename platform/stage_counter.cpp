#include "platform/stage_counter.h"

#include "platform/threads.h"

namespace zlt {

namespace {

bool reached(uint32_t value, uint32_t at_least) {
    return static_cast<int32_t>(value - at_least) >= 0;
}

void wake(StageCounter* c, uint32_t value) {
    c->announced = value;
    platform_wake_waiters(&c->value);
}

}  // namespace

void stage_counter_reset(StageCounter* c, uint32_t batch) {
    c->value.store(0, std::memory_order_relaxed);
    c->sleepers.store(0, std::memory_order_relaxed);
    c->announced = 0;
    c->batch = batch < 1 ? 1 : batch;
}

void stage_counter_set(StageCounter* c, uint32_t value) {
    // WATCHOUT: both sides are sequentially consistent, so that a waiter that
    // registered as a sleeper after this store sees the new value, and one
    // that registered before it is seen here.
    c->value.store(value, std::memory_order_seq_cst);
    if (c->sleepers.load(std::memory_order_seq_cst) != 0 && value - c->announced >= c->batch) {
        wake(c, value);
    }
}

void stage_counter_flush(StageCounter* c) {
    const uint32_t value = c->value.load(std::memory_order_relaxed);
    if (c->sleepers.load(std::memory_order_seq_cst) != 0 && value != c->announced) wake(c, value);
}

uint32_t stage_counter_get(const StageCounter* c) {
    return c->value.load(std::memory_order_acquire);
}

uint32_t stage_counter_wait(StageCounter* c, uint32_t at_least, StageCounter* own) {
    uint32_t v = c->value.load(std::memory_order_acquire);
    if (reached(v, at_least)) return v;
    if (own != nullptr) stage_counter_flush(own);
    c->sleepers.fetch_add(1, std::memory_order_seq_cst);
    v = c->value.load(std::memory_order_seq_cst);
    while (!reached(v, at_least)) {
        platform_wait_while(&c->value, v);
        v = c->value.load(std::memory_order_seq_cst);
    }
    c->sleepers.fetch_sub(1, std::memory_order_seq_cst);
    return v;
}

}  // namespace zlt
