// A count one thread of a pipelined frame loop raises (frames it has handed
// on, or finished) and another waits on. The waiter spins a little before it
// sleeps, since the frames of these loops take microseconds; the raiser wakes
// it only when it sleeps, so the common case costs no system call. Owns only
// the count; the frames themselves live in the caller's ring of slots.
#pragma once

#include <atomic>
#include <cstdint>

struct StageCounter {
    std::atomic<uint32_t> value;
    std::atomic<uint32_t> sleepers;
};

// Sets the count to 0 with nobody waiting; not while a thread uses it.
void stage_counter_reset(StageCounter* c);

// Publishes a new count (and everything the raising thread wrote before it
// to whoever then reads it); wakes a sleeping waiter.
void stage_counter_set(StageCounter* c, uint32_t value);

// The count as last published (everything written before it visible).
[[nodiscard]] uint32_t stage_counter_get(const StageCounter* c);

// Waits until the count, which only grows, is at least `at_least` (modulo
// 2^32: differences below 2^31 count as growth), and returns it.
uint32_t stage_counter_wait(StageCounter* c, uint32_t at_least);
