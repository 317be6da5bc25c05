// Type-255 frame decoder. A frame is read field by field straight into the
// frame record, in layout order: max band, resolutions per channel (with the
// end marker), mid/side flags, SCFI and scalefactors, samples, byte padding.
// Each resolution class has its own straight-line loop over its 36, 18, 12 or
// 9 codes; the class is looked at once per band, never per sample.
//
// Values the layout cannot mean (a resolution outside -8..21 other than the
// end marker, a copy from before channel 0, a scalefactor outside -6..127, a
// BIGV class with fewer than 0 raw bits) mark the frame invalid and stop the
// read at once; check_frame reports such a frame as broken. The
// length check itself is the same for every frame: the bits consumed after
// the length field must equal 8 x the length.
#include "decode/frame_decoder.h"

#include <array>
#include <cstring>

#include "format/huffman_tables.h"
#include "runtime/zlt_assert.h"

namespace {

// ---- Field readers -------------------------------------------------------------

inline const HuffmanReaderTable* table(HuffTable id) {
    return huff_reader(id);
}

inline const HuffmanReaderTable* table_at(HuffTable first, int index) {
    return huff_reader(static_cast<HuffTable>(static_cast<int>(first) + index));
}

// Resolutions of channel c, bands 0..n. Band 0 is HDR0; band 1 a DHDR1
// difference (5 = escape: 5 bits v, resolution v - 8); bands 2..n DHDR
// differences (8 = escape). A resolution of 23 marks the end: it and every
// band up to n repeat the previous band. Returns false on an invalid value
// (out of -8..21, 22, or a copy from before channel 0).
bool read_resolutions(BitReader* ZLT_RESTRICT r, int8_t* ZLT_RESTRICT res, int n, int c) {
    int prev = huff_decode_fast(r, table(HuffTable::HDR0));  // -1..21
    if (c + prev < 0) return false;
    res[0] = static_cast<int8_t>(prev);
    const HuffmanReaderTable* dhdr1 = table(HuffTable::DHDR1);
    const HuffmanReaderTable* dhdr = table(HuffTable::DHDR);
    for (int b = 1; b <= n; ++b) {
        int v;
        if (b == 1) {
            const int d = huff_decode_fast(r, dhdr1);
            v = d == 5 ? static_cast<int>(bits_be(r, 5)) - 8 : prev + d;
        } else {
            const int d = huff_decode_fast(r, dhdr);
            v = d == 8 ? static_cast<int>(bits_be(r, 5)) - 8 : prev + d;
        }
        if (v == RES_END_MARKER) {
            for (; b <= n; ++b) res[b] = static_cast<int8_t>(prev);
            return true;
        }
        if (v < RES_MIN_COPY || v > RES_MAX_255 || c + v < 0) return false;
        res[b] = static_cast<int8_t>(v);
        prev = v;
    }
    return true;
}

inline bool scf_valid(int s) {
    return s >= SCF_MIN_255 && s <= SCF_MAX;
}

// One transmitted scalefactor: DSCF difference to reference, or 11 = escape
// followed by the index itself in 7 bits.
inline int read_scf(BitReader* ZLT_RESTRICT r, const HuffmanReaderTable* ZLT_RESTRICT dscf,
                    int reference) {
    const int d = huff_decode_fast(r, dscf);
    return d == 11 ? static_cast<int>(bits_be(r, 7)) : reference + d;
}

// SCFI and the scalefactors of one band; the first is coded against the
// band's held third scalefactor. Returns false on an index outside -6..127.
bool read_band_scalefactors(BitReader* ZLT_RESTRICT r, uint8_t* ZLT_RESTRICT scfi_out,
                            int8_t* ZLT_RESTRICT scf) {
    const HuffmanReaderTable* dscf = table(HuffTable::DSCF);
    const int scfi = huff_decode_fast(r, table(HuffTable::SCFI));  // 0..3
    *scfi_out = static_cast<uint8_t>(scfi);
    // SCFI bit 1: the second equals the first; bit 0: the third equals the second.
    const int s0 = read_scf(r, dscf, scf[2]);
    if (!scf_valid(s0)) return false;
    int s1 = s0;
    if ((scfi & 2) == 0) {
        s1 = read_scf(r, dscf, s0);
        if (!scf_valid(s1)) return false;
    }
    int s2 = s1;
    if ((scfi & 1) == 0) {
        s2 = read_scf(r, dscf, s1);  // after s0 when SCFI is 2, s1 == s0 then
        if (!scf_valid(s2)) return false;
    }
    scf[0] = static_cast<int8_t>(s0);
    scf[1] = static_cast<int8_t>(s1);
    scf[2] = static_cast<int8_t>(s2);
    return true;
}

// ---- Bit sources of the sample readers -------------------------------------------
// The sample readers take their bits from either of two sources with the
// same operations (peek32: the next 32 bits, skip, take: the next n = 0..32
// bits, advancing), and give the same results with both.

// Through the reader itself: any position, also across the ring's end.
struct ReaderBits {
    BitReader* r;
    uint32_t peek32() const { return peek32_be(r); }
    void skip(uint32_t n) { skip_be(r, n); }
    uint32_t take(uint32_t n) { return bits_be(r, n); }
};

// A cursor over the ring's bytes for the samples of one band: the bit index
// from the start of the ring and a 64-bit window of the bits from there on,
// most significant first, `avail` of them valid. A peek refills the window
// with an unaligned 8-byte big-endian load at index / 8 when fewer than 32
// bits are left (57 or more after it).
// OPT: the index and the window stay in registers through the band, and a
// code costs a shift of the window rather than a load of the ring: the
// decode loops are bound by the chain code -> length -> next code, which the
// reader's word-by-word form (fields in memory, a branch on every word
// crossing) makes longer.
struct RingBits {
    const uint8_t* ring;
    uint32_t bit;
    uint32_t avail;
    uint64_t window;
    void refill() {
        uint64_t x;
        std::memcpy(&x, ring + (bit >> 3), sizeof x);
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        x = __builtin_bswap64(x);
#elif !(defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
        x = 0;
        for (uint32_t k = 0; k < 8; ++k) x = x << 8 | ring[(bit >> 3) + k];
#endif
        window = x << (bit & 7);
        avail = 64 - (bit & 7);
    }
    uint32_t peek32() {
        if (avail < 32) refill();
        return static_cast<uint32_t>(window >> 32);
    }
    void skip(uint32_t n) {
        ZLT_ASSERT(n <= avail);
        // WATCHOUT: n may be 32 with avail 32..63; a shift by 64 cannot occur.
        window <<= n;
        avail -= n;
        bit += n;
    }
    uint32_t take(uint32_t n) {
        ZLT_ASSERT(n <= 32);
        const uint32_t v = static_cast<uint32_t>(uint64_t{peek32()} >> (32 - n));
        skip(n);
        return v;
    }
};

// Bits one band's samples can take at most: 36 samples of a code of at most
// 32 bits and at most 16 raw bits (BIGV class 0 at h = 10: 14 raw bits and
// the sign; BIGT 2/3: 12 bits per sample), plus the table choice before them.
constexpr uint32_t BAND_MAX_BITS = SUBBAND_SAMPLES * (32 + 16) + 32;
// A band is read through RingBits when every 8-byte load it can make lies
// inside the ring.
constexpr uint32_t RING_CURSOR_LIMIT_BITS = (RING_BYTES - 8) * 8 - BAND_MAX_BITS;

// Bits consumed from the start of the ring (word index -1 with 32 bits
// consumed, before the first read, is bit 0).
inline uint32_t ring_bit(const BitReader* r) {
    return static_cast<uint32_t>(r->word_index * 32 + static_cast<int32_t>(r->bit_pos));
}

// Puts the reader at ring bit `bit` (below the ring's end). A position on a
// word boundary becomes bit 0 of the next word rather than bit 32 of the
// previous one; both read on alike, and the position is the same.
inline void reader_set_ring_bit(BitReader* r, uint32_t bit) {
    ZLT_ASSERT(bit < uint32_t{RING_WORDS} * 32);
    const int32_t index = static_cast<int32_t>(bit >> 5);
    const uint8_t* p = r->ring + 4 * index;
    r->word_index = index;
    r->bit_pos = bit & 31;
    r->current = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// ---- Sample classes ------------------------------------------------------------

// A code table as the sample readers use it, with its fast lookup's start
// and shift taken out once per band.
// OPT: loaded once, not per code: stores of samples may alias the table's
// bytes as far as the compiler knows.
struct Codes {
    const HuffmanReaderTable* t;
    const int16_t* fast;
    uint32_t shift;  // takes the lookup bits from the top of a 64-bit window
};
inline Codes codes(const HuffmanReaderTable* t) {
    return {t, t->fast, 32u + t->lookup_shift};
}

// The value and length of the next code (huff_find_fast on the next 32
// bits), without consuming it.
template <class Bits>
inline HuffDecoded find(Bits& b, const Codes& c) {
    return huff_find_fast(c.t, b.peek32());
}
// The same from the window.
// OPT: one shift from the window to the lookup position and the length in
// the low bits of the entry: the shortest chain from one code to the next.
[[gnu::always_inline]] inline HuffDecoded find(RingBits& b, const Codes& c) {
    if (b.avail < 32) b.refill();
    const uint32_t entry = static_cast<uint16_t>(c.fast[b.window >> c.shift]);
    const uint32_t length = entry & HUFF_FAST_LENGTH_MASK;
    const int32_t f = static_cast<int16_t>(entry);
    if (length != 0) return {f >> HUFF_FAST_LENGTH_BITS, length};
    const HuffReaderEntry* e = huff_find_lookup_search_from(c.t, f >> HUFF_FAST_LENGTH_BITS,
                                                            static_cast<uint32_t>(b.window >> 32));
    return {e->value, e->length};
}

// One code (huff_decode_fast for either source).
template <class Bits>
[[gnu::always_inline]] inline int decode(Bits& b, const Codes& c) {
    const HuffDecoded d = find(b, c);
    b.skip(d.length);
    return d.value;
}
template <class Bits>
[[gnu::always_inline]] inline int decode(Bits& b, const HuffmanReaderTable* t) {
    return decode(b, codes(t));
}

// ---- Code pairs ------------------------------------------------------------------
// For the sample tables (Q11..Q312), a second lookup beside the fast one,
// indexed by the same top k = lookup_bits bits. Where those bits hold a short
// code, the entry gives it; where they then also fix the fast lookup of the
// code after it (its entry is the same for every value of the bits not yet
// seen), the entry gives both codes:
//   bits 0..5: the length of the one code or of both added (1..20; an entry
//   of 0: a long code, decoded alone through the fast lookup),
//   bit 6: set for two codes,
//   bits 8..15 and 16..23: the values' low bytes (the grouped tables'
//   symbols 0..255; the single-sample tables' values -128..127 as int8).
// By construction an entry is exactly what one or two fast decodes give.
// OPT: halves the chain code -> length -> next code that bounds the sample
// loops; the one and two code entries take the same branch-free path.
// OPT: the length in the low six bits, so that the window's shift by it
// needs no mask (a 64-bit shift takes its count modulo 64): one operation
// less on the chain from one lookup to the next.
constexpr uint32_t PAIR_LENGTH_MASK = 63;
constexpr uint32_t PAIR_TWO_SHIFT = 6;
constexpr int PAIR_FIRST = static_cast<int>(HuffTable::Q11);
constexpr int PAIR_LAST = static_cast<int>(HuffTable::Q312);
constexpr int PAIR_SIGNED_FIRST = static_cast<int>(HuffTable::Q101);
struct CodePairs {
    uint32_t e[1 << HUFF_LOOKUP_BITS];
};
// All zero (no pairs: every lookup decodes one code) until
// frame_decoder_tables_init.
CodePairs g_code_pairs[PAIR_LAST - PAIR_FIRST + 1];

inline const uint32_t* pairs_at(HuffTable first, int index) {
    const int id = static_cast<int>(first) + index;
    ZLT_ASSERT(id >= PAIR_FIRST && id <= PAIR_LAST);
    return g_code_pairs[id - PAIR_FIRST].e;
}

void build_code_pairs(const HuffmanReaderTable* t, bool signed_values, CodePairs* out) {
    std::memset(out, 0, sizeof *out);
    const uint32_t k = t->lookup_bits;
    const uint32_t size = uint32_t{1} << k;
    // same[x]: how many entries from x on equal fast[x].
    uint16_t same[1 << HUFF_LOOKUP_BITS];
    for (uint32_t x = size; x-- > 0;)
        same[x] = static_cast<uint16_t>(
            x + 1 < size && t->fast[x + 1] == t->fast[x] ? same[x + 1] + 1 : 1);
    const int lo = signed_values ? -128 : 0;
    const int hi = signed_values ? 127 : 255;
    for (uint32_t p = 0; p < size; ++p) {
        const int32_t f1 = t->fast[p];
        const uint32_t l1 = static_cast<uint32_t>(f1 & HUFF_FAST_LENGTH_MASK);
        const int v1 = f1 >> HUFF_FAST_LENGTH_BITS;
        if (l1 == 0 || v1 < lo || v1 > hi) continue;
        out->e[p] = l1 | (static_cast<uint32_t>(v1) & 0xFF) << 8;
        if (l1 >= k) continue;
        // The second code's lookup: the k - l1 bits left, then l1 unseen ones.
        const uint32_t base = p << l1 & (size - 1);
        if (same[base] < (uint32_t{1} << l1)) continue;
        const int32_t f2 = t->fast[base];
        const uint32_t l2 = static_cast<uint32_t>(f2 & HUFF_FAST_LENGTH_MASK);
        const int v2 = f2 >> HUFF_FAST_LENGTH_BITS;
        if (l2 == 0 || v2 < lo || v2 > hi) continue;
        out->e[p] = (l1 + l2) | uint32_t{1} << PAIR_TWO_SHIFT |
                    (static_cast<uint32_t>(v1) & 0xFF) << 8 |
                    (static_cast<uint32_t>(v2) & 0xFF) << 16;
    }
}

// The pair entry for the next bits (0: decode one code).
template <class Bits>
inline uint32_t find_pair(Bits& b, const Codes& c, const uint32_t* ZLT_RESTRICT pairs) {
    return pairs[b.peek32() >> c.t->lookup_shift];
}
[[gnu::always_inline]] inline uint32_t find_pair(RingBits& b, const Codes& c,
                                                 const uint32_t* ZLT_RESTRICT pairs) {
    if (b.avail < 32) b.refill();
    return pairs[b.window >> c.shift];
}

// The Count codes of a band, two at a time where the pair lookup has them:
// emit(i, value) for code i = 0..Count-1 in order, the value as a decode
// gives it (Signed: the single-sample tables; else the grouped tables'
// symbols, which the readers take by their low byte). With one code in the
// entry, code i + 1 is emitted from the entry's empty byte all the same and
// emitted again, rightly, on the next lookup (never past code Count - 1).
template <int Count, bool Signed, class Bits, class Emit>
[[gnu::always_inline]] inline void read_codes(Bits& r, const Codes& tab,
                                              const uint32_t* ZLT_RESTRICT pairs, Emit emit) {
    int i = 0;
    while (i + 2 <= Count) {
        const uint32_t e = find_pair(r, tab, pairs);
        if (e == 0) {  // a long code
            emit(i, decode(r, tab));
            i += 1;
            continue;
        }
        r.skip(e & PAIR_LENGTH_MASK);
        if constexpr (Signed) {
            emit(i, static_cast<int8_t>(e >> 8 & 0xFF));
            emit(i + 1, static_cast<int8_t>(e >> 16 & 0xFF));
        } else {
            emit(i, static_cast<int>(e >> 8 & 0xFF));
            emit(i + 1, static_cast<int>(e >> 16 & 0xFF));
        }
        i += 1 + static_cast<int>(e >> PAIR_TWO_SHIFT & 1);
    }
    if (i < Count) emit(i, decode(r, tab));
}

// Res 2: one bit per sample, 1 = +1, 0 = -1.
// OPT: the 36 bits as one 32-bit and one 4-bit field rather than 36 reads;
// the same as q[i] = 2 * r.take(1) - 1 for i = 0..35.
template <class Bits>
void read_res2(Bits& bits, int32_t* ZLT_RESTRICT q) {
    Bits r = bits;  // a local copy the sample stores cannot alias
    static_assert(SUBBAND_SAMPLES == 36);
    const uint32_t first = r.take(32);  // samples 0..31, sample 0 in bit 31
    const uint32_t rest = r.take(4);    // samples 32..35
    for (int i = 0; i < 32; ++i) q[i] = 2 * static_cast<int32_t>(first >> (31 - i) & 1) - 1;
    for (int i = 0; i < 4; ++i) q[32 + i] = 2 * static_cast<int32_t>(rest >> (3 - i) & 1) - 1;
    bits = r;
}

// The samples of a grouped code by symbol: for the symbol s of a group of
// Count samples in base B with offset M, sample i is s / B^i mod B - M, the
// last one s / B^(Count-1) - M. Built for every symbol a code table can
// hold (the grouped tables have offset 0, so their values are symbols
// below HUFF_MAX_SYMBOLS = 256), so that indexing by the low byte is the
// same as the arithmetic for every value a decode can return.
// OPT: a table load per sample instead of divisions by constants.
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

inline const int8_t* group_of(const SampleGroups& g, int s) {
    return g.x[static_cast<uint8_t>(s)];
}

// Res 3..8: the table t of the class (picked by a Q1, Q2 or Q3 code for
// classes 3, 4, 5, by one bit for 6, 7, 8), then 36 / Count codes of Count
// samples each, unpacked by G:
//   Res 3: s = (x0+1) + 3(x1+1) + 9(x2+1) + 27(x3+1)      (Q11..Q14)
//   Res 4: s = (x0+2) + 5(x1+2) + 25(x2+2)               (Q21..Q24)
//   Res 5: s = (x0+3) + 7(x1+3)                          (Q31..Q34)
//   Res 6, 7, 8 (M = 4, 5, 7): s = (x0+M) + (2M+1)(x1+M) (Q41/42, Q51/52, Q71/72)
template <int Count, const SampleGroups& G, class Bits>
void read_groups(Bits& bits, HuffTable first, int t, int32_t* ZLT_RESTRICT q) {
    Bits r = bits;  // a local copy the sample stores cannot alias
    const Codes tab = codes(table_at(first, t));
    read_codes<SUBBAND_SAMPLES / Count, false>(r, tab, pairs_at(first, t), [q](int i, int s) {
        const int8_t* x = group_of(G, s);
        for (int k = 0; k < Count; ++k) q[Count * i + k] = x[k];
    });
    bits = r;
}

// Res 9, 10, 11: one bit picks the table, then 36 codes holding the samples.
template <class Bits>
void read_singles(Bits& bits, HuffTable first, int32_t* ZLT_RESTRICT q) {
    Bits r = bits;  // a local copy the sample stores cannot alias
    const int t = static_cast<int>(r.take(1));
    const Codes tab = codes(table_at(first, t));
    read_codes<SUBBAND_SAMPLES, true>(r, tab, pairs_at(first, t), [q](int i, int v) { q[i] = v; });
    bits = r;
}

// BIGT 0/1: 36 x (BIG1/BIG2 code v in -32..31, then h bits u): v * 2^h + u.
// OPT: the h bits usually follow the code inside the 32 bits peeked for it;
// then code and bits are taken with one skip. The plain form is
//   v = decode(r, tab); u = r.take(h).
template <class Bits>
void read_big12(Bits& bits, Codes tab, int h, int32_t* ZLT_RESTRICT q) {
    Bits r = bits;  // a local copy the sample stores cannot alias
    ZLT_ASSERT(h >= 1 && h <= 10);
    const uint32_t raw_bits = static_cast<uint32_t>(h);
    const int32_t scale = int32_t{1} << h;
    for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
        const HuffDecoded d = find(r, tab);
        const uint32_t next = r.peek32();
        const uint32_t used = d.length + raw_bits;
        uint32_t u;
        if (used <= 32) {
            u = next >> (32 - used) & ((uint32_t{1} << raw_bits) - 1);
            r.skip(used);
        } else {
            r.skip(d.length);
            u = r.take(raw_bits);
        }
        q[i] = d.value * scale + static_cast<int32_t>(u);
    }
    bits = r;
}

// BIGT 2/3: 18 x (BIG3/BIG4 code s in 0..255, then two fields of h + 2 bits):
// ((s >> 4) - 8) * 2^(h+2) + u0 and ((s & 15) - 8) * 2^(h+2) + u1.
template <class Bits>
void read_big34(Bits& bits, Codes tab, int h, int32_t* ZLT_RESTRICT q) {
    Bits r = bits;  // a local copy the sample stores cannot alias
    const uint32_t low = static_cast<uint32_t>(h + 2);
    const int32_t scale = int32_t{1} << low;
    for (int i = 0; i < SUBBAND_SAMPLES; i += 2) {
        const int s = decode(r, tab);
        q[i] = ((s >> 4) - 8) * scale + static_cast<int32_t>(r.take(low));
        q[i + 1] = ((s & 15) - 8) * scale + static_cast<int32_t>(r.take(low));
    }
    bits = r;
}

// The magnitude classes of the three samples of a BIGV symbol, 4 bits each
// (sample 0 in the low bits): s mod 6, s div 6 mod 6, s div 36 below 216, and
// s - 210 (6..15) three times from 216 on.
constexpr std::array<uint16_t, 226> make_bigv_classes() {
    std::array<uint16_t, 226> t{};
    for (int s = 0; s < 226; ++s) {
        const int k0 = s < 216 ? s % 6 : s - 210;
        const int k1 = s < 216 ? s / 6 % 6 : s - 210;
        const int k2 = s < 216 ? s / 36 : s - 210;
        t[static_cast<size_t>(s)] = static_cast<uint16_t>(k0 | k1 << 4 | k2 << 8);
    }
    return t;
}
constexpr std::array<uint16_t, 226> BIGV_CLASSES = make_bigv_classes();

// BIGT 4..6: 12 x (BIGV code s, then three samples). A sample of class k is
// k's raw bits u then a sign bit g; magnitude v = base(k) + u with
//   k 0..4: h + 4 - k raw bits, base (16 >> k) * 2^h   (leading one implied)
//   k 5..15: h + 5 - k raw bits, base 0
// and the sample is v (g = 0) or ~v = -v - 1 (g = 1). Returns false when a
// class needs fewer than 0 raw bits (k > h + 5, only the uniform classes).
template <class Bits>
bool read_bigv(Bits& bits, Codes tab, int h, int32_t* ZLT_RESTRICT q) {
    Bits r = bits;  // a local copy the sample stores cannot alias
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
        const int s = decode(r, tab);  // 0..225
        if (s > last_valid) {
            bits = r;
            return false;
        }
        const uint32_t classes = BIGV_CLASSES[static_cast<size_t>(s)];
        for (int j = 0; j < 3; ++j) {
            const uint32_t k = classes >> (4 * j) & 15;
            const uint32_t x = r.take(field_bits[k]);  // raw bits, then the sign
            const int32_t v = base[k] + static_cast<int32_t>(x >> 1);
            q[i + j] = v ^ -static_cast<int32_t>(x & 1);  // g = 1: ~v
        }
    }
    bits = r;
    return true;
}

// Res 12..21, h = Res - 11: BIGT picks one of the seven codings.
template <class Bits>
bool read_big(Bits& r, int res, int32_t* ZLT_RESTRICT q) {
    const int h = res - 11;
    const int t = decode(r, table(HuffTable::BIGT));  // 0..6
    switch (t) {
        case 0:
            read_big12(r, codes(table(HuffTable::BIG1)), h, q);
            return true;
        case 1:
            read_big12(r, codes(table(HuffTable::BIG2)), h, q);
            return true;
        case 2:
            read_big34(r, codes(table(HuffTable::BIG3)), h, q);
            return true;
        case 3:
            read_big34(r, codes(table(HuffTable::BIG4)), h, q);
            return true;
        default:
            return read_bigv(r, codes(table_at(HuffTable::BIGV1, t - 4)), h, q);
    }
}

// The samples of one band of resolution res (2..21) into q. Returns false
// on a BIGV class the resolution cannot have.
template <class Bits>
bool read_band_samples(Bits& r, int res, int32_t* ZLT_RESTRICT q) {
    switch (res) {
        case 2:
            read_res2(r, q);
            return true;
        case 3:
            read_groups<4, GROUPS_RES3>(r, HuffTable::Q11, decode(r, table(HuffTable::Q1)), q);
            return true;
        case 4:
            read_groups<3, GROUPS_RES4>(r, HuffTable::Q21, decode(r, table(HuffTable::Q2)), q);
            return true;
        case 5:
            read_groups<2, GROUPS_RES5>(r, HuffTable::Q31, decode(r, table(HuffTable::Q3)), q);
            return true;
        case 6:
            read_groups<2, GROUPS_PAIRS<4>>(r, HuffTable::Q41, static_cast<int>(r.take(1)), q);
            return true;
        case 7:
            read_groups<2, GROUPS_PAIRS<5>>(r, HuffTable::Q51, static_cast<int>(r.take(1)), q);
            return true;
        case 8:
            read_groups<2, GROUPS_PAIRS<7>>(r, HuffTable::Q71, static_cast<int>(r.take(1)), q);
            return true;
        case 9:
            read_singles(r, HuffTable::Q101, q);
            return true;
        case 10:
            read_singles(r, HuffTable::Q151, q);
            return true;
        case 11:
            read_singles(r, HuffTable::Q311, q);
            return true;
        default:
            return read_big(r, res, q);
    }
}

// PARITY[x] = popcount(x) & 1 for the 8-bit feedback taps of the noise
// generator.
// OPT: a load instead of a bit count, which the baseline instruction set
// only has as a library call.
struct ParityTable {
    uint8_t bit[256];
};
constexpr ParityTable make_parity_table() {
    ParityTable t{};
    for (int x = 0; x < 256; ++x) {
        int p = 0;
        for (int b = 0; b < 8; ++b) p ^= x >> b & 1;
        t.bit[x] = static_cast<uint8_t>(p);
    }
    return t;
}
constexpr ParityTable PARITY = make_parity_table();

inline uint32_t parity8(uint32_t x) {
    ZLT_ASSERT(x < 256);
    return PARITY.bit[x];
}

// The noise generator four steps at a time. Register 1 shifts right and
// takes parity(r1 & 0xF5) in at bit 31: the next four such bits depend on
// bits 0..10 only (the bits shifted in reach the taps after 24 steps).
// Register 2 shifts left and takes parity((r2 >> 25) & 0x63) in at bit 0: the
// next four depend on bits 21..31. NOISE_STEPS.r1[bits 0..10] holds register
// 1's next four bits with the first in bit 0, NOISE_STEPS.r2[bits 21..31]
// register 2's with the first in bit 3 (the order they end up in).
// OPT: one table load per four samples on the chain from one register state
// to the next, instead of one per sample.
struct NoiseSteps {
    uint8_t r1[2048];
    uint8_t r2[2048];
};
constexpr NoiseSteps make_noise_steps() {
    NoiseSteps t{};
    for (uint32_t v = 0; v < 2048; ++v) {
        uint32_t a = v;        // bits 0..10 of register 1
        uint32_t b = v << 21;  // bits 21..31 of register 2
        uint32_t in1 = 0;
        uint32_t in2 = 0;
        for (int k = 0; k < 4; ++k) {
            uint32_t p1 = 0;
            uint32_t p2 = 0;
            for (int bit = 0; bit < 8; ++bit) {
                p1 ^= (a & 0xF5u) >> bit & 1;
                p2 ^= ((b >> 25) & 0x63u) >> bit & 1;
            }
            in1 |= p1 << k;
            in2 |= p2 << (3 - k);
            a >>= 1;
            b <<= 1;
        }
        t.r1[v] = static_cast<uint8_t>(in1);
        t.r2[v] = static_cast<uint8_t>(in2);
    }
    return t;
}
constexpr NoiseSteps NOISE_STEPS = make_noise_steps();

// The sum of the four bytes of x (two at a time), minus 510: a noise sample.
inline int32_t noise_value(uint32_t x) {
    const uint32_t pairs = (x & 0x00FF00FFu) + (x >> 8 & 0x00FF00FFu);
    return static_cast<int32_t>((pairs & 0xFFFF) + (pairs >> 16)) - 510;
}

// 36 samples of the generator with registers *r1p, *r2p into q: the same as
// q[i] = noise_sample(d) with them as d's registers.
void noise_band(uint32_t* ZLT_RESTRICT r1p, uint32_t* ZLT_RESTRICT r2p, int32_t* ZLT_RESTRICT q) {
    static_assert(SUBBAND_SAMPLES % 4 == 0);
    uint32_t r1 = *r1p;
    uint32_t r2 = *r2p;
    for (int i = 0; i < SUBBAND_SAMPLES; i += 4) {
        const uint32_t in1 = NOISE_STEPS.r1[r1 & 0x7FF];
        const uint32_t in2 = NOISE_STEPS.r2[r2 >> 21];
        for (int k = 1; k <= 4; ++k) {
            // After k steps the first k bits taken in stand at the top of
            // register 1 (the latest at bit 31) and at the bottom of register 2
            // (the latest at bit 0).
            const uint32_t s1 = r1 >> k | (in1 & ((uint32_t{1} << k) - 1)) << (32 - k);
            const uint32_t s2 = r2 << k | in2 >> (4 - k);
            q[i + k - 1] = noise_value(s1 ^ s2);
        }
        r1 = r1 >> 4 | in1 << 28;
        r2 = r2 << 4 | in2;
    }
    *r1p = r1;
    *r2p = r2;
}

// The samples of bands 0..n of every channel of f, channel by channel: noise
// bands from the generator with registers *r1, *r2, copies of an earlier
// channel's band, and the coded bands through read_band(res, q), which
// returns false on a band the layout cannot mean; the walk stops there and
// returns false.
template <class ReadBand>
[[gnu::always_inline]] inline bool walk_section(SubbandFrame* ZLT_RESTRICT f, int channels, int n,
                                                uint32_t* r1, uint32_t* r2, ReadBand read_band) {
    for (int c = 0; c < channels; ++c) {
        for (int b = 0; b <= n; ++b) {
            int32_t* ZLT_RESTRICT q = f->Q[c][b];
            const int res = f->Res[c][b];
            if (res == 0) continue;  // Q keeps its old content; the requantizer skips the band
            if (res == 1) {
                noise_band(r1, r2, q);
            } else if (res < 0) {
                // c + res >= 0 was checked with the resolutions.
                std::memcpy(q, f->Q[c + res][b], sizeof f->Q[c][b]);
            } else if (!read_band(res, q)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

void frame_decoder_tables_init() {
    for (int id = PAIR_FIRST; id <= PAIR_LAST; ++id)
        build_code_pairs(huff_reader(static_cast<HuffTable>(id)), id >= PAIR_SIGNED_FIRST,
                         &g_code_pairs[id - PAIR_FIRST]);
}

uint32_t frame_decoder_code_pair(HuffTable id, uint32_t index) {
    const int i = static_cast<int>(id);
    if (i < PAIR_FIRST || i > PAIR_LAST || index >= (uint32_t{1} << HUFF_LOOKUP_BITS)) return 0;
    return g_code_pairs[i - PAIR_FIRST].e[index];
}

void frame_decoder_init(FrameDecoder* d) {
    std::memset(d, 0, sizeof *d);
    d->frame.max_band = -1;
    d->noise_r1 = 1;
    d->noise_r2 = 1;
}

void frame_decoder_reset(FrameDecoder* d, const StreamHeader& header) {
    d->stream_type = header.StreamVersion;
    d->ms_field = header.MsField;
    // The record has room for two channels; a damaged header asking for more
    // must not take the decoder past it.
    d->channels = header.Channels > MAX_CHANNELS ? MAX_CHANNELS : header.Channels;
    // Kept inside the record's 32 bands whatever the header says.
    int max_band = header.MaxBand;
    if (max_band < 0) max_band = 0;
    if (max_band > SUBBANDS - 1) max_band = SUBBANDS - 1;
    int start = intensity_start_band(header);
    if (start < 0) start = 0;
    if (start > max_band + 1) start = max_band + 1;
    d->max_band = static_cast<int8_t>(max_band);
    d->intensity_start = static_cast<int8_t>(start);
    d->raw_resolution_index = header.Bitrate > 128;
    std::memset(&d->frame, 0, sizeof d->frame);
    d->frame.max_band = -1;
    d->invalid = false;
    std::memset(d->section_marks, 0, sizeof d->section_marks);
}

int32_t noise_sample(FrameDecoder* d) {
    d->noise_r1 = (d->noise_r1 >> 1) | parity8(d->noise_r1 & 0xF5u) << 31;
    d->noise_r2 = (d->noise_r2 << 1) | parity8((d->noise_r2 >> 25) & 0x63u);
    return noise_value(d->noise_r1 ^ d->noise_r2);
}

namespace {

// The two halves of decode_frame_255, which is the one then the other. The
// side half reads the max band, Res, MS, SCFI and SCF (the same record rules)
// and leaves the reader at the first bit of the sample section; the sample
// half reads the samples and the padding. Each returns false after setting
// d->invalid on a value the format cannot mean.
bool decode_side_255(FrameDecoder* d, BitReader* r) {
    SubbandFrame* ZLT_RESTRICT f = &d->frame;
    const int channels = d->channels;
    const int n = huff_decode_fast(r, table(HuffTable::MAXSUB));  // -1..31
    f->max_band = n;
    std::memset(f->Res, 0, sizeof f->Res);
    std::memset(f->SCFI, 0, sizeof f->SCFI);
    d->section_marks[0] = reader_position(r);

    for (int c = 0; c < channels && n >= 0; ++c) {
        if (!read_resolutions(r, f->Res[c], n, c)) {
            d->invalid = true;
            return false;
        }
    }

    // Mid/side: w bits for every band where either channel is coded (channel
    // 1 is all 0 in mono).
    std::memset(f->MS, 0, sizeof f->MS);
    const uint32_t w = d->ms_field;
    if (w > 0) {
        for (int b = 0; b <= n; ++b) {
            if ((f->Res[0][b] | f->Res[1][b]) == 0) continue;
            const uint32_t flag = bits_be(r, w);
            // WATCHOUT: fields wider than 8 bits saturate, so a nonzero flag
            // stays nonzero in the byte.
            f->MS[b] = static_cast<uint8_t>(flag > 255 ? 255 : flag);
        }
    }
    d->section_marks[1] = d->section_marks[2] = reader_position(r);

    for (int c = 0; c < channels; ++c) {
        for (int b = 0; b <= n; ++b) {
            if (f->Res[c][b] == 0) continue;
            if (!read_band_scalefactors(r, &f->SCFI[c][b], f->SCF[c][b])) {
                d->invalid = true;
                return false;
            }
        }
    }
    d->section_marks[3] = reader_position(r);
    return true;
}

bool decode_samples_255(FrameDecoder* d, BitReader* r) {
    SubbandFrame* ZLT_RESTRICT f = &d->frame;
    const int channels = d->channels;
    const int n = f->max_band;

    // Every band can start within BAND_MAX_BITS x (bands before it) of here.
    const uint32_t section_bit = ring_bit(r);
    const uint32_t bands = static_cast<uint32_t>(channels * (n + 1));
    bool ok;
    if (bands > 0 && section_bit + (bands - 1) * BAND_MAX_BITS <= RING_CURSOR_LIMIT_BITS) {
        // OPT: one cursor for the whole section where all of it lies far
        // enough from the ring's end, instead of a cursor set up and handed
        // back to the reader per band.
        RingBits bits{r->ring, section_bit, 0, 0};
        ok = walk_section(f, channels, n, &d->noise_r1, &d->noise_r2,
                          [&bits](int res, int32_t* q) { return read_band_samples(bits, res, q); });
        reader_set_ring_bit(r, bits.bit);
    } else {
        // Near the ring's end: per band, through the reader where a band's
        // loads could pass it.
        ok = walk_section(f, channels, n, &d->noise_r1, &d->noise_r2, [r](int res, int32_t* q) {
            const uint32_t bit = ring_bit(r);
            if (bit > RING_CURSOR_LIMIT_BITS) {
                ReaderBits bits{r};
                return read_band_samples(bits, res, q);
            }
            RingBits bits{r->ring, bit, 0, 0};
            const bool band_ok = read_band_samples(bits, res, q);
            reader_set_ring_bit(r, bits.bit);
            return band_ok;
        });
    }
    if (!ok) {
        d->invalid = true;
        return false;
    }
    d->section_marks[4] = reader_position(r);

    // Frames end on a byte boundary of the stream; the reader's position
    // counts from the first byte it was filled with.
    const uint32_t pad = static_cast<uint32_t>(-reader_position(r) & 7);
    if (pad != 0) skip_be(r, pad);
    d->section_marks[5] = reader_position(r);
    return true;
}

}  // namespace

int decode_frame_255(FrameDecoder* d, BitReader* r) {
    if (!decode_side_255(d, r) || !decode_samples_255(d, r)) return -1;
    return d->frame.max_band;
}

int decode_frame(FrameDecoder* d, BitReader* r) {
    switch (d->stream_type) {
        case STREAM_TYPE_255:
            return decode_frame_255(d, r);
        case STREAM_TYPE_SV7:
        case STREAM_TYPE_SV7_1:
            return decode_frame_v7(d, r);
        case 4:
        case 5:
        case 6:
            return decode_frame_v4(d, r);
        default:
            return -1;  // other types read nothing
    }
}

FrameCheckResult check_frame(FrameDecoder* d, BitReader* r, bool last_unchecked) {
    // Type 255 (bit 3 of the type set): 16 bits big-endian, in bytes; the
    // older versions: 20 bits little-endian, in bits.
    const uint64_t length_bits =
        (d->stream_type & 8) != 0 ? uint64_t{bits_be(r, 16)} * 8 : uint64_t{bits(r, 20)};
    d->invalid = false;
    const uint64_t p0 = reader_position(r);
    (void)decode_frame(d, r);
    const uint64_t p1 = reader_position(r);
    // A frame that ends beyond the data loaded can only be stale ring content
    // (the ring keeps old halves once the input has ended), however well its
    // length matches: it ends the stream as an unexpected end. The last word
    // of an input whose length is not a multiple of 4 is not counted as
    // loaded, hence one word of slack.
    // The last frame of versions 4 and 5 is checked neither against its length
    // nor against the end of the data: nothing of it is output, so a short or
    // odd last frame costs nothing.
    const bool within_data = p1 <= (reader_words_loaded(r) + 1) * 32;
    FrameCheckResult result{FrameCheck::ok, p1 - p0, length_bits};
    if (!d->invalid && (last_unchecked || (within_data && p1 - p0 == length_bits))) return result;

    ++d->error_count;
    result.status =
        p1 < reader_words_loaded(r) * 32 ? FrameCheck::broken : FrameCheck::unexpected_end;
    return result;
}
