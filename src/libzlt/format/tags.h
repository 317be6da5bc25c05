// Tag layouts both programs share: the 148-name genre list of ID3 version 1,
// the 128-byte ID3 version 1 tag, and the APE tag's 32-byte header/footer and
// its item records with a bounded walker. Owns no state; the encoder's tag
// import and writer and the player's tag display call it.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Genre list ----------------------------------------------------------

namespace zlt {

inline constexpr int GENRE_COUNT = 148;

// Name of ID3 version 1 genre number index (0..147), or nullptr outside.
[[nodiscard]] const char* genre_name(int index);

// ---- ID3 version 1 ---------------------------------------------------------
//
// The last 128 bytes of a file:
//   0   3  "TAG"
//   3  30  title        33  30  artist       63  30  album
//   93  4  year         97  30  comment (version 1.1: 28 bytes, then
//  125  1  zero and 126 1 track number)
//  127  1  genre number (>= 148: none)

inline constexpr int ID3V1_TAG_BYTES = 128;
inline constexpr int ID3V1_TITLE_OFFSET = 3;
inline constexpr int ID3V1_ARTIST_OFFSET = 33;
inline constexpr int ID3V1_ALBUM_OFFSET = 63;
inline constexpr int ID3V1_YEAR_OFFSET = 93;
inline constexpr int ID3V1_COMMENT_OFFSET = 97;
inline constexpr int ID3V1_TEXT_BYTES = 30;  // title, artist, album, comment
inline constexpr int ID3V1_YEAR_BYTES = 4;
inline constexpr int ID3V1_TRACK_MARKER_OFFSET = 125;  // 0 in version 1.1
inline constexpr int ID3V1_TRACK_OFFSET = 126;
inline constexpr int ID3V1_GENRE_OFFSET = 127;

// True when the 128 bytes begin with "TAG".
[[nodiscard]] bool id3v1_has_magic(const uint8_t* tag);

// Bytes of the text field of `length` bytes at `offset` of a 128-byte tag:
// up to its first zero byte, then without trailing spaces. The field never
// reaches beyond offset + length. Returns that length (0 = empty field).
[[nodiscard]] int id3v1_field_length(const uint8_t* tag, int offset, int length);

// ---- APE tag ---------------------------------------------------------------
//
// Header and footer, 32 bytes each, little-endian:
//   0  8  "APETAGEX"
//   8  4  version: 1000 or 2000
//  12  4  tag bytes: all items plus the footer (never the header)
//  16  4  item count
//  20  4  flags (APE_TAG_HAS_HEADER, APE_TAG_IS_HEADER)
//  24  8  zero
// Item: 4 value bytes, 4 item flags, the key, one zero byte, the value.

inline constexpr int APE_TAG_FOOTER_BYTES = 32;
inline constexpr int APE_ITEM_FIXED_BYTES = 8;  // value length + item flags
inline constexpr uint32_t APE_TAG_VERSION_1 = 1000;
inline constexpr uint32_t APE_TAG_VERSION_2 = 2000;

inline constexpr uint32_t APE_TAG_HAS_HEADER = 0x80000000u;
inline constexpr uint32_t APE_TAG_IS_HEADER = 0x20000000u;
inline constexpr uint32_t APE_TAG_HEADER_FLAGS = APE_TAG_HAS_HEADER | APE_TAG_IS_HEADER;
inline constexpr uint32_t APE_TAG_FOOTER_FLAGS = APE_TAG_HAS_HEADER;

// Item flags: bit 0 read-only, bits 1-2 the item kind.
inline constexpr uint32_t APE_ITEM_READ_ONLY = 1u;
inline constexpr uint32_t APE_ITEM_KIND_MASK = 6u;
inline constexpr uint32_t APE_ITEM_KIND_TEXT = 0u;    // UTF-8 text
inline constexpr uint32_t APE_ITEM_KIND_BINARY = 2u;  // binary data

// Header or footer fields (the preamble and the reserved zeros are implied).
struct ApeTagFooter {
    uint32_t version;
    uint32_t tag_bytes;
    uint32_t item_count;
    uint32_t flags;
};

// Reads 32 bytes as a footer. Returns true when they begin with "APETAGEX",
// the version is 1000 or 2000 and the tag holds more than its footer
// (tag_bytes > 32): the tests every reader makes before trusting the rest.
// *footer is filled either way (zeros when the preamble is missing).
[[nodiscard]] bool ape_read_footer(const uint8_t* bytes, ApeTagFooter* footer);

// Writes a header or footer (32 bytes) with these fields.
void ape_write_footer(uint8_t* bytes, const ApeTagFooter& footer);

inline uint32_t read_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void write_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// One item as found in the items area; the pointers point into that area.
struct ApeItemView {
    const uint8_t* key;  // key_bytes bytes, not zero-terminated here
    size_t key_bytes;
    const uint8_t* value;
    size_t value_bytes;
    uint32_t flags;
};

// Walks the items area (the tag bytes minus the footer) for item_count items.
struct ApeItemCursor {
    const uint8_t* data;
    size_t size;
    size_t position;
    uint32_t remaining;  // items still to come by the footer's count
};

enum class ApeItemStatus : int8_t {
    item,     // *item holds the next item
    end,      // the count is exhausted or the area ends exactly at an item
    damaged,  // an item's fields, key or value run past the area
};

[[nodiscard]] ApeItemCursor ape_items_begin(const uint8_t* data, size_t size, uint32_t item_count);

// The next item. Never reads outside [data, data + size): an item whose
// fixed fields, zero-terminated key or value would cross the end is reported
// as damaged and the walk stays there.
[[nodiscard]] ApeItemStatus ape_next_item(ApeItemCursor* cursor, ApeItemView* item);

}  // namespace zlt
