// Fuzz target: import of an input's APE and ID3 version 1 tags from the last
// bytes of a file, and the text conversions the tag options use. The first
// input byte picks the set-up (code pages, an item given on the command
// line), the rest is the file's tail. Checks the import's promises: keys are
// non-empty, unique and zero-free, nothing larger than the 32 KiB items area
// comes in, converted text carries no carriage return, and a tag written
// from the result reads back to the same keys.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format/tags.h"
#include "tests/support/ape_tag_writer.h"
#include "zltcoder/ape_tag.h"

namespace zlt {

namespace {

void require_at(bool condition, int line) {
    if (condition) return;
    std::fprintf(stderr, "tag_import_fuzz: check on line %d failed\n", line);
    std::abort();
}
#define require(condition) require_at((condition), __LINE__)

constexpr int CODE_PAGES[8] = {CODE_PAGE_LOCALE, 1252, 850, 37, 42, 874, 10000, 1258};

// Lead and continuation bytes of the 1..6-byte forms utf8_append writes.
bool is_utf8_form(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t b = static_cast<uint8_t>(s[i]);
        size_t extra;
        if (b < 0x80) {
            extra = 0;
        } else if (b >= 0xC0 && b < 0xE0) {
            extra = 1;
        } else if (b >= 0xE0 && b < 0xF0) {
            extra = 2;
        } else if (b >= 0xF0 && b < 0xF8) {
            extra = 3;
        } else if (b >= 0xF8 && b < 0xFC) {
            extra = 4;
        } else if (b >= 0xFC && b < 0xFE) {
            extra = 5;
        } else {
            return false;
        }
        if (s.size() - i - 1 < extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t setup = data[0];
    ++data;
    --size;
    // The importer never looks further back than this.
    if (size > TAG_IMPORT_TAIL_BYTES) {
        data += size - TAG_IMPORT_TAIL_BYTES;
        size = TAG_IMPORT_TAIL_BYTES;
    }
    const int code_page = CODE_PAGES[setup & 7];

    TagItems list;
    tag_items_init(&list, code_page, CODE_PAGES[(setup >> 3) & 7]);
    if (setup & 0x40) add_tag_item(&list, "Title", 0, "given", 5, TagConversion::ansi, 0);
    const std::string given = list.items.empty() ? std::string() : list.items[0].value;
    import_tags_from_tail(&list, data, size);

    size_t total = 0;
    for (size_t i = 0; i < list.items.size(); ++i) {
        const TagItem& item = list.items[i];
        require(!item.key.empty());
        require(item.key.find('\0') == std::string::npos);
        // Latin-1 at most doubles a value of the 32 KiB area.
        require(item.value.size() <= 2 * TAG_IMPORT_ITEMS_MAX);
        total += item.key.size() + item.value.size();
        for (size_t j = 0; j < i; ++j) require(list.items[j].key != item.key);
    }
    require(total <= 2 * TAG_IMPORT_ITEMS_MAX + 4096);
    if (setup & 0x40) require(list.items[0].value == given);

    // Written and read back: the same keys, in the writer's order (bytes in
    // the last 128 that happen to read as an ID3 tag may add more after them).
    std::vector<uint8_t> tag;
    (void)build_ape_tag(&list, APE_TAG_VERSION_2, &tag);
    if (!tag.empty() && tag.size() <= TAG_IMPORT_TAIL_BYTES) {
        TagItems again;
        tag_items_init(&again, CODE_PAGE_LOCALE, CODE_PAGE_LOCALE);
        import_tags_from_tail(&again, tag.data(), tag.size());
        require(again.items.size() >= list.items.size());
        for (size_t i = 0; i < list.items.size(); ++i) {
            require(again.items[i].key == list.items[i].key);
        }
    }

    // The conversions on a slice of the bytes.
    const size_t n = size < 4096 ? size : 4096;
    for (int c = 0; c <= 6; ++c) {
        std::string out;
        uint32_t flags = 3;
        const TagConversion conversion = static_cast<TagConversion>(c);
        tag_convert(list, data, n, conversion, &out, &flags);
        if (conversion == TagConversion::bytes) {
            require(out.size() == n && (n == 0 || std::memcmp(out.data(), data, n) == 0));
        } else if (conversion == TagConversion::file) {
            require(flags == 3 || flags == 1);
            if (flags == 3) require(out.size() == n);
        }
        const bool text =
            conversion != TagConversion::bytes && (conversion != TagConversion::file || flags == 1);
        if (text) {
            require(out.find('\r') == std::string::npos);
            require(is_utf8_form(out));
        }
    }
    return 0;
}

}  // namespace zlt
