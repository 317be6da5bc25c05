// Type-255 frame writer. The frame body goes out in layout order: max band,
// resolutions per channel, mid/side bits, scalefactors, samples. Where the
// layout leaves a choice the writer settles it the same way every time:
//   - resolutions: a run of at least seven equal bands at the top ends with
//     the end marker placed right after the run's first band; a channel with
//     nothing coded gets the marker at band 1;
//   - scalefactors: SCFI from equal (or silent) thirds, DSCF differences
//     against the last index sent, the 7-bit escape when a difference has no
//     code or when the band has gone SCF_REFRESH_FRAMES frames without an
//     absolute index (so a decoder that starts late, or lost a frame, finds
//     its footing again);
//   - samples: of the tables a class allows, the one whose codes for this
//     band cost the fewest bits, ties going as choose_cheapest decides.
//
// Cost sums come from code lengths alone, nothing is written to find them.
// The lengths of every candidate group are packed into 16-bit lanes of one
// 64-bit word per symbol, so one pass over a band's symbols with one load and
// one add per symbol sums all candidates at once (the largest sum, 36 codes
// of at most 29 bits, stays far below 2^16, so lanes never carry into each
// other).
#include "encode/frame_writer.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "encode/frame_writer_internal.h"
#include "format/huffman_tables.h"
#include "runtime/zlt_assert.h"

namespace zlt {

namespace {

// SCF of a third that quantized to all zeros: its index is never needed, so
// it takes the cheapest code and leaves the reference alone.
constexpr int SCF_SILENT_THIRD = -64;

// DSCF codes differences -10..10 and escapes with 11 (then 7 bits, the index).
constexpr int DSCF_MAX_DIFF = 10;
constexpr int DSCF_ESCAPE = 11;
constexpr uint32_t SCF_ESCAPE_BITS = 7;

// Resolution differences with a code, and the escapes (then 5 bits, Res + 8).
constexpr int DHDR1_MIN_DIFF = -12;
constexpr int DHDR1_MAX_DIFF = 4;
constexpr int DHDR1_ESCAPE = 5;
constexpr int DHDR_MAX_DIFF = 7;
constexpr int DHDR_ESCAPE = 8;
constexpr uint32_t RES_ESCAPE_BITS = 5;
constexpr int RES_ESCAPE_BIAS = 8;
// Equal top bands needed before the end marker is used.
constexpr int END_MARKER_RUN = 7;

// Code lengths of up to four candidate tables, lane j (bits 16j..16j+15) of
// len[s] holding the length of symbol s in table j.
constexpr int LANE_BITS = 16;
constexpr uint64_t LANE_MASK = 0xFFFF;
struct PackedLengths {
    uint64_t len[HUFF_MAX_SYMBOLS];
};

struct CandidateLengths {
    PackedLengths res3;        // Q11..Q14
    PackedLengths res4;        // Q21..Q24
    PackedLengths res5;        // Q31..Q34
    PackedLengths pairs[3];    // Q41/Q42, Q51/Q52, Q71/Q72
    PackedLengths singles[3];  // Q101/Q102, Q151/Q152, Q311/Q312
    PackedLengths big12;       // BIG1, BIG2
    PackedLengths big34;       // BIG3, BIG4
    PackedLengths bigv;        // BIGV1..BIGV3
};

inline const HuffmanWriterTable* table_at(HuffTable first, int index) {
    return huff_writer(static_cast<HuffTable>(static_cast<int>(first) + index));
}

// Derived from the built code tables by frame_writer_tables_init.
CandidateLengths g_lengths;

inline const CandidateLengths& lengths() {
    return g_lengths;
}

void pack_lengths(PackedLengths* p, HuffTable first, int tables) {
    std::memset(p, 0, sizeof *p);
    for (int j = 0; j < tables; ++j) {
        const HuffmanWriterTable* t = table_at(first, j);
        for (int s = 0; s < t->count; ++s) {
            p->len[s] |= uint64_t{t->entries[s].length} << (LANE_BITS * j);
        }
    }
}

inline uint32_t lane(uint64_t sums, int j) {
    return static_cast<uint32_t>(sums >> (LANE_BITS * j) & LANE_MASK);
}

// ---- Resolutions ---------------------------------------------------------------

// Resolutions of one channel, bands 0..n (n >= 0).
void write_resolutions(BitWriter* ZLT_RESTRICT w, CodeUsage* ZLT_RESTRICT u,
                       const int8_t* ZLT_RESTRICT res, int n) {
    // The band coded as the end marker; n + 1 = none.
    int marker = n + 1;
    if (n >= END_MARKER_RUN) {
        int first = n;  // lowest band of the equal run that reaches n
        while (first > 0 && res[first - 1] == res[n]) --first;
        if (n - first + 1 >= END_MARKER_RUN) marker = first + 1;
    }
    if (marker > n && n >= 1) {
        bool silent = true;
        for (int b = 0; b <= n; ++b) silent &= res[b] == 0;
        if (silent) marker = 1;
    }

    write_code(w, huff_writer(HuffTable::HDR0), u, res[0]);
    const HuffmanWriterTable* dhdr1 = huff_writer(HuffTable::DHDR1);
    const HuffmanWriterTable* dhdr = huff_writer(HuffTable::DHDR);
    for (int b = 1; b < marker; ++b) {
        ZLT_ASSERT(res[b] >= RES_MIN_COPY && res[b] <= RES_MAX_255);
        const int d = res[b] - res[b - 1];
        if (b == 1 && d >= DHDR1_MIN_DIFF && d <= DHDR1_MAX_DIFF) {
            write_code(w, dhdr1, u, d);
        } else if (b > 1 && d >= -DHDR_MAX_DIFF && d <= DHDR_MAX_DIFF) {
            write_code(w, dhdr, u, d);
        } else {
            write_code(w, b == 1 ? dhdr1 : dhdr, u, b == 1 ? DHDR1_ESCAPE : DHDR_ESCAPE);
            put_bits(w, static_cast<uint32_t>(res[b] + RES_ESCAPE_BIAS), RES_ESCAPE_BITS);
        }
    }
    if (marker <= n) {
        write_code(w, marker == 1 ? dhdr1 : dhdr, u, marker == 1 ? DHDR1_ESCAPE : DHDR_ESCAPE);
        put_bits(w, static_cast<uint32_t>(RES_END_MARKER + RES_ESCAPE_BIAS), RES_ESCAPE_BITS);
    }
}

// ---- Scalefactors --------------------------------------------------------------

// Where one band's scalefactor codes go: into the frame (WriteSink) or only
// into a bit count (CountSink, for the cost of a choice before it is made).
struct WriteSink {
    BitWriter* ZLT_RESTRICT w;
    CodeUsage* ZLT_RESTRICT u;
    void code(const HuffmanWriterTable* t, int value) { write_code(w, t, u, value); }
    void raw(uint32_t value, uint32_t n) { put_bits(w, value, n); }
};
struct CountSink {
    uint32_t bits;
    void code(const HuffmanWriterTable* t, int value) { bits += huff_code_length(t, value); }
    void raw(uint32_t, uint32_t n) { bits += n; }
};

template <typename Sink>
inline void code_scf_escape(Sink* sink, const HuffmanWriterTable* ZLT_RESTRICT dscf, int scf) {
    ZLT_ASSERT(scf >= 0 && scf <= SCF_MAX);
    sink->code(dscf, DSCF_ESCAPE);
    sink->raw(static_cast<uint32_t>(scf), SCF_ESCAPE_BITS);
}

// A further transmitted index: always against the index sent before it.
template <typename Sink>
inline void code_scf_further(Sink* sink, const HuffmanWriterTable* ZLT_RESTRICT dscf, int scf,
                             int8_t* ZLT_RESTRICT reference, uint8_t* ZLT_RESTRICT refresh) {
    ZLT_ASSERT(scf != SCF_SILENT_THIRD);
    const int d = scf - *reference;
    if (d >= -DSCF_MAX_DIFF && d <= DSCF_MAX_DIFF) {
        sink->code(dscf, d);
    } else {
        code_scf_escape(sink, dscf, scf);
        *refresh = 0;
    }
    *reference = static_cast<int8_t>(scf);
}

// SCFI and scalefactors of one coded band (indices scf[0..2], -64 for a
// silent third) against the band's reference and refresh counter, which it
// updates as the decoder will; the refresh counter's step for the frame is
// the caller's.
template <typename Sink>
void code_band_scalefactors(Sink* sink, const int8_t* ZLT_RESTRICT scf,
                            int8_t* ZLT_RESTRICT reference, uint8_t* ZLT_RESTRICT refresh) {
    const HuffmanWriterTable* scfi_table = huff_writer(HuffTable::SCFI);
    const HuffmanWriterTable* dscf = huff_writer(HuffTable::DSCF);
    const int s0 = scf[0];
    const int s1 = scf[1];
    const int s2 = scf[2];
    // Bit 1: the second third repeats the first; bit 0: the third repeats
    // the second. A silent third can repeat anything.
    const int scfi = 2 * static_cast<int>(s1 == s0 || s1 == SCF_SILENT_THIRD) +
                     static_cast<int>(s2 == s1 || s2 == SCF_SILENT_THIRD);
    sink->code(scfi_table, scfi);

    if (s0 == SCF_SILENT_THIRD) {
        sink->code(dscf, 0);  // the decoder repeats its reference
    } else {
        const int d = s0 - *reference;
        if (d >= -DSCF_MAX_DIFF && d <= DSCF_MAX_DIFF && *refresh < SCF_REFRESH_FRAMES) {
            sink->code(dscf, d);
        } else {
            code_scf_escape(sink, dscf, s0);
            *refresh = 0;
        }
        *reference = static_cast<int8_t>(s0);
    }
    if ((scfi & 2) == 0) code_scf_further(sink, dscf, s1, reference, refresh);
    if ((scfi & 1) == 0) code_scf_further(sink, dscf, s2, reference, refresh);
}

// SCFI and scalefactors of channel c, bands 0..n, with the reference and
// refresh memory of every band.
void write_scalefactors(BitWriter* ZLT_RESTRICT w, CodeUsage* ZLT_RESTRICT u,
                        FrameWriterState* ZLT_RESTRICT s, int c, const SubbandFrame& f, int n) {
    WriteSink sink{w, u};
    for (int b = 0; b <= n; ++b) {
        uint8_t* refresh = &s->refresh[c][b];
        if (f.Res[c][b] != 0)
            code_band_scalefactors(&sink, f.SCF[c][b], &s->reference[c][b], refresh);
        *refresh = static_cast<uint8_t>(*refresh + 1);  // wraps from 255 to 0
    }
}

// ---- Samples -------------------------------------------------------------------

// Picks the cheapest of n candidates (sums in candidate order, the tables
// following first_table) and records the choice for the report; or takes
// the candidate forced (0..n-1) and records nothing. Returns the candidate.
inline int choose_and_note(CodeUsage* u, const uint32_t* sums, int n, HuffTable first_table,
                           int forced) {
    if (forced >= 0) return forced;
    uint32_t second = 0;
    const int t = choose_cheapest(sums, n, &second);
    if (u != nullptr) note_choice(u, table_at(first_table, t), sums[t], second);
    return t;
}

// Classes 3, 4, 5: the symbols of groups of G offsets in base B and the
// sums of their lengths in the four tables.
template <int G, int B>
inline void grouped_sums(const int32_t* ZLT_RESTRICT o, const PackedLengths& lengths,
                         int* ZLT_RESTRICT symbols, uint32_t sums[4]) {
    constexpr int GROUPS = SUBBAND_SAMPLES / G;
    static_assert(GROUPS * G == SUBBAND_SAMPLES);
    uint64_t acc = 0;
    for (int i = 0; i < GROUPS; ++i) {
        int s = 0;
        for (int j = G - 1; j >= 0; --j) s = s * B + o[G * i + j];
        ZLT_ASSERT(s >= 0 && s < HUFF_MAX_SYMBOLS);
        symbols[i] = s;
        acc += lengths.len[s];
    }
    for (int j = 0; j < 4; ++j) sums[j] = lane(acc, j);
}

// Classes 3, 4, 5: groups of G offsets in base B, Q1/Q2/Q3 selector, four tables.
template <int G, int B>
void write_grouped(BitWriter* ZLT_RESTRICT w, CodeUsage* ZLT_RESTRICT u,
                   const int32_t* ZLT_RESTRICT o, const PackedLengths& lengths, HuffTable selector,
                   HuffTable first, int forced) {
    constexpr int GROUPS = SUBBAND_SAMPLES / G;
    int symbols[GROUPS];
    uint32_t sums[4];
    grouped_sums<G, B>(o, lengths, symbols, sums);
    const int t = choose_and_note(u, sums, 4, first, forced);
    write_code(w, huff_writer(selector), u, t);
    const HuffmanWriterTable* table = table_at(first, t);
    for (int i = 0; i < GROUPS; ++i) write_code(w, table, u, symbols[i]);
}

// Classes 6, 7, 8: the pair symbols o0 + base o1 and their sums in both tables.
inline void pair_sums(const int32_t* ZLT_RESTRICT o, int base, const PackedLengths& lengths,
                      int* ZLT_RESTRICT symbols, uint32_t sums[2]) {
    uint64_t acc = 0;
    for (int i = 0; i < SUBBAND_SAMPLES / 2; ++i) {
        const int s = o[2 * i] + base * o[2 * i + 1];
        ZLT_ASSERT(s >= 0 && s < HUFF_MAX_SYMBOLS);
        symbols[i] = s;
        acc += lengths.len[s];
    }
    sums[0] = lane(acc, 0);
    sums[1] = lane(acc, 1);
}

// Classes 6, 7, 8: pairs o0 + L o1, one bit for the table of the pair.
void write_pairs(BitWriter* ZLT_RESTRICT w, CodeUsage* ZLT_RESTRICT u,
                 const int32_t* ZLT_RESTRICT o, int base, const PackedLengths& lengths,
                 HuffTable first, int forced) {
    constexpr int PAIRS = SUBBAND_SAMPLES / 2;
    int symbols[PAIRS];
    uint32_t sums[2];
    pair_sums(o, base, lengths, symbols, sums);
    const int t = choose_and_note(u, sums, 2, first, forced);  // second table on equal sums
    put_bit(w, static_cast<uint32_t>(t));
    const HuffmanWriterTable* table = table_at(first, t);
    for (int i = 0; i < PAIRS; ++i) write_code(w, table, u, symbols[i]);
}

// Classes 9, 10, 11: the sums of the 36 offsets' codes in both tables.
inline void single_sums(const int32_t* ZLT_RESTRICT o, const PackedLengths& lengths,
                        HuffTable first, uint32_t sums[2]) {
    uint64_t acc = 0;
    for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
        ZLT_ASSERT(o[i] >= 0 && o[i] < table_at(first, 0)->count);
        acc += lengths.len[o[i]];
    }
    (void)first;
    sums[0] = lane(acc, 0);
    sums[1] = lane(acc, 1);
}

// Classes 9, 10, 11: one code per sample. The tables start at the class's
// smallest sample, so the offset is the symbol.
void write_singles(BitWriter* ZLT_RESTRICT w, CodeUsage* ZLT_RESTRICT u,
                   const int32_t* ZLT_RESTRICT o, const PackedLengths& lengths, HuffTable first,
                   int forced) {
    uint32_t sums[2];
    single_sums(o, lengths, first, sums);
    const int t = choose_and_note(u, sums, 2, first, forced);
    put_bit(w, static_cast<uint32_t>(t));
    const HuffmanWriterTable* table = table_at(first, t);
    const int32_t min_value = table->min_value;
    for (int i = 0; i < SUBBAND_SAMPLES; ++i) write_code(w, table, u, o[i] + min_value);
}

// One BIGV triple, as coded: the symbol and per sample the field of its
// magnitude bits followed by the sign bit.
struct BigvTriple {
    int symbol;
    uint32_t field[3];
    uint32_t field_bits[3];  // raw bits + 1
};

// A triple of signed samples a[0..2] in -2^(h+5)..2^(h+5)-1. m = a or ~a
// (for a < 0), e = bit width of m - h. When every e is negative the triple
// uses the uniform class of the widest sample (symbol 215 - E, all three
// with h + E raw bits); else class 5 - max(e, 0) per sample, with the
// leading one implied when e > 0: raw bits max(width - 1, h) either way.
// Returns the raw bits of the three samples (sign bits not counted).
inline uint32_t bigv_triple(const int32_t* ZLT_RESTRICT a, int h, BigvTriple* ZLT_RESTRICT t) {
    uint32_t m[3];
    int width[3];
    uint32_t sign[3];
    for (int j = 0; j < 3; ++j) {
        sign[j] = a[j] < 0 ? 1u : 0u;
        m[j] = static_cast<uint32_t>(a[j] < 0 ? ~a[j] : a[j]);
        width[j] = std::bit_width(m[j]);
    }
    const int widest = width[0] > width[1] ? (width[0] > width[2] ? width[0] : width[2])
                                           : (width[1] > width[2] ? width[1] : width[2]);
    uint32_t raw_total = 0;
    if (widest < h) {
        t->symbol = 215 - (widest - h);
        for (int j = 0; j < 3; ++j) {
            t->field[j] = m[j] << 1 | sign[j];
            t->field_bits[j] = static_cast<uint32_t>(widest) + 1;
        }
        raw_total = 3 * static_cast<uint32_t>(widest);
    } else {
        int symbol = 215;
        int scale = 1;
        for (int j = 0; j < 3; ++j) {
            const int e = width[j] > h ? width[j] - h : 0;
            symbol -= scale * e;
            scale *= 6;
            const int raw = width[j] - 1 > h ? width[j] - 1 : h;
            t->field[j] = (m[j] & ((uint32_t{1} << raw) - 1)) << 1 | sign[j];
            t->field_bits[j] = static_cast<uint32_t>(raw) + 1;
            raw_total += static_cast<uint32_t>(raw);
        }
        t->symbol = symbol;
    }
    ZLT_ASSERT(t->symbol >= 0 && t->symbol <= 215 + h);
    return raw_total;
}

constexpr int TRIPLES = SUBBAND_SAMPLES / 3;

// Classes 12..21, h = r - 11: the full bit count of all seven BIGT codings
// (codes plus raw and sign bits) in candidate order, and the BIGV triples.
inline void big_sums(const int32_t* ZLT_RESTRICT o, int r, BigvTriple* ZLT_RESTRICT triples,
                     uint32_t sums[7]) {
    const int h = r - 11;
    const uint32_t uh = static_cast<uint32_t>(h);
    const int32_t half = int32_t{1} << (h + 5);  // o = A + 2^(h+5)
    const int low34 = h + 2;
    uint64_t acc12 = 0;
    for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
        ZLT_ASSERT(o[i] >= 0 && o[i] < 2 * half);
        acc12 += lengths().big12.len[o[i] >> h];
    }
    uint64_t acc34 = 0;
    for (int i = 0; i < SUBBAND_SAMPLES; i += 2) {
        acc34 += lengths().big34.len[16 * (o[i] >> low34) + (o[i + 1] >> low34)];
    }
    uint64_t accv = 0;
    uint32_t raw_v = 0;
    for (int i = 0; i < TRIPLES; ++i) {
        const int32_t a[3] = {o[3 * i] - half, o[3 * i + 1] - half, o[3 * i + 2] - half};
        raw_v += bigv_triple(a, h, &triples[i]);
        accv += lengths().bigv.len[triples[i].symbol];
    }
    const uint32_t raw12 = SUBBAND_SAMPLES * uh;
    const uint32_t raw34 = SUBBAND_SAMPLES * (uh + 2);
    const uint32_t rawv = SUBBAND_SAMPLES + raw_v;  // one sign bit per sample
    sums[0] = raw12 + lane(acc12, 0);
    sums[1] = raw12 + lane(acc12, 1);
    sums[2] = raw34 + lane(acc34, 0);
    sums[3] = raw34 + lane(acc34, 1);
    sums[4] = rawv + lane(accv, 0);
    sums[5] = rawv + lane(accv, 1);
    sums[6] = rawv + lane(accv, 2);
}

// Classes 12..21, h = r - 11: the cheapest of the seven BIGT codings.
void write_big(BitWriter* ZLT_RESTRICT w, CodeUsage* ZLT_RESTRICT u, const int32_t* ZLT_RESTRICT o,
               int r, int forced) {
    const int h = r - 11;
    const uint32_t uh = static_cast<uint32_t>(h);
    const uint32_t low12_mask = (uint32_t{1} << h) - 1;
    const int low34 = h + 2;
    const uint32_t low34_mask = (uint32_t{1} << low34) - 1;
    BigvTriple triples[TRIPLES];
    uint32_t sums[7];
    big_sums(o, r, triples, sums);
    uint32_t second = 0;
    const int t = forced >= 0 ? forced : choose_cheapest(sums, 7, &second);
    // The tables of the BIGT codings 0..6.
    static constexpr HuffTable CODING_TABLE[7] = {
        HuffTable::BIG1,  HuffTable::BIG2,  HuffTable::BIG3, HuffTable::BIG4,
        HuffTable::BIGV1, HuffTable::BIGV2, HuffTable::BIGV3};
    const HuffmanWriterTable* table = huff_writer(CODING_TABLE[t]);
    if (forced < 0 && u != nullptr) note_choice(u, table, sums[t], second);
    write_code(w, huff_writer(HuffTable::BIGT), u, t);

    if (t <= 1) {
        // Value (o >> h) - 32, symbol o >> h.
        for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
            write_code(w, table, u, (o[i] >> h) + table->min_value);
            put_bits(w, static_cast<uint32_t>(o[i]) & low12_mask, uh);
        }
    } else if (t <= 3) {
        for (int i = 0; i < SUBBAND_SAMPLES; i += 2) {
            write_code(w, table, u, 16 * (o[i] >> low34) + (o[i + 1] >> low34));
            put_bits(w, static_cast<uint32_t>(o[i]) & low34_mask, static_cast<uint32_t>(low34));
            put_bits(w, static_cast<uint32_t>(o[i + 1]) & low34_mask, static_cast<uint32_t>(low34));
        }
    } else {
        for (int i = 0; i < TRIPLES; ++i) {
            const BigvTriple& tr = triples[i];
            write_code(w, table, u, tr.symbol);
            for (int j = 0; j < 3; ++j) put_bits(w, tr.field[j], tr.field_bits[j]);
        }
    }
}

}  // namespace

// The samples of one band of class r, o the 36 offsets A - min(r), in the
// cheapest coding (forced < 0) or in coding forced.
void write_band_samples(BitWriter* ZLT_RESTRICT w, CodeUsage* ZLT_RESTRICT u,
                        const int32_t* ZLT_RESTRICT o, int r, int forced) {
    switch (r) {
        case 3:
            write_grouped<4, 3>(w, u, o, lengths().res3, HuffTable::Q1, HuffTable::Q11, forced);
            return;
        case 4:
            write_grouped<3, 5>(w, u, o, lengths().res4, HuffTable::Q2, HuffTable::Q21, forced);
            return;
        case 5:
            write_grouped<2, 7>(w, u, o, lengths().res5, HuffTable::Q3, HuffTable::Q31, forced);
            return;
        case 6:
            write_pairs(w, u, o, 9, lengths().pairs[0], HuffTable::Q41, forced);
            return;
        case 7:
            write_pairs(w, u, o, 11, lengths().pairs[1], HuffTable::Q51, forced);
            return;
        case 8:
            write_pairs(w, u, o, 15, lengths().pairs[2], HuffTable::Q71, forced);
            return;
        case 9:
            write_singles(w, u, o, lengths().singles[0], HuffTable::Q101, forced);
            return;
        case 10:
            write_singles(w, u, o, lengths().singles[1], HuffTable::Q151, forced);
            return;
        case 11:
            write_singles(w, u, o, lengths().singles[2], HuffTable::Q311, forced);
            return;
        case 2:
            // The encoder does not allocate class 2; should a band carry it,
            // its 36 sign bits still keep the frame readable (offset 0 is -1,
            // any other offset +1).
            for (int i = 0; i < SUBBAND_SAMPLES; ++i) put_bit(w, o[i] > 0 ? 1u : 0u);
            return;
        default:
            // 0 and 1 carry no samples, nor do copies (< 0).
            if (r >= 12) write_big(w, u, o, r, forced);
            return;
    }
}

void frame_writer_tables_init() {
    CandidateLengths& c = g_lengths;
    pack_lengths(&c.res3, HuffTable::Q11, 4);
    pack_lengths(&c.res4, HuffTable::Q21, 4);
    pack_lengths(&c.res5, HuffTable::Q31, 4);
    pack_lengths(&c.pairs[0], HuffTable::Q41, 2);
    pack_lengths(&c.pairs[1], HuffTable::Q51, 2);
    pack_lengths(&c.pairs[2], HuffTable::Q71, 2);
    pack_lengths(&c.singles[0], HuffTable::Q101, 2);
    pack_lengths(&c.singles[1], HuffTable::Q151, 2);
    pack_lengths(&c.singles[2], HuffTable::Q311, 2);
    pack_lengths(&c.big12, HuffTable::BIG1, 2);
    pack_lengths(&c.big34, HuffTable::BIG3, 2);
    pack_lengths(&c.bigv, HuffTable::BIGV1, 3);
}

uint32_t band_sample_bits(const int32_t* ZLT_RESTRICT o, int r) {
    int symbols[SUBBAND_SAMPLES];
    uint32_t sums[7];
    uint32_t second = 0;
    // The cheapest candidate and its selector: the code of Q1/Q2/Q3 or
    // BIGT, or one bit.
    auto with_code = [&](int n, HuffTable selector) {
        const int t = choose_cheapest(sums, n, &second);
        return sums[t] + huff_code_length(huff_writer(selector), t);
    };
    auto with_bit = [&]() { return sums[choose_cheapest(sums, 2, &second)] + 1; };
    switch (r) {
        case 2:
            return SUBBAND_SAMPLES;
        case 3:
            grouped_sums<4, 3>(o, lengths().res3, symbols, sums);
            return with_code(4, HuffTable::Q1);
        case 4:
            grouped_sums<3, 5>(o, lengths().res4, symbols, sums);
            return with_code(4, HuffTable::Q2);
        case 5:
            grouped_sums<2, 7>(o, lengths().res5, symbols, sums);
            return with_code(4, HuffTable::Q3);
        case 6:
            pair_sums(o, 9, lengths().pairs[0], symbols, sums);
            return with_bit();
        case 7:
            pair_sums(o, 11, lengths().pairs[1], symbols, sums);
            return with_bit();
        case 8:
            pair_sums(o, 15, lengths().pairs[2], symbols, sums);
            return with_bit();
        case 9:
            single_sums(o, lengths().singles[0], HuffTable::Q101, sums);
            return with_bit();
        case 10:
            single_sums(o, lengths().singles[1], HuffTable::Q151, sums);
            return with_bit();
        case 11:
            single_sums(o, lengths().singles[2], HuffTable::Q311, sums);
            return with_bit();
        default:
            break;
    }
    if (r < 12 || r > RES_MAX_255) return 0;
    BigvTriple triples[TRIPLES];
    big_sums(o, r, triples, sums);
    return with_code(7, HuffTable::BIGT);
}

uint32_t resolution_code_bits(int b, int previous, int r) {
    ZLT_ASSERT(b >= 0 && b < SUBBANDS);
    if (b == 0) return huff_code_length(huff_writer(HuffTable::HDR0), r);
    const int d = r - previous;
    if (b == 1) {
        const HuffmanWriterTable* t = huff_writer(HuffTable::DHDR1);
        return d >= DHDR1_MIN_DIFF && d <= DHDR1_MAX_DIFF
                   ? huff_code_length(t, d)
                   : huff_code_length(t, DHDR1_ESCAPE) + RES_ESCAPE_BITS;
    }
    const HuffmanWriterTable* t = huff_writer(HuffTable::DHDR);
    return d >= -DHDR_MAX_DIFF && d <= DHDR_MAX_DIFF
               ? huff_code_length(t, d)
               : huff_code_length(t, DHDR_ESCAPE) + RES_ESCAPE_BITS;
}

uint32_t band_scalefactor_bits(const FrameWriterState& s, int c, int b, const int8_t scf[3]) {
    ZLT_ASSERT(c >= 0 && c < MAX_CHANNELS && b >= 0 && b < SUBBANDS);
    CountSink sink{0};
    int8_t reference = s.reference[c][b];
    uint8_t refresh = s.refresh[c][b];
    code_band_scalefactors(&sink, scf, &reference, &refresh);
    return sink.bits;
}

void frame_writer_reset(FrameWriterState* s) {
    std::memset(s, 0, sizeof *s);
}

int choose_cheapest(const uint32_t* sums, int n, uint32_t* second) {
    ZLT_ASSERT(n >= 2 && n <= 7);
    // Selection sort into ascending order: for each position from the last
    // down to 1, the first of the largest sums up to it moves there. Ties
    // thus go to whichever candidate the swaps leave in front.
    uint32_t sum[7];
    int index[7];
    for (int i = 0; i < n; ++i) {
        sum[i] = sums[i];
        index[i] = i;
    }
    for (int last = n - 1; last >= 1; --last) {
        int largest = 0;
        for (int i = 1; i <= last; ++i) {
            if (sum[i] > sum[largest]) largest = i;
        }
        const uint32_t s = sum[largest];
        sum[largest] = sum[last];
        sum[last] = s;
        const int k = index[largest];
        index[largest] = index[last];
        index[last] = k;
    }
    *second = sum[1];
    return index[0];
}

int write_frame(BitWriter* w, FrameWriterState* s, CodeUsage* u, int max_band, bool mid_side,
                const SubbandFrame& f) {
    ZLT_ASSERT(max_band >= -1 && max_band < SUBBANDS);
    int n = max_band;
    while (n >= 0 && f.Res[0][n] == 0 && f.Res[1][n] == 0) --n;
    write_code(w, huff_writer(HuffTable::MAXSUB), u, n);
    if (n < 0) return n;

    for (int c = 0; c < MAX_CHANNELS; ++c) write_resolutions(w, u, f.Res[c], n);

    if (mid_side) {
        for (int b = 0; b <= n; ++b) {
            if ((f.Res[0][b] | f.Res[1][b]) != 0) put_bit(w, f.MS[b]);
        }
    }

    for (int c = 0; c < MAX_CHANNELS; ++c) write_scalefactors(w, u, s, c, f, n);

    for (int c = 0; c < MAX_CHANNELS; ++c) {
        for (int b = 0; b <= n; ++b) write_band_samples(w, u, f.Q[c][b], f.Res[c][b], -1);
    }
    return n;
}

}  // namespace zlt
