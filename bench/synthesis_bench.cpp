// Synthesis filterbank: one channel, one 1152-sample frame per iteration, of
// random subband samples at a level that seldom clips. Items are output
// samples.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "decoder/core/synthesis.h"

namespace {

constexpr int FRAMES = 8;  // distinct inputs cycled through

void run_synthesis(benchmark::State& state, SynthesizeFn synthesize) {
    auto Y = std::make_unique<float[][SUBBAND_SAMPLES][SUBBANDS]>(FRAMES);
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> value(-2000.0f, 2000.0f);
    for (int f = 0; f < FRAMES; ++f)
        for (auto& slot : Y[f])
            for (float& y : slot) y = value(rng);
    auto channel = std::make_unique<SynthesisChannel>();
    synthesis_channel_reset(channel.get());
    std::vector<int16_t> out(FRAME_SAMPLES);
    OverdriveStats stats{};
    int f = 0;
    for (auto _ : state) {
        synthesize(out.data(), channel.get(), Y[f], 1, &stats);
        benchmark::DoNotOptimize(out.data());
        f = (f + 1) % FRAMES;
    }
    state.SetItemsProcessed(state.iterations() * FRAME_SAMPLES);
}

void BM_synth_c(benchmark::State& state) { run_synthesis(state, synth_c); }
BENCHMARK(BM_synth_c);

}  // namespace
