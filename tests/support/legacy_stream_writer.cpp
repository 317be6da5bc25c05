// Version-7 and version-4..6 stream writer for tests: every field written in
// layout order, straight from the content.
#include "tests/support/legacy_stream_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zlt {

namespace {

// Content the layout cannot express is a fault of the test that built it.
#define WRITER_CHECK(cond)                                                                       \
    do {                                                                                         \
        if (!(cond)) {                                                                           \
            std::fprintf(stderr, "%s:%d: writer check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                        \
        }                                                                                        \
    } while (0)

// Samples of resolutions 1..7 go out through code lists. From 8 on they are plain fields of res -
// 1 bits.
constexpr int RES_FIRST_RAW = 8;

int32_t raw_offset(int res) {
    return (int32_t{1} << (res - 2)) - 1;
}

// SCFI kind of three scalefactors: 3 all equal, 2 first == second, 1 second
// == third, else 0.
int derive_kind(const int8_t* scf) {
    // The all-equal test has to come first, because three equal values also satisfy both pair
    // tests below.
    if (scf[0] == scf[1] && scf[1] == scf[2]) return 3;
    if (scf[0] == scf[1]) return 2;
    if (scf[1] == scf[2]) return 1;
    return 0;
}

// The transmitted scalefactors of a kind, in order; returns their count.
int transmitted(int kind, const int8_t* scf, int out[3]) {
    // The kind decides which values are left out, so the checks abort when a left-out value
    // differs from the one that stands for it. With {20, 20, 24}, kind 2 sends 20 and 24, while
    // kind 1 aborts. Values other than 0..2 are handled as kind 3.
    switch (kind) {
        case 0:
            out[0] = scf[0];
            out[1] = scf[1];
            out[2] = scf[2];
            return 3;
        case 1:
            WRITER_CHECK(scf[1] == scf[2]);
            out[0] = scf[0];
            out[1] = scf[1];
            return 2;
        case 2:
            WRITER_CHECK(scf[0] == scf[1]);
            out[0] = scf[0];
            out[1] = scf[2];
            return 2;
        default:
            WRITER_CHECK(scf[0] == scf[1] && scf[1] == scf[2]);
            out[0] = scf[0];
            return 1;
    }
}

// Both frame writers call this once when sending the kind and again when sending the scalefactors,
// so the announced kind and the number of values that follow agree.
int kind_of(const SubbandFrame& f, const LegacyFrameChoices& ch, int c, int b) {
    return ch.explicit_scfi ? f.SCFI[c][b] : derive_kind(f.SCF[c][b]);
}

// The length precedes the body in the stream but is known only afterwards, which is why frames are
// collected in a separate bit string. An override changes only the 20-bit field: the body is
// appended whole, and its true size must still be below 2^20.
void put_length_and_body(LegacyBits* w, const LegacyBits& body, const LegacyFrameChoices& ch) {
    const uint32_t length = static_cast<uint32_t>(body.bits.size());
    WRITER_CHECK(length < (1u << 20));
    legacy_put(w, ch.override_length ? ch.length_field : length, 20);
    legacy_append(w, body);
}

}  // namespace

void legacy_put(LegacyBits* w, uint32_t value, int n) {
    WRITER_CHECK(n >= 0 && n <= 32);
    // A value too wide for its field aborts instead of losing its high bits: 5 in 2 bits fails, as
    // 5 >> 2 is 1.
    WRITER_CHECK(n == 32 || (uint64_t{value} >> n) == 0);
    for (int i = n - 1; i >= 0; --i) w->bits.push_back(static_cast<uint8_t>(value >> i & 1));
}

void legacy_put_text(LegacyBits* w, const char* text) {
    for (; *text != '\0'; ++text) {
        WRITER_CHECK(*text == '0' || *text == '1');
        w->bits.push_back(*text == '1' ? 1 : 0);
    }
}

void legacy_put_code(LegacyBits* w, LegacyCodeId id, int value) {
    const LegacyCodeList& list = legacy_code_list(id);
    // Lists may start below zero, so a code's position is value - min_value, and a value outside
    // the list aborts before the lookup.
    WRITER_CHECK(value >= list.min_value && value < list.min_value + list.count);
    legacy_put_text(w, list.codes[value - list.min_value]);
}

// The two arguments must be different objects, since a vector cannot insert a range of its own
// elements.
void legacy_append(LegacyBits* w, const LegacyBits& tail) {
    w->bits.insert(w->bits.end(), tail.bits.begin(), tail.bits.end());
}

// A single 1 bit becomes the word 0x80000000 and so the bytes 00 00 00 80. An empty string gives
// no bytes.
std::vector<uint8_t> legacy_bytes(const LegacyBits& w) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < w.bits.size(); i += 32) {
        uint32_t word = 0;
        for (size_t k = 0; k < 32; ++k) {
            const uint32_t bit = i + k < w.bits.size() ? w.bits[i + k] : 0;
            word = word << 1 | bit;
        }
        // The lowest byte goes first, so the bits written first in a word end up in its fourth
        // byte.
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(word >> (8 * k)));
    }
    return out;
}

// Since words are stored low byte first, the type, written first, becomes the fourth byte of the
// stream, after 5A 4C 51. The header ends 8 bits into a word, and the first frame's length follows
// directly, without padding.
void build_header_v7(LegacyBits* w, const HeaderV7Fields& h) {
    legacy_put(w, h.type, 8);
    legacy_put(w, 0x514C5A, 24);
    legacy_put(w, h.frame_count, 32);
    legacy_put(w, h.intensity ? 1 : 0, 1);
    legacy_put(w, h.ms ? 1 : 0, 1);
    legacy_put(w, h.max_band_field, 6);
    legacy_put(w, h.profile, 4);
    legacy_put(w, 0, 2);
    legacy_put(w, h.rate_index, 2);
    legacy_put(w, h.max_level, 16);
    // The 16-bit cast drops the sign extension. Without it a gain of -1 would arrive as 0xFFFFFFFF
    // and fail the width check, whereas 0xFFFF fits.
    legacy_put(w, static_cast<uint16_t>(h.title_gain), 16);
    legacy_put(w, h.title_peak, 16);
    legacy_put(w, static_cast<uint16_t>(h.album_gain), 16);
    legacy_put(w, h.album_peak, 16);
    legacy_put(w, h.true_gapless ? 1 : 0, 1);
    legacy_put(w, h.last_frame_length & 2047u, 11);
    legacy_put(w, 0, 20);
    legacy_put(w, h.encoder_version, 8);
}

// The first six fields fill one 32-bit word. In version 4 the count takes only half of the next,
// so frames begin mid-word and a count above 65535 aborts.
void build_header_v4(LegacyBits* w, const HeaderV4Fields& h) {
    legacy_put(w, h.bitrate, 9);
    legacy_put(w, h.intensity ? 1 : 0, 1);
    legacy_put(w, h.ms ? 1 : 0, 1);
    legacy_put(w, h.version, 10);
    legacy_put(w, h.max_band_field, 5);
    legacy_put(w, h.block_size, 6);
    legacy_put(w, h.frame_count, h.version == 4 ? 16 : 32);
}

// Writes four passes over the bands: resolutions with mid/side bits, SCFI kinds, scalefactors,
// samples. The state carries scalefactors from frame to frame, so frames of a stream must be built
// in order with the same state. The returned count leaves out the 20-bit length and is the true
// one even when the length is overridden.
uint32_t build_frame_v7(LegacyBits* w, LegacyWriterState* s, const SubbandFrame& f,
                        const LegacyFrameChoices& ch, const LegacyLayout& layout) {
    LegacyBits body;
    const int m = layout.max_band;
    for (int b = 0; b <= m; ++b) {
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            const int res = f.Res[c][b];
            WRITER_CHECK(res >= -2 && res <= 17);
            if (b == 0) {
                WRITER_CHECK(res >= 0 && res <= 15);
                legacy_put(&body, static_cast<uint32_t>(res), 4);
                continue;
            }
            // Differences run along the bands of one channel, so band 0, which has no predecessor,
            // is sent as 4 plain bits above.
            const int d = res - f.Res[c][b - 1];
            // Going from 7 to 1 gives -6, which no difference code covers, so the code for 4
            // announces a 4-bit field holding 1. That field cannot hold -2, -1, 16 or 17, so these
            // are reachable only by a difference of -5..3.
            if ((ch.res_escape[c] >> b & 1) != 0 || d < -5 || d > 3) {
                WRITER_CHECK(res >= 0 && res <= 15);
                legacy_put_code(&body, LegacyCodeId::RESDIFF, 4);
                legacy_put(&body, static_cast<uint32_t>(res), 4);
            } else {
                legacy_put_code(&body, LegacyCodeId::RESDIFF, d);
            }
        }
        // The bit follows both channels' resolutions and is left out when both are 0. Negative
        // resolutions count as nonzero.
        if (layout.ms && (f.Res[0][b] != 0 || f.Res[1][b] != 0))
            legacy_put(&body, f.MS[b] ? 1 : 0, 1);
    }
    // Last band with content in either channel. It stays -1 for an empty frame, which skips the
    // remaining passes and leaves only the resolutions.
    int n = -1;
    for (int b = 0; b <= m; ++b) {
        if (f.Res[0][b] != 0 || f.Res[1][b] != 0) n = b;
    }
    for (int b = 0; b <= n; ++b) {
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            if (f.Res[c][b] != 0) legacy_put_code(&body, LegacyCodeId::SCFI, kind_of(f, ch, c, b));
        }
    }
    for (int b = 0; b <= n; ++b) {
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            if (f.Res[c][b] == 0) continue;
            int sent[3];
            const int count = transmitted(kind_of(f, ch, c, b), f.SCF[c][b], sent);
            // The first value is coded against the band's last scalefactor from earlier frames,
            // later ones against the value just sent. With 0 held, {20, 20, 24} sends 20 as an
            // escape (difference 20), then 24 as difference 4.
            int reference = s->held[c][b];
            for (int i = 0; i < count; ++i) {
                WRITER_CHECK(sent[i] >= -8 && sent[i] <= 127);
                const int d = sent[i] - reference;
                // Bit i counts transmitted values, not positions in SCF: for kind 2, bit 1 refers
                // to the third scalefactor. The code for 8, outside the differences -7..7, marks
                // the 6-bit field.
                if ((ch.scf_escape[c][b] >> i & 1) != 0 || d < -7 || d > 7) {
                    WRITER_CHECK(sent[i] >= 0 && sent[i] <= 63);
                    legacy_put_code(&body, LegacyCodeId::DSCF, 8);
                    legacy_put(&body, static_cast<uint32_t>(sent[i]), 6);
                } else {
                    legacy_put_code(&body, LegacyCodeId::DSCF, d);
                }
                reference = sent[i];
            }
            // For every kind the third scalefactor equals the last one sent. Bands with resolution
            // 0 are skipped above and keep their old value.
            s->held[c][b] = f.SCF[c][b][2];
        }
    }
    for (int b = 0; b <= n; ++b) {
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            const int res = f.Res[c][b];
            const int32_t* q = f.Q[c][b];
            if (res <= 0) continue;  // none, noise, silence / copy: no sample bits
            if (res < RES_FIRST_RAW) {
                const int t = ch.table[c][b] & 1;
                legacy_put(&body, static_cast<uint32_t>(t), 1);
                if (res == 1) {
                    const LegacyCodeId id = t ? LegacyCodeId::Q1B : LegacyCodeId::Q1A;
                    for (int i = 0; i < SUBBAND_SAMPLES; i += 3) {
                        // Three samples of -1..1 form one base-3 number, the first as lowest
                        // digit: {1, 0, -1} gives 2 + 3 + 0 = 5.
                        legacy_put_code(&body, id,
                                        (q[i] + 1) + 3 * (q[i + 1] + 1) + 9 * (q[i + 2] + 1));
                    }
                } else if (res == 2) {
                    const LegacyCodeId id = t ? LegacyCodeId::Q2B : LegacyCodeId::Q2A;
                    for (int i = 0; i < SUBBAND_SAMPLES; i += 2) {
                        // Two samples of -2..2 form one base-5 number: {2, -1} gives 4 + 5 = 9.
                        legacy_put_code(&body, id, (q[i] + 2) + 5 * (q[i + 1] + 2));
                    }
                } else {
                    // Relies on the enumerators from Q3A on alternating table a and b for each
                    // class: class 5 with table b is Q3A + 5.
                    const auto id = static_cast<LegacyCodeId>(static_cast<int>(LegacyCodeId::Q3A) +
                                                              2 * (res - 3) + t);
                    for (int i = 0; i < SUBBAND_SAMPLES; ++i) legacy_put_code(&body, id, q[i]);
                }
            } else {
                for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
                    // Widened to 64 bits so that an extreme sample cannot overflow before the
                    // range check.
                    const int64_t u = int64_t{q[i]} + raw_offset(res);
                    WRITER_CHECK(u >= 0 && u < (int64_t{1} << (res - 1)));
                    legacy_put(&body, static_cast<uint32_t>(u), res - 1);
                }
            }
        }
    }
    put_length_and_body(w, body, ch);
    return static_cast<uint32_t>(body.bits.size());
}

namespace {

// Band groups of versions 4..6 as the writer needs them.
struct WriterGroup {
    int last_band;
    int index_bits;
    LegacyCodeId code;
    // Resolution for each index, where the index is what gets written. Shorter lists are filled up
    // with zeros, so only the first count entries are valid.
    int classes[16];
    int count;
};
constexpr WriterGroup WRITER_GROUPS[3] = {
    {10, 4, LegacyCodeId::B, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17}, 16},
    {22, 3, LegacyCodeId::C, {0, 1, 2, 3, 4, 5, 6, 17}, 8},
    {31, 2, LegacyCodeId::D, {0, 1, 2, 17}, 4},
};

// The same resolution has a different index in each group: 17 is index 15 in band 0, 7 in band 11
// and 3 in band 23.
void put_resolution_v4(LegacyBits* w, int b, int res, bool raw) {
    const WriterGroup& g = b <= 10   ? WRITER_GROUPS[0]
                           : b <= 22 ? WRITER_GROUPS[1]
                                     : WRITER_GROUPS[2];
    int index = -1;
    // Stopping at count matters: in the shorter groups the zero filling would otherwise match
    // resolution 0 and replace its index.
    for (int i = 0; i < g.count; ++i) {
        if (g.classes[i] == res) index = i;
    }
    // A resolution the band's group lacks, such as 7 in band 11, aborts here.
    WRITER_CHECK(index >= 0);
    if (raw) {
        legacy_put(w, static_cast<uint32_t>(index), g.index_bits);
    } else {
        legacy_put_code(w, g.code, index);
    }
}

}  // namespace

// Follows the pass order of the version-7 writer, with the same rule of one state per stream and
// frames in order, but mixes the two channels sample by sample.
uint32_t build_frame_v4(LegacyBits* w, LegacyWriterState* s, const SubbandFrame& f,
                        const LegacyFrameChoices& ch, const LegacyLayout& layout) {
    LegacyBits body;
    const int m = layout.max_band;
    const int is = layout.intensity_start;
    for (int b = 0; b <= m; ++b) {
        put_resolution_v4(&body, b, f.Res[0][b], layout.raw_index);
        // In intensity bands neither a second resolution nor a mid/side bit is sent. Channel 1
        // must be 0 there, which also keeps it out of the sample passes.
        if (b >= is) {
            WRITER_CHECK(f.Res[1][b] == 0);
            continue;
        }
        // Sent between the two resolutions and, unlike in version 7, even when both are 0.
        if (layout.ms) legacy_put(&body, f.MS[b] ? 1 : 0, 1);
        put_resolution_v4(&body, b, f.Res[1][b], layout.raw_index);
    }
    int n = -1;
    for (int b = 0; b <= m; ++b) {
        if (f.Res[0][b] != 0 || f.Res[1][b] != 0) n = b;
    }
    // Channel 1 has no samples in an intensity band but still sends scalefactors if channel 0
    // codes it. The selection and scalefactor passes share this test so that they cover the same
    // bands.
    const auto has_scf = [&](int c, int b) {
        return f.Res[c][b] != 0 || (c == 1 && b >= is && f.Res[0][b] != 0);
    };
    for (int b = 0; b <= n; ++b) {
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            if (!has_scf(c, b)) continue;
            // One choice covers all scalefactors of the band and channel. Kind 2 gives selection 5
            // with differences and 4 with raw fields.
            const int diff = ch.scf_escape[c][b] != 0 ? 0 : 1;
            legacy_put_code(&body, LegacyCodeId::A, kind_of(f, ch, c, b) << 1 | diff);
        }
    }
    for (int b = 0; b <= n; ++b) {
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            if (!has_scf(c, b)) continue;
            int sent[3];
            const int count = transmitted(kind_of(f, ch, c, b), f.SCF[c][b], sent);
            int reference = s->held[c][b];
            for (int i = 0; i < count; ++i) {
                if (ch.scf_escape[c][b] != 0) {
                    WRITER_CHECK(sent[i] >= 0 && sent[i] <= 63);
                    legacy_put(&body, static_cast<uint32_t>(sent[i]), 6);
                } else {
                    // There is no escape within a difference-coded band. A first scalefactor of 20
                    // against a held 0 aborts unless scf_escape is set for the band.
                    WRITER_CHECK(sent[i] - reference >= -6 && sent[i] - reference <= 6);
                    legacy_put_code(&body, LegacyCodeId::E, sent[i] - reference);
                }
                reference = sent[i];
            }
            // Updated after raw fields too, since a later frame may code its difference against
            // this value.
            s->held[c][b] = f.SCF[c][b][2];
        }
    }
    for (int b = 0; b <= n; ++b) {
        for (int k = 0; k < SUBBAND_SAMPLES; ++k) {
            for (int c = 0; c < MAX_CHANNELS; ++c) {
                const int res = f.Res[c][b];
                if (res < 1 || res >= RES_FIRST_RAW) continue;
                // Relies on seven consecutive enumerators from V4Q3 on, one for each of classes
                // 1..7. Each code carries a single sample.
                const auto id =
                    static_cast<LegacyCodeId>(static_cast<int>(LegacyCodeId::V4Q3) + res - 1);
                legacy_put_code(&body, id, f.Q[c][b][k]);
            }
        }
        // Raw samples follow in a second pass over the same band, so if only one channel is raw,
        // its samples come after all coded samples of the other.
        for (int k = 0; k < SUBBAND_SAMPLES; ++k) {
            for (int c = 0; c < MAX_CHANNELS; ++c) {
                const int res = f.Res[c][b];
                if (res < RES_FIRST_RAW) continue;
                const int64_t u = int64_t{f.Q[c][b][k]} + raw_offset(res);
                WRITER_CHECK(u >= 0 && u < (int64_t{1} << (res - 1)));
                legacy_put(&body, static_cast<uint32_t>(u), res - 1);
            }
        }
    }
    put_length_and_body(w, body, ch);
    return static_cast<uint32_t>(body.bits.size());
}

}  // namespace zlt
