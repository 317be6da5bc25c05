// A count one thread of a pipelined frame loop raises (frames it has handed
// on, or finished) and another waits on. A waiter that finds the count too
// low sleeps at once: a thread that has nothing to do costs no processor
// time. The raiser wakes a sleeper only every `batch` counts, so that a fast
// consumer that keeps running dry is woken once per batch of frames, not
// once per frame. A thread must flush the counts it raises before it waits
// itself (stage_counter_wait does it for the count it is given as its own),
// or a sleeper could wait for counts that sit unannounced behind a
// sleeping raiser. Owns only the count; the frames themselves live in the
// caller's ring of slots.
#pragma once

#include <atomic>
#include <cstdint>

namespace zlt {

struct StageCounter {
    alignas(64) std::atomic<uint32_t> value;
    std::atomic<uint32_t> sleepers;
    // The raiser's side: the count a sleeper was last woken for, and the
    // counts between wakes.
    alignas(64) uint32_t announced;
    uint32_t batch;
};

// Sets the count to 0 with nobody waiting, waking every `batch` (>= 1)
// counts; not while a thread uses it.
void stage_counter_reset(StageCounter* c, uint32_t batch = 1);

// Publishes a new count (and everything the raising thread wrote before it
// to whoever then reads it); wakes a sleeping waiter once the count is a
// batch past the last wake.
void stage_counter_set(StageCounter* c, uint32_t value);

// Wakes a sleeping waiter for whatever count was published since the last
// wake. Called by the raiser before it waits for anything, and at the end.
void stage_counter_flush(StageCounter* c);

// The count as last published (everything written before it visible).
[[nodiscard]] uint32_t stage_counter_get(const StageCounter* c);

// Waits until the count, which only grows, is at least `at_least` (modulo
// 2^32: differences below 2^31 count as growth), and returns it. own, when
// not null, is the count this thread raises: it is flushed before the wait
// sleeps.
uint32_t stage_counter_wait(StageCounter* c, uint32_t at_least, StageCounter* own = nullptr);

}  // namespace zlt
