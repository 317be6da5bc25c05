// The fast type-255 frame decoder. It reads the frame in layout order as the
// reference does (frame_decoder_255_reference.cpp), with two differences
// that change how fast, never what:
//  - the bits come from a RingCursor (bit_reader.h): a 64-bit window over the
//    ring refilled by one unaligned load without a branch, kept in registers
//    through the frame;
//  - the sample codes, the resolution differences and the scalefactors are
//    read through multi-code lookups (built once by frame_decoder_tables_init)
//    indexed by the next FRAME_LOOKUP_BITS bits, which give one, two or three
//    codes at once, or a band's SCFI with all its scalefactor differences.
//    Where the bits do not fix a whole code (a long code) the code is decoded
//    alone through the table's own fast lookup and search.
// OPT: the sample loops are bound by the chain window -> lookup -> length ->
// window; several codes per lookup shorten it per sample, and the window in
// a register keeps it to a shift and a load.
#include <cstring>

#include "decode/frame_decoder.h"
#include "format/huffman_tables.h"
#include "runtime/zlt_assert.h"

namespace zlt {

namespace {

constexpr uint32_t LOOKUP_SIZE = uint32_t{1} << FRAME_LOOKUP_BITS;
constexpr uint32_t LOOKUP_SHIFT = 64 - FRAME_LOOKUP_BITS;
static_assert(FRAME_LOOKUP_BITS <= 31, "lengths of three codes in five bits");

constexpr int SAMPLE_FIRST = static_cast<int>(HuffTable::Q11);
constexpr int SAMPLE_LAST = static_cast<int>(HuffTable::Q312);
constexpr int SAMPLE_VALUES_FIRST = static_cast<int>(HuffTable::Q101);  // tables of one sample
constexpr int MAX_CODES = 3;                                            // codes per lookup entry

constexpr int DSCF_ESCAPE = 11;
constexpr int DSCF_BIAS = 10;  // symbol of difference 0
constexpr int DHDR_ESCAPE = 8;
constexpr int DHDR_BIAS = 7;
constexpr int DHDR1_ESCAPE = 5;
constexpr uint32_t ESCAPE_RES_BITS = 5;
constexpr int ESCAPE_RES_BIAS = 8;
constexpr uint32_t ESCAPE_SCF_BITS = 7;

// A sample table's lookup: the chain part, which the next lookup waits for,
// one byte an entry so that the frame's tables stay in the first-level
// cache together, and the rest, which only the sample stores and a band's
// last lookup wait for.
//   chain: bits 0..3 the bits all the entry's codes take, bits 6..7 the codes
//          (1..3; 0: no whole code, the entry is 0);
//   lens: bits 0..3 the first code's bits, bits 4..7 the first two codes'
//          (with one code, its bits again);
//   symbols: bytes 0..2 the codes' symbols (grouped tables) or values as
//          int8 (the single-sample tables).
// OPT: the bits in the low bits and bits 4..5 clear, so that the window's
// shift by the entry needs no mask (a 64-bit shift takes its count modulo
// 64): the chain from one lookup to the next is a load and two shifts.
struct SampleLookup {
    uint8_t chain[LOOKUP_SIZE];
    uint8_t lens[LOOKUP_SIZE];
    uint32_t symbols[LOOKUP_SIZE];
};
static_assert(FRAME_LOOKUP_BITS <= 15, "the bits of an entry's codes in four bits");
// The scalefactors: bits 0..4 the bits taken (0: not all whole), bits 5..6
// the SCFI, bits 7..11, 12..16, 17..21 the DSCF symbols.
// The resolution differences: bits 0..4, 5..9, 10..14 the bits of the first
// 1, 2, 3 codes, bits 15..16 the codes, bits 17..20, 21..24, 25..28 the
// symbols.
struct Lookup {
    uint32_t e[LOOKUP_SIZE];
};
// All zero (no entry whole: every code decoded alone) until
// frame_decoder_tables_init.
SampleLookup g_sample_lookups[SAMPLE_LAST - SAMPLE_FIRST + 1];

// The samples of an entry's codes, as bytes in order (Per x codes of them):
// what the sample loop stores for the entry.
// OPT: one store per lookup instead of one group copy per code.
template <int Bytes>
struct EntrySamples {
    alignas(Bytes) int8_t s[LOOKUP_SIZE][Bytes];
};
constexpr int QUAD_FIRST = static_cast<int>(HuffTable::Q11);    // Q11..Q14, 4 samples a code
constexpr int TRIPLE_FIRST = static_cast<int>(HuffTable::Q21);  // Q21..Q24, 3 samples
constexpr int PAIR_FIRST = static_cast<int>(HuffTable::Q31);    // Q31..Q72, 2 samples
EntrySamples<16> g_quad_samples[4];
EntrySamples<16> g_triple_samples[4];
EntrySamples<8> g_pair_samples[SAMPLE_VALUES_FIRST - PAIR_FIRST];
EntrySamples<4> g_value_samples[SAMPLE_LAST - SAMPLE_VALUES_FIRST + 1];  // Q101..Q312
Lookup g_scf_lookup;
Lookup g_dhdr_lookup;

inline const HuffmanReaderTable* table(HuffTable id) {
    return huff_reader(id);
}
inline HuffTable table_at(HuffTable first, int index) {
    return static_cast<HuffTable>(static_cast<int>(first) + index);
}
inline const SampleLookup* sample_lookup(HuffTable id) {
    const int i = static_cast<int>(id);
    ZLT_ASSERT(i >= SAMPLE_FIRST && i <= SAMPLE_LAST);
    return &g_sample_lookups[i - SAMPLE_FIRST];
}

// What a band's sample loop reads of a table: the chain half and the
// entries' samples (Bytes of them each).
template <int Bytes>
struct SampleTable {
    const HuffmanReaderTable* t;
    const uint8_t* chain;
    const uint8_t* lens;
    const int8_t (*samples)[Bytes];
};
template <int Bytes>
SampleTable<Bytes> sample_table(HuffTable id) {
    const int i = static_cast<int>(id);
    const SampleLookup* l = sample_lookup(id);
    if constexpr (Bytes == 4) {
        return {table(id), l->chain, l->lens, g_value_samples[i - SAMPLE_VALUES_FIRST].s};
    } else if constexpr (Bytes == 8) {
        return {table(id), l->chain, l->lens, g_pair_samples[i - PAIR_FIRST].s};
    } else {
        return {table(id), l->chain, l->lens,
                i < TRIPLE_FIRST ? g_quad_samples[i - QUAD_FIRST].s
                                 : g_triple_samples[i - TRIPLE_FIRST].s};
    }
}

// ---- Building the lookups ----------------------------------------------------------
// By the codes' tree: every sequence of up to three codes of at most
// FRAME_LOOKUP_BITS bits together fills the entries whose bits begin with
// it, shorter sequences first, so that each entry ends with the longest
// sequence its bits begin with. Where bits begin with a code, every
// continuation decodes to that code in a complete prefix code; a table that
// is not complete (none of the shipped ones) gets no entries, and all its
// codes are decoded alone.

// A code of at most FRAME_LOOKUP_BITS bits, right-aligned.
struct ShortCode {
    uint32_t bits;
    uint32_t length;
    int value;
};
struct ShortCodes {
    ShortCode c[HUFF_MAX_SYMBOLS];
    int count;
};

// Shortest first, so that a walk over them stops at the first that does not
// fit.
ShortCodes short_codes(const HuffmanReaderTable* t) {
    ShortCodes out{};
    uint64_t kraft = 0;
    for (int s = 0; s < t->count; ++s) kraft += uint64_t{1} << (32 - t->lengths[s]);
    if (kraft != uint64_t{1} << 32) return out;
    for (uint32_t length = 1; length <= FRAME_LOOKUP_BITS; ++length) {
        for (int i = 0; i < t->count; ++i) {
            const HuffReaderEntry& e = t->entries[i];
            if (e.length == length) out.c[out.count++] = {e.code >> (32 - length), length, e.value};
        }
    }
    return out;
}

// The entries whose bits begin with the `used` bits `prefix`.
template <class Write>
void fill_span(uint32_t prefix, uint32_t used, Write write) {
    const uint32_t span = uint32_t{1} << (FRAME_LOOKUP_BITS - used);
    const uint32_t base = prefix << (FRAME_LOOKUP_BITS - used);
    for (uint32_t p = base; p < base + span; ++p) write(p);
}

struct SampleBuild {
    const ShortCodes* codes;
    bool values;  // the single-sample tables: the values themselves
    int offset;
    SampleLookup* out;
};

void fill_samples(const SampleBuild& b, uint32_t prefix, uint32_t used, uint32_t n,
                  uint32_t lengths, uint32_t symbols) {
    if (n > 0) {
        const uint32_t first = lengths & 15;
        const uint32_t two = n >= 2 ? lengths >> 4 & 15 : first;
        const auto chain = static_cast<uint8_t>(used | n << 6);
        const auto lens = static_cast<uint8_t>(first | two << 4);
        fill_span(prefix, used, [&](uint32_t p) {
            b.out->chain[p] = chain;
            b.out->lens[p] = lens;
            b.out->symbols[p] = symbols;
        });
    }
    if (n == MAX_CODES) return;
    for (int i = 0; i < b.codes->count; ++i) {
        const ShortCode& c = b.codes->c[i];
        if (c.length > FRAME_LOOKUP_BITS - used) break;
        const int s = b.values ? c.value : c.value - b.offset;
        if (b.values ? (s < -128 || s > 127) : (s < 0 || s > 255)) continue;
        const uint32_t end = used + c.length;
        const uint32_t more = n == 0 ? end : n == 1 ? lengths | end << 4 : lengths;
        fill_samples(b, prefix << c.length | c.bits, end, n + 1, more,
                     symbols | uint32_t{static_cast<uint8_t>(s)} << (8 * n));
    }
}

void fill_scf(const ShortCodes& dscf, uint32_t prefix, uint32_t used, uint32_t scfi, int need,
              int k, uint32_t symbols) {
    if (k == need) {
        const uint32_t e = used | scfi << 5 | symbols;
        fill_span(prefix, used, [&](uint32_t p) { g_scf_lookup.e[p] = e; });
        return;
    }
    for (int i = 0; i < dscf.count; ++i) {
        const ShortCode& c = dscf.c[i];
        if (c.length > FRAME_LOOKUP_BITS - used) break;
        if (c.value == DSCF_ESCAPE || c.value + DSCF_BIAS < 0 || c.value + DSCF_BIAS > 31) {
            continue;
        }
        fill_scf(dscf, prefix << c.length | c.bits, used + c.length, scfi, need, k + 1,
                 symbols | static_cast<uint32_t>(c.value + DSCF_BIAS) << (7 + 5 * k));
    }
}

void fill_dhdr(const ShortCodes& dhdr, uint32_t prefix, uint32_t used, uint32_t n, uint32_t lengths,
               uint32_t symbols, bool escaped) {
    if (n > 0) {
        const uint32_t e = lengths | n << 15 | symbols;
        fill_span(prefix, used, [&](uint32_t p) { g_dhdr_lookup.e[p] = e; });
    }
    if (n == MAX_CODES || escaped) return;  // an escape's 5 bits follow it
    for (int i = 0; i < dhdr.count; ++i) {
        const ShortCode& c = dhdr.c[i];
        if (c.length > FRAME_LOOKUP_BITS - used) break;
        if (c.value + DHDR_BIAS < 0 || c.value + DHDR_BIAS > 15) {
            continue;
        }
        const uint32_t end = used + c.length;
        fill_dhdr(dhdr, prefix << c.length | c.bits, end, n + 1, lengths | end << (5 * n),
                  symbols | static_cast<uint32_t>(c.value + DHDR_BIAS) << (17 + 4 * n),
                  c.value == DHDR_ESCAPE);
    }
}

// ---- Reading through the cursor ----------------------------------------------------

// One code through the table's fast lookup, and the search for the codes
// longer than it (which compares the window's top 32 bits: the caller has
// refilled). Not consumed.
[[gnu::always_inline]] inline HuffDecoded find_one(const RingCursor& c,
                                                   const HuffmanReaderTable* ZLT_RESTRICT t) {
    ZLT_ASSERT(c.count >= 32);
    const int32_t f = t->fast[c.window >> (64 - t->lookup_bits)];
    const int32_t length = f & HUFF_FAST_LENGTH_MASK;
    if (length != 0) return {f >> HUFF_FAST_LENGTH_BITS, static_cast<uint32_t>(length)};
    const HuffReaderEntry* e = huff_find_lookup_search_from(t, f >> HUFF_FAST_LENGTH_BITS,
                                                            static_cast<uint32_t>(c.window >> 32));
    return {e->value, e->length};
}

// One code, consumed; at least 24 valid bits are left after it.
[[gnu::always_inline]] inline int decode_one(RingCursor* c, const HuffmanReaderTable* t) {
    cursor_refill(c);
    const HuffDecoded d = find_one(*c, t);
    cursor_skip(c, d.length);
    return d.value;
}

inline bool res_valid(int v, int channel) {
    return v >= RES_MIN_COPY && v <= RES_MAX_255 && channel + v >= 0;
}

// Resolutions of channel ch, bands 0..n (the reference's rules).
bool read_resolutions(RingCursor* c, int8_t* ZLT_RESTRICT res, int n, int ch) {
    int prev = decode_one(c, table(HuffTable::HDR0));
    if (ch + prev < 0) return false;
    res[0] = static_cast<int8_t>(prev);
    if (n == 0) return true;
    {
        const int d = decode_one(c, table(HuffTable::DHDR1));
        const int v = d == DHDR1_ESCAPE
                          ? static_cast<int>(cursor_take(c, ESCAPE_RES_BITS)) - ESCAPE_RES_BIAS
                          : prev + d;
        if (v == RES_END_MARKER) {
            for (int b = 1; b <= n; ++b) res[b] = static_cast<int8_t>(prev);
            return true;
        }
        if (!res_valid(v, ch)) return false;
        res[1] = static_cast<int8_t>(v);
        prev = v;
    }
    const HuffmanReaderTable* dhdr = table(HuffTable::DHDR);
    for (int b = 2; b <= n;) {
        cursor_refill(c);
        const uint32_t e = g_dhdr_lookup.e[c->window >> LOOKUP_SHIFT];
        const uint32_t codes = e >> 15 & 3;
        uint32_t used = 0;  // bits of the entry's codes taken so far
        if (codes == 0) {
            const HuffDecoded one = find_one(*c, dhdr);
            cursor_skip(c, one.length);
            int v = prev + one.value;
            if (one.value == DHDR_ESCAPE)
                v = static_cast<int>(cursor_take(c, ESCAPE_RES_BITS)) - ESCAPE_RES_BIAS;
            if (v == RES_END_MARKER) {
                for (; b <= n; ++b) res[b] = static_cast<int8_t>(prev);
                return true;
            }
            if (!res_valid(v, ch)) return false;
            res[b++] = static_cast<int8_t>(v);
            prev = v;
            continue;
        }
        for (uint32_t k = 0; k < codes && b <= n; ++k) {
            used = e >> (5 * k) & 31;
            const int d = static_cast<int>(e >> (17 + 4 * k) & 15) - DHDR_BIAS;
            int v = prev + d;
            if (d == DHDR_ESCAPE) {  // the entry's last code; its 5 bits follow it
                cursor_skip(c, used);
                used = 0;
                v = static_cast<int>(cursor_take(c, ESCAPE_RES_BITS)) - ESCAPE_RES_BIAS;
            }
            if (v == RES_END_MARKER) {
                cursor_skip(c, used);
                for (; b <= n; ++b) res[b] = static_cast<int8_t>(prev);
                return true;
            }
            if (!res_valid(v, ch)) {
                cursor_skip(c, used);
                return false;
            }
            res[b++] = static_cast<int8_t>(v);
            prev = v;
        }
        cursor_skip(c, used);
    }
    return true;
}

inline bool scf_valid(int s) {
    return s >= SCF_MIN_255 && s <= SCF_MAX;
}

// One scalefactor read alone: a DSCF difference or the escape and 7 bits.
inline bool read_scf(RingCursor* c, int reference, int* s) {
    const int d = decode_one(c, table(HuffTable::DSCF));
    *s = d == DSCF_ESCAPE ? static_cast<int>(cursor_take(c, ESCAPE_SCF_BITS)) : reference + d;
    return scf_valid(*s);
}

// SCFI and the band's scalefactors: through the lookup when it has all of
// them and all are valid, else code by code as the reference reads them
// (which then also stops where the reference stops).
bool read_scalefactors(RingCursor* c, uint8_t* ZLT_RESTRICT scfi_out, int8_t* ZLT_RESTRICT scf) {
    cursor_refill(c);
    const uint32_t e = g_scf_lookup.e[c->window >> LOOKUP_SHIFT];
    if ((e & 31) != 0) {
        const int scfi = static_cast<int>(e >> 5 & 3);
        const int d[3] = {static_cast<int>(e >> 7 & 31) - DSCF_BIAS,
                          static_cast<int>(e >> 12 & 31) - DSCF_BIAS,
                          static_cast<int>(e >> 17 & 31) - DSCF_BIAS};
        const int s0 = scf[2] + d[0];
        int j = 1;
        const int s1 = (scfi & 2) != 0 ? s0 : s0 + d[j++];
        const int s2 = (scfi & 1) != 0 ? s1 : s1 + d[j];
        if (scf_valid(s0) && scf_valid(s1) && scf_valid(s2)) {
            cursor_skip(c, e & 31);
            *scfi_out = static_cast<uint8_t>(scfi);
            scf[0] = static_cast<int8_t>(s0);
            scf[1] = static_cast<int8_t>(s1);
            scf[2] = static_cast<int8_t>(s2);
            return true;
        }
    }
    const int scfi = decode_one(c, table(HuffTable::SCFI));
    *scfi_out = static_cast<uint8_t>(scfi);
    int s0;
    if (!read_scf(c, scf[2], &s0)) return false;
    int s1 = s0;
    if ((scfi & 2) == 0 && !read_scf(c, s0, &s1)) return false;
    int s2 = s1;
    if ((scfi & 1) == 0 && !read_scf(c, s1, &s2)) return false;
    scf[0] = static_cast<int8_t>(s0);
    scf[1] = static_cast<int8_t>(s1);
    scf[2] = static_cast<int8_t>(s2);
    return true;
}

// ---- Samples -------------------------------------------------------------------------

// The samples of each symbol of a grouped table, padded to four: for the
// symbol s of a group of Count samples in base B with offset M, sample i is
// s / B^i mod B - M, the last one s / B^(Count-1) - M. Built for every
// symbol a code table can hold, so that indexing by the low byte is the
// reference's arithmetic for every value a decode can return.
// OPT: one 4-byte copy per code instead of divisions by constants.
struct SampleGroups {
    int8_t x[HUFF_MAX_SYMBOLS][4];
};
template <int B, int Count, int M>
constexpr SampleGroups make_sample_groups() {
    static_assert(Count >= 2 && Count <= 4);
    SampleGroups g{};
    for (int s = 0; s < HUFF_MAX_SYMBOLS; ++s) {
        int rest = s;
        for (int i = 0; i < Count - 1; ++i) {
            g.x[s][i] = static_cast<int8_t>(rest % B - M);
            rest /= B;
        }
        g.x[s][Count - 1] = static_cast<int8_t>(rest - M);
    }
    return g;
}
static_assert(HUFF_MAX_SYMBOLS == 256);
constexpr SampleGroups GROUPS_RES3 = make_sample_groups<3, 4, 1>();
constexpr SampleGroups GROUPS_RES4 = make_sample_groups<5, 3, 2>();
constexpr SampleGroups GROUPS_RES5 = make_sample_groups<7, 2, 3>();
template <int M>
constexpr SampleGroups GROUPS_PAIRS = make_sample_groups<2 * M + 1, 2, M>();

// Where a band's coded samples (-31..31) are gathered as bytes, widened
// into Q at the band's end: room for a lookup's codes written whole past the
// band's end.
// OPT: a code's samples are one small store (the single-sample tables'
// three values one store for the three codes), and the widening is a few
// vector operations per band.
struct BandBuffer {
    alignas(16) int8_t x[SUBBAND_SAMPLES + 28];
};
static_assert(3 * 11 + 16 <= SUBBAND_SAMPLES + 28, "a triple table's last entry");

// Code i's samples: the symbol's group (grouped tables, Per samples, four
// written) or the value itself (the single-sample tables, Per = 1).
template <int Per>
[[gnu::always_inline]] inline void put(BandBuffer* ZLT_RESTRICT buf, int i, int symbol,
                                       const SampleGroups* ZLT_RESTRICT g) {
    if constexpr (Per == 1) {
        buf->x[i] = static_cast<int8_t>(symbol);
    } else {
        std::memcpy(buf->x + Per * i, g->x[static_cast<uint8_t>(symbol)], sizeof g->x[0]);
    }
}

// One lookup of read_coded at code i of Count: all the entry's codes when
// `whole` (three codes are left to read), else as many as are left. Needs
// FRAME_LOOKUP_BITS valid bits; refills for a long code, which it decodes
// alone. The entry's sample bytes are stored whole (those past its codes
// are overwritten by the codes that follow, or lie past the band).
// The Count codes of a band from table st, Per samples each, into q:
// lookups while codes are left, each taking all its entry's codes; the last
// one may take codes past the band, and is then taken again from where it
// started, with only the codes the band has left. A long code (one the
// entry's bits do not hold) is decoded alone.
// OPT: one loop with one exit and the last lookup's correction without a
// branch: the loop's exit is the one branch per band the data decides.
// The entries' sample bytes are stored whole (those past an entry's codes
// are overwritten by the codes that follow, or lie past the band).
// One lookup of read_coded at code `at`: stores its samples, takes all its
// codes, and notes what the band's correction needs.
struct Lookup1 {
    RingCursor before;  // the cursor before it
    int at;             // the code it started at
    int codes;          // its codes
    uint32_t all;       // the bits of all of them
    uint32_t lens;      // of its first one (bits 0..3) and two (bits 4..7)
};
template <int Per, int Bytes>
[[gnu::always_inline]] inline Lookup1 read_lookup(RingCursor* ZLT_RESTRICT c, int at,
                                                  const SampleTable<Bytes>& t,
                                                  const SampleGroups* ZLT_RESTRICT g,
                                                  BandBuffer* ZLT_RESTRICT buf) {
    Lookup1 l{*c, at, 0, 0, 0};
    const uint32_t p = static_cast<uint32_t>(c->window >> LOOKUP_SHIFT);
    const uint32_t chain = t.chain[p];
    l.codes = static_cast<int>(chain >> 6);
    if (l.codes == 0) {  // a long code
        cursor_refill(c);
        l.before = *c;
        const HuffDecoded d = find_one(*c, t.t);
        put<Per>(buf, at, d.value, g);
        l.codes = 1;
        l.all = d.length;
    } else {
        std::memcpy(buf->x + Per * at, t.samples[p], Bytes);
        l.all = chain & 63;  // bits 4..5 are clear
        l.lens = t.lens[p];
    }
    cursor_skip(c, l.all);
    return l;
}

// The Count codes of a band from table st, Per samples each, into q: two
// lookups per refill (a refill leaves 56 bits, a lookup takes at most
// FRAME_LOOKUP_BITS, a long code refills), each taking all its entry's
// codes, until the band's codes are read; the lookup that reached the end
// may have taken codes past the band, and the one after it codes of no
// band: the cursor goes back to before the one that reached the end and
// takes only the codes the band had left.
// OPT: one loop exit per band (the one branch per band the data decides)
// and the correction without a branch.
// The entries' sample bytes are stored whole (those past an entry's codes
// are overwritten by the codes that follow, or lie past the band).
template <int Count, int Per, int Bytes>
void read_coded(RingCursor& bits, const SampleTable<Bytes>& st, const SampleGroups* g,
                int32_t* ZLT_RESTRICT q) {
    static_assert(Count * Per == SUBBAND_SAMPLES);
    static_assert(2 * FRAME_LOOKUP_BITS <= 56);
    RingCursor c = bits;  // local copies the sample stores cannot alias
    const SampleTable<Bytes> t = st;
    BandBuffer buf;
    int i = 0;
    Lookup1 a;
    Lookup1 b;
    do {
        cursor_refill(&c);
        a = read_lookup<Per>(&c, i, t, g, &buf);
        b = read_lookup<Per>(&c, i + a.codes, t, g, &buf);
        i += a.codes + b.codes;
    } while (i < Count);
    const Lookup1 last = a.at + a.codes >= Count ? a : b;
    const int left = Count - last.at;  // 1..codes
    const uint32_t taken = left >= last.codes ? last.all
                           : left == 1        ? last.lens & 15
                                              : last.lens >> 4;
    c = last.before;
    cursor_skip(&c, taken);
    for (int k = 0; k < SUBBAND_SAMPLES; ++k) q[k] = buf.x[k];
    bits = c;
}

template <int Count, int Per>
void read_grouped(RingCursor& c, HuffTable id, const SampleGroups& g, int32_t* q) {
    read_coded<Count, Per>(c, sample_table < Per == 2 ? 8 : 16 > (id), &g, q);
}

// Res 2: one bit per sample, 1 = +1, 0 = -1.
void read_res2(RingCursor& c, int32_t* ZLT_RESTRICT q) {
    static_assert(SUBBAND_SAMPLES == 36);
    cursor_refill(&c);
    const uint32_t first = cursor_take(&c, 32);  // samples 0..31, sample 0 in bit 31
    const uint32_t rest = cursor_take(&c, 4);    // samples 32..35
    for (int i = 0; i < 32; ++i) q[i] = 2 * static_cast<int32_t>(first >> (31 - i) & 1) - 1;
    for (int i = 0; i < 4; ++i) q[32 + i] = 2 * static_cast<int32_t>(rest >> (3 - i) & 1) - 1;
}

// BIGT 0/1: 36 x (BIG1/BIG2 code v, then h bits u): v * 2^h + u.
void read_big12(RingCursor& bits, const HuffmanReaderTable* ZLT_RESTRICT t, int h,
                int32_t* ZLT_RESTRICT q) {
    RingCursor c = bits;
    const uint32_t raw = static_cast<uint32_t>(h);
    for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
        const int v = decode_one(&c, t);
        q[i] = v * (1 << h) + static_cast<int32_t>(cursor_take(&c, raw));
    }
    bits = c;
}

// BIGT 2/3: 18 x (BIG3/BIG4 code s, then two fields of h + 2 bits).
void read_big34(RingCursor& bits, const HuffmanReaderTable* ZLT_RESTRICT t, int h,
                int32_t* ZLT_RESTRICT q) {
    RingCursor c = bits;
    const uint32_t low_bits = static_cast<uint32_t>(h + 2);
    for (int i = 0; i < SUBBAND_SAMPLES; i += 2) {
        const int s = decode_one(&c, t);  // then 24 bits at most, 24 left at least
        q[i] = ((s >> 4) - 8) * (1 << low_bits) + static_cast<int32_t>(cursor_take(&c, low_bits));
        q[i + 1] =
            ((s & 15) - 8) * (1 << low_bits) + static_cast<int32_t>(cursor_take(&c, low_bits));
    }
    bits = c;
}

// The magnitude classes of the three samples of a BIGV symbol, 4 bits each
// (sample 0 in the low bits): s mod 6, s div 6 mod 6, s div 36 below 216, and
// s - 210 (6..15) three times from 216 on.
struct BigvClasses {
    uint16_t k[226];
};
constexpr BigvClasses make_bigv_classes() {
    BigvClasses t{};
    for (int s = 0; s < 226; ++s) {
        const int k0 = s < 216 ? s % 6 : s - 210;
        const int k1 = s < 216 ? s / 6 % 6 : s - 210;
        const int k2 = s < 216 ? s / 36 : s - 210;
        t.k[s] = static_cast<uint16_t>(k0 | k1 << 4 | k2 << 8);
    }
    return t;
}
constexpr BigvClasses BIGV_CLASSES = make_bigv_classes();

// BIGT 4..6: 12 x (BIGV code s, then three samples of raw bits and a sign
// bit; see the reference). False on a class with fewer than 0 raw bits,
// after the samples before that code.
bool read_bigv(RingCursor& bits, const HuffmanReaderTable* ZLT_RESTRICT t, int h,
               int32_t* ZLT_RESTRICT q) {
    RingCursor c = bits;
    // Per class: raw bits + 1 (the sign bit is read with them) and the base.
    uint8_t field_bits[16];
    int32_t base[16];
    for (int k = 0; k < 16; ++k) {
        const int raw_bits = k <= 4 ? h + 4 - k : h + 5 - k;
        field_bits[k] = static_cast<uint8_t>(raw_bits < 0 ? 0 : raw_bits + 1);
        base[k] = k <= 4 ? (16 >> k) << h : 0;
    }
    const int last_valid = 215 + h;  // uniform class s - 210 <= h + 5
    for (int i = 0; i < SUBBAND_SAMPLES; i += 3) {
        const int s = decode_one(&c, t);  // 0..225
        if (s > last_valid || s < 0) {
            bits = c;
            return false;
        }
        const uint32_t classes = BIGV_CLASSES.k[s];
        cursor_refill(&c);  // three fields of at most 16 bits
        for (int j = 0; j < 3; ++j) {
            const uint32_t k = classes >> (4 * j) & 15;
            const uint32_t x = cursor_take(&c, field_bits[k]);  // raw bits, then the sign
            const int32_t v = base[k] + static_cast<int32_t>(x >> 1);
            q[i + j] = v ^ -static_cast<int32_t>(x & 1);  // g = 1: ~v
        }
    }
    bits = c;
    return true;
}

// Res 12..21, h = Res - 11: BIGT picks one of the seven codings.
bool read_big(RingCursor& c, int res, int32_t* q) {
    const int h = res - 11;
    const int t = decode_one(&c, table(HuffTable::BIGT));  // 0..6
    switch (t) {
        case 0:
            read_big12(c, table(HuffTable::BIG1), h, q);
            return true;
        case 1:
            read_big12(c, table(HuffTable::BIG2), h, q);
            return true;
        case 2:
            read_big34(c, table(HuffTable::BIG3), h, q);
            return true;
        case 3:
            read_big34(c, table(HuffTable::BIG4), h, q);
            return true;
        default:
            return read_bigv(c, table(table_at(HuffTable::BIGV1, t - 4)), h, q);
    }
}

// The samples of one band of resolution res (2..21) into q.
bool read_band(RingCursor& c, int res, int32_t* q) {
    cursor_refill(&c);  // for the table bit of classes 6..11
    switch (res) {
        case 2:
            read_res2(c, q);
            return true;
        case 3:
            read_grouped<9, 4>(c, table_at(HuffTable::Q11, decode_one(&c, table(HuffTable::Q1))),
                               GROUPS_RES3, q);
            return true;
        case 4:
            read_grouped<12, 3>(c, table_at(HuffTable::Q21, decode_one(&c, table(HuffTable::Q2))),
                                GROUPS_RES4, q);
            return true;
        case 5:
            read_grouped<18, 2>(c, table_at(HuffTable::Q31, decode_one(&c, table(HuffTable::Q3))),
                                GROUPS_RES5, q);
            return true;
        case 6:
            read_grouped<18, 2>(c, table_at(HuffTable::Q41, static_cast<int>(cursor_take(&c, 1))),
                                GROUPS_PAIRS<4>, q);
            return true;
        case 7:
            read_grouped<18, 2>(c, table_at(HuffTable::Q51, static_cast<int>(cursor_take(&c, 1))),
                                GROUPS_PAIRS<5>, q);
            return true;
        case 8:
            read_grouped<18, 2>(c, table_at(HuffTable::Q71, static_cast<int>(cursor_take(&c, 1))),
                                GROUPS_PAIRS<7>, q);
            return true;
        case 9:
        case 10:
        case 11: {
            const HuffTable first = res == 9    ? HuffTable::Q101
                                    : res == 10 ? HuffTable::Q151
                                                : HuffTable::Q311;
            const HuffTable id = table_at(first, static_cast<int>(cursor_take(&c, 1)));
            read_coded<SUBBAND_SAMPLES, 1>(c, sample_table<4>(id), nullptr, q);
            return true;
        }
        default:
            return read_big(c, res, q);
    }
}

}  // namespace

void frame_decoder_tables_init() {
    static ShortCodes codes;  // 3 KiB, kept off the stack
    for (int id = SAMPLE_FIRST; id <= SAMPLE_LAST; ++id) {
        const HuffmanReaderTable* t = huff_reader(static_cast<HuffTable>(id));
        SampleLookup* out = &g_sample_lookups[id - SAMPLE_FIRST];
        *out = SampleLookup{};
        codes = short_codes(t);
        fill_samples(SampleBuild{&codes, id >= SAMPLE_VALUES_FIRST, t->offset, out}, 0, 0, 0, 0, 0);
        // The entries as sample bytes (Q2 and Q3, the class tables'
        // selectors, lie in the range too and have none).
        if (id == static_cast<int>(HuffTable::Q2) || id == static_cast<int>(HuffTable::Q3))
            continue;
        const SampleGroups* g = id < TRIPLE_FIRST          ? &GROUPS_RES3
                                : id < PAIR_FIRST          ? &GROUPS_RES4
                                : id < PAIR_FIRST + 4      ? &GROUPS_RES5
                                : id < PAIR_FIRST + 6      ? &GROUPS_PAIRS<4>
                                : id < PAIR_FIRST + 8      ? &GROUPS_PAIRS<5>
                                : id < SAMPLE_VALUES_FIRST ? &GROUPS_PAIRS<7>
                                                           : nullptr;
        const int per = id < TRIPLE_FIRST ? 4 : id < PAIR_FIRST ? 3 : g != nullptr ? 2 : 1;
        for (uint32_t p = 0; p < LOOKUP_SIZE; ++p) {
            int8_t* bytes = id < TRIPLE_FIRST ? g_quad_samples[id - QUAD_FIRST].s[p]
                            : id < PAIR_FIRST ? g_triple_samples[id - TRIPLE_FIRST].s[p]
                            : id < SAMPLE_VALUES_FIRST
                                ? g_pair_samples[id - PAIR_FIRST].s[p]
                                : g_value_samples[id - SAMPLE_VALUES_FIRST].s[p];
            const int n = out->chain[p] >> 6;
            for (int k = 0; k < n; ++k) {
                const auto symbol = static_cast<uint8_t>(out->symbols[p] >> (8 * k));
                for (int j = 0; j < per; ++j)
                    bytes[per * k + j] =
                        g != nullptr ? g->x[symbol][j] : static_cast<int8_t>(symbol);
            }
        }
    }
    g_scf_lookup = Lookup{};
    codes = short_codes(table(HuffTable::DSCF));
    const ShortCodes scfi = short_codes(table(HuffTable::SCFI));
    for (int i = 0; i < scfi.count; ++i) {
        const ShortCode& c = scfi.c[i];
        if (c.value < 0 || c.value > 3) continue;
        const int need = 1 + ((c.value & 2) == 0) + ((c.value & 1) == 0);
        fill_scf(codes, c.bits, c.length, static_cast<uint32_t>(c.value), need, 0, 0);
    }
    g_dhdr_lookup = Lookup{};
    codes = short_codes(table(HuffTable::DHDR));
    fill_dhdr(codes, 0, 0, 0, 0, 0, false);
}

FrameLookupEntry frame_lookup_entry(FrameLookup kind, HuffTable id, uint32_t index) {
    FrameLookupEntry out{};
    if (index >= LOOKUP_SIZE) return out;
    switch (kind) {
        case FrameLookup::samples: {
            const int i = static_cast<int>(id);
            if (i < SAMPLE_FIRST || i > SAMPLE_LAST) return out;
            const uint32_t chain = sample_lookup(id)->chain[index];
            const uint32_t lens = sample_lookup(id)->lens[index];
            const uint32_t symbols = sample_lookup(id)->symbols[index];
            out.codes = static_cast<int>(chain >> 6);
            const int bits[3] = {static_cast<int>(lens & 15), static_cast<int>(lens >> 4),
                                 static_cast<int>(chain & 15)};
            for (int k = 0; k < out.codes; ++k) {
                out.bits[k] = bits[k];
                const int s = static_cast<int>(symbols >> (8 * k) & 255);
                out.values[k] =
                    i >= SAMPLE_VALUES_FIRST ? static_cast<int8_t>(s) : s + huff_reader(id)->offset;
            }
            return out;
        }
        case FrameLookup::scalefactors: {
            const uint32_t e = g_scf_lookup.e[index];
            if ((e & 31) == 0) return out;
            out.scfi = static_cast<int>(e >> 5 & 3);
            out.codes = 1 + ((out.scfi & 2) == 0) + ((out.scfi & 1) == 0);
            for (int k = 0; k < out.codes; ++k)
                out.values[k] = static_cast<int>(e >> (7 + 5 * k) & 31) - DSCF_BIAS;
            out.bits[out.codes - 1] = static_cast<int>(e & 31);  // all of them, SCFI included
            return out;
        }
        case FrameLookup::resolutions: {
            const uint32_t e = g_dhdr_lookup.e[index];
            out.codes = static_cast<int>(e >> 15 & 3);
            for (int k = 0; k < out.codes; ++k) {
                out.bits[k] = static_cast<int>(e >> (5 * k) & 31);
                out.values[k] = static_cast<int>(e >> (17 + 4 * k) & 15) - DHDR_BIAS;
            }
            return out;
        }
    }
    return out;
}

int decode_frame_255(FrameDecoder* d, BitReader* r) {
    constexpr uint64_t RING_BITS = uint64_t{RING_WORDS} * 32;
    SubbandFrame* ZLT_RESTRICT f = &d->frame;
    const int channels = d->channels;
    RingCursor c = reader_cursor(r);
    // The position of the ring's bit 0 in this pass; the cursor counts on
    // from there.
    const uint64_t pass = r->wraps * RING_BITS;
    auto position = [&c, pass] { return pass + uint64_t{c.next} * 8 - c.count; };
    auto invalid = [d, r, &c] {
        reader_take_cursor(r, c);
        d->invalid = true;
        return -1;
    };

    const int n = decode_one(&c, table(HuffTable::MAXSUB));  // -1..31
    f->max_band = n;
    std::memset(f->Res, 0, sizeof f->Res);
    std::memset(f->SCFI, 0, sizeof f->SCFI);
    d->section_marks[0] = position();

    for (int ch = 0; ch < channels && n >= 0; ++ch) {
        if (!read_resolutions(&c, f->Res[ch], n, ch)) return invalid();
    }

    std::memset(f->MS, 0, sizeof f->MS);
    const uint32_t w = d->ms_field;
    for (int b = 0; w > 0 && b <= n; ++b) {
        if ((f->Res[0][b] | f->Res[1][b]) == 0) continue;
        cursor_refill(&c);
        const uint32_t flag = cursor_take(&c, w);
        // WATCHOUT: fields wider than 8 bits saturate, so a nonzero flag
        // stays nonzero in the byte.
        f->MS[b] = static_cast<uint8_t>(flag > 255 ? 255 : flag);
    }
    d->section_marks[1] = d->section_marks[2] = position();

    for (int ch = 0; ch < channels; ++ch) {
        for (int b = 0; b <= n; ++b) {
            if (f->Res[ch][b] == 0) continue;
            if (!read_scalefactors(&c, &f->SCFI[ch][b], f->SCF[ch][b])) return invalid();
        }
    }
    d->section_marks[3] = position();

    for (int ch = 0; ch < channels; ++ch) {
        for (int b = 0; b <= n; ++b) {
            const int res = f->Res[ch][b];
            int32_t* ZLT_RESTRICT q = f->Q[ch][b];
            if (res == 0) continue;  // Q keeps its old content; the requantizer skips the band
            if (res == 1) {
                noise_fill_band(d, q);
            } else if (res < 0) {
                // ch + res >= 0 was checked with the resolutions.
                std::memcpy(q, f->Q[ch + res][b], sizeof f->Q[ch][b]);
            } else if (!read_band(c, res, q)) {
                return invalid();
            }
        }
    }
    d->section_marks[4] = position();

    // Frames end on a byte boundary of the stream, which is the ring's byte
    // boundary: the window's valid bits past it are the padding.
    cursor_skip(&c, c.count & 7);
    d->section_marks[5] = position();
    reader_take_cursor(r, c);
    return n;
}

}  // namespace zlt
