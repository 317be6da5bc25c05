// zltcoder's APE tag: the list of tag items gathered for the file at hand
// (from the tag options, then the input's own APE and ID3 version 1 tags,
// which the library finds), and the text conversions of their values into
// UTF-8. The library's encoder writes the tag after the last frame. The
// process-wide list lives in ape_tag.cpp (encoder_tag_items); the option
// parser adds to it, the encode driver imports into it and hands it to each
// file's encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zlt {

// How add_tag_item turns the value it is given into the stored bytes. The
// numbers are the codes the tag options use.
enum class TagConversion : int {
    bytes = 0,      // stored unchanged
    ansi = 1,       // 8-bit text in the ANSI code page -> UTF-8
    file = 2,       // bytes of a file: unchanged, unless FF FE + UTF-16LE text
    ansi_list = 3,  // as ansi, then each ';' becomes a zero byte (list separator)
    utf16le = 4,    // UTF-16LE -> UTF-8
    latin1 = 5,     // each byte is its code point -> UTF-8
    oem = 6,        // 8-bit text in the console's (OEM) code page -> UTF-8
};

// Code page "the locale's character set": valid UTF-8 passes through, bytes
// that are no valid UTF-8 are taken as Latin-1.
inline constexpr int CODE_PAGE_LOCALE = -1;

// Environment variables that name a code page (a number such as 1252 or 850,
// "CP" in front allowed) instead of the locale's set: ZLT_CODEPAGE for the
// ANSI conversions 1 and 3 and, unless ZLT_OEM_CODEPAGE is set, for the
// console conversion 6 too.
inline constexpr const char* CODE_PAGE_ENV = "ZLT_CODEPAGE";
inline constexpr const char* OEM_CODE_PAGE_ENV = "ZLT_OEM_CODEPAGE";

struct TagItem {
    std::string key;    // compared byte for byte; case matters
    std::string value;  // after conversion: UTF-8 text or binary bytes
    uint32_t flags;     // APE item flags (ZLT_TAG_READ_ONLY, ZLT_TAG_BINARY)
};

struct TagItems {
    std::vector<TagItem> items;  // in the order the keys were first added
    int ansi_code_page;          // CODE_PAGE_LOCALE or a code page number
    int oem_code_page;
};

// The process-wide list, empty at start, with the code pages taken from the
// environment when it is first used.
[[nodiscard]] TagItems* encoder_tag_items();

// Empties the list and sets both code pages (CODE_PAGE_LOCALE or a number).
void tag_items_init(TagItems* list, int ansi_code_page, int oem_code_page);

// The code-page setting an environment value names: CODE_PAGE_LOCALE for
// nullptr, empty text, "UTF-8"/"UTF8"/65001 or text that is no number;
// otherwise the number ("1252", "cp850") through code_page_resolve.
[[nodiscard]] int code_page_from_setting(const char* text);

// The table actually used for a code-page number: 0 and 3 -> 1252, 2 ->
// 10000, each supported page (37, 42, 437, 500, 850, 860, 861, 863, 865,
// 874, 1250..1258, 10000, 10079) -> itself, anything else -> 850.
[[nodiscard]] int code_page_resolve(int code_page);

// The Unicode code point of byte b in a code page (after code_page_resolve;
// CODE_PAGE_LOCALE is treated as Latin-1 here). Bytes the page leaves
// undefined map to their own value.
[[nodiscard]] uint32_t code_page_to_unicode(int code_page, uint8_t b);

// Appends the UTF-8 form of code point cp: carriage return (13), U+FFFE and
// U+FFFF are dropped; 1 to 6 bytes for values up to 0x7FFFFFFF (the 31-bit
// forms); larger values are dropped too.
void utf8_append(uint32_t cp, std::string* out);

// Converts value (n bytes) as add_tag_item does. For TagConversion::file a
// converted UTF-16 text clears bit 1 of *flags (the binary kind); no other
// conversion touches *flags.
void tag_convert(const TagItems& list, const uint8_t* value, size_t n, TagConversion conversion,
                 std::string* out, uint32_t* flags);

// True when the UTF-16LE units (n bytes, n even) are well-formed: every
// high surrogate followed by a low one, no lone low surrogate, and no
// U+FFFE/U+FFFF.
[[nodiscard]] bool utf16le_is_well_formed(const uint8_t* bytes, size_t n);

// Converts the value and then replaces value and flags of the item whose
// key has the same bytes and length, or appends a new item. key_bytes 0
// means key is zero-terminated.
void add_tag_item(TagItems* list, const char* key, size_t key_bytes, const void* value,
                  size_t value_bytes, TagConversion conversion, uint32_t flags);

// True when an item with exactly these key bytes exists (key_bytes 0: key
// is zero-terminated).
[[nodiscard]] bool has_tag_item(const TagItems& list, const char* key, size_t key_bytes);

// Most bytes import_tags_from_tail looks at: the largest APE items area it
// accepts (32 KiB) plus the tag's footer of 32 bytes. An ID3 version 1 tag
// lies inside.
inline constexpr size_t TAG_IMPORT_ITEMS_MAX = 32768;
inline constexpr size_t TAG_IMPORT_TAIL_BYTES = TAG_IMPORT_ITEMS_MAX + 32;

// Adds the items of the tags at the end of an input whose last tail_bytes
// bytes are given (the whole file when it is shorter than
// TAG_IMPORT_TAIL_BYTES), each only when its key is not yet in the list.
// First an APE tag in the last 32 bytes: its items (a version 1000 tag's
// values taken as Latin-1, a 2000 tag's as they are, one trailing zero byte
// dropped). A tag whose items exceed 32 KiB, lie partly before the given
// bytes or whose item lengths run past the items area is skipped whole.
// Then an ID3 version 1 tag in the last 128 bytes: "Title", "Artist",
// "Album", "Year", "Comment" (ANSI text), "Genre" (the genre's name) and
// "Track" (version 1.1 track number in decimal).
void import_tags_from_tail(TagItems* list, const uint8_t* tail, size_t tail_bytes);

// Reads the end of the named input file and imports its tags as
// import_tags_from_tail. Names beginning with "/dev/" and "-" (standard
// input) are not opened (returns 0); neither is anything that cannot seek,
// so no audio bytes are taken from a pipe. Returns 0, or -1 when the file
// cannot be opened.
[[nodiscard]] int import_input_tags(TagItems* list, const char* input_name);

// Tag bytes (as the tag's header counts them) above which the encode driver
// warns that the tag is long (the tag is written all the same).
inline constexpr uint32_t APE_TAG_WARN_BYTES = 8294;

}  // namespace zlt
