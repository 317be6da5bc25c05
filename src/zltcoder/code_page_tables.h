// Byte -> Unicode tables of the 8-bit code pages the tag conversions know
// (src/zltcoder/ape_tag.cpp reads them). One full 256-entry table per page, so
// the EBCDIC pages 37 and 500 need no special case; the symbol page 42 is a
// formula and has no table. Values are UTF-16 code units (all in the basic
// plane); a byte the page leaves undefined maps to its own value.
#pragma once

#include <cstdint>

namespace zlt {

inline constexpr int CODE_PAGE_TABLE_COUNT = 20;

// The code page number of each table, in table order (ascending).
extern const uint16_t CODE_PAGE_NUMBERS[CODE_PAGE_TABLE_COUNT];

// CODE_PAGE_TABLES[t][b]: code point of byte b in code page CODE_PAGE_NUMBERS[t].
extern const uint16_t CODE_PAGE_TABLES[CODE_PAGE_TABLE_COUNT][256];

}  // namespace zlt
