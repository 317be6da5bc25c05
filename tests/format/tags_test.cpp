// Shared tag layouts: the genre list, the ID3 version 1 field rule, the APE
// header/footer fields and the bounded item walker on damaged item areas.
#include "format/tags.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace zlt {

namespace {

using Bytes = std::vector<uint8_t>;

// A table of number and expected text checks chosen genres; ASSERT_NE ends the whole test at the
// first null name, while a mismatched spelling is reported and the loop goes on.
TEST(GenreList, NamesAtTheirNumbers) {
    struct Case {
        int index;
        const char* name;
    };
    // Both ends, the old list's end, and the spellings that look like typos.
    const Case cases[] = {{0, "Blues"},       {17, "Rock"},         {67, "Psychadelic"},
                          {79, "Hard Rock"},  {80, "Folk"},         {85, "Bebob"},
                          {123, "A capella"}, {127, "Drum & Bass"}, {140, "Contemporary C"},
                          {147, "SynthPop"}};
    for (const Case& c : cases) {
        ASSERT_NE(genre_name(c.index), nullptr) << c.index;
        EXPECT_STREQ(genre_name(c.index), c.name) << c.index;
    }
}

// The set folds equal names together, so its size reaches 148 only if GENRE_COUNT covers that many
// numbers and no two share a name. Two numbers with the same text would leave 147.
TEST(GenreList, HasExactly148DistinctNames) {
    std::set<std::string> names;
    for (int i = 0; i < GENRE_COUNT; ++i) {
        // This must stay an ASSERT: strlen and the std::string built for the set both need a
        // non-null pointer.
        ASSERT_NE(genre_name(i), nullptr) << i;
        EXPECT_GT(std::strlen(genre_name(i)), 0u) << i;
        names.insert(genre_name(i));
    }
    EXPECT_EQ(names.size(), 148u);
    // The nearest numbers outside the range on both sides, then the largest value a single byte
    // can hold, must all give null.
    EXPECT_EQ(genre_name(-1), nullptr);
    EXPECT_EQ(genre_name(148), nullptr);
    EXPECT_EQ(genre_name(255), nullptr);
}

TEST(Id3v1Field, StopsAtZeroThenDropsTrailingSpaces) {
    struct Case {
        const char* name;
        std::string field;  // the 30 bytes (padded with zeros)
        int expected;
    };
    // Fields holding a zero byte are built with an explicit length, since a plain literal would
    // end at that zero. For "ab\0cd" the length is 2, the text before the zero; in the last case
    // the 7 that follows the zero is not counted, leaving 28.
    const Case cases[] = {
        {"plain", "Title", 5},
        {"trailing spaces", "Title   ", 5},
        {"only spaces", "     ", 0},
        {"empty", "", 0},
        {"inner spaces kept", " a b ", 4},
        {"text after a zero ignored", std::string("ab\0cd", 5), 2},
        {"full field", std::string(30, 'x'), 30},
        {"version 1.1 comment", std::string(28, 'c') + std::string("\0\x07", 2), 28},
    };
    for (const Case& c : cases) {
        // The initializer zeroes every byte after the three letters, so a short field copied in
        // below is padded with zeros. "Title   " thus ends at a zero after eight bytes, and
        // dropping three spaces gives 5.
        uint8_t tag[ID3V1_TAG_BYTES] = {'T', 'A', 'G'};
        std::memcpy(tag + ID3V1_COMMENT_OFFSET, c.field.data(), c.field.size());
        EXPECT_EQ(id3v1_field_length(tag, ID3V1_COMMENT_OFFSET, ID3V1_TEXT_BYTES), c.expected)
            << c.name;
    }
    // A full field never spills into the next one.
    uint8_t tag[ID3V1_TAG_BYTES];
    // With no zero or space anywhere in the tag, only the width passed in can stop the year at 4.
    // The same fill overwrites the leading letters, so the magic check must fail.
    std::memset(tag, 'y', sizeof tag);
    EXPECT_EQ(id3v1_field_length(tag, ID3V1_YEAR_OFFSET, ID3V1_YEAR_BYTES), 4);
    EXPECT_FALSE(id3v1_has_magic(tag));
}

TEST(ApeFooter, WriteThenReadKeepsEveryField) {
    for (uint32_t version : {APE_TAG_VERSION_1, APE_TAG_VERSION_2}) {
        const ApeTagFooter written{version, 0x01020304u, 7, APE_TAG_HEADER_FLAGS};
        uint8_t bytes[APE_TAG_FOOTER_BYTES];
        // The nonzero fill makes the check of bytes 24 to 31 meaningful: they read as zero only if
        // ape_write_footer stored zeros there.
        std::memset(bytes, 0xEE, sizeof bytes);
        ape_write_footer(bytes, written);
        EXPECT_EQ(std::memcmp(bytes, "APETAGEX", 8), 0);
        EXPECT_EQ(bytes[12], 0x04);  // little-endian
        EXPECT_EQ(bytes[15], 0x01);
        for (int i = 24; i < 32; ++i) EXPECT_EQ(bytes[i], 0) << i;
        ApeTagFooter read;
        ASSERT_TRUE(ape_read_footer(bytes, &read));
        EXPECT_EQ(read.version, version);
        EXPECT_EQ(read.tag_bytes, written.tag_bytes);
        EXPECT_EQ(read.item_count, 7u);
        // The literal pins the value of APE_TAG_HEADER_FLAGS as well as the round trip. It differs
        // from the footer flags checked below by 0x20000000.
        EXPECT_EQ(read.flags, 0xA0000000u);
    }
    EXPECT_EQ(APE_TAG_FOOTER_FLAGS, 0x80000000u);
}

TEST(ApeFooter, RefusesWhatNoReaderMayTrust) {
    struct Case {
        const char* name;
        const char* preamble;
        uint32_t version;
        uint32_t tag_bytes;
        bool ok;
    };
    // Sizes 33 and 32 sit on either side of the limit: a tag must be larger than its 32-byte
    // footer to be accepted. The wrong preamble differs only in the case of its last letter.
    const Case cases[] = {
        {"version 1000", "APETAGEX", 1000, 33, true},
        {"version 2000", "APETAGEX", 2000, 100, true},
        {"other version", "APETAGEX", 1999, 100, false},
        {"footer only", "APETAGEX", 2000, 32, false},
        {"size below footer", "APETAGEX", 2000, 0, false},
        {"wrong preamble", "APETAGEx", 2000, 100, false},
    };
    for (const Case& c : cases) {
        uint8_t bytes[APE_TAG_FOOTER_BYTES];
        ape_write_footer(bytes, ApeTagFooter{c.version, c.tag_bytes, 1, 0});
        // The preamble goes in after ape_write_footer, which would otherwise overwrite it with the
        // correct one. Copying 8 bytes leaves out the literal's closing zero.
        std::memcpy(bytes, c.preamble, 8);
        ApeTagFooter read;
        EXPECT_EQ(ape_read_footer(bytes, &read), c.ok) << c.name;
    }
}

// Appends one item: value length and flags as little-endian 32-bit numbers, the key, a zero, then
// the value. The length is written as given and not taken from value, so a test can declare 5 and
// supply "abcd". Key "A" with value "1" takes 4 + 4 + 1 + 1 + 1 = 11 bytes.
void put_item(Bytes* b, uint32_t value_bytes, uint32_t flags, const std::string& key,
              const std::string& value) {
    for (uint32_t v : {value_bytes, flags}) {
        for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    b->insert(b->end(), key.begin(), key.end());
    b->push_back(0);
    b->insert(b->end(), value.begin(), value.end());
}

TEST(ApeItems, WalksWellFormedItems) {
    Bytes area;
    put_item(&area, 3, 0, "Title", "abc");
    put_item(&area, 0, 1, "Empty", "");
    // The value starts with a zero byte, so its extent must come from the stored length, not from
    // a terminator.
    put_item(&area, 2, 2, "Bin", std::string("\0\xFF", 2));
    ApeItemCursor cursor = ape_items_begin(area.data(), area.size(), 3);
    ApeItemView item;
    ASSERT_EQ(ape_next_item(&cursor, &item), ApeItemStatus::item);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.key), item.key_bytes), "Title");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.value), item.value_bytes), "abc");
    ASSERT_EQ(ape_next_item(&cursor, &item), ApeItemStatus::item);
    EXPECT_EQ(item.value_bytes, 0u);
    EXPECT_EQ(item.flags, 1u);
    ASSERT_EQ(ape_next_item(&cursor, &item), ApeItemStatus::item);
    EXPECT_EQ(item.value_bytes, 2u);
    EXPECT_EQ(item.flags, 2u);
    EXPECT_EQ(ape_next_item(&cursor, &item), ApeItemStatus::end);
    // Calling again after the end must give the same answer.
    EXPECT_EQ(ape_next_item(&cursor, &item), ApeItemStatus::end);
}

TEST(ApeItems, EndsAtTheCountOrTheAreaWhicheverComesFirst) {
    Bytes area;
    put_item(&area, 1, 0, "A", "1");
    put_item(&area, 1, 0, "B", "2");
    struct Case {
        const char* name;
        uint32_t count;
        int items;
    };
    // With a count of 1 the second item stays unread; with 1000 the walk stops after two items,
    // and running out of area exactly between items counts as end, not damage.
    const Case cases[] = {{"count exhausted first", 1, 1},
                          {"count matches", 2, 2},
                          {"area ends exactly", 1000, 2},
                          {"no items", 0, 0}};
    for (const Case& c : cases) {
        ApeItemCursor cursor = ape_items_begin(area.data(), area.size(), c.count);
        ApeItemView item;
        int n = 0;
        ApeItemStatus status;
        while ((status = ape_next_item(&cursor, &item)) == ApeItemStatus::item) ++n;
        // A damaged item would also leave the loop, so the final status is checked apart from the
        // number of items.
        EXPECT_EQ(status, ApeItemStatus::end) << c.name;
        EXPECT_EQ(n, c.items) << c.name;
    }
}

TEST(ApeItems, DamagedItemsNeverReadPastTheArea) {
    struct Case {
        const char* name;
        Bytes area;
    };
    std::vector<Case> cases;
    Bytes good;
    // Every damaged area starts with this sound item, so the first call must succeed and the
    // second one meets the damage.
    put_item(&good, 1, 0, "A", "1");
    {
        Bytes b = good;
        b.insert(b.end(), {1, 0, 0});  // fixed fields cut short
        cases.push_back({"fixed fields cut", b});
    }
    {
        Bytes b = good;
        put_item(&b, 0, 0, "Key", "");
        // The value is empty, so the last byte of the area is the key's zero.
        b.pop_back();  // the key's zero is missing
        cases.push_back({"key without zero", b});
    }
    {
        Bytes b = good;
        put_item(&b, 5, 0, "Key", "abcd");  // one value byte short
        cases.push_back({"value one byte past", b});
    }
    {
        Bytes b = good;
        // In 32 bits, adding just 8 to this length gives 7, which would seem to fit.
        put_item(&b, 0xFFFFFFFFu, 0, "Key", "abcd");  // would wrap a 32-bit sum
        cases.push_back({"huge value length", b});
    }
    for (const Case& c : cases) {
        // A private copy of exactly the area, so the sanitizers see any
        // byte read beyond it.
        std::vector<uint8_t> exact(c.area);
        // The count of 10 exceeds the items present, so the walk cannot end on the count before it
        // reaches the damage.
        ApeItemCursor cursor = ape_items_begin(exact.data(), exact.size(), 10);
        ApeItemView item;
        ASSERT_EQ(ape_next_item(&cursor, &item), ApeItemStatus::item) << c.name;
        EXPECT_EQ(ape_next_item(&cursor, &item), ApeItemStatus::damaged) << c.name;
        // Damage is lasting: another call must not skip ahead or turn into end.
        EXPECT_EQ(ape_next_item(&cursor, &item), ApeItemStatus::damaged) << c.name;
    }
}

}  // namespace

}  // namespace zlt
