// The fixed prefix codes of stream versions 4..7: each list is written down
// as value -> code text ("0"/"1", most significant bit first) and built once
// at program start into a lookup on the table's longest code, which answers
// every code with one peek. Owns the process-wide built lookups; the frame
// decoders of versions 4..6 and 7 read through them, the test-side stream
// writer codes from the same lists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "format/bit_reader.h"

namespace zlt {

// The code lists, by the short names of the format.
enum class LegacyCodeId : uint8_t {
    // Version 7.
    SCFI,     // 0..3: scalefactor selection
    DSCF,     // -7..8: scalefactor difference, 8 = escape (6 bits follow)
    RESDIFF,  // -5..4: resolution difference, 4 = escape (4 bits follow)
    Q1A,
    Q1B,  // 0..26: three samples -1..1, s = (x0 + 1) + 3 (x1 + 1) + 9 (x2 + 1)
    Q2A,
    Q2B,  // 0..24: two samples -2..2, s = (x0 + 2) + 5 (x1 + 2)
    Q3A,
    Q3B,  // -3..3
    Q4A,
    Q4B,  // -4..4
    Q5A,
    Q5B,  // -7..7
    Q6A,
    Q6B,  // -15..15
    Q7A,
    Q7B,  // -31..31
    // Versions 4..6.
    A,  // 0..7: scalefactor selection
    B,  // 0..15: resolution index of bands 0..10
    C,  // 0..7: resolution index of bands 11..22
    D,  // 0..3: resolution index of bands 23..31
    E,  // -6..6: scalefactor difference
    V4Q3,
    V4Q5,
    V4Q7,
    V4Q9,
    V4Q15,
    V4Q31,
    V4Q63,  // classes 1..7: -1..1 ... -31..31
};
inline constexpr int LEGACY_CODE_LISTS = static_cast<int>(LegacyCodeId::V4Q63) + 1;
inline constexpr int LEGACY_MAX_CODE_BITS = 14;  // Q7B and B

// One list as written down: code text of value min_value + i at codes[i].
struct LegacyCodeList {
    const char* name;
    int16_t min_value;
    uint8_t count;
    const char* const* codes;
};

// The lists in LegacyCodeId order.
[[nodiscard]] const LegacyCodeList& legacy_code_list(LegacyCodeId id);

// Built form of one list: lookup[p] for every value p of the next
// lookup_bits bits holds (value << 4) | length of the code p starts with.
struct LegacyCodeTable {
    const int16_t* lookup;
    uint8_t lookup_bits;  // the longest code of the list
};

// Builds every list's lookup once at start-up (before any version-4..7 frame
// is read). Returns false when a list is not a complete prefix code (a code
// that is a prefix of another, or bit patterns no code starts); positions
// no code covers then decode as value 0 taking lookup_bits bits, so a decode
// always advances and stays inside the lookup. Before the build every list
// decodes as value 0 taking one bit (such frames fail their length check).
bool build_legacy_code_tables();

namespace legacy_codes_detail {
extern std::array<LegacyCodeTable, LEGACY_CODE_LISTS> tables;
}  // namespace legacy_codes_detail

[[nodiscard]] inline const LegacyCodeTable* legacy_table(LegacyCodeId id) {
    return &legacy_codes_detail::tables[static_cast<size_t>(id)];
}

// Decodes one code in little-endian word order, consuming exactly its length.
[[nodiscard]] inline int legacy_decode(BitReader* r, const LegacyCodeTable* t) {
    const int32_t e = t->lookup[peek(r, t->lookup_bits)];
    (void)bits(r, static_cast<uint32_t>(e & 15));
    return e >> 4;
}

}  // namespace zlt
