// Synthesis filterbank: one 1152-sample frame per iteration, of random
// subband samples at a level that seldom clips, through every form this
// processor has (portable, SSE2, AVX2, AVX-512): one channel alone, both channels of
// a stereo frame one after the other (interleaved, stride 2) and both through
// the stereo form, each to 16-bit samples and to floats. Items are output
// samples (all channels).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decode/synthesis.h"

namespace zlt {

namespace {

constexpr int FRAMES = 8;  // distinct inputs cycled through

enum class Layout { mono, two_channels, stereo };

struct Inputs {
    // Indexed as y[frame][channel], then by band and sample.
    std::unique_ptr<BandSamples[][MAX_CHANNELS]> y;
    Inputs() : y(std::make_unique<BandSamples[][MAX_CHANNELS]>(FRAMES)) {
        std::mt19937 rng(1234);
        std::uniform_real_distribution<float> value(-2000.0f, 2000.0f);
        for (int f = 0; f < FRAMES; ++f)
            for (auto& channel : y[f])
                for (auto& band : channel)
                    for (float& v : band) v = value(rng);
    }
};

template <class Sample>
void run(benchmark::State& state, const SynthesisFunctions& fn, Layout layout) {
    // Built on the first call, before the timed loop. Each Sample type has its own copy, but the
    // fixed seed gives both the same values.
    static const Inputs inputs;
    // The channel state is reset once per run and then carries over from frame to frame, as in
    // continuous decoding.
    auto channels = std::make_unique<SynthesisChannel[]>(MAX_CHANNELS);
    for (int c = 0; c < MAX_CHANNELS; ++c) synthesis_channel_reset(&channels[c]);
    std::vector<Sample> out(FRAME_SAMPLES * MAX_CHANNELS);
    OverdriveStats stats{};
    int f = 0;
    for (auto _ : state) {
        const BandSamples* y = inputs.y[f];
        // Must be if constexpr: out.data() has the type of only one family of functions, so the
        // other branch would not compile for this Sample.
        if constexpr (std::is_same_v<Sample, int16_t>) {
            if (layout == Layout::mono) {
                fn.mono(out.data(), &channels[0], y[0], 1, &stats);
            } else if (layout == Layout::two_channels) {
                // Channel c starts at offset c and steps by MAX_CHANNELS: with two channels, the
                // first writes samples 0, 2, 4 and the second 1, 3, 5, which interleaves them in
                // out.
                for (int c = 0; c < MAX_CHANNELS; ++c)
                    fn.mono(out.data() + c, &channels[c], y[c], MAX_CHANNELS, &stats);
            } else {
                fn.stereo(out.data(), channels.get(), y, &stats);
            }
        } else {
            if (layout == Layout::mono) {
                fn.mono_float(out.data(), &channels[0], y[0], 1);
            } else if (layout == Layout::two_channels) {
                for (int c = 0; c < MAX_CHANNELS; ++c)
                    fn.mono_float(out.data() + c, &channels[c], y[c], MAX_CHANNELS);
            } else {
                fn.stereo_float(out.data(), channels.get(), y);
            }
        }
        benchmark::DoNotOptimize(out.data());
        f = (f + 1) % FRAMES;
    }
    // Mono makes 1152 samples per iteration, while both two-channel layouts make 2304, so their
    // rates can be compared per output sample.
    const int64_t per_frame = FRAME_SAMPLES * (layout == Layout::mono ? 1 : MAX_CHANNELS);
    state.SetItemsProcessed(state.iterations() * per_frame);
}

// Registers at run time instead of through the BENCHMARK macro, because the set of forms depends
// on the processor. Each usable form gets six cases: three layouts, each to 16-bit samples and to
// floats.
void register_all() {
    const struct {
        Layout layout;
        const char* name;
    } layouts[] = {
        {Layout::mono, "mono"}, {Layout::two_channels, "two_channels"}, {Layout::stereo, "stereo"}};
    for (const SynthesisForm form : SYNTHESIS_FORMS) {
        const SynthesisFunctions fn = synthesis_functions(form);
        // A null mono pointer marks a form that cannot be used here; its cases are left out rather
        // than reported as errors.
        if (fn.mono == nullptr) continue;
        for (const auto& l : layouts) {
            const std::string name =
                std::string("BM_synth_") + synthesis_form_name(form) + "_" + l.name;
            // fn and l are captured by value because the lambda runs later, from
            // RunSpecifiedBenchmarks, when these loop variables no longer exist.
            benchmark::RegisterBenchmark(
                name.c_str(), [fn, l](benchmark::State& s) { run<int16_t>(s, fn, l.layout); });
            benchmark::RegisterBenchmark((name + "_float").c_str(), [fn, l](benchmark::State& s) {
                run<float>(s, fn, l.layout);
            });
        }
    }
}

}  // namespace

int program_main(int argc, char** argv) {
    // Has to come before RunSpecifiedBenchmarks, which runs only what is registered by then.
    register_all();
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv, so whatever is left is reported and
    // ends the program with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace zlt

int main(int argc, char** argv) {
    return zlt::program_main(argc, argv);
}
