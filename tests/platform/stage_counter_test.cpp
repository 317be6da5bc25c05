// Frames handed between two threads through a ring of four slots with two
// counters, the way the pipelined frame loops use them: every frame arrives
// once, in order, with what was written into its slot before the count;
// also when the counters wake their waiters only every few counts, where
// each thread flushes what it raised before it waits (or the two would wait
// for each other for good).
#include "platform/stage_counter.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/threads.h"

namespace zlt {

namespace {

constexpr uint32_t SLOTS = 4;
constexpr uint32_t FRAMES = 40001;

struct Handoff {
    StageCounter filled;    // slots the producer wrote
    StageCounter consumed;  // slots the consumer read
    uint32_t frames;
    uint64_t slot[SLOTS][8];
    uint64_t sum;
    uint32_t out_of_order;
};

void consume(void* p) {
    auto* h = static_cast<Handoff*>(p);
    for (uint32_t n = 0; n < h->frames; ++n) {
        stage_counter_wait(&h->filled, n + 1, &h->consumed);
        const uint64_t* s = h->slot[n % SLOTS];
        for (int k = 0; k < 8; ++k)
            if (s[k] != uint64_t{n} * 8 + static_cast<uint64_t>(k)) ++h->out_of_order;
        h->sum += s[7];
        stage_counter_set(&h->consumed, n + 1);
    }
    stage_counter_flush(&h->consumed);
}

TEST(StageCounter, RingOfSlotsBetweenTwoThreads) {
    // Batches 1 (a wake for every count), one below the ring's size, the
    // ring's size and beyond it (the flushes alone wake), with a frame count
    // that no batch divides.
    for (const uint32_t batch : {1u, 3u, SLOTS, 7u}) {
        SCOPED_TRACE(batch);
        static Handoff h;
        h.sum = 0;
        h.out_of_order = 0;
        h.frames = FRAMES;
        stage_counter_reset(&h.filled, batch);
        stage_counter_reset(&h.consumed, batch);
        PlatformThread t{};
        ASSERT_TRUE(platform_thread_start(&t, consume, &h));
        const uint32_t frames = h.frames;
        for (uint32_t n = 0; n < frames; ++n) {
            // A slot is written again only after the consumer has read it.
            if (n >= SLOTS) stage_counter_wait(&h.consumed, n - SLOTS + 1, &h.filled);
            for (int k = 0; k < 8; ++k)
                h.slot[n % SLOTS][k] = uint64_t{n} * 8 + static_cast<uint64_t>(k);
            stage_counter_set(&h.filled, n + 1);
        }
        stage_counter_flush(&h.filled);
        platform_thread_join(&t);
        EXPECT_FALSE(t.running);
        EXPECT_EQ(h.out_of_order, 0u);
        EXPECT_EQ(h.sum, uint64_t{frames} * (frames - 1) / 2 * 8 + uint64_t{frames} * 7);
        EXPECT_EQ(stage_counter_get(&h.consumed), frames);
    }
}

TEST(StageCounter, WaitCountsAcrossTheWrap) {
    StageCounter c;
    stage_counter_reset(&c);
    stage_counter_set(&c, 0xFFFFFFF0u);
    EXPECT_EQ(stage_counter_wait(&c, 0xFFFFFFE0u), 0xFFFFFFF0u);
    stage_counter_set(&c, 5);  // grown past 2^32
    EXPECT_EQ(stage_counter_wait(&c, 0xFFFFFFF8u), 5u);
}

TEST(PlatformThreads, ProcessorCountIsPositive) {
    EXPECT_GE(platform_cpu_count(), 1);
}

}  // namespace

}  // namespace zlt
