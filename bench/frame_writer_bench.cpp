// The frame writer on a loud stereo frame: every subband coded, classes
// falling from 16 in the lowest subbands to 3 at the top, Laplacian-like
// samples of about a third of each class's range (what the quantizer leaves
// for music), scalefactors moving a little from frame to frame. Items are
// subbands; the frame's bytes are counted too.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>

#include "encode/frame_writer.h"
#include "encode/frame_writer_internal.h"
#include "format/huffman_tables.h"
#include "runtime/codec_init.h"

namespace zlt {

namespace {

constexpr int FRAMES = 8;  // distinct inputs cycled through

int32_t class_min(int r) {
    static constexpr int32_t M[9] = {1, 2, 3, 4, 5, 7, 10, 15, 31};
    return r <= 11 ? -M[r - 3] : -(int32_t{1} << (r - 6));
}

void make_frames(SubbandFrame* frames) {
    std::mt19937 rng(7);
    std::exponential_distribution<double> magnitude(1.0);
    std::uniform_int_distribution<int> step(-3, 3);
    for (int n = 0; n < FRAMES; ++n) {
        SubbandFrame& f = frames[n];
        std::memset(&f, 0, sizeof f);
        f.max_band = SUBBANDS - 1;
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            for (int b = 0; b < SUBBANDS; ++b) {
                const int r = 16 - b * 13 / (SUBBANDS - 1);
                f.Res[c][b] = static_cast<int8_t>(r);
                f.MS[b] = static_cast<uint8_t>(b % 2);
                for (int k = 0; k < SCF_PER_BAND; ++k)
                    f.SCF[c][b][k] = static_cast<int8_t>(30 + b + step(rng));
                const double scale = -class_min(r) / 6.0;
                for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
                    double a = magnitude(rng) * scale * (rng() % 2 == 0 ? 1 : -1);
                    a = std::fmax(std::fmin(a, -class_min(r) - 1), class_min(r));
                    f.Q[c][b][i] = static_cast<int32_t>(std::lround(a)) - class_min(r);
                }
            }
        }
    }
}

void BM_write_frame(benchmark::State& state) {
    codec_init();
    static SubbandFrame frames[FRAMES];
    make_frames(frames);
    static FrameWriterState s;
    frame_writer_reset(&s);
    static BitWriter w;
    static CodeUsage usage;
    uint64_t bytes = 0;
    int n = 0;
    for (auto _ : state) {
        bitwriter_reset(&w);
        benchmark::DoNotOptimize(write_frame(&w, &s, &usage, SUBBANDS - 1, true, frames[n]));
        bytes += bitwriter_bits(&w) / 8;
        n = (n + 1) % FRAMES;
    }
    state.SetItemsProcessed(state.iterations() * MAX_CHANNELS * SUBBANDS);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_write_frame);

// One band of each kind of class: the four-table groups, the pairs, the
// singles and the seven codings of the large classes.
void BM_band_samples(benchmark::State& state) {
    codec_init();
    static SubbandFrame frames[FRAMES];
    make_frames(frames);
    static FrameWriterState s;
    frame_writer_reset(&s);
    static BitWriter w;
    static CodeUsage usage;
    const int band = static_cast<int>(state.range(0));
    int n = 0;
    for (auto _ : state) {
        bitwriter_reset(&w);
        write_band_samples(&w, &usage, frames[n].Q[0][band], frames[n].Res[0][band], -1);
        benchmark::DoNotOptimize(w.accumulator);
        n = (n + 1) % FRAMES;
    }
    state.SetLabel("class " + std::to_string(frames[0].Res[0][band]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_band_samples)->Arg(0)->Arg(10)->Arg(17)->Arg(24)->Arg(31);

}  // namespace

}  // namespace zlt

BENCHMARK_MAIN();
