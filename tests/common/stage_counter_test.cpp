// Frames handed between two threads through a ring of four slots with two
// counters, the way the pipelined frame loops use them: every frame arrives
// once, in order, with what was written into its slot before the count.
#include "common/stage_counter.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/threads.h"

namespace {

constexpr uint32_t SLOTS = 4;
constexpr uint32_t FRAMES = 200000;

struct Handoff {
    StageCounter filled;    // slots the producer wrote
    StageCounter consumed;  // slots the consumer read
    uint64_t slot[SLOTS][8];
    uint64_t sum;
    uint32_t out_of_order;
};

void consume(void* p) {
    auto* h = static_cast<Handoff*>(p);
    for (uint32_t n = 0; n < FRAMES; ++n) {
        stage_counter_wait(&h->filled, n + 1);
        const uint64_t* s = h->slot[n % SLOTS];
        for (int k = 0; k < 8; ++k)
            if (s[k] != uint64_t{n} * 8 + static_cast<uint64_t>(k)) ++h->out_of_order;
        h->sum += s[7];
        stage_counter_set(&h->consumed, n + 1);
    }
}

TEST(StageCounter, RingOfSlotsBetweenTwoThreads) {
    static Handoff h;
    stage_counter_reset(&h.filled);
    stage_counter_reset(&h.consumed);
    PlatformThread t{};
    ASSERT_TRUE(platform_thread_start(&t, consume, &h));
    for (uint32_t n = 0; n < FRAMES; ++n) {
        // A slot is written again only after the consumer has read it.
        if (n >= SLOTS) stage_counter_wait(&h.consumed, n - SLOTS + 1);
        for (int k = 0; k < 8; ++k) h.slot[n % SLOTS][k] = uint64_t{n} * 8 + static_cast<uint64_t>(k);
        stage_counter_set(&h.filled, n + 1);
    }
    platform_thread_join(&t);
    EXPECT_FALSE(t.running);
    EXPECT_EQ(h.out_of_order, 0u);
    EXPECT_EQ(h.sum, uint64_t{FRAMES} * (FRAMES - 1) / 2 * 8 + uint64_t{FRAMES} * 7);
    EXPECT_EQ(stage_counter_get(&h.consumed), FRAMES);
}

TEST(StageCounter, WaitCountsAcrossTheWrap) {
    StageCounter c;
    stage_counter_reset(&c);
    stage_counter_set(&c, 0xFFFFFFF0u);
    EXPECT_EQ(stage_counter_wait(&c, 0xFFFFFFE0u), 0xFFFFFFF0u);
    stage_counter_set(&c, 5);  // grown past 2^32
    EXPECT_EQ(stage_counter_wait(&c, 0xFFFFFFF8u), 5u);
}

TEST(PlatformThreads, ProcessorCountIsPositive) { EXPECT_GE(platform_cpu_count(), 1); }

}  // namespace
