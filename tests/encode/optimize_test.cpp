// The coding search of --optimize and the rate control of --bitrate: their
// options, the frame writer's cost functions they rely on (against the bits
// the writer writes), streams of many kinds of signal read back by the
// decoder (no damage, the input's length, only what every decoder reads),
// and the average bit rate against its target.
#include "encode/optimize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/file_io.h"
#include "decode/decoder_stream.h"
#include "encode/encoder_options.h"
#include "encode/frame_writer.h"
#include "encode/frame_writer_internal.h"
#include "encode/quantizer_tables.h"
#include "format/bit_writer.h"
#include "format/huffman_tables.h"
#include "runtime/codec_init.h"
#include "zlt/zlt.h"

namespace zlt {

namespace {

using Bytes = std::vector<uint8_t>;
using Pcm = std::vector<int16_t>;
constexpr long RATE = 44100;

bool apply(EncoderSettings* s, const char* name, const char* value) {
    return encoder_apply_option(s, encoder_option_match(name), name, value);
}

// ---- options ------------------------------------------------------------------

TEST(OptimizeOptions, BitrateTakesKbpsFrom32To320AndRefusesTheRest) {
    struct Case {
        const char* value;
        bool ok;
        float kbps;
    };
    const Case cases[] = {
        {"32", true, 32.0f},   {"320", true, 320.0f},  {"128.5", true, 128.5f},
        {"31.9", false, 0.0f}, {"320.1", false, 0.0f}, {"0", false, 0.0f},
        {"-96", false, 0.0f},  {"abc", false, 0.0f},   {"nan", false, 0.0f},
        {"inf", false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EncoderSettings s;
        encoder_settings_init(&s);
        EXPECT_EQ(apply(&s, "bitrate", c.value), c.ok);
        EXPECT_EQ(s.bitrate, c.kbps);
    }
    EXPECT_TRUE(encoder_option_takes_value(encoder_option_match("bitrate").id));
    EXPECT_FALSE(encoder_option_takes_value(encoder_option_match("optimize").id));
    EXPECT_EQ(encoder_option_scope(encoder_option_match("optimize").id), OptionScope::coder);
}

// --optimize rewrites the profile values like a preset, so its place
// before or after the preset gives the same settings; --bitrate picks the
// quality of its rate for the coding in force.
TEST(OptimizeOptions, OrderAgainstPresetsAndBitrateDoesNotMatter) {
    const std::vector<std::vector<std::pair<const char*, const char*>>> orders[] = {
        {{{"optimize", nullptr}, {"radio", nullptr}}, {{"radio", nullptr}, {"optimize", nullptr}}},
        {{{"optimize", nullptr}, {"bitrate", "100"}}, {{"bitrate", "100"}, {"optimize", nullptr}}},
        {{{"quality", "3.7"}, {"optimize", nullptr}}, {{"optimize", nullptr}, {"quality", "3.7"}}},
    };
    for (const auto& pair : orders) {
        EncoderSettings s[2];
        for (int i = 0; i < 2; ++i) {
            encoder_settings_init(&s[i]);
            for (const auto& [name, value] : pair[i]) ASSERT_TRUE(apply(&s[i], name, value));
        }
        EXPECT_EQ(std::memcmp(&s[0], &s[1], sizeof s[0]), 0) << pair[0][1].first;
        EXPECT_TRUE(s[0].optimize);
    }
    // Without the search the presets stay the described ones.
    EncoderSettings plain, optimized;
    encoder_settings_init(&plain);
    encoder_settings_init(&optimized);
    ASSERT_TRUE(apply(&plain, "radio", nullptr));
    ASSERT_TRUE(apply(&optimized, "radio", nullptr));
    ASSERT_TRUE(apply(&optimized, "optimize", nullptr));
    EXPECT_EQ(plain.quality, 4.0f);
    EXPECT_EQ(optimized.quality, 4.0f);
    EXPECT_FALSE(plain.optimize);
}

TEST(OptimizeOptions, LibraryTakesBothNames) {
    int error = 0;
    zlt_encoder* e = zlt_encoder_create(RATE, 2, &error);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(zlt_encoder_set_option(e, "optimize", nullptr), ZLT_OK);
    EXPECT_EQ(zlt_encoder_set_option(e, "optimize", "1"), ZLT_ERR_ARGUMENT);
    EXPECT_EQ(zlt_encoder_set_option(e, "bitrate", "128"), ZLT_OK);
    EXPECT_EQ(zlt_encoder_set_option(e, "bitrate", nullptr), ZLT_ERR_ARGUMENT);
    EXPECT_EQ(zlt_encoder_set_option(e, "bitrate", "1000"), ZLT_ERR_ARGUMENT);
    zlt_encoder_destroy(e);
}

// ---- the writer's costs ---------------------------------------------------------

uint32_t bits_of(const BitWriter& w) {
    return 32 * w.words + static_cast<uint32_t>(32 - w.free_bits);
}

// The cost of a band's samples is exactly what the writer writes for them,
// for every class, with offsets from narrow (mostly small values) to full
// range.
TEST(OptimizeCosts, SampleBitsAreTheBitsWritten) {
    codec_init();
    FrameWriterState state;
    frame_writer_reset(&state);
    const QuantizerTables& q = quantizer_tables();
    std::mt19937 rng(7);
    for (int r = 2; r <= QUANT_RES_MAX; ++r) {
        for (const double spread : {0.05, 0.3, 1.0}) {
            int32_t o[SUBBAND_SAMPLES];
            const int32_t range = r == 2 ? 1 : q.range[r];
            const int32_t centre = r == 2 ? 0 : -q.min[r];
            std::normal_distribution<double> g(0.0, spread * (range / 2.0 + 0.5));
            for (int32_t& v : o) {
                const long x = centre + std::lround(g(rng));
                v = static_cast<int32_t>(std::clamp<long>(x, 0, range));
            }
            auto w = std::make_unique<BitWriter>();
            bitwriter_reset(w.get());
            write_band_samples(w.get(), nullptr, o, r, -1);
            EXPECT_EQ(band_sample_bits(o, r), bits_of(*w)) << "class " << r << " spread " << spread;
        }
    }
    const int32_t zeros[SUBBAND_SAMPLES] = {};
    EXPECT_EQ(band_sample_bits(zeros, 0), 0u);
    EXPECT_EQ(band_sample_bits(zeros, 1), 0u);
}

// The cost of a band's scalefactors follows the writer's rules: SCFI from
// equal or silent thirds, differences against the reference, the escape
// beyond +-10 and on refresh.
TEST(OptimizeCosts, ScalefactorBitsFollowTheWritersRules) {
    codec_init();
    const HuffmanWriterTable* scfi = huff_writer(HuffTable::SCFI);
    const HuffmanWriterTable* dscf = huff_writer(HuffTable::DSCF);
    auto len = [](const HuffmanWriterTable* t, int v) { return huff_code_length(t, v); };
    struct Case {
        int8_t scf[3];
        int8_t reference;
        uint8_t refresh;
        uint32_t bits;
    };
    const Case cases[] = {
        {{40, 40, 43}, 40, 5, len(scfi, 2) + len(dscf, 0) + len(dscf, 3)},
        {{40, 40, 43}, 40, 32, len(scfi, 2) + len(dscf, 11) + 7 + len(dscf, 3)},
        {{-64, 50, 50}, 45, 5, len(scfi, 1) + len(dscf, 0) + len(dscf, 5)},
        {{60, 60, 60}, 45, 0, len(scfi, 3) + len(dscf, 11) + 7},
        {{30, 31, 45}, 30, 3, len(scfi, 0) + len(dscf, 0) + len(dscf, 1) + len(dscf, 11) + 7},
    };
    for (const Case& c : cases) {
        FrameWriterState s;
        frame_writer_reset(&s);
        s.reference[1][7] = c.reference;
        s.refresh[1][7] = c.refresh;
        EXPECT_EQ(band_scalefactor_bits(s, 1, 7, c.scf), c.bits)
            << int{c.scf[0]} << "," << int{c.scf[1]} << "," << int{c.scf[2]};
    }
}

// A resolution's code: HDR0 in band 0, then differences with their escapes
// (5 more bits) beyond -12..4 in band 1 and -7..7 above.
TEST(OptimizeCosts, ResolutionBitsAreTheWritersCodes) {
    codec_init();
    const HuffmanWriterTable* hdr0 = huff_writer(HuffTable::HDR0);
    const HuffmanWriterTable* dhdr1 = huff_writer(HuffTable::DHDR1);
    const HuffmanWriterTable* dhdr = huff_writer(HuffTable::DHDR);
    struct Case {
        int band, previous, r;
        uint32_t bits;
    };
    const Case cases[] = {
        {0, 0, 21, huff_code_length(hdr0, 21)},   {0, 9, 0, huff_code_length(hdr0, 0)},
        {1, 13, 1, huff_code_length(dhdr1, -12)}, {1, 14, 1, huff_code_length(dhdr1, 5) + 5},
        {1, 3, 7, huff_code_length(dhdr1, 4)},    {1, 3, 8, huff_code_length(dhdr1, 5) + 5},
        {5, 10, 3, huff_code_length(dhdr, -7)},   {5, 10, 2, huff_code_length(dhdr, 8) + 5},
        {31, 2, 9, huff_code_length(dhdr, 7)},    {31, 2, 10, huff_code_length(dhdr, 8) + 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolution_code_bits(c.band, c.previous, c.r), c.bits)
            << c.band << ": " << c.previous << " -> " << c.r;
}

// ---- streams ----------------------------------------------------------------------

// Generated signals of the kinds the search must serve.
enum class Kind { music, noise, tones, clicks, mono_like, anti_phase, quiet };

Pcm make_signal(Kind kind, double seconds, uint32_t seed) {
    const long n = static_cast<long>(seconds * RATE);
    Pcm pcm(static_cast<size_t>(2 * n));
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    double env = 0.0;
    double f0 = 220.0;
    for (long i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / RATE;
        double l = 0.0;
        double r = 0.0;
        switch (kind) {
            case Kind::music: {
                // A note every quarter second with decaying partials, a
                // noise floor and a pan that moves.
                if (i % (RATE / 4) == 0) {
                    env = 1.0;
                    f0 = 110.0 * std::pow(2.0, static_cast<double>(rng() % 24) / 12.0);
                }
                env *= 0.99993;
                double v = 0.0;
                for (int h = 1; h <= 12; ++h) v += std::sin(2.0 * M_PI * f0 * h * t) / h;
                v = 6000.0 * env * v + 300.0 * g(rng);
                const double pan = 0.5 + 0.4 * std::sin(2.0 * M_PI * 0.2 * t);
                l = v * pan + 200.0 * g(rng);
                r = v * (1.0 - pan) + 200.0 * g(rng);
                break;
            }
            case Kind::noise:
                l = 5000.0 * g(rng);
                r = 5000.0 * g(rng);
                break;
            case Kind::tones:
                l = 8000.0 * std::sin(2.0 * M_PI * 1000.0 * t) +
                    2000.0 * std::sin(2.0 * M_PI * 9000.0 * t);
                r = 8000.0 * std::sin(2.0 * M_PI * 1500.0 * t);
                break;
            case Kind::clicks:
                l = r = i % 11025 < 40 ? 20000.0 * g(rng) : 30.0 * g(rng);
                break;
            case Kind::mono_like:
                l = 7000.0 * std::sin(2.0 * M_PI * 440.0 * t) + 1500.0 * g(rng);
                r = l + 20.0 * g(rng);
                break;
            case Kind::anti_phase:
                l = 7000.0 * std::sin(2.0 * M_PI * 330.0 * t) + 1000.0 * g(rng);
                r = -l;
                break;
            case Kind::quiet:
                l = 3.0 * g(rng);
                r = i > n / 2 ? 0.0 : 3.0 * g(rng);
                break;
        }
        pcm[static_cast<size_t>(2 * i)] = static_cast<int16_t>(std::clamp(l, -32768.0, 32767.0));
        pcm[static_cast<size_t>(2 * i + 1)] =
            static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
    }
    return pcm;
}

int64_t sink_write(void* user, const void* data, size_t size) {
    auto* out = static_cast<Bytes*>(user);
    const auto* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + size);
    return static_cast<int64_t>(size);
}

// The stream of pcm (stereo, 44.1 kHz) with the library's options, through
// a sink that cannot seek (the header is written with the length given).
Bytes encode(const Pcm& pcm, const std::vector<std::pair<const char*, const char*>>& options) {
    int error = 0;
    zlt_encoder* e = zlt_encoder_create(RATE, 2, &error);
    EXPECT_NE(e, nullptr);
    if (e == nullptr) return {};
    for (const auto& [name, value] : options)
        EXPECT_EQ(zlt_encoder_set_option(e, name, value), ZLT_OK) << name;
    const long frames = static_cast<long>(pcm.size() / 2);
    EXPECT_EQ(zlt_encoder_set_length(e, frames), ZLT_OK);
    Bytes out;
    zlt_io io{};
    io.write = sink_write;
    EXPECT_EQ(zlt_encoder_start_callbacks(e, &io, &out), ZLT_OK);
    EXPECT_EQ(zlt_encoder_write_s16(e, pcm.data(), frames), frames);
    EXPECT_EQ(zlt_encoder_finish(e), ZLT_OK);
    zlt_encoder_destroy(e);
    return out;
}

// What the decoder saw of a stream.
struct Decoded {
    long frames = 0;
    int64_t damaged = 0;
    long resolution_count[RES_MAX_255 + 2] = {};  // by class 0..21; [22]: anything else
    long mid_side_bands = 0;
};

void observe(void* user, uint32_t, bool, const FrameDecoder& d, const BitReader&,
             const Requantizer&) {
    auto* out = static_cast<Decoded*>(user);
    for (int c = 0; c < MAX_CHANNELS; ++c)
        for (int b = 0; b < SUBBANDS; ++b) {
            const int r = d.frame.Res[c][b];
            ++out->resolution_count[r >= 0 && r <= RES_MAX_255 ? r : RES_MAX_255 + 1];
        }
    for (int b = 0; b < SUBBANDS; ++b) out->mid_side_bands += d.frame.MS[b] != 0 ? 1 : 0;
}

Decoded decode(const Bytes& stream) {
    Decoded out;
    auto s = std::make_unique<DecoderStream>();
    MemoryRange range{stream.data(), static_cast<int64_t>(stream.size()), 0};
    EXPECT_EQ(decoder_stream_open(s.get(), memory_io(), &range, nullptr, nullptr), ZLT_OK);
    s->observer = observe;
    s->observer_user = &out;
    std::vector<int16_t> pcm(2 * 4096);
    for (;;) {
        const long got = decoder_stream_read(s.get(), pcm.data(), 4096, false);
        if (got <= 0) {
            EXPECT_EQ(got, 0) << "the read failed";
            break;
        }
        out.frames += got;
    }
    out.damaged = s->damaged_frames;
    return out;
}

// Every kind of signal at qualities from the lowest presets to the highest
// decodes without damage to its exact length, and the streams hold only
// classes 0..21 (no copy codes for channel 1): what every decoder of the
// format reads the same way.
TEST(OptimizeStreams, DecodeCleanlyToTheInputLength) {
    const Kind kinds[] = {Kind::music,     Kind::noise,      Kind::tones, Kind::clicks,
                          Kind::mono_like, Kind::anti_phase, Kind::quiet};
    const char* const qualities[] = {"0", "2", "3.5", "4.5", "5", "7"};
    Decoded all;
    for (const Kind kind : kinds) {
        const Pcm pcm = make_signal(kind, 1.3, 11);
        for (const char* q : qualities) {
            SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " q" + q);
            const Bytes stream = encode(pcm, {{"optimize", nullptr}, {"quality", q}});
            const Decoded d = decode(stream);
            EXPECT_EQ(d.frames, static_cast<long>(pcm.size() / 2));
            EXPECT_EQ(d.damaged, 0);
            EXPECT_EQ(d.resolution_count[RES_MAX_255 + 1], 0);
            for (int r = 0; r <= RES_MAX_255; ++r) all.resolution_count[r] += d.resolution_count[r];
            all.mid_side_bands += d.mid_side_bands;
        }
    }
    // The search reached for the means the described allocation leaves
    // unused somewhere in this set: noise substitution (at the low
    // qualities), the +-1 class, and mid/side pairs.
    EXPECT_GT(all.resolution_count[1], 0);
    EXPECT_GT(all.resolution_count[2], 0);
    EXPECT_GT(all.mid_side_bands, 0);
}

// The average bit rate meets the target within 3 % on 30 s, with and
// without the search, from low to high rates and on signals whose natural
// rates lie far apart.
TEST(Bitrate, MeetsItsTargetWithinThreePercent) {
    struct Case {
        Kind kind;
        const char* kbps;
        bool optimize;
    };
    const Case cases[] = {
        {Kind::music, "64", true},  {Kind::music, "128", false}, {Kind::noise, "192", true},
        {Kind::noise, "96", false}, {Kind::tones, "160", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kbps) + (c.optimize ? " optimized" : ""));
        const Pcm pcm = make_signal(c.kind, 30.0, 5);
        std::vector<std::pair<const char*, const char*>> options = {{"bitrate", c.kbps}};
        if (c.optimize) options.insert(options.begin(), {"optimize", nullptr});
        const Bytes stream = encode(pcm, options);
        const double kbps = stream.size() * 8.0 / 30.0 / 1000.0;
        const double target = std::atof(c.kbps);
        EXPECT_NEAR(kbps, target, 0.03 * target);
        EXPECT_EQ(decode(stream).damaged, 0);
    }
}

}  // namespace

}  // namespace zlt
