// The fixed code lists of stream versions 4..7 and their lookups. The lists
// are kept as written (value -> code text) so that they can be read against
// the format's tables line by line; the lookups are derived from them once.
#include "decode/legacy_codes.h"

#include <cstddef>
#include <cstring>

#include "runtime/zlt_assert.h"

namespace zlt {

namespace {

// Code texts, value min_value first.

constexpr const char* SCFI_CODES[] = {
    "010",
    "1",
    "011",
    "00",
};
// The index is the value plus 7, so moving or dropping an entry renumbers everything after it.
// "1001" at index 7 is difference 0; "1100" at index 15 is 8, the escape after which
// decode_frame_v7 reads the scalefactor itself.
constexpr const char* DSCF_CODES[] = {
    "100000", "00100", "10001", "11110", "1101",  "000",   "011",    "1001",
    "101",    "010",   "1110",  "0011",  "11111", "00101", "100001", "1100",
};
// The index is the value plus 5: "1" at index 5 repeats the resolution of the band below in one
// bit, and the last entry is the escape, 4.
constexpr const char* RESDIFF_CODES[] = {
    "01011100", "0101111", "01010", "0100", "00", "1", "011", "010110", "010111011", "010111010",
};
// The index is the packed triple s that read_triples takes apart. Three zero samples give s = 1 +
// 3 + 9 = 13, which is "111", so an all-zero band costs 12 codes of 3 bits.
constexpr const char* Q1A_CODES[] = {
    "110110", "01001", "100000", "00101", "1010", "00111", "110100", "00000", "100011",
    "01010",  "0110",  "00100",  "1011",  "111",  "1100",  "00011",  "0111",  "01011",
    "100010", "00001", "110101", "00110", "1001", "00010", "100001", "01000", "110111",
};
// Same 27 triples as Q1A with more uneven lengths: s = 13 is the single bit "1", while the longest
// codes take 9 bits.
constexpr const char* Q1B_CODES[] = {
    "01100111", "0111110",   "011100001", "0110111",   "0011",      "0110100",  "01100101",
    "0111100",  "011100011", "011000",    "0000",      "0111101",   "0100",     "1",
    "0101",     "0111111",   "0001",      "0111011",   "011100010", "0111001",  "01100100",
    "0110101",  "0010",      "0110110",   "011100000", "0111010",   "01100110",
};
// The index is the packed pair s of read_pairs. Two zero samples give s = 2 + 5 * 2 = 12, here
// "100" and in Q2B "10".
constexpr const char* Q2A_CODES[] = {
    "1011001", "101111", "01111",   "00000", "1011011", "00100",  "0110",    "1101", "0100",
    "00101",   "10100",  "1100",    "100",   "1111",    "01110",  "00011",   "0011", "1110",
    "0101",    "00001",  "1011010", "00010", "10101",   "101110", "1011000",
};
constexpr const char* Q2B_CODES[] = {
    "1110011001", "1110001", "110011",  "11100111",   "1110011010", "1101000", "11110",
    "000",        "11101",   "1101001", "110010",     "001",        "10",      "011",
    "110001",     "1101011", "11011",   "010",        "11111",      "1110000", "1110011000",
    "1101010",    "110000",  "1110010", "1110011011",
};
// From here to Q7B a code is one sample, and the a and b lists of a class cover the same values.
// read_singles reaches them by enum arithmetic: resolution 3 with table bit 1 is Q3A + 0 + 1, that
// is Q3B.
constexpr const char* Q3A_CODES[] = {
    "1100", "100", "00", "01", "111", "101", "1101",
};
constexpr const char* Q3B_CODES[] = {
    "00100", "0011", "10", "11", "01", "000", "00101",
};
constexpr const char* Q4A_CODES[] = {
    "0101", "000", "100", "110", "111", "101", "011", "001", "0100",
};
constexpr const char* Q4B_CODES[] = {
    "01001", "1100", "011", "00", "10", "111", "1101", "0101", "01000",
};
constexpr const char* Q5A_CODES[] = {
    "111001", "10111", "1000", "1010", "1101",  "000",   "010",    "011",
    "001",    "1111",  "1100", "1001", "11101", "10110", "111000",
};
constexpr const char* Q5B_CODES[] = {
    "11100101", "111000", "00111", "0010",  "000",   "011",     "101",      "110",
    "100",      "010",    "1111",  "11101", "00110", "1110011", "11100100",
};
constexpr const char* Q6A_CODES[] = {
    "1000001", "000110", "101100", "101101", "111011", "01101",  "10001",   "10011",
    "10111",   "10101",  "11010",  "11110",  "0000",   "0010",   "0101",    "0111",
    "0011",    "0100",   "11111",  "11100",  "11001",  "11011",  "11000",   "10100",
    "10010",   "01100",  "00010",  "111010", "100001", "000111", "1000000",
};
// Value 0 sits at index 15 with 3 bits against 4 in Q6A; in return the outermost values take up to
// 13 bits, which makes this lookup 8192 entries instead of 128.
constexpr const char* Q6B_CODES[] = {
    "1100101001000", "1100101001010", "1100101000", "110010101", "11001011",    "1100110",
    "110001",        "01001",         "01111",      "11111",     "0010",        "0110",
    "1000",          "1011",          "1101",       "000",       "1110",        "1010",
    "1001",          "0101",          "0011",       "11110",     "01110",       "01000",
    "110000",        "1100111",       "11001001",   "11001000",  "11001010011", "1100101001001",
    "1100101001011",
};
constexpr const char* Q7A_CODES[] = {
    "01100111", "10011001", "10110101", "11101001", "1000000",  "1000001",  "1001101",  "1010001",
    "1011011",  "1110001",  "1110000",  "011000",   "011101",   "100011",   "100101",   "101001",
    "101100",   "101110",   "110011",   "110001",   "110110",   "110111",   "111001",   "111100",
    "00000",    "00010",    "01010",    "00101",    "01001",    "00110",    "01101",    "00111",
    "01011",    "01111",    "01000",    "00100",    "00011",    "00001",    "111111",   "111110",
    "111101",   "110101",   "111011",   "110100",   "110000",   "101111",   "101011",   "101010",
    "100111",   "100100",   "100001",   "011100",   "1110101",  "1100101",  "1100100",  "1010000",
    "1000101",  "1000100",  "0110010",  "11101000", "10110100", "10011000", "01100110",
};
// The 14-bit codes set the lookup width for the whole list, so it takes 16384 pool entries
// although value 0, at index 31, needs only 4 bits.
constexpr const char* Q7B_CODES[] = {
    "11011110100100", "11011110101101", "11011110100110", "11011110101110", "110111101010",
    "1011110000",     "1011110001",     "010100000",      "010100010",      "110111100",
    "01111010",       "11011111",       "0111100",        "1001001",        "1101110",
    "001110",         "011000",         "011001",         "100010",         "100101",
    "110110",         "00011",          "01001",          "01011",          "10000",
    "10011",          "10101",          "11000",          "11010",          "11101",
    "11111",          "0010",           "0000",           "11110",          "11100",
    "11001",          "10110",          "10100",          "01110",          "01101",
    "01000",          "00110",          "00010",          "101110",         "100011",
    "011111",         "010101",         "001111",         "1011111",        "1001000",
    "0101001",        "10111101",       "01111011",       "101111001",      "010100001",
    "1101111011",     "0101000111",     "0101000110",     "110111101000",   "11011110101111",
    "11011110100111", "11011110101100", "11011110100101",
};
constexpr const char* A_CODES[] = {
    "001011", "00111", "00110", "01", "00100", "000", "001010", "1",
};
// Values 14 and 15 differ only in their 14th bit, so this lookup is also 16384 entries for just 16
// values.
constexpr const char* B_CODES[] = {
    "010",
    "1",
    "00",
    "01111",
    "011101",
    "01101",
    "01100",
    "0111001",
    "01110001",
    "011100001",
    "0111000001",
    "01110000001",
    "011100000001",
    "0111000000001",
    "01110000000001",
    "01110000000000",
};
// The last two codes have the same length: after six zeros the seventh bit picks 6 or 7, which
// leaves no bit pattern unused.
constexpr const char* C_CODES[] = {
    "01", "1", "001", "0001", "00001", "000001", "0000001", "0000000",
};
constexpr const char* D_CODES[] = {
    "1",
    "01",
    "001",
    "000",
};
constexpr const char* E_CODES[] = {
    "010100", "01011", "0100", "11000", "1011",  "100",    "00",
    "111",    "011",   "1101", "1010",  "11001", "010101",
};
// One sample per code, unlike the packed triples of Q1A and Q1B: index 1, value 0, is the single
// bit "1".
constexpr const char* V4Q3_CODES[] = {
    "01",
    "1",
    "00",
};
constexpr const char* V4Q5_CODES[] = {
    "100", "00", "11", "01", "101",
};
constexpr const char* V4Q7_CODES[] = {
    "10001", "101", "01", "11", "00", "1001", "10000",
};
constexpr const char* V4Q9_CODES[] = {
    "0101", "1110", "011", "101", "00", "110", "100", "1111", "0100",
};
constexpr const char* V4Q15_CODES[] = {
    "111001", "10111", "11101", "0011", "1101", "1111",  "010",    "100",
    "011",    "000",   "1100",  "1010", "0010", "10110", "111000",
};
constexpr const char* V4Q31_CODES[] = {
    "0001000", "1011000", "101000", "000101", "101101", "111000",  "01001",   "10111",
    "11000",   "11011",   "11101",  "11111",  "0011",   "0010",    "0111",    "1001",
    "1000",    "0101",    "0110",   "0000",   "11110",  "11010",   "11001",   "10101",
    "00011",   "111001",  "101001", "010001", "010000", "1011001", "0001001",
};
constexpr const char* V4Q63_CODES[] = {
    "00010001", "10010111", "11010100", "0001001",  "1010000",  "0001010",  "0001011",  "0111111",
    "1011001",  "1100001",  "1101011",  "1111110",  "010010",   "100100",   "100110",   "101010",
    "101011",   "101101",   "110011",   "110010",   "111000",   "111001",   "111100",   "111101",
    "00110",    "00000",    "01000",    "00111",    "01110",    "01010",    "10001",    "01011",
    "10000",    "00101",    "01101",    "00100",    "01100",    "00001",    "00011",    "111110",
    "111011",   "110111",   "110110",   "110001",   "110100",   "101111",   "101110",   "101001",
    "100111",   "011110",   "010011",   "1110101",  "1110100",  "1100000",  "1011000",  "1001010",
    "0111110",  "11111110", "1010001",  "11111111", "11010101", "10010110", "00010000",
};

// N is taken from the array, so the count cannot drift from the number of codes written down. Only
// the pointer is kept; the code arrays have static storage and outlive the list.
template <size_t N>
constexpr LegacyCodeList list(const char* name, int min_value, const char* const (&codes)[N]) {
    // count is a uint8_t; a longer list would be cut short by the cast below.
    static_assert(N <= 255);
    return {name, static_cast<int16_t>(min_value), static_cast<uint8_t>(N), codes};
}

// In LegacyCodeId order.
constexpr LegacyCodeList LISTS[LEGACY_CODE_LISTS] = {
    list("SCFI", 0, SCFI_CODES),
    list("DSCF", -7, DSCF_CODES),
    list("RESDIFF", -5, RESDIFF_CODES),
    list("Q1a", 0, Q1A_CODES),
    list("Q1b", 0, Q1B_CODES),
    list("Q2a", 0, Q2A_CODES),
    list("Q2b", 0, Q2B_CODES),
    list("Q3a", -3, Q3A_CODES),
    list("Q3b", -3, Q3B_CODES),
    list("Q4a", -4, Q4A_CODES),
    list("Q4b", -4, Q4B_CODES),
    list("Q5a", -7, Q5A_CODES),
    list("Q5b", -7, Q5B_CODES),
    list("Q6a", -15, Q6A_CODES),
    list("Q6b", -15, Q6B_CODES),
    list("Q7a", -31, Q7A_CODES),
    list("Q7b", -31, Q7B_CODES),
    list("A", 0, A_CODES),
    list("B", 0, B_CODES),
    list("C", 0, C_CODES),
    list("D", 0, D_CODES),
    list("E", -6, E_CODES),
    list("Q3", -1, V4Q3_CODES),
    list("Q5", -2, V4Q5_CODES),
    list("Q7", -3, V4Q7_CODES),
    list("Q9", -4, V4Q9_CODES),
    list("Q15", -7, V4Q15_CODES),
    list("Q31", -15, V4Q31_CODES),
    list("Q63", -31, V4Q63_CODES),
};

// Room for every lookup: the sum of 2^(longest code) over the lists.
constexpr int LOOKUP_POOL_ENTRIES = 44844;

// Entry of a position no code covers: value 0, the whole lookup width.
constexpr int16_t uncovered_entry(int lookup_bits) {
    return static_cast<int16_t>(lookup_bits);
}

// Shared by all lookups, laid end to end in LegacyCodeId order. The tables point into it, so it
// has to live as long as decoding goes on.
int16_t g_pool[LOOKUP_POOL_ENTRIES];

// Fills the lookup of one list into pool (2^bits entries); false when the
// list is not a complete prefix code.
bool build_lookup(const LegacyCodeList& list, int16_t* pool, int lookup_bits) {
    const uint32_t size = uint32_t{1} << lookup_bits;
    // -1 marks a free position. It cannot be mistaken for an entry: it would read as value -1 with
    // length 15, and codes have at most 14 bits.
    for (uint32_t p = 0; p < size; ++p) pool[p] = -1;
    bool ok = true;
    for (int i = 0; i < list.count; ++i) {
        const char* text = list.codes[i];
        const int length = static_cast<int>(std::strlen(text));
        // A longer code would make the shift counts below negative.
        ZLT_ASSERT(length >= 1 && length <= lookup_bits);
        uint32_t code = 0;
        // The first character ends up as the most significant bit, matching the order in which the
        // peeked bits index the lookup.
        for (int k = 0; k < length; ++k) code = code << 1 | (text[k] == '1' ? 1u : 0u);
        // Every position whose top `length` bits are the code.
        const uint32_t first = code << (lookup_bits - length);
        // In RESDIFF, 9 bits wide, "00" has length 2: first is 0 and span is 2^7 = 128, so
        // positions 0..127 all decode to it whatever the 7 bits after it are.
        const uint32_t span = uint32_t{1} << (lookup_bits - length);
        // Value above, length in the low four bits. Multiplying also works for negative values:
        // DSCF's -7 with 6 bits gives -106, from which legacy_decode gets -106 & 15 = 6 and -106
        // >> 4 = -7.
        const int16_t entry = static_cast<int16_t>((list.min_value + i) * 16 + length);
        for (uint32_t p = first; p < first + span; ++p) {
            // The fill goes on after an overlap, and the later code in the list takes the
            // position.
            if (pool[p] != -1) ok = false;  // overlaps another code
            pool[p] = entry;
        }
    }
    // Gaps are closed only after all codes are placed, since a free position before that may still
    // belong to a later code. No -1 is left behind, so legacy_decode never consumes 15 bits for a
    // marker.
    for (uint32_t p = 0; p < size; ++p) {
        if (pool[p] == -1) {
            ok = false;
            pool[p] = uncovered_entry(lookup_bits);
        }
    }
    return ok;
}

// What every list reads as before the build: value 0 in one bit.
constexpr int16_t UNBUILT_LOOKUP[2] = {1, 1};

// Being constexpr, this gives the tables their initial value at compile time, so they are usable
// even from code that runs during static initialization. A width of 1 keeps the peeked index at 0
// or 1, inside the two shared entries.
constexpr std::array<LegacyCodeTable, LEGACY_CODE_LISTS> unbuilt_tables() {
    std::array<LegacyCodeTable, LEGACY_CODE_LISTS> t{};
    for (LegacyCodeTable& e : t) e = LegacyCodeTable{UNBUILT_LOOKUP, 1};
    return t;
}

}  // namespace

namespace legacy_codes_detail {
std::array<LegacyCodeTable, LEGACY_CODE_LISTS> tables = unbuilt_tables();
}  // namespace legacy_codes_detail

// The id is used directly as the index, so the order of LISTS and of the enum must change
// together.
const LegacyCodeList& legacy_code_list(LegacyCodeId id) {
    return LISTS[static_cast<int>(id)];
}

// Two passes per list: find the longest code, then fill a lookup of exactly that width. Nothing is
// synchronized, so this has to finish before another thread decodes. A repeated call starts again
// at the front of the pool and produces the same contents.
bool build_legacy_code_tables() {
    bool ok = true;
    int used = 0;
    for (int t = 0; t < LEGACY_CODE_LISTS; ++t) {
        const LegacyCodeList& list = LISTS[t];
        int longest = 1;
        for (int i = 0; i < list.count; ++i) {
            const int length = static_cast<int>(std::strlen(list.codes[i]));
            if (length > longest) longest = length;
        }
        // The length must fit the four low bits of an entry and stay below 15, which the free
        // marker relies on.
        ZLT_ASSERT(longest <= LEGACY_MAX_CODE_BITS);
        // The present lists fill the pool exactly, so a new list or a longer longest code needs
        // LOOKUP_POOL_ENTRIES raised as well.
        ZLT_ASSERT(used + (1 << longest) <= LOOKUP_POOL_ENTRIES);
        int16_t* lookup = g_pool + used;
        // A faulty list does not end the loop; the remaining lists still get their tables, and the
        // caller learns of it from the result.
        if (!build_lookup(list, lookup, longest)) ok = false;
        // The table is switched over only once its lookup is filled.
        legacy_codes_detail::tables[static_cast<size_t>(t)] =
            LegacyCodeTable{lookup, static_cast<uint8_t>(longest)};
        // SCFI takes 2^3 = 8 entries at 0, DSCF 2^6 = 64 from 8 on, and RESDIFF starts at 72.
        used += 1 << longest;
    }
    return ok;
}

}  // namespace zlt
