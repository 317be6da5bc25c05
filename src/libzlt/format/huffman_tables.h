// The 41 prefix-code tables of type-255 frames. Each table is kept as a source
// table (one code length per symbol, huffman_tables_data.cpp); at start-up
// build_code_tables verifies every source table and derives the codes with a
// canonical assignment, in a reader form (codes sorted for a search, plus a
// lookup on the next bits and a fast lookup answering short codes at once) for
// the decoder and a writer form (code and length per symbol) for the encoder.
// Owns the process-wide built tables, which are constant once built; the
// frame decoder and the frame writer index them by HuffTable. The writer's
// statistics belong to each encoder (CodeUsage).
#pragma once

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "format/bit_reader.h"
#include "format/bit_writer.h"
#include "runtime/zlt_assert.h"

namespace zlt {

inline constexpr int HUFF_TABLE_COUNT = 41;
inline constexpr int HUFF_MAX_SYMBOLS = 256;   // BIG3 and BIG4
inline constexpr int HUFF_LOOKUP_BITS = 10;    // requested lookup width of every table
inline constexpr int HUFF_MAX_CODE_BITS = 29;  // longest code of any table (Q24, BIG4)

// Tables in build order (the order of HUFFMAN_SOURCE_TABLES and of the table
// report). Symbol s of a table stands for the value s + offset.
enum class HuffTable : uint8_t {
    MAXSUB,  // -1..31: highest coded band of a frame, -1 = empty frame
    SCFI,    // 0..3: scalefactor selection of a band
    DSCF,    // -10..11: scalefactor difference, 11 = escape
    HDR0,    // -1..21: resolution of band 0
    DHDR1,   // -12..5: resolution difference band 1 - band 0, 5 = escape
    DHDR,    // -7..8: resolution difference to the previous band, 8 = escape
    Q1,      // 0..3: which of Q11..Q14 codes a resolution-3 band
    Q11,
    Q12,
    Q13,
    Q14,  // 0..80: four samples -1..1
    Q2,   // 0..3: which of Q21..Q24 codes a resolution-4 band
    Q21,
    Q22,
    Q23,
    Q24,  // 0..124: three samples -2..2
    Q3,   // 0..3: which of Q31..Q34 codes a resolution-5 band
    Q31,
    Q32,
    Q33,
    Q34,  // 0..48: two samples -3..3
    Q41,
    Q42,  // 0..80: two samples -4..4
    Q51,
    Q52,  // 0..120: two samples -5..5
    Q71,
    Q72,  // 0..224: two samples -7..7
    Q101,
    Q102,  // -10..10: one sample
    Q151,
    Q152,  // -15..15: one sample
    Q311,
    Q312,  // -31..31: one sample
    BIGT,  // 0..6: coding of a band of resolution 12 and up
    BIG1,
    BIG2,  // -32..31: high part of one sample
    BIG3,
    BIG4,  // 0..255: high parts of two samples, one per 4-bit half
    BIGV1,
    BIGV2,
    BIGV3,  // 0..225: magnitude classes of three samples
};
static_assert(static_cast<int>(HuffTable::BIGV3) + 1 == HUFF_TABLE_COUNT);

// A code table as stored: lengths[s] is the code length of symbol s, 1..32.
// (A length of 0 gives a symbol no code; verification counts it as 2^32, so it
// passes only in a one-symbol table, which then decodes from no bits at all.)
struct HuffmanSourceTable {
    const char* name;        // e.g. "DSCF"
    const uint8_t* lengths;  // count entries, in symbol order
    uint16_t count;          // number of symbols, 1..HUFF_MAX_SYMBOLS
    int16_t offset;          // value of symbol 0
    uint8_t max_length;      // longest length as stated with the table
};

// The 41 source tables in build order, indexed by HuffTable.
extern const HuffmanSourceTable HUFFMAN_SOURCE_TABLES[HUFF_TABLE_COUNT];

[[nodiscard]] inline const HuffmanSourceTable& huff_source(HuffTable id) {
    return HUFFMAN_SOURCE_TABLES[static_cast<int>(id)];
}

// Reader form. entries[] holds the coded symbols sorted by code, descending,
// then any symbols without a code; lookup[p] is the position of the entry whose
// code contains the largest 32-bit value with top lookup_bits bits p.
//
// Search invariant (what keeps decoding of untrusted bits inside entries[]):
// some entry z < count has code 0, every lookup byte is <= z, and a search
// starts at a lookup position or at 0. Since no 32-bit value is below 0, a
// search that steps forward while the stream bits are below the entry's code
// stops at z at the latest. The builder establishes this for any lengths,
// including tables that fail verification.
struct HuffReaderEntry {
    uint32_t code;   // left-aligned: the first code bit is bit 31, the rest 0
    int16_t value;   // symbol + offset
    uint8_t length;  // code length in bits
    uint8_t unused;
};
static_assert(sizeof(HuffReaderEntry) == 8);

// Fast lookup, one int16 per lookup position p (2^lookup_bits used), built
// beside lookup[] and giving what a lookup-then-search decode would give:
//   bits 0..3   length 1..lookup_bits of the code found, or 0 = no direct answer
//   bits 4..15  direct: the value (signed); length 0: the entry index lookup[p]
// Direct when the entry e = entries[lookup[p]] has at most lookup_bits bits and
// e.code <= p << lookup_shift: then the search stops at e for every 32-bit
// value that starts with p. Otherwise (codes longer than the lookup, and the
// odd positions of tables that fail verification) the decode searches from
// entries[lookup[p]] as the lookup-then-search form does; values outside
// -2048..2047 also go that way. Symbols without a code have length 0 and are
// never direct.
inline constexpr int HUFF_FAST_LENGTH_BITS = 4;
inline constexpr int HUFF_FAST_LENGTH_MASK = (1 << HUFF_FAST_LENGTH_BITS) - 1;
static_assert(HUFF_LOOKUP_BITS <= HUFF_FAST_LENGTH_MASK);

struct HuffmanReaderTable {
    HuffReaderEntry entries[HUFF_MAX_SYMBOLS];
    int16_t fast[1 << HUFF_LOOKUP_BITS];    // 2^lookup_bits used, layout above
    uint8_t lookup[1 << HUFF_LOOKUP_BITS];  // 2^lookup_bits used
    uint8_t lookup_bits;                    // k = min(HUFF_LOOKUP_BITS, max_length), at least 1
    uint8_t lookup_shift;                   // 32 - k: takes the top k bits of a 32-bit word
    uint8_t max_length;                     // actual longest length
    uint16_t count;
    int16_t offset;
    const uint8_t* lengths;
    const char* name;
};

// Writer form. entries[v - min_value] is the code of value v.
struct HuffWriterEntry {
    uint32_t code;    // right-aligned
    uint32_t length;  // bits
};

struct HuffmanWriterTable {
    HuffWriterEntry entries[HUFF_MAX_SYMBOLS];
    const uint8_t* lengths;
    const char* name;
    uint16_t count;
    int32_t min_value;   // offset
    int32_t max_value;   // offset + count - 1
    uint8_t max_length;  // actual longest length
    uint8_t id;          // the table's HuffTable value
};

// The writer statistics of one encoder: how often each code was written and,
// where the writer chose among alternative tables, what the choices cost.
struct CodeTableUsage {
    uint32_t uses[HUFF_MAX_SYMBOLS];  // codes written per symbol
    uint64_t chosen_bits;             // bits the chosen table cost, summed over its choices
    uint64_t next_best_bits;          // bits the next-best alternative would have cost
    uint32_t choices;                 // times this table was chosen
};

// A choice whose next-best alternative cost more than 256 bits above it.
struct CodeChoiceNote {
    uint8_t table;  // HuffTable
    uint32_t first;
    uint32_t second;
};
inline constexpr int CODE_CHOICE_NOTES = 8;

struct CodeUsage {
    CodeTableUsage tables[HUFF_TABLE_COUNT];
    // Such choices since the notes were last taken (code_usage_take_notes):
    // the first CODE_CHOICE_NOTES of them, and their count.
    CodeChoiceNote notes[CODE_CHOICE_NOTES];
    uint32_t note_count;
};
static_assert(std::is_trivially_copyable_v<CodeUsage>);

// Adds the counts and sums of `more` to *total (the notes stay).
void code_usage_add(CodeUsage* total, const CodeUsage& more);

// Both forms of one table.
struct HuffmanCodeTable {
    HuffmanReaderTable reader;
    HuffmanWriterTable writer;
};
static_assert(std::is_trivially_copyable_v<HuffmanCodeTable>);

// Where table-build diagnostics go: the C stream for the messages (nullptr:
// nowhere) and the pause that follows a failed table's length list (ms =
// 4000; nullptr: none). The library builds its tables without either; tests
// pass a capture stream and a no-op pause.
struct HuffmanDiagnostics {
    std::FILE* err;
    void (*pause_ms)(int ms);
};

// Verifies one source table: the stated max length must equal the largest
// length and the sum of 2^(32 - length) over all symbols must be exactly 2^32
// (a length of 0 counts 2^32). A failure is written to diag.err as
//   "*** Error in Huffman Source Table '<name>' ***", then the max-length line
//   and/or the incomplete-table line (high.low 32 bits of the sum), then the
//   lengths after a bell, a 4-second pause and an empty line.
// Returns true when the table verified.
[[nodiscard]] bool huffman_verify_source(const HuffmanSourceTable& source,
                                         const HuffmanDiagnostics& diag);

// Verifies source (as above) and builds both forms into *out with the actual
// largest length. Codes are canonical: lengths from the longest down, symbols
// of one length in increasing order, each code the current value of a 32-bit
// accumulator that then grows by 2^(32 - length). When the accumulator does not
// end at exactly 0 a single bell goes to diag.err. The writer form's id is
// left 0. Returns true when the table verified and the codes closed at 0.
// Precondition: 1 <= count <= HUFF_MAX_SYMBOLS, every length <= 32.
bool huffman_build_table(const HuffmanSourceTable& source, HuffmanCodeTable* out,
                         const HuffmanDiagnostics& diag);

// Builds the 41 process-wide tables in build order (the library's set-up,
// codec_init, does it once before any stream is read or written; tests and
// tools that use the tables alone may call it instead, before any other
// thread reads them). The tables shipped here all verify, silently.
void build_code_tables();
// Rebuilds them with explicit diagnostics (tests; not while another thread
// uses the tables); returns true when every table verified.
bool build_code_tables(const HuffmanDiagnostics& diag);

namespace huffman_detail {
// The process-wide built tables, defined in huffman_tables.cpp.
extern HuffmanCodeTable code_tables[HUFF_TABLE_COUNT];
}  // namespace huffman_detail

// The built reader and writer forms of a table (valid after build_code_tables).
[[nodiscard]] inline const HuffmanReaderTable* huff_reader(HuffTable id) {
    return &huffman_detail::code_tables[static_cast<int>(id)].reader;
}
[[nodiscard]] inline const HuffmanWriterTable* huff_writer(HuffTable id) {
    return &huffman_detail::code_tables[static_cast<int>(id)].writer;
}

// ---- Reader decode, big-endian word order (type-255 streams) ----------------
// Each returns the value (symbol + offset) and consumes exactly the code's
// length. They peek 32 bits, so codes may be up to 32 bits long; bits past the
// loaded data read as whatever the ring holds, and the decode still stays
// inside the table (see the search invariant).

// Lookup only: for tables whose longest code fits the lookup width (SCFI, DSCF,
// Q1, Q2, Q3, BIGT).
[[nodiscard]] inline int huff_decode_lookup(BitReader* ZLT_RESTRICT r,
                                            const HuffmanReaderTable* ZLT_RESTRICT t) {
    ZLT_ASSERT(t->max_length <= t->lookup_bits);
    const uint32_t next = peek32_be(r);
    const HuffReaderEntry& e = t->entries[t->lookup[next >> t->lookup_shift]];
    skip_be(r, e.length);
    return e.value;
}

// The search of the lookup-then-search form from entries[start], start a
// lookup byte: the first entry at or after it whose code is not above next.
[[nodiscard]] inline const HuffReaderEntry* huff_find_lookup_search_from(
    const HuffmanReaderTable* ZLT_RESTRICT t, int start, uint32_t next) {
    const HuffReaderEntry* e = &t->entries[start];
    while (next < e->code) ++e;  // ends at the code-0 entry at the latest
    return e;
}

// The entry of the code that starts the 32 bits next (as peek32_be gives
// them): lookup, then a forward search to the first code not above next.
[[nodiscard]] inline const HuffReaderEntry* huff_find_lookup_search(
    const HuffmanReaderTable* ZLT_RESTRICT t, uint32_t next) {
    return huff_find_lookup_search_from(t, t->lookup[next >> t->lookup_shift], next);
}

// Lookup, then a forward search to the first code not above the next 32 bits
// (all tables except DHDR1 and DHDR and the lookup-only ones).
[[nodiscard]] inline int huff_decode_lookup_search(BitReader* ZLT_RESTRICT r,
                                                   const HuffmanReaderTable* ZLT_RESTRICT t) {
    const HuffReaderEntry* e = huff_find_lookup_search(t, peek32_be(r));
    skip_be(r, e->length);
    return e->value;
}

// Search from the first entry (DHDR1 and DHDR: their short codes sit at the
// end of a short list, and their lookup would not pay).
[[nodiscard]] inline int huff_decode_search(BitReader* ZLT_RESTRICT r,
                                            const HuffmanReaderTable* ZLT_RESTRICT t) {
    const uint32_t next = peek32_be(r);
    const HuffReaderEntry* e = t->entries;
    while (next < e->code) ++e;  // ends at the code-0 entry at the latest
    skip_be(r, e->length);
    return e->value;
}

// A value and the length of its code, as the fast decode finds them.
struct HuffDecoded {
    int value;
    uint32_t length;
};

// The value and code length of the code that starts the 32 bits next (as
// peek32_be gives them), through the fast lookup: one load for a code of at
// most lookup_bits bits, else the lookup-then-search from its entry. Same
// result as huff_find_lookup_search for any table and any bits.
// OPT: no dependent load of an entry for the short codes, which are the
// common ones by design of the lengths.
[[nodiscard]] inline HuffDecoded huff_find_fast(const HuffmanReaderTable* ZLT_RESTRICT t,
                                                uint32_t next) {
    const int32_t f = t->fast[next >> t->lookup_shift];
    const int32_t length = f & HUFF_FAST_LENGTH_MASK;
    if (length != 0) return {f >> HUFF_FAST_LENGTH_BITS, static_cast<uint32_t>(length)};
    const HuffReaderEntry* e = huff_find_lookup_search_from(t, f >> HUFF_FAST_LENGTH_BITS, next);
    return {e->value, e->length};
}

// Decodes through the fast lookup (any table; the frame decoder's form).
[[nodiscard]] inline int huff_decode_fast(BitReader* ZLT_RESTRICT r,
                                          const HuffmanReaderTable* ZLT_RESTRICT t) {
    const HuffDecoded d = huff_find_fast(t, peek32_be(r));
    skip_be(r, d.length);
    return d.value;
}

// The three table forms (lookup only, lookup then search, search only), and
// fast: the lookup-then-search result through the fast lookup, for any table.
enum class HuffDecodeForm : uint8_t { lookup, lookup_search, search, fast };

// The decode form each table was laid out for (the frame decoder reads every
// table with the fast form, which gives the same results for these tables).
[[nodiscard]] constexpr HuffDecodeForm huff_decode_form(HuffTable id) {
    switch (id) {
        case HuffTable::SCFI:
        case HuffTable::DSCF:
        case HuffTable::Q1:
        case HuffTable::Q2:
        case HuffTable::Q3:
        case HuffTable::BIGT:
            return HuffDecodeForm::lookup;
        case HuffTable::DHDR1:
        case HuffTable::DHDR:
            return HuffDecodeForm::search;
        default:
            return HuffDecodeForm::lookup_search;
    }
}

// Decodes with a form chosen at run time (tests, benchmarks and cold paths;
// hot loops call the form directly).
[[nodiscard]] inline int huff_decode(BitReader* r, const HuffmanReaderTable* t,
                                     HuffDecodeForm form) {
    switch (form) {
        case HuffDecodeForm::lookup:
            return huff_decode_lookup(r, t);
        case HuffDecodeForm::search:
            return huff_decode_search(r, t);
        case HuffDecodeForm::fast:
            return huff_decode_fast(r, t);
        case HuffDecodeForm::lookup_search:
            break;
    }
    return huff_decode_lookup_search(r, t);
}

// ---- Writer -------------------------------------------------------------------

// Code length in bits of value (min_value..max_value), for cost sums.
[[nodiscard]] inline uint32_t huff_code_length(const HuffmanWriterTable* t, int value) {
    ZLT_ASSERT(value >= t->min_value && value <= t->max_value);
    return t->entries[value - t->min_value].length;
}

// Emits the code of value (min_value..max_value) and, with usage, counts its
// use.
inline void write_code(BitWriter* ZLT_RESTRICT w, const HuffmanWriterTable* ZLT_RESTRICT t,
                       CodeUsage* ZLT_RESTRICT usage, int value) {
    ZLT_ASSERT(value >= t->min_value && value <= t->max_value);
    const HuffWriterEntry& e = t->entries[value - t->min_value];
    ZLT_ASSERT(e.length >= 1);
    put_bits(w, e.code, e.length);
    if (usage != nullptr) ++usage->tables[t->id].uses[value - t->min_value];
}

// Records in *usage that the writer chose table t among alternatives: first
// = bits it costs, second = bits of the next-best alternative. When second
// exceeds first by more than 256 the choice is also noted, for the front end
// to report as "Bitadvance may be out of range: ..."; the sums are updated
// anyway.
void note_choice(CodeUsage* usage, const HuffmanWriterTable* t, uint32_t first, uint32_t second);

// Writes the line "Bitadvance may be out of range: 1.=%u 2.=%u (table %s)\n"
// of every noted choice (the first CODE_CHOICE_NOTES of them) to err and
// clears the notes.
void code_usage_report_notes(CodeUsage* usage, std::FILE* err);

}  // namespace zlt
