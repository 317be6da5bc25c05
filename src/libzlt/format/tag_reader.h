// Tag reading: the ID3 version 1 tag or, failing that, the APE tag at the
// end of an input, kept as the texts the player's summary shows, plus the
// byte position where the tag begins (the stream data's length, for the
// average bit rate). Owns no state; the library's decoder calls it once per
// stream, with a TagInfo of its own.
#pragma once

#include <cstdint>

namespace zlt {

// Longest text a field holds: an APE value can fill the whole items buffer.
inline constexpr int TAG_TEXT_BYTES = 8192;
// The APE items the reader takes at most (tag bytes minus the footer); a
// larger tag is skipped.
inline constexpr int APE_ITEMS_BUFFER_BYTES = 8192;
// ID3 version 1 tags at positions below this (short files) take a zero
// track byte as track 0 rather than as "no track".
inline constexpr int64_t ID3V1_TRACK_ZERO_LIMIT = 66000;

struct TagInfo {
    int64_t position;  // byte where the tag begins; 0 when it could not be read
    int genre_index;   // ID3 version 1 genre number 0..147, or -1
    int track_number;  // or -1
    // Zero-terminated texts, empty when absent.
    char genre[TAG_TEXT_BYTES + 1];  // "???" for an unknown ID3 genre number
    char year[TAG_TEXT_BYTES + 1];
    char track[TAG_TEXT_BYTES + 1];  // "[%02d]" of the track number, or four spaces
    char title[TAG_TEXT_BYTES + 1];
    char artist[TAG_TEXT_BYTES + 1];
    char album[TAG_TEXT_BYTES + 1];
    char comment[TAG_TEXT_BYTES + 1];
};

// Random access to an input for the tag readers. read_at reads up to size
// bytes at the absolute byte offset and leaves the input's position where it
// was; it returns the bytes read or -1 when the input cannot seek there.
// size_bytes is the input's length, or 0 when it has none (pipes, sockets).
struct TagSource {
    int64_t (*read_at)(void* ctx, int64_t offset, uint8_t* buffer, int64_t size);
    void* ctx;
    int64_t size_bytes;
};

// All texts empty, numbers -1, position 0.
void tag_info_clear(TagInfo* tag);

// Clears *tag, then reads the last 128 bytes. Returns 1 when they hold an
// ID3 version 1 tag with at least one non-empty text, else 0. They are no
// such tag when the input ends in an APE tag's footer (a "TAG" there lies
// inside the APE tag). The position becomes the tag's offset when the bytes
// are one, the input's length when they are not, and 0 when the input is
// shorter than 128 bytes or cannot seek.
[[nodiscard]] int read_id3v1_tag(const TagSource& in, TagInfo* tag);

// Clears *tag, then reads an APE tag (version 1000 or 2000) from the footer
// in the last 32 bytes. Returns 1 when one was taken (also without items),
// else 0. The position is the start of the items when a footer was found,
// otherwise the input's length. Keys are matched with their case: "Title",
// "Album", "Artist", "Comment", "Track", "Year", "Genre"; values are copied
// as bytes. A tag whose items exceed APE_ITEMS_BUFFER_BYTES, or whose items
// run past the tag, is skipped whole (returns 0, no texts); nothing beyond
// the items is read either way.
[[nodiscard]] int read_ape_tag(const TagSource& in, TagInfo* tag);

// ID3 version 1 first, the APE tag when there is none. Returns 1 when either
// was taken. tag->position is set either way (see above).
[[nodiscard]] int read_tags(const TagSource& in, TagInfo* tag);

}  // namespace zlt
