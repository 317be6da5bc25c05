// Encoder tags: conversions into UTF-8 (code pages, the locale's UTF-8,
// Latin-1, UTF-16), the item list's key rules, the writer's layout checked by
// an independent parse, import from APE 1.0/2.0 and ID3 version 1 tags with
// their precedence, and damaged tags skipped whole.
#include "zltcoder/ape_tag.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "format/tags.h"
#include "platform/files.h"
#include "tests/support/ape_tag_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/zltplay/console_capture.h"

namespace zlt {

namespace {

using Bytes = std::vector<uint8_t>;

// Shows each byte as two digits, so zeros, control bytes and broken UTF-8 stay visible in failure
// messages. Without the unsigned cast a byte such as E9 could be sign-extended and print as
// FFFFFFE9, which buf has no room for.
std::string hex(const std::string& s) {
    std::string out;
    char buf[4];
    for (const char c : s) {
        std::snprintf(buf, sizeof buf, "%02X ", static_cast<unsigned char>(c));
        out += buf;
    }
    return out;
}

// An empty list with its two code pages, one for TagConversion::ansi and one for
// TagConversion::oem.
TagItems list_with(int ansi, int oem) {
    TagItems list;
    tag_items_init(&list, ansi, oem);
    return list;
}

// ---- UTF-8 encoding ----------------------------------------------------------

TEST(Utf8Append, EveryLengthAndTheDroppedValues) {
    struct Case {
        uint32_t cp;
        std::string expected;
    };
    // The cases sit on both sides of each length limit, such as 0x7FF (two bytes) and 0x800
    // (three). As an example, 0xE9 splits into 3 and 0x29, giving C3 and A9. Encoding goes on past
    // the Unicode range up to six bytes at 0x7FFFFFFF; with the top bit set nothing is written.
    const Case cases[] = {
        {0x41, "A"},
        {0x00, std::string(1, '\0')},
        {0x0A, "\n"},
        {0x0D, ""},  // carriage return
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD800, "\xED\xA0\x80"},  // a lone surrogate is encoded as it is
        {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFE, ""},
        {0xFFFF, ""},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
        {0x200000, "\xF8\x88\x80\x80\x80"},
        {0x3FFFFFF, "\xFB\xBF\xBF\xBF\xBF"},
        {0x4000000, "\xFC\x84\x80\x80\x80\x80"},
        {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
        {0x80000000, ""},
    };
    for (const Case& c : cases) {
        // utf8_append adds to the string it is given, so each case starts from an empty one and a
        // dropped value leaves it empty.
        std::string out;
        utf8_append(c.cp, &out);
        EXPECT_EQ(hex(out), hex(c.expected)) << std::hex << c.cp;
    }
}

// ---- Code pages --------------------------------------------------------------

TEST(CodePages, PublishedMappings) {
    struct Case {
        int code_page;
        uint8_t byte;
        uint32_t cp;
    };
    // Page 42 maps the bytes from 0x20 up to 0xF000 + byte and leaves lower ones as they are.
    // Undefined bytes come back as their own value. The last group goes through the same choice as
    // code_page_resolve: 0 and 3 act as 1252, 2 as 10000, and unknown numbers as 850, where D5
    // gives 0x131.
    const Case cases[] = {
        {1252, 0x80, 0x20AC},
        {1252, 0x82, 0x201A},
        {1252, 0x81, 0x81},  // undefined
        {1252, 0xE9, 0xE9},
        {37, 0xC1, 0x41},
        {37, 0x40, 0x20},
        {37, 0x4A, 0xA2},
        {500, 0x4A, 0x5B},
        {437, 0x80, 0xC7},
        {437, 0xB0, 0x2591},
        {850, 0x82, 0xE9},
        {850, 0xD5, 0x131},
        {860, 0x84, 0xE3},
        {861, 0x8B, 0xD0},
        {863, 0x84, 0xC2},
        {865, 0x9B, 0xF8},
        {874, 0xA1, 0x0E01},
        {874, 0xDB, 0xDB},  // undefined
        {1250, 0x8A, 0x160},
        {1251, 0xC0, 0x410},
        {1253, 0xC1, 0x391},
        {1254, 0xD0, 0x11E},
        {1255, 0xE0, 0x5D0},
        {1256, 0xC7, 0x627},
        {1257, 0xC0, 0x104},
        {1258, 0xD2, 0x309},
        {10000, 0x8E, 0xE9},
        {10079, 0xDC, 0xD0},
        {42, 0x41, 0xF041},
        {42, 0x20, 0xF020},
        {42, 0xFF, 0xF0FF},
        {42, 0x1F, 0x1F},
        {42, 0x00, 0x00},
        // The system defaults and unknown pages.
        {0, 0x80, 0x20AC},
        {3, 0x80, 0x20AC},
        {2, 0x8E, 0xE9},
        {1, 0x82, 0xE9},
        {9999, 0xD5, 0x131},
        {65001, 0xD5, 0x131},
    };
    for (const Case& c : cases) {
        // int{} makes the message print the byte as a number; a uint8_t would be printed as a
        // character.
        EXPECT_EQ(code_page_to_unicode(c.code_page, c.byte), c.cp)
            << "code page " << c.code_page << " byte " << int{c.byte};
    }
}

TEST(CodePages, AsciiPagesKeepPrintableAscii) {
    // Pages 37, 500 and 42 are left out because they don't keep ASCII in place: page 37 has the
    // letter A at C1, and page 42 moves 0x41 to 0xF041.
    for (int cp : {437, 850, 860, 861, 863, 865, 874, 1250, 1251, 1252, 1253, 1254, 1255, 1256,
                   1257, 1258, 10000, 10079}) {
        for (int b = 0x20; b < 0x7F; ++b) {
            ASSERT_EQ(code_page_to_unicode(cp, static_cast<uint8_t>(b)), static_cast<uint32_t>(b))
                << cp << " " << b;
        }
    }
}

TEST(CodePages, ResolveAndSettings) {
    // A supported page resolves to itself, and a number without a table of its own, such as 932,
    // falls back to 850.
    EXPECT_EQ(code_page_resolve(0), 1252);
    EXPECT_EQ(code_page_resolve(2), 10000);
    EXPECT_EQ(code_page_resolve(3), 1252);
    EXPECT_EQ(code_page_resolve(42), 42);
    EXPECT_EQ(code_page_resolve(10079), 10079);
    EXPECT_EQ(code_page_resolve(1), 850);
    EXPECT_EQ(code_page_resolve(932), 850);

    struct Case {
        const char* text;
        int expected;
    };
    // A setting is a decimal number, with or without cp in either case. Text that isn't wholly a
    // number, or a number too large, selects the locale, and so does 65001. A number that parses
    // goes through the resolve rules, so 0 becomes 1252 and 12345 becomes 850.
    const Case cases[] = {
        {nullptr, CODE_PAGE_LOCALE},
        {"", CODE_PAGE_LOCALE},
        {"UTF-8", CODE_PAGE_LOCALE},
        {"utf8", CODE_PAGE_LOCALE},
        {"65001", CODE_PAGE_LOCALE},
        {"12a", CODE_PAGE_LOCALE},
        {"cp", CODE_PAGE_LOCALE},
        {"1252", 1252},
        {"cp850", 850},
        {"CP1251", 1251},
        {"0", 1252},
        {"2", 10000},
        {"12345", 850},
        {"99999999999", CODE_PAGE_LOCALE},
    };
    for (const Case& c : cases) {
        // One of the settings is a null pointer, which must not be printed as text.
        EXPECT_EQ(code_page_from_setting(c.text), c.expected) << (c.text ? c.text : "(null)");
    }
}

// ---- Conversions -------------------------------------------------------------

struct ConversionCase {
    // The name also ends up in the test's name, so it may hold only letters, digits and
    // underscores, and must be unique in the list.
    const char* name;
    int ansi;
    int oem;
    TagConversion conversion;
    std::string input;
    uint32_t flags_in;
    std::string expected;
    uint32_t flags_out;
};

// GoogleTest prints a parameter with this operator. Without it a failure would show the raw bytes
// of the struct.
std::ostream& operator<<(std::ostream& os, const ConversionCase& c) {
    return os << c.name;
}

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, StoresTheExpectedBytesAndFlags) {
    const ConversionCase& c = GetParam();
    TagItems list = list_with(c.ansi, c.oem);
    // A key length of 0 means the key runs to its terminating zero. The value has an explicit
    // size, as several inputs contain zeros.
    add_tag_item(&list, "Key", 0, c.input.data(), c.input.size(), c.conversion, c.flags_in);
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(hex(list.items[0].value), hex(c.expected));
    EXPECT_EQ(list.items[0].flags, c.flags_out);
}

// The explicit length is needed because the text contains zeros; built from the pointer alone, the
// string would end after the H.
const std::string UTF16_HI = std::string("H\0i\0", 4);
// The units are D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
const std::string UTF16_PAIR = std::string("\x3D\xD8\x00\xDE", 4);  // U+1F600
// The byte order mark of little-endian UTF-16. TagConversion::file needs it in front of text it is
// to convert.
const std::string BOM = "\xFF\xFE";
constexpr int LOC = CODE_PAGE_LOCALE;
using TC = TagConversion;

// TC::ansi and TC::oem under the locale setting accept strict UTF-8 and otherwise read the bytes
// as Latin-1. TC::utf16le is lenient: it encodes lone surrogates as they are and leaves out an odd
// last byte. TC::file is strict: it converts only a mark followed by at least one unit of
// well-formed text, and then clears the flag value 2, so 3 becomes 1 and 7 becomes 5. Otherwise
// bytes and flags stay as given. TC::ansi_list turns each semicolon into a zero, so empty entries
// survive.
INSTANTIATE_TEST_SUITE_P(
    Tags, Conversion,
    ::testing::Values(
        ConversionCase{"bytes_unchanged", LOC, LOC, TC::bytes, std::string("a\r\0\xE9;", 5), 0,
                       std::string("a\r\0\xE9;", 5), 0},
        ConversionCase{"locale_utf8_passes", LOC, LOC, TC::ansi, "Caf\xC3\xA9 \xE2\x82\xAC", 0,
                       "Caf\xC3\xA9 \xE2\x82\xAC", 0},
        ConversionCase{"locale_four_bytes", LOC, LOC, TC::ansi, "\xF0\x9F\x8E\xB5", 0,
                       "\xF0\x9F\x8E\xB5", 0},
        ConversionCase{"locale_stray_byte_is_latin1", LOC, LOC, TC::ansi, "Caf\xE9", 0,
                       "Caf\xC3\xA9", 0},
        ConversionCase{"locale_overlong_is_latin1", LOC, LOC, TC::ansi, "\xC0\x80", 0,
                       "\xC3\x80\xC2\x80", 0},
        ConversionCase{"locale_surrogate_is_latin1", LOC, LOC, TC::ansi, "\xED\xA0\x80", 0,
                       "\xC3\xAD\xC2\xA0\xC2\x80", 0},
        ConversionCase{"locale_cut_sequence_is_latin1", LOC, LOC, TC::ansi, "\xE2\x82", 0,
                       "\xC3\xA2\xC2\x82", 0},
        ConversionCase{"locale_above_10FFFF_is_latin1", LOC, LOC, TC::ansi, "\xF4\x90\x80\x80", 0,
                       "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80", 0},
        ConversionCase{"locale_drops_cr", LOC, LOC, TC::ansi, "a\r\nb", 0, "a\nb", 0},
        ConversionCase{"cp1252", 1252, 850, TC::ansi, "\x80\xE9", 0, "\xE2\x82\xAC\xC3\xA9", 0},
        ConversionCase{"cp1252_drops_cr", 1252, 850, TC::ansi, "a\r\nb", 0, "a\nb", 0},
        ConversionCase{"oem_uses_its_own_page", 1252, 850, TC::oem, "\x82", 0, "\xC3\xA9", 0},
        ConversionCase{"ansi_uses_its_own_page", 1252, 850, TC::ansi, "\x82", 0, "\xE2\x80\x9A", 0},
        ConversionCase{"oem_locale", LOC, LOC, TC::oem, "\xC3\xA9", 0, "\xC3\xA9", 0},
        ConversionCase{"symbol_page", 42, 42, TC::ansi, "A\x01", 0, "\xEF\x81\x81\x01", 0},
        ConversionCase{"ebcdic_37", 37, 37, TC::ansi, "\xC8\x89", 0, "Hi", 0},
        ConversionCase{"list", LOC, LOC, TC::ansi_list, "a;b;;c", 0, std::string("a\0b\0\0c", 6),
                       0},
        ConversionCase{"list_cp1252", 1252, 850, TC::ansi_list, "\x80;x", 0,
                       std::string("\xE2\x82\xAC\0x", 5), 0},
        ConversionCase{"latin1", LOC, LOC, TC::latin1, "\xE9\xFF\r", 0, "\xC3\xA9\xC3\xBF", 0},
        ConversionCase{"utf16", LOC, LOC, TC::utf16le, UTF16_HI, 0, "Hi", 0},
        ConversionCase{"utf16_pair", LOC, LOC, TC::utf16le, UTF16_PAIR, 0, "\xF0\x9F\x98\x80", 0},
        ConversionCase{"utf16_lone_high", LOC, LOC, TC::utf16le,
                       std::string("\x00\xD8"
                                   "A\0",
                                   4),
                       0,
                       "\xED\xA0\x80"
                       "A",
                       0},
        ConversionCase{"utf16_lone_low", LOC, LOC, TC::utf16le, std::string("\x00\xDC", 2), 0,
                       "\xED\xB0\x80", 0},
        ConversionCase{"utf16_high_at_end", LOC, LOC, TC::utf16le, std::string("A\0\x00\xD8", 4), 0,
                       "A\xED\xA0\x80", 0},
        ConversionCase{"utf16_drops_fffe_and_cr", LOC, LOC, TC::utf16le,
                       std::string("\xFE\xFF\r\0x\0", 6), 0, "x", 0},
        ConversionCase{"utf16_odd_byte_left_out", LOC, LOC, TC::utf16le, std::string("x\0y", 3), 0,
                       "x", 0},
        ConversionCase{"file_utf16_with_bom", LOC, LOC, TC::file, BOM + UTF16_HI, 3, "Hi", 1},
        ConversionCase{"file_utf16_pair", LOC, LOC, TC::file, BOM + UTF16_PAIR, 3,
                       "\xF0\x9F\x98\x80", 1},
        ConversionCase{"file_bom_only", LOC, LOC, TC::file, BOM, 3, BOM, 3},
        ConversionCase{"file_odd_length", LOC, LOC, TC::file, BOM + "H\0i", 3, BOM + "H\0i", 3},
        ConversionCase{"file_no_bom", LOC, LOC, TC::file, UTF16_HI, 3, UTF16_HI, 3},
        ConversionCase{"file_big_endian_bom", LOC, LOC, TC::file, "\xFE\xFF" + UTF16_HI, 3,
                       "\xFE\xFF" + UTF16_HI, 3},
        ConversionCase{"file_lone_low", LOC, LOC, TC::file, BOM + std::string("\x00\xDC", 2), 3,
                       BOM + std::string("\x00\xDC", 2), 3},
        ConversionCase{"file_high_then_text", LOC, LOC, TC::file,
                       BOM + std::string("\x00\xD8"
                                         "A\0",
                                         4),
                       3,
                       BOM + std::string("\x00\xD8"
                                         "A\0",
                                         4),
                       3},
        ConversionCase{"file_ffff_unit", LOC, LOC, TC::file, BOM + "\xFF\xFF", 3, BOM + "\xFF\xFF",
                       3},
        ConversionCase{"file_keeps_other_flag_bits", LOC, LOC, TC::file, BOM + UTF16_HI, 7, "Hi",
                       5}),
    [](const ::testing::TestParamInfo<ConversionCase>& p) { return p.param.name; });

// A high surrogate must be followed at once by a low one, and the check then steps over both. If
// it looked at the low one again on its own, it would refuse the valid pair in the first line.
TEST(Utf16Check, PairsAreOneStep) {
    EXPECT_TRUE(utf16le_is_well_formed(reinterpret_cast<const uint8_t*>("\x3D\xD8\x00\xDE"), 4));
    EXPECT_FALSE(utf16le_is_well_formed(reinterpret_cast<const uint8_t*>("\x3D\xD8"
                                                                         "A\0"),
                                        4));
    // No text at all counts as well formed, and the null pointer must not be read. The file
    // conversion still leaves a lone byte order mark alone, as its file_bom_only case shows.
    EXPECT_TRUE(utf16le_is_well_formed(nullptr, 0));
    // These are the two halves of a valid pair in the wrong order.
    EXPECT_FALSE(utf16le_is_well_formed(reinterpret_cast<const uint8_t*>("\x00\xDE\x3D\xD8"), 4));
    // Three bytes can't be whole 16-bit units, whatever their values.
    EXPECT_FALSE(utf16le_is_well_formed(reinterpret_cast<const uint8_t*>("abc"), 3));
}

// ---- Item list -----------------------------------------------------------------

std::vector<std::string> keys_of(const TagItems& list) {
    std::vector<std::string> keys;
    for (const TagItem& item : list.items) keys.push_back(item.key);
    return keys;
}

TEST(TagItemList, SameKeyReplacesInPlaceOtherCaseIsAnotherKey) {
    TagItems list = list_with(LOC, LOC);
    add_tag_item(&list, "Artist", 0, "one", 3, TC::ansi, 0);
    add_tag_item(&list, "Title", 0, "two", 3, TC::ansi, 0);
    add_tag_item(&list, "title", 0, "three", 5, TC::ansi, 0);
    // The second Artist takes over value and flags but keeps the first place, so a replaced item
    // doesn't move to the end.
    add_tag_item(&list, "Artist", 0, "four!", 5, TC::file, 3);
    EXPECT_EQ(keys_of(list), (std::vector<std::string>{"Artist", "Title", "title"}));
    EXPECT_EQ(list.items[0].value, "four!");
    EXPECT_EQ(list.items[0].flags, 3u);
    EXPECT_TRUE(has_tag_item(list, "Title", 0));
    // With length 5 only Title out of Titles is looked up. The whole stored key has to match,
    // which is why Titl is not found below.
    EXPECT_TRUE(has_tag_item(list, "Titles", 5));
    EXPECT_FALSE(has_tag_item(list, "TITLE", 0));
    EXPECT_FALSE(has_tag_item(list, "Titl", 0));
    // An explicit key length takes a prefix of the text.
    add_tag_item(&list, "Genre=Rock", 5, "Rock", 4, TC::ansi, 0);
    EXPECT_TRUE(has_tag_item(list, "Genre", 0));
    // An empty value is a value.
    add_tag_item(&list, "Genre", 0, nullptr, 0, TC::ansi, 0);
    EXPECT_EQ(list.items.back().value, "");
    // Artist, Title, title and Genre: the second Genre replaced the first.
    EXPECT_EQ(list.items.size(), 4u);
}

// ---- Writer --------------------------------------------------------------------

uint32_t le32(const Bytes& b, size_t at) {
    // The bytes are promoted to int before shifting. The top one is cast first, as a byte of 0x80
    // or more shifted by 24 would not fit in a signed int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Serves both ways: as the result of parse_tag and import, and as the description of items from
// which ape_tag builds a tag.
struct ParsedItem {
    std::string key, value;
    uint32_t flags;
};

// An independent reading of a tag as the format lays it out.
std::vector<ParsedItem> parse_tag(const Bytes& tag, uint32_t version) {
    std::vector<ParsedItem> items;
    EXPECT_GE(tag.size(), 64u);
    // EXPECT_GE doesn't leave the function, so this return is what prevents reads outside a tag
    // too short for its 32-byte header and footer.
    if (tag.size() < 64) return items;
    const size_t footer = tag.size() - 32;
    // Header and footer have the same layout and are checked with the same code; only their flags
    // differ, by the bit 0x20000000 that is set in the header.
    for (size_t at : {size_t{0}, footer}) {
        EXPECT_EQ(std::string(tag.begin() + static_cast<long>(at),
                              tag.begin() + static_cast<long>(at) + 8),
                  "APETAGEX");
        EXPECT_EQ(le32(tag, at + 8), version);
        // The size field counts the items and the footer but not the header: a tag of 129 bytes in
        // all says 97 at both ends.
        EXPECT_EQ(le32(tag, at + 12), tag.size() - 32);
        EXPECT_EQ(le32(tag, at + 20), at == 0 ? 0xA0000000u : 0x80000000u);
        for (size_t i = 24; i < 32; ++i) EXPECT_EQ(tag[at + i], 0);
    }
    const uint32_t count = le32(tag, 16);
    EXPECT_EQ(le32(tag, footer + 16), count);
    size_t p = 32;
    // The count comes from the tag itself, so the loop also stops at the footer when the count is
    // too high.
    for (uint32_t i = 0; i < count && p < footer; ++i) {
        const uint32_t n = le32(tag, p);
        // An item starts with its value length and its flags, 4 bytes each, so the key begins 8
        // bytes in.
        ParsedItem item{"", "", le32(tag, p + 4)};
        p += 8;
        while (tag[p] != 0) item.key += static_cast<char>(tag[p++]);
        // Steps over the zero that ends the key. A value has no terminator; n alone says where it
        // ends, so it may contain zeros.
        ++p;
        item.value.assign(tag.begin() + static_cast<long>(p),
                          tag.begin() + static_cast<long>(p + n));
        p += n;
        items.push_back(item);
    }
    // The items must end exactly where the footer starts. A wrong length or count shows here even
    // when every key and value looks right.
    EXPECT_EQ(p, footer);
    return items;
}

TEST(ApeTagWriter, ItemsInIncreasingValueLengthBetweenHeaderAndFooter) {
    for (uint32_t version : {APE_TAG_VERSION_1, APE_TAG_VERSION_2}) {
        TagItems list = list_with(LOC, LOC);
        // The items go in out of order, with two values of length 1, so both the sorting and the
        // order among equals are put to the test.
        add_tag_item(&list, "Five", 0, "55555", 5, TC::ansi, 0);
        add_tag_item(&list, "One", 0, "1", 1, TC::ansi, 0);
        add_tag_item(&list, "Three", 0, "333", 3, TC::ansi, 0);
        add_tag_item(&list, "AlsoOne", 0, "x", 1, TC::bytes, 3);
        Bytes bytes;
        const uint32_t tag_bytes = build_ape_tag(&list, version, &bytes);
        const std::vector<ParsedItem> items = parse_tag(bytes, version);
        ASSERT_EQ(items.size(), 4u);
        // Equal lengths keep the order they were added in.
        EXPECT_EQ(items[0].key, "One");
        EXPECT_EQ(items[1].key, "AlsoOne");
        EXPECT_EQ(items[1].flags, 3u);
        EXPECT_EQ(items[2].key, "Three");
        EXPECT_EQ(items[3].key, "Five");
        EXPECT_EQ(items[3].value, "55555");
        // 32 + (8 + 3 + 1 + 1) + (8 + 7 + 1 + 1) + (8 + 5 + 1 + 3) + (8 + 4 + 1 + 5)
        EXPECT_EQ(bytes.size(), 32u + 32u + 13 + 17 + 17 + 18);
        // The same count as in the tag's size field, here 129 - 32 = 97.
        EXPECT_EQ(tag_bytes, bytes.size() - 32u);  // without the header
        // The list takes the tag's order.
        EXPECT_EQ(keys_of(list), (std::vector<std::string>{"One", "AlsoOne", "Three", "Five"}));
    }
}

TEST(ApeTagWriter, EmptyListWritesNothing) {
    TagItems list = list_with(LOC, LOC);
    // The vector starts with old content to show that an empty list clears it and doesn't just
    // leave it alone.
    Bytes built{1, 2, 3};
    EXPECT_EQ(build_ape_tag(&list, APE_TAG_VERSION_2, &built), 0u);
    EXPECT_TRUE(built.empty());
}

// ---- Import --------------------------------------------------------------------

void put32(Bytes* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An APE tag as found at the end of a file, laid out by hand: header, the
// items in the given order, footer.
Bytes ape_tag(uint32_t version, const std::vector<ParsedItem>& items) {
    // The items are laid out first because the header, which comes before them, already states
    // their total size.
    Bytes body;
    for (const ParsedItem& item : items) {
        put32(&body, static_cast<uint32_t>(item.value.size()));
        put32(&body, item.flags);
        body.insert(body.end(), item.key.begin(), item.key.end());
        body.push_back(0);
        body.insert(body.end(), item.value.begin(), item.value.end());
    }
    Bytes out;
    // The first pass writes the header and then the items, the second the footer; the flags tell
    // the passes apart.
    for (uint32_t flags : {0xA0000000u, 0x80000000u}) {
        Bytes frame = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
        put32(&frame, version);
        // The 32 added are the footer, which the size field includes.
        put32(&frame, static_cast<uint32_t>(body.size() + 32));
        put32(&frame, static_cast<uint32_t>(items.size()));
        put32(&frame, flags);
        // Mark and four fields take 24 bytes; the remaining 8 are filled with zeros.
        frame.resize(32, 0);
        out.insert(out.end(), frame.begin(), frame.end());
        if (flags == 0xA0000000u) out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

// Builds the fixed 128-byte layout. A track of -1 leaves the comment its full 30 bytes; any other
// value takes the last two of them.
Bytes id3v1_tag(const std::string& title, const std::string& artist, const std::string& album,
                const std::string& year, const std::string& comment, int track, uint8_t genre) {
    Bytes tag(128, 0);
    std::memcpy(tag.data(), "TAG", 3);
    auto put = [&](int offset, int length, const std::string& text) {
        // Longer text is cut to its field, and shorter text leaves the zeros the tag was filled
        // with. Text that fills a field has no zero after it.
        std::memcpy(tag.data() + offset, text.data(), std::min<size_t>(text.size(), length));
    };
    put(3, 30, title);
    put(33, 30, artist);
    put(63, 30, album);
    put(93, 4, year);
    put(97, 30, comment);
    if (track >= 0) {
        // The comment field covers bytes 97 to 126. A zero at 125 marks byte 126 as a track
        // number, so this has to come after the comment is written, or a long comment would
        // overwrite it.
        tag[125] = 0;
        tag[126] = static_cast<uint8_t>(track);
    }
    tag[127] = genre;
    return tag;
}

// Places the tag at the very end of the file, where import_tags_from_tail looks for it. The filler
// byte occurs in neither tag's mark.
Bytes with_audio_before(const Bytes& tag, size_t audio_bytes = 1000) {
    Bytes file(audio_bytes + tag.size(), 0x5A);
    std::copy(tag.begin(), tag.end(), file.begin() + static_cast<long>(audio_bytes));
    return file;
}

// Returns the whole list after the import, so items that were in it before come first.
std::vector<ParsedItem> import(TagItems* list, const Bytes& file) {
    import_tags_from_tail(list, file.data(), file.size());
    std::vector<ParsedItem> out;
    for (const TagItem& item : list->items) out.push_back({item.key, item.value, item.flags});
    return out;
}

// Turns items into text so that a mismatch shows all keys, values and flags at once. The
// comparison is therefore sensitive to the order of the items too.
std::string describe(const std::vector<ParsedItem>& items) {
    std::string s;
    for (const ParsedItem& i : items)
        s += i.key + "=" + hex(i.value) + "/" + std::to_string(i.flags) + "; ";
    return s;
}

TEST(TagImport, ApeVersion2ValuesAsTheyAreVersion1AsLatin1) {
    const std::vector<ParsedItem> items = {
        {"Title", "Caf\xE9", 0},
        {"Zeros", std::string("ab\0\0", 4), 0},  // only one trailing zero goes
        {"Cover", std::string("\x89PNG\0", 5), 3},
    };
    {
        TagItems list = list_with(LOC, LOC);
        // In version 2 the E9 of Caf\xE9 is kept although it is not valid UTF-8 there: the import
        // neither checks nor converts.
        const auto got = import(&list, with_audio_before(ape_tag(APE_TAG_VERSION_2, items)));
        EXPECT_EQ(describe(got), describe({{"Title", "Caf\xE9", 0},
                                           {"Zeros", std::string("ab\0", 3), 0},
                                           {"Cover", "\x89PNG", 3}}));
    }
    {
        TagItems list = list_with(LOC, LOC);
        // Version 1 values go through the Latin-1 conversion, so E9 becomes C3 A9. That applies
        // even to the item with flags 3, whose 89 becomes C2 89.
        const auto got = import(&list, with_audio_before(ape_tag(APE_TAG_VERSION_1, items)));
        EXPECT_EQ(describe(got), describe({{"Title", "Caf\xC3\xA9", 0},
                                           {"Zeros", std::string("ab\0", 3), 0},
                                           {"Cover", "\xC2\x89PNG", 3}}));
    }
}

TEST(TagImport, RoundTripThroughTheWriter) {
    TagItems written = list_with(LOC, LOC);
    add_tag_item(&written, "Artist", 0, "Somebody", 8, TC::ansi, 0);
    add_tag_item(&written, "Index", 0, "0;1;2", 5, TC::ansi_list, 0);
    add_tag_item(&written, "Blob", 0, "\x01\x02\x03", 3, TC::bytes, 3);
    // build_ape_tag sorts the list it is given, so the comparison uses a copy made before.
    const TagItems copy = written;
    Bytes tag;
    ASSERT_GT(build_ape_tag(&written, APE_TAG_VERSION_2, &tag), 0u);
    TagItems read = list_with(LOC, LOC);
    import(&read, with_audio_before(tag));
    ASSERT_EQ(read.items.size(), 3u);
    // The writer sorted by value length: Blob (3), Index (5), Artist (8).
    EXPECT_EQ(keys_of(read), (std::vector<std::string>{"Blob", "Index", "Artist"}));
    // Items are matched by key because their positions have changed. The values compare equal
    // because none ends in a zero, which the import would remove; the zeros inside Index stay.
    for (const TagItem& item : copy.items) {
        bool found = false;
        for (const TagItem& r : read.items) {
            if (r.key != item.key) continue;
            found = true;
            EXPECT_EQ(hex(r.value), hex(item.value)) << item.key;
            EXPECT_EQ(r.flags, item.flags) << item.key;
        }
        EXPECT_TRUE(found) << item.key;
    }
}

TEST(TagImport, Id3v1FieldsGenreAndTrack) {
    struct Case {
        const char* name;
        Bytes tag;
        std::vector<ParsedItem> expected;
    };
    // 30 characters fill the comment field completely, so byte 125 is not zero and byte 126
    // belongs to the comment, not to a track.
    const std::string comment30(30, 'c');
    // The expected items also fix the order of import: the text fields as they lie in the tag,
    // then genre, then track. Trailing spaces are cut before a field is tested for being empty. If
    // all text fields start with a zero, genre and track are not taken either, as the last case
    // shows with track 3 and genre 17.
    const Case cases[] = {
        {"version 1.1 with track and genre",
         id3v1_tag("Song  ", "Band", "Record", "1999", "Nice", 7, 17),
         {{"Title", "Song", 0},
          {"Artist", "Band", 0},
          {"Album", "Record", 0},
          {"Year", "1999", 0},
          {"Comment", "Nice", 0},
          {"Genre", "Rock", 0},
          {"Track", "7", 0}}},
        {"version 1.0: a full comment, no track",
         id3v1_tag("T", "", "", "", comment30, -1, 0),
         {{"Title", "T", 0}, {"Comment", comment30, 0}, {"Genre", "Blues", 0}}},
        {"track 0 is no track, genre 255 no genre",
         id3v1_tag("T", "", "", "", "", 0, 255),
         {{"Title", "T", 0}}},
        {"genre 147 is the last",
         id3v1_tag("", "A", "", "", "", 255, 147),
         {{"Artist", "A", 0}, {"Genre", "SynthPop", 0}, {"Track", "255", 0}}},
        {"genre 148 is none", id3v1_tag("", "A", "", "", "", -1, 148), {{"Artist", "A", 0}}},
        {"fields of spaces are empty",
         id3v1_tag("   ", "   ", "x", "    ", " ", -1, 255),
         {{"Album", "x", 0}}},
        {"text is ANSI: Latin-1 bytes become UTF-8",
         id3v1_tag("Caf\xE9", "", "", "", "", -1, 255),
         {{"Title", "Caf\xC3\xA9", 0}}},
        {"all first bytes zero: nothing at all", id3v1_tag("", "", "", "", "", 3, 17), {}},
    };
    for (const Case& c : cases) {
        // Each case needs a new list, since keys left from the case before would keep the new
        // values out.
        TagItems list = list_with(LOC, LOC);
        EXPECT_EQ(describe(import(&list, with_audio_before(c.tag))), describe(c.expected))
            << c.name;
    }
    // Without "TAG" nothing is taken.
    Bytes tag = id3v1_tag("T", "", "", "", "", -1, 1);
    // Only the mark is damaged; the title is still in place, so it alone decides that nothing is
    // imported.
    tag[0] = 'X';
    TagItems list = list_with(LOC, LOC);
    EXPECT_TRUE(import(&list, with_audio_before(tag)).empty());
}

TEST(TagImport, CommandLineItemsWinOverTheInputsTags) {
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"ID3v1", with_audio_before(id3v1_tag("Old", "Band", "", "", "", 2, 255))},
        {"APE",
         with_audio_before(ape_tag(
             APE_TAG_VERSION_2, {{"Title", "Old", 0}, {"Artist", "Band", 0}, {"Track", "2", 0}}))},
    };
    for (const Case& c : cases) {
        TagItems list = list_with(LOC, LOC);
        // add_tag_item replaces an item with the same key, but the import must not: Old and the
        // track 2 are dropped and only Artist, a new key, is appended. The lower-case title is a
        // key of its own, so it neither blocks nor is blocked by Title.
        add_tag_item(&list, "Title", 0, "New", 3, TC::ansi, 0);
        add_tag_item(&list, "title", 0, "lower", 5, TC::ansi, 0);
        add_tag_item(&list, "Track", 0, "9", 1, TC::ansi, 0);
        EXPECT_EQ(describe(import(&list, c.file)), describe({{"Title", "New", 0},
                                                             {"title", "lower", 0},
                                                             {"Track", "9", 0},
                                                             {"Artist", "Band", 0}}))
            << c.name;
    }
}

TEST(TagImport, FirstOfTwoEqualKeysInTheInputWins) {
    TagItems list = list_with(LOC, LOC);
    const auto got = import(
        &list,
        with_audio_before(ape_tag(APE_TAG_VERSION_2, {{"Year", "2001", 0}, {"Year", "1", 0}})));
    // This follows from the same rule: when the second Year arrives, the key is already in the
    // list. Replacing would have left the value 1.
    EXPECT_EQ(describe(got), describe({{"Year", "2001", 0}}));
}

TEST(TagImport, DamagedOrOversizedApeTagsAreSkippedWhole) {
    // The tag has 98 bytes: header and footer of 32 each and two items of 17. Each block below
    // spoils a copy of it or builds another tag.
    const Bytes good = ape_tag(APE_TAG_VERSION_2, {{"Title", "abc", 0}, {"Artist", "de", 0}});
    const size_t footer = good.size() - 32;
    // Overwrites a 32-bit field in place, lowest byte first, without changing the size of the tag.
    auto set32 = [](Bytes* b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    struct Case {
        const char* name;
        Bytes file;
    };
    std::vector<Case> cases;
    {
        // The second item's value length runs past the items: the first
        // (well-formed) item is not taken either.
        Bytes b = good;
        // The offset is 49, where the second item's value length stands. 100 is far more than the
        // bytes left before the footer.
        set32(&b, 32 + 8 + 6 + 3, 100);  // header, item 1 (8 + "Title\0" + "abc")
        cases.push_back({"item runs past the tag", with_audio_before(b)});
    }
    {
        Bytes b = good;
        set32(&b, footer + 12, 0x7FFFFFFF);
        cases.push_back({"tag larger than the file", with_audio_before(b)});
    }
    {
        Bytes b = good;
        // Adding the 32 bytes of the header to this size in 32-bit arithmetic would wrap to 31 and
        // look like a small tag.
        set32(&b, footer + 12, 0xFFFFFFFF);
        cases.push_back({"tag size at the 32-bit limit", with_audio_before(b)});
    }
    {
        Bytes b = good;
        set32(&b, footer + 8, 3000);
        cases.push_back({"unknown version", with_audio_before(b)});
    }
    {
        // Items of 32 KiB + 1 bytes in a file large enough to hold them.
        const std::string big(32768 + 1 - (8 + 3 + 1), 'b');
        const Bytes tag = ape_tag(APE_TAG_VERSION_2, {{"Big", big, 0}});
        // 70000 bytes of audio rule out the other reason for a refusal, a file smaller than its
        // tag.
        cases.push_back({"items beyond 32 KiB", with_audio_before(tag, 70000)});
    }
    {
        // A footer whose items would start before the given bytes.
        Bytes b(good.end() - 40, good.end());
        // The 40 bytes are the footer and the last 8 of the 34 item bytes, while the footer's size
        // field says 66.
        cases.push_back({"file shorter than the tag", b});
    }
    for (const Case& c : cases) {
        TagItems list = list_with(LOC, LOC);
        // The list must stay empty: the items are checked as a whole before the first one is
        // added.
        EXPECT_TRUE(import(&list, c.file).empty()) << c.name;
    }
    // Exactly 32 KiB of items is still taken.
    const std::string big(32768 - (8 + 3 + 1), 'b');
    // 32756 + 12 bytes are exactly 32768, the last size accepted. Together with the case above
    // this fixes the limit to the byte.
    TagItems list = list_with(LOC, LOC);
    ASSERT_EQ(import(&list, with_audio_before(ape_tag(APE_TAG_VERSION_2, {{"Big", big, 0}}), 70000))
                  .size(),
              1u);
    EXPECT_EQ(list.items[0].value.size(), big.size());
}

TEST(TagImport, ReadsTheEndOfARealFile) {
    TempDir dir("zlt_tags");
    ASSERT_TRUE(dir.ok());
    const Bytes tag = ape_tag(APE_TAG_VERSION_2, {{"Album", "Far away", 0}});
    struct Case {
        const char* name;
        Bytes content;
        size_t items;
    };
    // The file that is only a tag has 86 bytes, fewer than the 128 of an ID3v1 tag, so looking for
    // that one must not make the import give up.
    const Case cases[] = {
        {"long file", with_audio_before(tag, 100000), 1},
        {"tag only", tag, 1},
        {"short file", Bytes(10, 'x'), 0},
        {"empty file", Bytes(), 0},
    };
    for (const Case& c : cases) {
        // The cases share one path, which has a space in it; opening it with "wb" empties the file
        // left by the case before.
        const std::string path = dir.at("in put.wav");
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // The data pointer of an empty vector may be null, so nothing is passed to fwrite then.
        if (!c.content.empty()) std::fwrite(c.content.data(), 1, c.content.size(), f);
        std::fclose(f);
        TagItems list = list_with(LOC, LOC);
        // 0 means that the file could be handled, not that it had a tag: the short and the empty
        // file return it too.
        EXPECT_EQ(import_input_tags(&list, path.c_str()), 0) << c.name;
        EXPECT_EQ(list.items.size(), c.items) << c.name;
    }
    TagItems list = list_with(LOC, LOC);
    // A missing ordinary file is an error. Names under /dev and the name "-" return 0 without any
    // items, even for a device that doesn't exist.
    EXPECT_EQ(import_input_tags(&list, dir.at("missing.wav").c_str()), -1);
    EXPECT_EQ(import_input_tags(&list, "/dev/null"), 0);
    EXPECT_EQ(import_input_tags(&list, "/dev/does-not-exist"), 0);
    EXPECT_EQ(import_input_tags(&list, "-"), 0);
    // The list was passed to all five calls above, so this check covers them together.
    EXPECT_TRUE(list.items.empty());
}

TEST(TagImport, PipesAreNotRead) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The 89 bytes fit in the pipe's buffer, so the write below finishes although nothing is
    // reading yet.
    const Bytes tag = with_audio_before(ape_tag(APE_TAG_VERSION_2, {{"Album", "x", 0}}), 10);
    ASSERT_EQ(::write(fds[1], tag.data(), tag.size()), static_cast<ssize_t>(tag.size()));
    // Linux offers an open descriptor as a path here, which lets the pipe be passed to
    // import_input_tags like a file name.
    const std::string name = "/proc/self/fd/" + std::to_string(fds[0]);
    TagItems list = list_with(LOC, LOC);
    EXPECT_EQ(import_input_tags(&list, name.c_str()), 0);
    EXPECT_TRUE(list.items.empty());
    // Every byte is still there for the audio reader.
    uint8_t buffer[2048];
    // The buffer is larger than the data, so one read returns all that is left, and a shorter
    // count means the import took some. The write end is still open, so if the import had emptied
    // the pipe this read would block, not return 0.
    EXPECT_EQ(::read(fds[0], buffer, sizeof buffer), static_cast<ssize_t>(tag.size()));
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace

}  // namespace zlt
