// zltgen: writes a long type-255 stream of music-like coded content for the
// decoding benchmarks, without running the encoder. The content follows what
// an encoder produces for ordinary music:
//   - resolutions fall with frequency (bands 0..4 in 8..14, bands 5..12 in
//     4..8, bands 13..20 in 0..4 with noise and +-1 bands among them, bands
//     21..31 never coded) and drift slowly from frame to frame;
//   - low and mid bands switch between left/right and mid/side now and then,
//     the side channel a few classes below the mid;
//   - scalefactors wander around a level that falls with frequency, the three
//     of a frame mostly equal or a few steps apart, with rare transient jumps
//     that need the escape;
//   - samples are Laplacian within each class's range;
//   - per band the cheapest sample table (Q selectors, pair bits and BIGT
//     codings) is chosen from the code lengths, and the end marker is used
//     the way the encoder uses it.
// A rate control shifts all resolutions together so that the stream lands near
// the requested bit rate. The header's frame count and last-frame length make
// the decoded length exactly the requested duration; when the last frame's
// samples plus the decoder delay overrun a frame, one more frame carries the
// tail. The output is a function of the options alone (the seed included).
//
// usage: zltgen [--seconds S] [--rate HZ] [--channels 1|2] [--kbps K] [--seed N] OUT.zlt

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/frame_format.h"
#include "common/huffman_tables.h"
#include "platform/files.h"
#include "tools/stream_builder.h"

namespace {

struct Options {
    double seconds = 60.0;
    uint32_t sample_rate = 44100;
    int channels = 2;
    double kbps = 180.0;
    uint64_t seed = 1;
    const char* output = nullptr;
};

constexpr int TOP_BAND = 20;    // highest band the generator ever codes
constexpr int MS_TOP_BAND = 12;  // mid/side is used up to this band

// ---- random numbers ------------------------------------------------------------

// Uniform in [0, 1) with 24 bits.
float uniform(uint64_t* rng) { return static_cast<float>(builder_random(rng) >> 40) * 0x1p-24f; }

// Uniform integer in lo..hi.
int uniform_int(uint64_t* rng, int lo, int hi) {
    const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
    return lo + static_cast<int>((builder_random(rng) >> 11) % span);
}

// A two-sided geometric (discrete Laplacian) value with mean magnitude about
// scale, clamped to lo..hi.
int32_t laplacian(uint64_t* rng, double scale, int32_t lo, int32_t hi) {
    // 1 - u lies in (0, 1], so the logarithm is finite.
    const double u = 1.0 - static_cast<double>(builder_random(rng) >> 11) * 0x1p-53;
    const double m = std::floor(-std::log(u) * scale);
    int32_t v = m > 65536.0 ? 65536 : static_cast<int32_t>(m);
    if (builder_random(rng) >> 63) v = -v - 1;  // the negative side starts at -1
    return v < lo ? lo : (v > hi ? hi : v);
}

// ---- content model -------------------------------------------------------------

struct BandRange {
    int lo, hi;
    float center;  // typical resolution before drift and rate shift
};

BandRange band_range(int band) {
    if (band <= 4) return {8, 14, 14.0f - 1.0f * static_cast<float>(band)};
    if (band <= 12) return {4, 8, 8.0f - 0.5f * static_cast<float>(band - 5)};
    if (band <= TOP_BAND) return {0, 4, 4.0f - 0.5f * static_cast<float>(band - 13)};
    return {0, 0, 0.0f};
}

// Scalefactor level the band wanders around: index 120 is full scale and one
// step 1.5 dB, so the level falls about 2.4 dB per band.
float base_scf(int band) { return 109.0f - 1.6f * static_cast<float>(band); }

// Largest magnitude of classes 3..11.
constexpr int32_t CLASS_MAX[9] = {1, 2, 3, 4, 5, 7, 10, 15, 31};

struct Generator {
    uint64_t rng;
    float res_drift[MAX_CHANNELS][SUBBANDS];  // slow offset of each band's class
    float scf_level[MAX_CHANNELS][SUBBANDS];  // scalefactor index the band wanders around
    uint8_t ms[SUBBANDS];                     // current stereo coding of low/mid bands
    float rate_shift;                         // resolution offset of the rate control
    SubbandFrame frame;                       // content; SCF also holds the values last sent
    FrameChoices choices;
    uint64_t table_uses[HUFF_TABLE_COUNT];    // sample tables chosen, for the summary
};

void generator_init(Generator* g, uint64_t seed, int channels) {
    std::memset(g, 0, sizeof *g);
    // One splitmix64 step spreads nearby seeds apart; xorshift must not start at 0.
    uint64_t z = seed + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    g->rng = z != 0 ? z : 1;
    for (int c = 0; c < MAX_CHANNELS; ++c) {
        for (int b = 0; b < SUBBANDS; ++b) {
            g->res_drift[c][b] = 1.5f * (2.0f * uniform(&g->rng) - 1.0f);
            g->scf_level[c][b] = base_scf(b) + 4.0f * (2.0f * uniform(&g->rng) - 1.0f);
        }
    }
    for (int b = 0; b <= MS_TOP_BAND; ++b) g->ms[b] = channels == 2 && uniform(&g->rng) < 0.5f;
}

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

void make_resolutions(Generator* g, int channels) {
    SubbandFrame& f = g->frame;
    std::memset(f.Res, 0, sizeof f.Res);
    std::memset(f.MS, 0, sizeof f.MS);
    for (int b = 0; b <= MS_TOP_BAND; ++b) {
        if (channels == 2 && uniform(&g->rng) < 0.02f) g->ms[b] ^= 1;
    }
    f.max_band = -1;
    for (int b = 0; b <= TOP_BAND; ++b) {
        const BandRange range = band_range(b);
        for (int c = 0; c < channels; ++c) {
            float& drift = g->res_drift[c][b];
            drift += 0.1f * (uniform(&g->rng) - 0.5f);
            drift = drift < -1.5f ? -1.5f : (drift > 1.5f ? 1.5f : drift);
            const float level = range.center + drift + g->rate_shift;
            f.Res[c][b] = static_cast<int8_t>(clamp_int(static_cast<int>(std::lround(level)),
                                                        range.lo, range.hi));
        }
        if (channels == 2 && g->ms[b] && f.Res[0][b] > 0) {
            // The side of a mid/side pair carries less: a few classes lower,
            // or nothing at all.
            f.MS[b] = 1;
            f.Res[1][b] = static_cast<int8_t>(clamp_int(f.Res[0][b] - uniform_int(&g->rng, 2, 5),
                                                        0, RES_MAX_255));
        }
        if (f.Res[0][b] != 0 || (channels == 2 && f.Res[1][b] != 0)) f.max_band = b;
    }
}

void make_scalefactors(Generator* g, int channels) {
    SubbandFrame& f = g->frame;
    for (int c = 0; c < channels; ++c) {
        for (int b = 0; b <= f.max_band; ++b) {
            float& level = g->scf_level[c][b];
            // A random walk pulled back toward the band's base level.
            level += 1.2f * (uniform(&g->rng) - 0.5f) + 0.03f * (base_scf(b) - level);
            if (f.Res[c][b] == 0) continue;
            int s0 = static_cast<int>(std::lround(level));
            int s1 = s0;
            int s2 = s0;
            const float event = uniform(&g->rng);
            if (event < 0.004f) {
                // Onset after a quiet stretch: the first one or two parts lie
                // 12..20 steps below the level, beyond the reach of a
                // difference code both ways.
                const int jump = uniform_int(&g->rng, 12, 20);
                s0 -= jump;
                s1 = uniform(&g->rng) < 0.5f ? s0 : s2;
            } else {
                if (uniform(&g->rng) >= 0.55f) s1 = s0 + uniform_int(&g->rng, -3, 3);
                if (uniform(&g->rng) >= 0.55f) s2 = s1 + uniform_int(&g->rng, -3, 3);
            }
            f.SCF[c][b][0] = static_cast<int8_t>(clamp_int(s0, 10, SCF_MAX));
            f.SCF[c][b][1] = static_cast<int8_t>(clamp_int(s1, 10, SCF_MAX));
            f.SCF[c][b][2] = static_cast<int8_t>(clamp_int(s2, 10, SCF_MAX));
        }
    }
}

void make_samples(Generator* g, int channels) {
    SubbandFrame& f = g->frame;
    for (int c = 0; c < channels; ++c) {
        for (int b = 0; b <= f.max_band; ++b) {
            const int r = f.Res[c][b];
            int32_t* q = f.Q[c][b];
            if (r < 2) continue;
            if (r == 2) {
                for (int i = 0; i < SUBBAND_SAMPLES; ++i) q[i] = (builder_random(&g->rng) >> 63) ? 1 : -1;
                continue;
            }
            int32_t lo, hi;
            if (r <= 11) {
                hi = CLASS_MAX[r - 3];
                lo = -hi;
            } else {
                hi = (int32_t{1} << (r - 6)) - 1;
                lo = -hi - 1;
            }
            const double scale = 0.3 * (hi + 1);
            for (int i = 0; i < SUBBAND_SAMPLES; ++i) q[i] = laplacian(&g->rng, scale, lo, hi);
        }
    }
}

// ---- table choice ----------------------------------------------------------------
// Bit costs of the sample codings, mirroring how the stream builder codes
// each class; the cheapest table per band is chosen.

uint32_t len(HuffTable t, int value) { return huff_code_length(huff_writer(t), value); }

HuffTable table_at(HuffTable first, int index) {
    return static_cast<HuffTable>(static_cast<int>(first) + index);
}

int bit_length(uint32_t m) {
    int n = 0;
    for (; m != 0; m >>= 1) ++n;
    return n;
}

// One BIGV triple: the symbol of the three magnitude classes plus raw and
// sign bits (a uniform class when all three are below 2^h).
uint32_t bigv_triple_bits(HuffTable t, const int32_t* a, int h) {
    uint32_t m[3];
    int e[3];
    for (int i = 0; i < 3; ++i) {
        m[i] = a[i] >= 0 ? static_cast<uint32_t>(a[i]) : static_cast<uint32_t>(-a[i] - 1);
        e[i] = bit_length(m[i]) - h;
    }
    if (e[0] < 0 && e[1] < 0 && e[2] < 0) {
        int big = e[0] > e[1] ? e[0] : e[1];
        if (e[2] > big) big = e[2];
        return len(t, 215 - big) + 3 * static_cast<uint32_t>(h + big + 1);
    }
    uint32_t bits = 0;
    for (int& x : e) {
        x = x < 0 ? 0 : x;
        bits += static_cast<uint32_t>((x > 0 ? h + x - 1 : h) + 1);
    }
    return bits + len(t, 215 - e[0] - 6 * e[1] - 36 * e[2]);
}

// Bits of a band of class r coded with table choice t (selector included).
uint32_t sample_bits(int r, int t, const int32_t* q) {
    uint32_t bits = 0;
    if (r <= 5) {
        static constexpr int GROUP[3] = {4, 3, 2};
        static constexpr HuffTable SELECTOR[3] = {HuffTable::Q1, HuffTable::Q2, HuffTable::Q3};
        static constexpr HuffTable FIRST[3] = {HuffTable::Q11, HuffTable::Q21, HuffTable::Q31};
        const int k = r - 3;
        const int m = r - 2;
        const HuffTable table = table_at(FIRST[k], t);
        bits = len(SELECTOR[k], t);
        for (int i = 0; i < SUBBAND_SAMPLES; i += GROUP[k]) {
            int s = 0;
            for (int j = GROUP[k] - 1; j >= 0; --j) s = s * (2 * m + 1) + (q[i + j] + m);
            bits += len(table, s);
        }
    } else if (r <= 8) {
        static constexpr int M[3] = {4, 5, 7};
        const int m = M[r - 6];
        const HuffTable table = table_at(HuffTable::Q41, 2 * (r - 6) + t);
        bits = 1;
        for (int i = 0; i < SUBBAND_SAMPLES; i += 2) {
            bits += len(table, (q[i] + m) + (2 * m + 1) * (q[i + 1] + m));
        }
    } else if (r <= 11) {
        const HuffTable table = table_at(HuffTable::Q101, 2 * (r - 9) + t);
        bits = 1;
        for (int i = 0; i < SUBBAND_SAMPLES; ++i) bits += len(table, q[i]);
    } else {
        const int h = r - 11;
        bits = len(HuffTable::BIGT, t);
        if (t <= 1) {
            const HuffTable table = t == 0 ? HuffTable::BIG1 : HuffTable::BIG2;
            for (int i = 0; i < SUBBAND_SAMPLES; ++i) bits += len(table, q[i] >> h) + h;
        } else if (t <= 3) {
            const HuffTable table = t == 2 ? HuffTable::BIG3 : HuffTable::BIG4;
            const int low = h + 2;
            for (int i = 0; i < SUBBAND_SAMPLES; i += 2) {
                bits += len(table, 16 * ((q[i] >> low) + 8) + ((q[i + 1] >> low) + 8)) + 2 * low;
            }
        } else {
            const HuffTable table = table_at(HuffTable::BIGV1, t - 4);
            for (int i = 0; i < SUBBAND_SAMPLES; i += 3) bits += bigv_triple_bits(table, q + i, h);
        }
    }
    return bits;
}

// Sample table of choice t for class r, for the usage summary.
HuffTable chosen_table(int r, int t) {
    if (r <= 5) return table_at(r == 3 ? HuffTable::Q11 : (r == 4 ? HuffTable::Q21 : HuffTable::Q31), t);
    if (r <= 8) return table_at(HuffTable::Q41, 2 * (r - 6) + t);
    if (r <= 11) return table_at(HuffTable::Q101, 2 * (r - 9) + t);
    static constexpr HuffTable BIG[7] = {HuffTable::BIG1,  HuffTable::BIG2,  HuffTable::BIG3,
                                         HuffTable::BIG4,  HuffTable::BIGV1, HuffTable::BIGV2,
                                         HuffTable::BIGV3};
    return BIG[t];
}

void choose_tables(Generator* g, int channels) {
    SubbandFrame& f = g->frame;
    std::memset(&g->choices, 0, sizeof g->choices);
    g->choices.end_marker[0] = END_MARKER_AUTO;
    g->choices.end_marker[1] = END_MARKER_AUTO;
    for (int c = 0; c < channels; ++c) {
        for (int b = 0; b <= f.max_band; ++b) {
            const int r = f.Res[c][b];
            if (r < 3) continue;
            const int options = r <= 5 ? 4 : (r <= 11 ? 2 : 7);
            int best = 0;
            uint32_t best_bits = sample_bits(r, 0, f.Q[c][b]);
            for (int t = 1; t < options; ++t) {
                const uint32_t bits = sample_bits(r, t, f.Q[c][b]);
                if (bits < best_bits) {
                    best_bits = bits;
                    best = t;
                }
            }
            g->choices.table[c][b] = static_cast<uint8_t>(best);
            ++g->table_uses[static_cast<int>(chosen_table(r, best))];
        }
    }
}

// ---- program -----------------------------------------------------------------------

void usage() {
    std::fprintf(stderr,
                 "usage: zltgen [--seconds S] [--rate HZ] [--channels 1|2] [--kbps K] [--seed N] OUT.zlt\n"
                 "  writes a type-255 stream of music-like content lasting exactly S seconds\n"
                 "  (default 60 s, 44100 Hz, 2 channels, 180 kbit/s, seed 1)\n");
}

bool parse_double(const char* text, double lo, double hi, double* out) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(v >= lo && v <= hi)) return false;
    *out = v;
    return true;
}

bool parse_u64(const char* text, uint64_t* out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return false;
    *out = v;
    return true;
}

// Returns false after printing what was wrong.
bool parse_options(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) return false;
        if (a[0] != '-' || a[1] == '\0') {
            if (o->output != nullptr) {
                std::fprintf(stderr, "zltgen: more than one output name\n");
                return false;
            }
            o->output = a;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "zltgen: %s needs a value\n", a);
            return false;
        }
        const char* v = argv[++i];
        double d = 0;
        uint64_t u = 0;
        bool ok = true;
        if (std::strcmp(a, "--seconds") == 0) {
            ok = parse_double(v, 0.001, 1e6, &o->seconds);
        } else if (std::strcmp(a, "--rate") == 0) {
            ok = parse_double(v, 8000, 65535, &d) && d == std::floor(d);
            o->sample_rate = static_cast<uint32_t>(d);
        } else if (std::strcmp(a, "--channels") == 0) {
            ok = parse_double(v, 1, 2, &d) && d == std::floor(d);
            o->channels = static_cast<int>(d);
        } else if (std::strcmp(a, "--kbps") == 0) {
            ok = parse_double(v, 8, 1000, &o->kbps);
        } else if (std::strcmp(a, "--seed") == 0) {
            ok = parse_u64(v, &u);
            o->seed = u;
        } else {
            std::fprintf(stderr, "zltgen: unknown option %s\n", a);
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "zltgen: bad value for %s: %s\n", a, v);
            return false;
        }
    }
    if (o->output == nullptr) {
        std::fprintf(stderr, "zltgen: no output name\n");
        return false;
    }
    return true;
}

bool write_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const int64_t n = platform_write(fd, bytes.data() + done, static_cast<int64_t>(bytes.size() - done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int run(const Options& o) {
    build_code_tables();
    const uint64_t samples = static_cast<uint64_t>(std::llround(o.seconds * o.sample_rate));
    if (samples == 0) {
        std::fprintf(stderr, "zltgen: %.6g s at %u Hz is no sample at all\n", o.seconds, o.sample_rate);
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
    header.max_band = TOP_BAND;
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
    static Generator gen;
    static StreamBuilder builder;
    generator_init(&gen, o.seed, o.channels);
    stream_builder_reset(&builder);
    const double target_bits = o.kbps * 1000.0 * FRAME_SAMPLES / o.sample_rate;
    for (uint64_t i = 0; ok && i < frames_written; ++i) {
        make_resolutions(&gen, o.channels);
        make_scalefactors(&gen, o.channels);
        make_samples(&gen, o.channels);
        choose_tables(&gen, o.channels);
        bytes.clear();
        (void)build_frame_255(&builder, &bytes, gen.frame, gen.choices, o.channels, ms_field);
        ok = write_all(fd, bytes);
        total_bytes += bytes.size();
        // Rate control: move every band's class by a fraction of the relative
        // miss; about one class per band changes the rate by a fifth.
        const double miss = (target_bits - 8.0 * static_cast<double>(bytes.size())) / target_bits;
        gen.rate_shift += static_cast<float>(0.25 * miss);
        if (gen.rate_shift < -6.0f) gen.rate_shift = -6.0f;
        if (gen.rate_shift > 6.0f) gen.rate_shift = 6.0f;
    }
    if (platform_close(fd) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "zltgen: cannot write %s: %s\n", o.output, platform_error_text());
        return 1;
    }

    const double seconds = static_cast<double>(samples) / o.sample_rate;
    std::printf("zltgen: %s: %llu sample frames (%.3f s at %u Hz, %d ch) in %llu frame%s%s, %.1f kbit/s\n",
                o.output, static_cast<unsigned long long>(samples), seconds, o.sample_rate,
                o.channels, static_cast<unsigned long long>(frame_count), frame_count == 1 ? "" : "s",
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

int main(int argc, char** argv) {
    Options o;
    if (!parse_options(argc, argv, &o)) {
        usage();
        return 2;
    }
    return run(o);
}
