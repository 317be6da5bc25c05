// The encoder's analysis per stereo frame with the standard profile at
// 44.1 kHz: the psychoacoustic model alone (three sub-blocks, transient
// detectors, mid/side thresholds and clear-voice detection as the profile
// sets them), and the whole analysis, both channels through the filterbank
// and then the model. The input is music-like: a chord of harmonic tones
// with vibrato, a bass line, noise bursts with sharp attacks, and a stereo
// image that differs per source. Items are sample frames.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "encode/analysis_filterbank.h"
#include "encode/encoder_settings.h"
#include "encode/fast_trig.h"
#include "encode/fft.h"
#include "encode/profiles.h"
#include "encode/psy_model.h"
#include "encode/signal_kernels.h"
#include "encode/threshold_quiet.h"
#include "encode/transient_detect.h"
#include "format/frame_format.h"
#include "runtime/codec_init.h"

namespace zlt {

namespace {

constexpr int FRAMES = 32;  // distinct frames cycled through (about 0.84 s)
constexpr int BUFFER = PSY_BUFFER_SAMPLES;
constexpr double FS = 44100.0;
constexpr double PI = 3.14159265358979323846;

// Both channels of the whole signal, in time order.
struct Signal {
    std::vector<float> left, right;
};

Signal music_like(int samples) {
    Signal s;
    s.left.resize(samples);
    s.right.resize(samples);
    uint32_t seed = 2024;
    const double chord[3] = {261.63, 329.63, 392.0};
    for (int n = 0; n < samples; ++n) {
        const double t = n / FS;
        double l = 0.0;
        double r = 0.0;
        for (int v = 0; v < 3; ++v) {
            const double f0 = chord[v] * (1.0 + 0.004 * std::sin(2 * PI * 5.5 * t + v));
            double tone = 0.0;
            for (int h = 1; h <= 12; ++h)
                tone += std::pow(0.7, h) * std::sin(2 * PI * f0 * h * t + h);
            l += tone * (0.4 + 0.2 * v);
            r += tone * (0.8 - 0.2 * v);
        }
        const double bass_f = (static_cast<int>(t * 4) % 2 == 0) ? 65.41 : 98.0;
        const double bass =
            1.5 * std::sin(2 * PI * bass_f * t) + 0.5 * std::sin(4 * PI * bass_f * t);
        // Noise bursts every 0.25 s with an exponential decay: attacks.
        const double since = std::fmod(t, 0.25);
        seed = seed * 1664525u + 1013904223u;
        const double noise =
            (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * std::exp(-since * 30.0);
        l += bass + 2.0 * noise;
        r += bass + 1.5 * noise;
        s.left[n] = static_cast<float>(2500.0 * l);
        s.right[n] = static_cast<float>(2500.0 * r);
    }
    return s;
}

// The kernels of the benchmark's argument `index`: 0 the portable form, 1 the
// best the processor runs.
SignalKernels kernels_of(const benchmark::State& state, int index) {
    return signal_kernels(select_signal_form(state.range(index) == 0));
}

struct Bench {
    std::vector<float> buffers;  // FRAMES analysis buffers of 2 x 1792 floats
    std::unique_ptr<PsyModel> model;
    std::unique_ptr<PsyResult> result;
    SignalKernels kernels;
    SignalParams params;
    FilterbankState filterbank[2];
    float subbands[2][FILTERBANK_SUBBANDS * FILTERBANK_SUBBAND_SAMPLES];

    explicit Bench(const SignalKernels& k)
        : model(std::make_unique<PsyModel>()), result(std::make_unique<PsyResult>()), kernels(k) {
        codec_init();
        psy_init(model.get(), kernels);
        EncoderSettings s{};
        encoder_settings_init(&s);
        apply_quality(&s, 5.0f);  // the standard profile
        s.sampleRate = static_cast<float>(FS);
        params = encoder_signal_params(s);
        params.maxBand = setup_thresholds(model.get(), &model->ltq, params);
        transient_setup(&model->transient, params);
        psy_reset(model.get());
        for (FilterbankState& f : filterbank) filterbank_reset(&f);

        const Signal sig = music_like((FRAMES + 1) * FRAME_SAMPLES);
        buffers.assign(static_cast<size_t>(FRAMES) * 2 * BUFFER, 0.0f);
        for (int f = 0; f < FRAMES; ++f)
            for (int i = 0; i < BUFFER; ++i) {
                const size_t at = static_cast<size_t>(f) * 2 * BUFFER;
                const int n = f * FRAME_SAMPLES + i;  // frame f's history starts here
                buffers[at + i] = sig.left[n];
                buffers[at + BUFFER + i] = sig.right[n];
            }
    }
    const float* frame(int f) const { return buffers.data() + static_cast<size_t>(f) * 2 * BUFFER; }
};

// Argument: the form of the signal kernels, 0 portable, 1 the best the
// processor runs.
void BM_psy_analyse_frame_standard(benchmark::State& state) {
    Bench b(kernels_of(state, 0));
    int f = 0;
    for (auto _ : state) {
        psy_analyse_frame(b.model.get(), b.params, b.frame(f), PSY_SUBBANDS - 1, b.params.ans,
                          b.result.get());
        benchmark::DoNotOptimize(b.result->smr[0][0][0]);
        f = (f + 1) % FRAMES;
    }
    state.SetItemsProcessed(state.iterations() * FRAME_SAMPLES);
}
BENCHMARK(BM_psy_analyse_frame_standard)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Filterbank for both channels, then the model: the analysis of one frame
// as the encode driver runs it.
void BM_analysis_stereo_frame_standard(benchmark::State& state) {
    Bench b(kernels_of(state, 0));
    int f = 0;
    for (auto _ : state) {
        const float* buf = b.frame(f);
        for (int c = 0; c < 2; ++c)
            b.kernels.analysis_filterbank(b.params.maxBand,
                                          buf + c * BUFFER + (BUFFER - FRAME_SAMPLES),
                                          &b.filterbank[c], b.subbands[c]);
        psy_analyse_frame(b.model.get(), b.params, buf, PSY_SUBBANDS - 1, b.params.ans,
                          b.result.get());
        benchmark::DoNotOptimize(b.subbands[0][0]);
        benchmark::DoNotOptimize(b.result->smr[0][0][0]);
        f = (f + 1) % FRAMES;
    }
    state.SetItemsProcessed(state.iterations() * FRAME_SAMPLES);
}
BENCHMARK(BM_analysis_stereo_frame_standard)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace zlt
