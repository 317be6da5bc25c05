// Synthesis filterbank: one 1152-sample frame per iteration, of random
// subband samples at a level that seldom clips: one channel alone, both
// channels of a stereo frame one after the other (interleaved, stride 2), and
// both through the stereo form. Items are output samples (all channels).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "decode/synthesis.h"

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

void BM_synth_c(benchmark::State& state) {
    run_synthesis(state, synth_c);
}
BENCHMARK(BM_synth_c);

// Stereo: per channel with stride 2 (stereo = false), or the stereo form
// (of `form`).
void run_stereo(benchmark::State& state, bool stereo,
                SynthesizeStereoFn stereo_form = synth_stereo_c) {
    auto Y = std::make_unique<float[][MAX_CHANNELS][SUBBAND_SAMPLES][SUBBANDS]>(FRAMES);
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> value(-2000.0f, 2000.0f);
    for (int f = 0; f < FRAMES; ++f)
        for (auto& channel : Y[f])
            for (auto& slot : channel)
                for (float& y : slot) y = value(rng);
    auto channels = std::make_unique<SynthesisChannel[]>(MAX_CHANNELS);
    for (int c = 0; c < MAX_CHANNELS; ++c) synthesis_channel_reset(&channels[c]);
    std::vector<int16_t> out(FRAME_SAMPLES * MAX_CHANNELS);
    OverdriveStats stats{};
    int f = 0;
    for (auto _ : state) {
        if (stereo) {
            stereo_form(out.data(), channels.get(), Y[f], &stats);
        } else {
            for (int c = 0; c < MAX_CHANNELS; ++c)
                synth_c(out.data() + c, &channels[c], Y[f][c], MAX_CHANNELS, &stats);
        }
        benchmark::DoNotOptimize(out.data());
        f = (f + 1) % FRAMES;
    }
    state.SetItemsProcessed(state.iterations() * FRAME_SAMPLES * MAX_CHANNELS);
}

void BM_synth_c_two_channels(benchmark::State& state) {
    run_stereo(state, false);
}
BENCHMARK(BM_synth_c_two_channels);
void BM_synth_stereo_c(benchmark::State& state) {
    run_stereo(state, true);
}
BENCHMARK(BM_synth_stereo_c);

// The processor-specific forms, mono and stereo; skipped where the processor
// does not have the form.
void run_form(benchmark::State& state, SynthesisForm form, bool stereo) {
    const SynthesisFunctions f = synthesis_functions(form);
    if (f.mono == nullptr) {
        state.SkipWithError("not available on this processor");
        return;
    }
    if (stereo)
        run_stereo(state, true, f.stereo);
    else
        run_synthesis(state, f.mono);
}
void BM_synth_sse2(benchmark::State& state) {
    run_form(state, SynthesisForm::sse2, false);
}
BENCHMARK(BM_synth_sse2);
void BM_synth_stereo_sse2(benchmark::State& state) {
    run_form(state, SynthesisForm::sse2, true);
}
BENCHMARK(BM_synth_stereo_sse2);
void BM_synth_avx2(benchmark::State& state) {
    run_form(state, SynthesisForm::avx2_fma, false);
}
BENCHMARK(BM_synth_avx2);
void BM_synth_stereo_avx2(benchmark::State& state) {
    run_form(state, SynthesisForm::avx2_fma, true);
}
BENCHMARK(BM_synth_stereo_avx2);

}  // namespace
