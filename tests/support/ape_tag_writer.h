// zltcoder's tag list laid out as the library's encoder writes its APE tag,
// for the tests and fuzz targets that check the layout and read it back
// through zltcoder's tag import. The program itself hands its items to the
// library's encoder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "encode/encoder_stream.h"
#include "share/console_writer.h"
#include "zltcoder/ape_tag.h"

namespace zlt {

// Builds the whole tag into *out (header, items by increasing value length
// keeping the list order among equal lengths, footer) and returns the tag
// size of the header and footer (items + footer, without the header). The
// list's order is sorted in place; nothing is emptied. An empty list gives
// no bytes and 0.
inline uint32_t build_ape_tag(TagItems* list, uint32_t version, std::vector<uint8_t>* out) {
    out->clear();
    if (list->items.empty()) return 0;
    // The list takes the tag's order (by increasing value length, the list
    // order among equal lengths), as the library lays it out.
    std::stable_sort(
        list->items.begin(), list->items.end(),
        [](const TagItem& a, const TagItem& b) { return a.value.size() < b.value.size(); });
    std::vector<ApeItem> items;
    items.reserve(list->items.size());
    for (const TagItem& item : list->items)
        items.push_back(ApeItem{item.key, item.value, item.flags});
    return build_ape_tag_bytes(items, version, out);
}

// Receives the tag's bytes: writes what it can and returns the count
// written (fewer than n, or -1, when the output failed).
using TagWriteFn = int64_t (*)(void* context, const uint8_t* bytes, int64_t n);

// Appends the tag through write, then empties the list. Nothing is written
// for an empty list. Prints "\nTag is %.1f Kbyte long. ..." before writing
// a tag of more than APE_TAG_WARN_BYTES, and "\nError writing APE tag.\n"
// when fewer bytes than the tag's went out. Returns false after that error.
[[nodiscard]] inline bool write_ape_tag(TagItems* list, uint32_t version, TagWriteFn write,
                                        void* context) {
    if (list->items.empty()) return true;
    std::vector<uint8_t> bytes;
    const uint32_t tag_bytes = build_ape_tag(list, version, &bytes);
    list->items.clear();
    if (tag_bytes > APE_TAG_WARN_BYTES) {
        console_printf(
            "\nTag is %.1f Kbyte long. This is longer than the maximum recommended 8 KByte.\n\a",
            tag_bytes / 1024.0);
    }
    const int64_t total = static_cast<int64_t>(bytes.size());
    int64_t written = 0;
    while (written < total) {
        const int64_t n = write(context, bytes.data() + written, total - written);
        if (n <= 0) break;
        written += n;
    }
    if (written != total) {
        console_printf("\nError writing APE tag.\n");
        return false;
    }
    return true;
}

}  // namespace zlt
