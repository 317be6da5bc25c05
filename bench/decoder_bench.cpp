// Whole-frame decoding with the decoder core, the way the stream decoder runs
// it, on a stream in memory: by default a generated stereo stream of
// music-like frames near 180 kbit/s (the content model of zltgen), or the
// type-255 file ZLT_BENCH_STREAM names (an encoded recording). Stages: frame
// parsing alone, parsing plus requantization, and the full path to 16-bit
// samples through the portable and the selected synthesis and to floats
// through the selected one (the stereo forms for stereo streams). No file or
// sink cost is measured. Items are sample frames (per channel); "x_realtime"
// is decoded audio time per second, "us_per_frame" microseconds per frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "decode/frame_decoder.h"
#include "decode/pcm_convert.h"
#include "decode/requantize.h"
#include "decode/synthesis.h"
#include "format/bit_reader.h"
#include "format/frame_format.h"
#include "format/huffman_tables.h"
#include "format/stream_header.h"
#include "runtime/codec_init.h"
#include "tools/frame_check.h"
#include "tools/stream_builder.h"
#include "tools/zltgen_model.h"

namespace zlt {

namespace {

constexpr uint32_t BENCH_FRAMES = 384;  // 10 s at 44.1 kHz; several ring refills
constexpr uint32_t SAMPLE_RATE = 44100;
constexpr int CHANNELS = 2;

std::vector<uint8_t> g_stream;
std::string g_stream_name;
uint32_t g_frames = 0;
double g_rate = SAMPLE_RATE;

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

// The stream to decode: the file ZLT_BENCH_STREAM names (a type-255 stream
// of whole frames, e.g. zltcoder's), else the generated one.
bool load_stream() {
    const char* path = std::getenv("ZLT_BENCH_STREAM");
    if (path == nullptr) {
        build_bench_stream();
        g_stream_name = "generated stream";
    } else {
        std::FILE* f = std::fopen(path, "rb");
        if (f == nullptr) {
            std::fprintf(stderr, "decoder_bench: cannot open %s\n", path);
            return false;
        }
        uint8_t buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            g_stream.insert(g_stream.end(), buffer, buffer + got);
        std::fclose(f);
        g_stream_name = path;
    }
    // The frame count and rate from the header.
    auto reader = std::make_unique<BitReader>();
    MemorySource memory{g_stream.data(), static_cast<int64_t>(g_stream.size()), 0};
    reader_init(reader.get());
    reader_fill(reader.get(), memory_source(&memory));
    StreamHeader header;
    if (parse_stream_header(reader.get(), &header) != HeaderStatus::ok ||
        header.StreamVersion != STREAM_TYPE_255) {
        std::fprintf(stderr, "decoder_bench: not a type-255 stream\n");
        return false;
    }
    g_frames = header.FrameCount;
    g_rate = header.SampleRate;
    return true;
}

enum class Stage { parse, parse_reference, requantize, synthesize, synthesize_float };

// The decoder's state, as large as the driver's and kept off the stack.
struct DecodeState {
    BitReader reader;
    FrameDecoder decoder;
    Requantizer requant;
    SynthesisChannel channels[MAX_CHANNELS];
    alignas(32) int16_t pcm[FRAME_SAMPLES * MAX_CHANNELS];
    alignas(32) float pcm_float[FRAME_SAMPLES * MAX_CHANNELS];
    OverdriveStats overdrive;
};
DecodeState g_state;

// Decodes the whole stream once up to `stage` with the synthesis functions
// fn; false when a frame failed its check.
bool decode_stream(Stage stage, const SynthesisFunctions& fn) {
    DecodeState& s = g_state;
    MemorySource memory{g_stream.data(), static_cast<int64_t>(g_stream.size()), 0};
    const ByteSource source = memory_source(&memory);
    reader_init(&s.reader);
    reader_fill(&s.reader, source);
    StreamHeader header;
    if (parse_stream_header(&s.reader, &header) != HeaderStatus::ok) return false;
    frame_decoder_reset(&s.decoder, header);
    s.decoder.reference_reader = stage == Stage::parse_reference;
    requant_setup(&s.requant, header.StreamVersion, 1.0f);
    for (SynthesisChannel& c : s.channels) synthesis_channel_reset(&c);
    const int channels = header.Channels;
    for (uint32_t i = 0; i < header.FrameCount; ++i) {
        const int32_t index_before = s.reader.word_index;
        if (check_frame(&s.decoder, &s.reader, false).status != FrameCheck::ok) return false;
        reader_refill_if_needed(&s.reader, source, index_before);
        if (stage == Stage::parse || stage == Stage::parse_reference) continue;
        requantize(&s.requant, s.decoder.frame, header.MaxBand);
        if (stage == Stage::requantize) continue;
        if (stage == Stage::synthesize_float) {
            if (channels == 2)
                fn.stereo_float(s.pcm_float, s.channels, s.requant.Y);
            else
                fn.mono_float(s.pcm_float, &s.channels[0], s.requant.Y[0], 1);
        } else if (channels == 2) {
            fn.stereo(s.pcm, s.channels, s.requant.Y, &s.overdrive);
        } else {
            fn.mono(s.pcm, &s.channels[0], s.requant.Y[0], 1, &s.overdrive);
        }
    }
    benchmark::DoNotOptimize(s.pcm);
    benchmark::DoNotOptimize(s.pcm_float);
    benchmark::DoNotOptimize(s.requant.Y);
    return true;
}

void run(benchmark::State& state, Stage stage, const SynthesisFunctions& fn) {
    for (auto _ : state) {
        if (!decode_stream(stage, fn)) {
            state.SkipWithError("the stream did not decode");
            break;
        }
    }
    const double sample_frames = static_cast<double>(g_frames) * FRAME_SAMPLES;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * sample_frames));
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * sample_frames / g_rate,
                           benchmark::Counter::kIsRate);
    state.counters["us_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * g_frames * 1e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void register_all() {
    const SynthesisFunctions best = synthesis_functions(select_synthesis_form(false));
    const SynthesisFunctions portable = synthesis_functions(SynthesisForm::portable);
    benchmark::RegisterBenchmark("BM_DecodeParse", [best](benchmark::State& st) {
        run(st, Stage::parse, best);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DecodeParseReference", [best](benchmark::State& st) {
        run(st, Stage::parse_reference, best);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DecodeRequantize", [best](benchmark::State& st) {
        run(st, Stage::requantize, best);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DecodeWholePortable", [portable](benchmark::State& st) {
        run(st, Stage::synthesize, portable);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DecodeWholeSelected", [best](benchmark::State& st) {
        run(st, Stage::synthesize, best);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DecodeWholeSelectedFloat", [best](benchmark::State& st) {
        run(st, Stage::synthesize_float, best);
    })->Unit(benchmark::kMillisecond);
}

}  // namespace

int program_main(int argc, char** argv) {
    // Tables once, as zltplay builds them at start-up, then the stream.
    codec_init();
    if (!load_stream()) return 1;
    std::printf("decoder_bench: %s, %u frames, %.1f kbit/s\n", g_stream_name.c_str(), g_frames,
                8.0 * static_cast<double>(g_stream.size()) * g_rate /
                    (static_cast<double>(g_frames) * FRAME_SAMPLES) / 1000.0);
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    return 0;
}

}  // namespace zlt

int main(int argc, char** argv) {
    return zlt::program_main(argc, argv);
}
