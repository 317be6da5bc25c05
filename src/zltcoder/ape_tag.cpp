// Tag item list, value conversions, tag import and the APE tag writer (see
// ape_tag.h).
//
// Every text conversion goes through code points: a code page (or the
// locale's UTF-8 with Latin-1 for stray bytes, or UTF-16LE) yields one code
// point at a time, and utf8_append writes it, dropping carriage returns and
// the two non-characters U+FFFE/U+FFFF on the way.
#include "ape_tag.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "code_page_tables.h"
#include "platform/files.h"
#include "private/programs.h"
#include "share/console_writer.h"

namespace zlt {

namespace {

constexpr int CODE_PAGE_SYMBOL = 42;
constexpr int CODE_PAGE_FALLBACK = 850;
constexpr int CODE_PAGE_UTF8 = 65001;

bool is_continuation(uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at s[0..n) (shortest form, no
// surrogates, at most U+10FFFF) and its code point, or 0 when the bytes
// there are no such sequence.
size_t utf8_sequence(const uint8_t* s, size_t n, uint32_t* cp) {
    const uint8_t b = s[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    size_t length;
    uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0) low = 0xA0;   // no overlong forms
        if (b == 0xED) high = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (n < length || s[1] < low || s[1] > high) return 0;
    uint32_t value = b & (0x7Fu >> length);
    for (size_t i = 1; i < length; ++i) {
        if (!is_continuation(s[i])) return 0;
        value = value << 6 | (s[i] & 0x3Fu);
    }
    *cp = value;
    return length;
}

void locale_to_utf8(const uint8_t* s, size_t n, std::string* out) {
    size_t i = 0;
    while (i < n) {
        uint32_t cp;
        const size_t length = utf8_sequence(s + i, n - i, &cp);
        if (length == 0) {
            utf8_append(s[i], out);  // a stray byte is Latin-1
            ++i;
        } else {
            utf8_append(cp, out);
            i += length;
        }
    }
}

void code_page_to_utf8(int code_page, const uint8_t* s, size_t n, std::string* out) {
    if (code_page == CODE_PAGE_LOCALE) {
        locale_to_utf8(s, n, out);
        return;
    }
    for (size_t i = 0; i < n; ++i) utf8_append(code_page_to_unicode(code_page, s[i]), out);
}

uint32_t unit_at(const uint8_t* s, size_t i) {
    return static_cast<uint32_t>(s[2 * i]) | static_cast<uint32_t>(s[2 * i + 1]) << 8;
}

bool is_high_surrogate(uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// A trailing odd byte is no unit and is left out.
void utf16le_to_utf8(const uint8_t* s, size_t n, std::string* out) {
    const size_t units = n / 2;
    size_t i = 0;
    while (i < units) {
        const uint32_t u = unit_at(s, i);
        if (is_high_surrogate(u) && i + 1 < units && is_low_surrogate(unit_at(s, i + 1))) {
            utf8_append(0x10000 + ((u - 0xD800) << 10) + (unit_at(s, i + 1) - 0xDC00), out);
            i += 2;
        } else {
            utf8_append(u, out);  // lone surrogates are taken as they are
            ++i;
        }
    }
}

int table_index(int code_page) {
    for (int t = 0; t < CODE_PAGE_TABLE_COUNT; ++t) {
        if (CODE_PAGE_NUMBERS[t] == code_page) return t;
    }
    return -1;
}

size_t key_length(const char* key, size_t key_bytes) {
    return key_bytes != 0 ? key_bytes : std::strlen(key);
}

// Index of the item with exactly these key bytes, or -1.
int64_t find_item(const TagItems& list, const char* key, size_t key_bytes) {
    for (size_t i = 0; i < list.items.size(); ++i) {
        const std::string& k = list.items[i].key;
        if (k.size() == key_bytes && std::memcmp(k.data(), key, key_bytes) == 0) {
            return static_cast<int64_t>(i);
        }
    }
    return -1;
}

// An item of the tags at the end of an input, as the library found it,
// taken when its key is not yet in the list: an APE tag's values as they
// are (version 1000: as Latin-1), one trailing zero byte dropped; an ID3
// version 1 tag's texts in the ANSI code page.
void import_item(void* user, const zltp_tag_item* item) {
    auto* list = static_cast<TagItems*>(user);
    // A key of no bytes cannot be told from "zero-terminated" by
    // add_tag_item; such an item has no name to show anyway.
    if (item->key_bytes == 0 || has_tag_item(*list, item->key, item->key_bytes)) return;
    if (item->source == ZLTP_TAG_APE) {
        size_t value_bytes = item->value_bytes;
        if (value_bytes > 0 && item->value[value_bytes - 1] == 0) --value_bytes;
        add_tag_item(list, item->key, item->key_bytes, item->value, value_bytes,
                     item->ape_version == 1000 ? TagConversion::latin1 : TagConversion::bytes,
                     item->flags);
        return;
    }
    add_tag_item(list, item->key, item->key_bytes, item->value, item->value_bytes,
                 item->text != 0 ? TagConversion::ansi : TagConversion::bytes, 0);
}

// Reads exactly n bytes unless the file ends or fails first.
bool read_exactly(int fd, uint8_t* buffer, int64_t n) {
    int64_t done = 0;
    while (done < n) {
        const int64_t got = platform_read(fd, buffer + done, n - done);
        if (got <= 0) return false;
        done += got;
    }
    return true;
}

}  // namespace

TagItems* encoder_tag_items() {
    static TagItems list = [] {
        TagItems l;
        const int ansi = code_page_from_setting(std::getenv(CODE_PAGE_ENV));
        const char* oem_text = std::getenv(OEM_CODE_PAGE_ENV);
        tag_items_init(&l, ansi, oem_text != nullptr ? code_page_from_setting(oem_text) : ansi);
        return l;
    }();
    return &list;
}

void tag_items_init(TagItems* list, int ansi_code_page, int oem_code_page) {
    list->items.clear();
    list->ansi_code_page = ansi_code_page;
    list->oem_code_page = oem_code_page;
}

int code_page_from_setting(const char* text) {
    if (text == nullptr) return CODE_PAGE_LOCALE;
    if ((text[0] == 'c' || text[0] == 'C') && (text[1] == 'p' || text[1] == 'P')) text += 2;
    // Numbers only; "UTF-8" and every other word mean the locale's set.
    long value = 0;
    const char* p = text;
    while (*p >= '0' && *p <= '9' && value < 1000000) value = value * 10 + (*p++ - '0');
    if (p == text || *p != 0 || value >= 1000000) return CODE_PAGE_LOCALE;
    if (value == CODE_PAGE_UTF8) return CODE_PAGE_LOCALE;
    return code_page_resolve(static_cast<int>(value));
}

int code_page_resolve(int code_page) {
    if (code_page == 0 || code_page == 3) return 1252;  // the system defaults
    if (code_page == 2) return 10000;
    if (code_page == CODE_PAGE_SYMBOL || table_index(code_page) >= 0) return code_page;
    return CODE_PAGE_FALLBACK;
}

uint32_t code_page_to_unicode(int code_page, uint8_t b) {
    if (code_page == CODE_PAGE_LOCALE) return b;
    code_page = code_page_resolve(code_page);
    if (code_page == CODE_PAGE_SYMBOL) return b < 32 ? b : 0xF000u + b;
    return CODE_PAGE_TABLES[table_index(code_page)][b];
}

void utf8_append(uint32_t cp, std::string* out) {
    if (cp == 13 || cp == 0xFFFE || cp == 0xFFFF || cp > 0x7FFFFFFF) return;
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
        return;
    }
    // Continuation bytes after the lead byte, and the lead byte's marker.
    int extra;
    uint32_t lead;
    if (cp < 0x800) {
        extra = 1, lead = 0xC0;
    } else if (cp < 0x10000) {
        extra = 2, lead = 0xE0;
    } else if (cp < 0x200000) {
        extra = 3, lead = 0xF0;
    } else if (cp < 0x4000000) {
        extra = 4, lead = 0xF8;
    } else {
        extra = 5, lead = 0xFC;
    }
    out->push_back(static_cast<char>(lead | cp >> (6 * extra)));
    for (int i = extra - 1; i >= 0; --i) {
        out->push_back(static_cast<char>(0x80 | ((cp >> (6 * i)) & 0x3F)));
    }
}

bool utf16le_is_well_formed(const uint8_t* bytes, size_t n) {
    if (n % 2 != 0) return false;
    const size_t units = n / 2;
    for (size_t i = 0; i < units; ++i) {
        const uint32_t u = unit_at(bytes, i);
        if (u == 0xFFFE || u == 0xFFFF || is_low_surrogate(u)) return false;
        if (is_high_surrogate(u)) {
            if (i + 1 >= units || !is_low_surrogate(unit_at(bytes, i + 1))) return false;
            ++i;
        }
    }
    return true;
}

void tag_convert(const TagItems& list, const uint8_t* value, size_t n, TagConversion conversion,
                 std::string* out, uint32_t* flags) {
    out->clear();
    switch (conversion) {
        case TagConversion::ansi:
            code_page_to_utf8(list.ansi_code_page, value, n, out);
            return;
        case TagConversion::ansi_list:
            code_page_to_utf8(list.ansi_code_page, value, n, out);
            // ';' is ASCII, so it never occurs inside a multi-byte UTF-8 form.
            std::replace(out->begin(), out->end(), ';', '\0');
            return;
        case TagConversion::oem:
            code_page_to_utf8(list.oem_code_page, value, n, out);
            return;
        case TagConversion::utf16le:
            utf16le_to_utf8(value, n, out);
            return;
        case TagConversion::latin1:
            for (size_t i = 0; i < n; ++i) utf8_append(value[i], out);
            return;
        case TagConversion::file:
            if (n > 2 && n % 2 == 0 && value[0] == 0xFF && value[1] == 0xFE &&
                utf16le_is_well_formed(value + 2, n - 2)) {
                utf16le_to_utf8(value + 2, n - 2, out);
                *flags &= ~ZLT_TAG_BINARY;
                return;
            }
            break;
        case TagConversion::bytes:
            break;
    }
    if (n > 0) out->assign(reinterpret_cast<const char*>(value), n);
}

void add_tag_item(TagItems* list, const char* key, size_t key_bytes, const void* value,
                  size_t value_bytes, TagConversion conversion, uint32_t flags) {
    key_bytes = key_length(key, key_bytes);
    std::string converted;
    tag_convert(*list, static_cast<const uint8_t*>(value), value_bytes, conversion, &converted,
                &flags);
    const int64_t found = find_item(*list, key, key_bytes);
    if (found >= 0) {
        TagItem& item = list->items[static_cast<size_t>(found)];
        item.value = std::move(converted);
        item.flags = flags;
        return;
    }
    list->items.push_back(TagItem{std::string(key, key_bytes), std::move(converted), flags});
}

bool has_tag_item(const TagItems& list, const char* key, size_t key_bytes) {
    return find_item(list, key, key_length(key, key_bytes)) >= 0;
}

void import_tags_from_tail(TagItems* list, const uint8_t* tail, size_t tail_bytes) {
    zltp_tail_tags(tail, tail_bytes, TAG_IMPORT_ITEMS_MAX, import_item, list);
}

int import_input_tags(TagItems* list, const char* input_name) {
    if (std::strncmp(input_name, "/dev/", 5) == 0 || std::strcmp(input_name, "-") == 0) return 0;
    const int fd = platform_open_read(input_name);
    if (fd < 0) return -1;
    const int64_t size = platform_seek(fd, 0, SeekOrigin::end);
    if (size > 0) {
        const int64_t n = std::min<int64_t>(size, static_cast<int64_t>(TAG_IMPORT_TAIL_BYTES));
        std::vector<uint8_t> tail(static_cast<size_t>(n));
        if (platform_seek(fd, size - n, SeekOrigin::start) == size - n &&
            read_exactly(fd, tail.data(), n)) {
            import_tags_from_tail(list, tail.data(), tail.size());
        }
    }
    platform_close(fd);
    return 0;
}

}  // namespace zlt
