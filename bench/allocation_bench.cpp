// Scalefactors and resolution allocation of one stereo frame (all 32
// subbands), the noise estimate of one subband at one class, and the
// search's eight classes per pass. The frame holds noise-like subband
// samples whose level falls with frequency and SMRs of 10 to 50 dB, as a
// loud passage of music gives; items are subbands, or estimates.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>

#include "encode/allocation.h"
#include "encode/allocation_internal.h"
#include "encode/quantizer_tables.h"

namespace zlt {

namespace {

constexpr int FRAMES = 8;  // distinct inputs cycled through

struct Input {
    float samples[MAX_CHANNELS][SUBBANDS * SUBBAND_SAMPLES];
    float smr[MAX_CHANNELS][PSY_SUBBANDS];
};

// Draws everything from one generator with a fixed seed, so each call writes the same FRAMES
// inputs and runs can be compared. Changing the order of the draws changes the values that follow.
void make_inputs(Input* in) {
    std::mt19937 rng(99);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::uniform_real_distribution<float> smr_db(10.0f, 50.0f);
    for (int n = 0; n < FRAMES; ++n) {
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            for (int k = 0; k < SUBBANDS; ++k) {
                // The level falls as 1/(1+k): 8000 in subband 0, 4000 in subband 1, 250 in subband
                // 31.
                const float level = 8000.0f / static_cast<float>(1 + k);
                for (int i = 0; i < SUBBAND_SAMPLES; ++i)
                    in[n].samples[c][k * SUBBAND_SAMPLES + i] = level * noise(rng);
                // Turns dB into a power ratio: 10 dB gives 10, 50 dB gives 100000.
                in[n].smr[c][k] = std::pow(10.0f, smr_db(rng) / 10.0f);
            }
        }
    }
}

void BM_allocate_frame(benchmark::State& state) {
    quantizer_tables_init();
    allocation_tables_init();
    static Input in[FRAMES];
    make_inputs(in);
    static CodingFrame f;
    // The library may call a benchmark function several times while it settles the iteration
    // count, and f is static, so this clears what an earlier call left in the frame.
    std::memset(&f, 0, sizeof f);
    int n = 0;
    for (auto _ : state) {
        // The copy is inside the timed loop and counts towards the result.
        std::memcpy(f.samples, in[n].samples, sizeof f.samples);
        for (int c = 0; c < MAX_CHANNELS; ++c) compute_scalefactors(&f, c, SUBBANDS - 1, 9);
        for (int c = 0; c < MAX_CHANNELS; ++c)
            allocate_resolutions(&f, c, SUBBANDS - 1, in[n].smr[c], 0.0f);
        benchmark::DoNotOptimize(f.frame.Res);
        n = (n + 1) % FRAMES;
    }
    state.SetItemsProcessed(state.iterations() * MAX_CHANNELS * SUBBANDS);
}
BENCHMARK(BM_allocate_frame);

void BM_noise_to_signal(benchmark::State& state) {
    quantizer_tables_init();
    allocation_tables_init();
    static Input in[FRAMES];
    make_inputs(in);
    static CodingFrame f;
    std::memcpy(f.samples, in[0].samples, sizeof f.samples);
    // Done once before the loop, so the timing covers the estimate and the correction_table call
    // but not the scalefactors. Only channel 0 of the first input is used.
    compute_scalefactors(&f, 0, SUBBANDS - 1, 0);
    const int r = static_cast<int>(state.range(0));
    const bool transient = state.range(1) != 0;
    int k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            noise_to_signal(f.samples[0] + k * SUBBAND_SAMPLES, r, transient, correction_table(f)));
        k = (k + 1) % SUBBANDS;
    }
    state.SetItemsProcessed(state.iterations());
}
// The arguments are the class and the transient flag: classes 5 and 15 without it, then class 5
// with it.
BENCHMARK(BM_noise_to_signal)->Args({5, 0})->Args({15, 0})->Args({5, 1});

void BM_class_ratios(benchmark::State& state) {
    quantizer_tables_init();
    allocation_tables_init();
    static Input in[FRAMES];
    make_inputs(in);
    static CodingFrame f;
    std::memcpy(f.samples, in[0].samples, sizeof f.samples);
    compute_scalefactors(&f, 0, SUBBANDS - 1, 0);
    const bool transient = state.range(0) != 0;
    int k = 0;
    for (auto _ : state) {
        float n[CLASS_TRIES];
        class_ratios(f.samples[0] + k * SUBBAND_SAMPLES, QUANT_RES_MIN, transient,
                     correction_table(f), n);
        benchmark::DoNotOptimize(n);
        k = (k + 1) % SUBBANDS;
    }
    // Each class tried counts as one item, so the rate compares directly with BM_noise_to_signal,
    // which makes one estimate per iteration.
    state.SetItemsProcessed(state.iterations() * CLASS_TRIES);
}
BENCHMARK(BM_class_ratios)->Arg(0)->Arg(1);

}  // namespace

}  // namespace zlt

BENCHMARK_MAIN();
