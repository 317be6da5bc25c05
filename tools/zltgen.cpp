// zltgen: writes a long type-255 stream of music-like coded content (the
// model in zltgen_model.h) for the decoding benchmarks, without running the
// encoder. A rate control keeps the stream near the requested bit rate; the
// header's frame count and last-frame length make the decoded length exactly
// the requested duration, and when the last frame's samples plus the decoder
// delay overrun a frame, one more frame carries the tail. The output is a
// function of the options alone (the seed included).
//
// usage: zltgen [--seconds S] [--rate HZ] [--channels 1|2] [--kbps K] [--seed N] OUT.zlt

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format/frame_format.h"
#include "format/huffman_tables.h"
#include "platform/files.h"
#include "tools/cli_numbers.h"
#include "tools/stream_builder.h"
#include "tools/write_all.h"
#include "tools/zltgen_model.h"

namespace zlt {

namespace {

struct Options {
    double seconds = 60.0;
    uint32_t sample_rate = 44100;
    int channels = 2;
    double kbps = 180.0;
    uint64_t seed = 1;
    const char* output = nullptr;
};

// ---- program -----------------------------------------------------------------------

void usage() {
    std::fprintf(
        stderr,
        "usage: zltgen [--seconds S] [--rate HZ] [--channels 1|2] [--kbps K] [--seed N] OUT.zlt\n"
        "  writes a type-255 stream of music-like content lasting exactly S seconds\n"
        "  (default 60 s, 44100 Hz, 2 channels, 180 kbit/s, seed 1)\n");
}

// Returns false after printing what was wrong.
bool parse_options(int argc, char** argv, Options* o) {
    const bool walked =
        walk_options("zltgen", argc, argv, one_output_name("zltgen", &o->output),
                     [o](const char* a, const char* v) {
                         double d = 0;
                         if (std::strcmp(a, "--seconds") == 0)
                             return option_value(parse_double(v, 0.001, 1e6, &o->seconds));
                         if (std::strcmp(a, "--rate") == 0) {
                             const bool ok = parse_double(v, 8000, 65535, &d) && d == std::floor(d);
                             o->sample_rate = static_cast<uint32_t>(d);
                             return option_value(ok);
                         }
                         if (std::strcmp(a, "--channels") == 0) {
                             const bool ok = parse_double(v, 1, 2, &d) && d == std::floor(d);
                             o->channels = static_cast<int>(d);
                             return option_value(ok);
                         }
                         if (std::strcmp(a, "--kbps") == 0)
                             return option_value(parse_double(v, 8, 1000, &o->kbps));
                         if (std::strcmp(a, "--seed") == 0) {
                             uint64_t u = 0;
                             const bool ok = parse_u64(v, &u);
                             o->seed = u;
                             return option_value(ok);
                         }
                         return OptionValue::unknown;
                     });
    return walked && have_output_name("zltgen", o->output);
}

int run(const Options& o) {
    build_code_tables();
    const uint64_t samples = static_cast<uint64_t>(std::llround(o.seconds * o.sample_rate));
    if (samples == 0) {
        std::fprintf(stderr, "zltgen: %.6g s at %u Hz is no sample at all\n", o.seconds,
                     o.sample_rate);
        return 1;
    }
    const uint64_t frame_count = (samples + FRAME_SAMPLES - 1) / FRAME_SAMPLES;
    if (frame_count > UINT32_MAX) {
        std::fprintf(stderr, "zltgen: too long for one stream\n");
        return 1;
    }
    const int last_frame_length = static_cast<int>(samples - (frame_count - 1) * FRAME_SAMPLES);
    // The decoder's output lags the frames by the codec delay: the tail of the
    // last frame needs one frame more when it runs past a frame boundary.
    const uint64_t frames_written =
        frame_count + (last_frame_length + CODEC_DELAY_SAMPLES > FRAME_SAMPLES ? 1 : 0);
    const int ms_field = o.channels == 2 ? 1 : 0;

    StreamHeaderFields header = default_header_fields();
    header.frame_count = static_cast<uint32_t>(frame_count);
    header.last_frame_length = static_cast<uint16_t>(last_frame_length);
    header.max_band = zltgen_model::TOP_BAND;
    header.ms_field = static_cast<uint8_t>(ms_field);
    header.channels = static_cast<uint8_t>(o.channels);
    header.sample_rate = static_cast<uint16_t>(o.sample_rate);

    const int fd = platform_create(o.output);
    if (fd < 0) {
        std::fprintf(stderr, "zltgen: cannot create %s: %s\n", o.output, platform_error_text());
        return 1;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(BITWRITER_BUFFER_BYTES);
    build_header_255(&bytes, header);
    uint64_t total_bytes = bytes.size();
    bool ok = write_all(fd, bytes);

    // Generator and builder are large; keep them off the stack.
    static zltgen_model::Generator gen;
    static StreamBuilder builder;
    zltgen_model::generator_init(&gen, o.seed, o.channels);
    stream_builder_reset(&builder);
    const double target_bits = o.kbps * 1000.0 * FRAME_SAMPLES / o.sample_rate;
    for (uint64_t i = 0; ok && i < frames_written; ++i) {
        zltgen_model::generator_next_frame(&gen, o.channels);
        bytes.clear();
        (void)build_frame_255(&builder, &bytes, gen.frame, gen.choices, o.channels, ms_field);
        ok = write_all(fd, bytes);
        total_bytes += bytes.size();
        zltgen_model::generator_note_frame(&gen, static_cast<uint32_t>(bytes.size()), target_bits);
    }
    if (platform_close(fd) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "zltgen: cannot write %s: %s\n", o.output, platform_error_text());
        return 1;
    }

    const double seconds = static_cast<double>(samples) / o.sample_rate;
    std::printf(
        "zltgen: %s: %llu sample frames (%.3f s at %u Hz, %d ch) in %llu frame%s%s, %.1f kbit/s\n",
        o.output, static_cast<unsigned long long>(samples), seconds, o.sample_rate, o.channels,
        static_cast<unsigned long long>(frame_count), frame_count == 1 ? "" : "s",
        frames_written > frame_count ? " + 1 tail frame" : "",
        8.0 * static_cast<double>(total_bytes) / seconds / 1000.0);
    std::printf("zltgen: sample tables chosen:");
    for (int t = static_cast<int>(HuffTable::Q11); t < HUFF_TABLE_COUNT; ++t) {
        if (gen.table_uses[t] != 0) {
            std::printf(" %s %llu", HUFFMAN_SOURCE_TABLES[t].name,
                        static_cast<unsigned long long>(gen.table_uses[t]));
        }
    }
    std::printf("\n");
    return 0;
}

}  // namespace

int program_main(int argc, char** argv) {
    Options o;
    if (!parse_options(argc, argv, &o)) {
        usage();
        return 2;
    }
    return run(o);
}

}  // namespace zlt

int main(int argc, char** argv) {
    return zlt::program_main(argc, argv);
}
