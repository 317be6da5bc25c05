// Whole-frame decoding with the decoder core, the way the file driver runs it,
// on a generated stereo stream of music-like frames near 180 kbit/s (the
// content model of zltgen): frame parsing alone, parsing plus
// requantization, and the full path through the portable and the selected
// synthesis, channel by channel and through the stereo form (the file
// driver's path for stereo streams). The stream lives in memory, so no file or sink cost is
// measured. Items are sample frames (per channel); "x_realtime" is decoded audio time per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "decode/frame_decoder.h"
#include "decode/pcm_convert.h"
#include "decode/requantize.h"
#include "decode/synthesis.h"
#include "format/bit_reader.h"
#include "format/frame_format.h"
#include "format/huffman_tables.h"
#include "format/stream_header.h"
#include "tools/frame_check.h"
#include "tools/stream_builder.h"
#include "tools/zltgen_model.h"

namespace {

constexpr uint32_t BENCH_FRAMES = 384;  // 10 s at 44.1 kHz; several ring refills
constexpr uint32_t SAMPLE_RATE = 44100;
constexpr int CHANNELS = 2;

std::vector<uint8_t> g_stream;

// The stream: header and BENCH_FRAMES frames, each of whole 1152 samples.
void build_bench_stream() {
    StreamHeaderFields header = default_header_fields();
    header.frame_count = BENCH_FRAMES;
    header.last_frame_length = FRAME_SAMPLES;
    header.max_band = zltgen_model::TOP_BAND;
    header.ms_field = 1;
    header.channels = CHANNELS;
    header.sample_rate = SAMPLE_RATE;
    build_header_255(&g_stream, header);
    static zltgen_model::Generator gen;
    static StreamBuilder builder;
    zltgen_model::generator_init(&gen, 1, CHANNELS);
    stream_builder_reset(&builder);
    const double target_bits = 180000.0 * FRAME_SAMPLES / SAMPLE_RATE;
    for (uint32_t i = 0; i < BENCH_FRAMES; ++i) {
        zltgen_model::generator_next_frame(&gen, CHANNELS);
        const size_t before = g_stream.size();
        (void)build_frame_255(&builder, &g_stream, gen.frame, gen.choices, CHANNELS, 1);
        zltgen_model::generator_note_frame(&gen, static_cast<uint32_t>(g_stream.size() - before),
                                           target_bits);
    }
}

enum class Stage { parse, requantize, synthesize, synthesize_stereo };

// The decoder's state, as large as the driver's and kept off the stack.
struct DecodeState {
    BitReader reader;
    FrameDecoder decoder;
    Requantizer requant;
    SynthesisChannel channels[MAX_CHANNELS];
    int16_t pcm[FRAME_SAMPLES * MAX_CHANNELS];
    OverdriveStats overdrive;
};
DecodeState g_state;

// Decodes the whole stream once; false when a frame failed its check.
bool decode_stream(Stage stage, SynthesizeFn synthesize) {
    DecodeState& s = g_state;
    MemorySource memory{g_stream.data(), static_cast<int64_t>(g_stream.size()), 0};
    const ByteSource source = memory_source(&memory);
    reader_init(&s.reader);
    reader_fill(&s.reader, source);
    StreamHeader header;
    if (parse_stream_header(&s.reader, &header) != HeaderStatus::ok) return false;
    frame_decoder_reset(&s.decoder, header);
    requant_setup(&s.requant, header.StreamVersion, 1.0f);
    for (SynthesisChannel& c : s.channels) synthesis_channel_reset(&c);
    for (uint32_t i = 0; i < header.FrameCount; ++i) {
        const int32_t index_before = s.reader.word_index;
        if (decode_and_check_frame(&s.decoder, &s.reader, i, header.FrameCount, false) != 0) {
            return false;
        }
        reader_refill_if_needed(&s.reader, source, index_before);
        if (stage == Stage::parse) continue;
        requantize(&s.requant, s.decoder.frame, header.MaxBand);
        if (stage == Stage::requantize) continue;
        if (stage == Stage::synthesize_stereo) {
            synth_stereo_c(s.pcm, s.channels, s.requant.Y, &s.overdrive);
            continue;
        }
        for (int c = 0; c < CHANNELS; ++c) {
            synthesize(s.pcm + c, &s.channels[c], s.requant.Y[c], CHANNELS, &s.overdrive);
        }
    }
    benchmark::DoNotOptimize(s.pcm);
    benchmark::DoNotOptimize(s.requant.Y);
    return true;
}

void run(benchmark::State& state, Stage stage, SynthesizeFn synthesize) {
    for (auto _ : state) {
        if (!decode_stream(stage, synthesize)) {
            state.SkipWithError("the generated stream did not decode");
            break;
        }
    }
    const double sample_frames = double{BENCH_FRAMES} * FRAME_SAMPLES;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * sample_frames));
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * sample_frames / SAMPLE_RATE,
                           benchmark::Counter::kIsRate);
}

void BM_DecodeParse(benchmark::State& state) {
    run(state, Stage::parse, synth_c);
}
void BM_DecodeRequantize(benchmark::State& state) {
    run(state, Stage::requantize, synth_c);
}
void BM_DecodeWholeSynthC(benchmark::State& state) {
    run(state, Stage::synthesize, synth_c);
}
void BM_DecodeWholeSelected(benchmark::State& state) {
    const SynthesizeFn selected = synthesis_functions(select_synthesis_form(false)).mono;
    run(state, Stage::synthesize, selected != nullptr ? selected : synth_c);
}

void BM_DecodeWholeStereo(benchmark::State& state) {
    run(state, Stage::synthesize_stereo, synth_c);
}

BENCHMARK(BM_DecodeParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRequantize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeWholeSynthC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeWholeSelected)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeWholeStereo)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Tables once, as zltplay builds them at start-up, then the stream.
    build_code_tables();
    build_bench_stream();
    std::printf("decoder_bench: %u frames, %.1f kbit/s\n", BENCH_FRAMES,
                8.0 * static_cast<double>(g_stream.size()) * SAMPLE_RATE /
                    (double{BENCH_FRAMES} * FRAME_SAMPLES) / 1000.0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
