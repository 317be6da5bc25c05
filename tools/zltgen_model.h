// Music-like coded content for type-255 benchmark streams, frame by frame,
// without running the encoder: what zltgen writes and what the decoder
// benchmark decodes. The content follows what an encoder produces for
// ordinary music:
//   - resolutions fall with frequency (bands 0..4 in 8..14, bands 5..12 in
//     4..8, bands 13..20 in 0..4 with noise and +-1 bands among them, bands
//     21..31 never coded) and drift slowly from frame to frame;
//   - low and mid bands switch between left/right and mid/side now and then,
//     the side channel a few classes below the mid;
//   - scalefactors wander around a level that falls with frequency, the three
//     of a frame mostly equal or a few steps apart, with rare onsets that need
//     the escape;
//   - samples are Laplacian within each class's range;
//   - per band the cheapest sample table (Q selectors, pair bits and BIGT
//     codings) is chosen from the code lengths, and the end marker is used the
//     way the encoder uses it.
// A rate control shifts all resolutions together toward a target frame size.
// Owns only the Generator state; deterministic for a seed. The code tables
// must be built (build_code_tables) before the first frame.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "format/frame_format.h"
#include "format/huffman_tables.h"
#include "tools/stream_builder.h"

namespace zlt {

namespace zltgen_model {

inline constexpr int TOP_BAND = 20;     // highest band the generator ever codes
inline constexpr int MS_TOP_BAND = 12;  // mid/side is used up to this band

// ---- random numbers ------------------------------------------------------------

// Uniform in [0, 1) with 24 bits.
inline float uniform(uint64_t* rng) {
    return static_cast<float>(builder_random(rng) >> 40) * 0x1p-24f;
}

// Uniform integer in lo..hi.
inline int uniform_int(uint64_t* rng, int lo, int hi) {
    const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
    return lo + static_cast<int>((builder_random(rng) >> 11) % span);
}

// A two-sided geometric (discrete Laplacian) value with mean magnitude about
// scale, clamped to lo..hi.
inline int32_t laplacian(uint64_t* rng, double scale, int32_t lo, int32_t hi) {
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

inline BandRange band_range(int band) {
    if (band <= 4) return {8, 14, 14.0f - 1.0f * static_cast<float>(band)};
    if (band <= 12) return {4, 8, 8.0f - 0.5f * static_cast<float>(band - 5)};
    if (band <= TOP_BAND) return {0, 4, 4.0f - 0.5f * static_cast<float>(band - 13)};
    return {0, 0, 0.0f};
}

// Scalefactor level the band wanders around: index 120 is full scale and one
// step 1.5 dB, so the level falls about 2.4 dB per band.
inline float base_scf(int band) {
    return 109.0f - 1.6f * static_cast<float>(band);
}

// Largest magnitude of classes 3..11.
inline constexpr int32_t CLASS_MAX[9] = {1, 2, 3, 4, 5, 7, 10, 15, 31};

struct Generator {
    uint64_t rng;
    float res_drift[MAX_CHANNELS][SUBBANDS];  // slow offset of each band's class
    float scf_level[MAX_CHANNELS][SUBBANDS];  // scalefactor index the band wanders around
    uint8_t ms[SUBBANDS];                     // current stereo coding of low/mid bands
    float rate_shift;                         // resolution offset of the rate control
    SubbandFrame frame;                       // content; SCF also holds the values last sent
    FrameChoices choices;
    uint64_t table_uses[HUFF_TABLE_COUNT];  // sample tables chosen, for the summary
};

inline void generator_init(Generator* g, uint64_t seed, int channels) {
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

inline int clamp_int(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

inline void make_resolutions(Generator* g, int channels) {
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
            f.Res[c][b] = static_cast<int8_t>(
                clamp_int(static_cast<int>(std::lround(level)), range.lo, range.hi));
        }
        if (channels == 2 && g->ms[b] && f.Res[0][b] > 0) {
            // The side of a mid/side pair carries less: a few classes lower,
            // or nothing at all.
            f.MS[b] = 1;
            f.Res[1][b] = static_cast<int8_t>(
                clamp_int(f.Res[0][b] - uniform_int(&g->rng, 2, 5), 0, RES_MAX_255));
        }
        if (f.Res[0][b] != 0 || (channels == 2 && f.Res[1][b] != 0)) f.max_band = b;
    }
}

inline void make_scalefactors(Generator* g, int channels) {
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

inline void make_samples(Generator* g, int channels) {
    SubbandFrame& f = g->frame;
    for (int c = 0; c < channels; ++c) {
        for (int b = 0; b <= f.max_band; ++b) {
            const int r = f.Res[c][b];
            int32_t* q = f.Q[c][b];
            if (r < 2) continue;
            if (r == 2) {
                for (int i = 0; i < SUBBAND_SAMPLES; ++i)
                    q[i] = (builder_random(&g->rng) >> 63) ? 1 : -1;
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

inline uint32_t len(HuffTable t, int value) {
    return huff_code_length(huff_writer(t), value);
}

inline HuffTable table_at(HuffTable first, int index) {
    return static_cast<HuffTable>(static_cast<int>(first) + index);
}

inline int bit_length(uint32_t m) {
    int n = 0;
    for (; m != 0; m >>= 1) ++n;
    return n;
}

// One BIGV triple: the symbol of the three magnitude classes plus raw and
// sign bits (a uniform class when all three are below 2^h).
inline uint32_t bigv_triple_bits(HuffTable t, const int32_t* a, int h) {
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
inline uint32_t sample_bits(int r, int t, const int32_t* q) {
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
inline HuffTable chosen_table(int r, int t) {
    if (r <= 5)
        return table_at(r == 3 ? HuffTable::Q11 : (r == 4 ? HuffTable::Q21 : HuffTable::Q31), t);
    if (r <= 8) return table_at(HuffTable::Q41, 2 * (r - 6) + t);
    if (r <= 11) return table_at(HuffTable::Q101, 2 * (r - 9) + t);
    static constexpr HuffTable BIG[7] = {HuffTable::BIG1, HuffTable::BIG2,  HuffTable::BIG3,
                                         HuffTable::BIG4, HuffTable::BIGV1, HuffTable::BIGV2,
                                         HuffTable::BIGV3};
    return BIG[t];
}

inline void choose_tables(Generator* g, int channels) {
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

// Content and coding choices of the next frame into g->frame and g->choices
// (g->frame.SCF keeps the values last sent for the bands not coded).
inline void generator_next_frame(Generator* g, int channels) {
    make_resolutions(g, channels);
    make_scalefactors(g, channels);
    make_samples(g, channels);
    choose_tables(g, channels);
}

// Rate control after a frame of frame_bytes (length field and padding
// included) against target_bits per frame: every band's class moves by a
// fraction of the relative miss (about one class per band changes the rate by
// a fifth), within +-6 classes.
inline void generator_note_frame(Generator* g, uint32_t frame_bytes, double target_bits) {
    const double miss = (target_bits - 8.0 * static_cast<double>(frame_bytes)) / target_bits;
    g->rate_shift += static_cast<float>(0.25 * miss);
    if (g->rate_shift < -6.0f) g->rate_shift = -6.0f;
    if (g->rate_shift > 6.0f) g->rate_shift = 6.0f;
}

}  // namespace zltgen_model

}  // namespace zlt
