// Analysis filterbank and the model's spectrum kernels. The filterbank runs
// one channel, one 1152-sample frame per iteration, over a music-like mix of
// tones and noise; items are input samples. The FFT cases run each size the
// model uses; items are transformed samples. The last argument of each case
// is the form: 0 the portable one, 1 the best the processor runs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "encode/analysis_filterbank.h"
#include "encode/analysis_windows.h"
#include "encode/fast_trig.h"
#include "encode/fft.h"
#include "encode/signal_kernels.h"
#include "encode/spectrum.h"
#include "runtime/codec_init.h"

namespace zlt {

namespace {

constexpr int FRAMES = 8;  // distinct inputs cycled through

std::vector<float> music_like(int samples) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> x(samples);
    for (int t = 0; t < samples; ++t)
        x[t] = 6000.0f * std::sin(0.031f * t) + 3000.0f * std::sin(0.177f * t) +
               1500.0f * std::sin(0.9f * t) + 800.0f * noise(rng);
    return x;
}

// The kernels of argument `index`: 0 the portable form, 1 the best.
SignalKernels use_form(const benchmark::State& state, int index) {
    codec_init();
    return signal_kernels(select_signal_form(state.range(index) == 0));
}

void BM_analysis_filterbank(benchmark::State& state) {
    const SignalKernels k = use_form(state, 1);
    const int max_band = static_cast<int>(state.range(0));
    const std::vector<float> in = music_like(FRAMES * FILTERBANK_INPUT_SAMPLES);
    std::vector<float> out(FILTERBANK_SUBBANDS * FILTERBANK_SUBBAND_SAMPLES);
    FilterbankState fb;
    filterbank_reset(&fb);
    int f = 0;
    for (auto _ : state) {
        k.analysis_filterbank(max_band, in.data() + f * FILTERBANK_INPUT_SAMPLES, &fb, out.data());
        benchmark::DoNotOptimize(out.data());
        f = (f + 1) % FRAMES;
    }
    state.SetItemsProcessed(state.iterations() * FILTERBANK_INPUT_SAMPLES);
}
BENCHMARK(BM_analysis_filterbank)->ArgsProduct({{31, 20}, {0, 1}});

void BM_real_fft(benchmark::State& state) {
    const SignalKernels k = use_form(state, 1);
    const int n = static_cast<int>(state.range(0));
    const std::vector<float> in = music_like(n);
    std::vector<float> a(n);
    for (auto _ : state) {
        a = in;
        k.real_fft(n, a.data());
        benchmark::DoNotOptimize(a.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_real_fft)->ArgsProduct({{64, 256, 1024, 2048}, {0, 1}});

void BM_spectrum1024(benchmark::State& state) {
    const SignalKernels k = use_form(state, 0);
    const AnalysisWindows& windows = hann_windows();
    const std::vector<float> in = music_like(1024);
    std::vector<float> power(512), phase(512);
    for (auto _ : state) {
        k.spectrum1024(windows, in.data(), power.data(), phase.data());
        benchmark::DoNotOptimize(power.data());
        benchmark::DoNotOptimize(phase.data());
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_spectrum1024)->Arg(0)->Arg(1);

}  // namespace

}  // namespace zlt
