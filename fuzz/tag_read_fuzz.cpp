// Fuzz target: the player's tag reading on arbitrary file tails. The input
// is the whole file; the readers see it through a positional read that
// checks every request against the file. Checks the readers' promises: no
// request outside the file and none larger than the items buffer, texts
// terminated within their fields, a position within the file, a file that
// ends in an APE footer never read as an ID3 version 1 tag (read_tags then
// gives what the APE reader gives), and the tag-block printer on whatever
// was read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "format/tag_reader.h"
#include "share/console_writer.h"
#include "zltplay/tag_display.h"

namespace zlt {

namespace {

void require_at(bool condition, int line) {
    if (condition) return;
    std::fprintf(stderr, "tag_read_fuzz: check on line %d failed\n", line);
    std::abort();
}
#define require(condition) require_at((condition), __LINE__)

struct File {
    const uint8_t* data;
    int64_t size;
};

int64_t file_read_at(void* ctx, int64_t offset, uint8_t* buffer, int64_t size) {
    const File* f = static_cast<const File*>(ctx);
    require(offset >= 0 && size >= 0 && size <= APE_ITEMS_BUFFER_BYTES);
    require(offset <= f->size && size <= f->size - offset);
    std::memcpy(buffer, f->data + offset, static_cast<size_t>(size));
    return size;
}

bool terminated(const char* text) {
    return std::memchr(text, 0, TAG_TEXT_BYTES + 1) != nullptr;
}

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The last 32 bytes are an APE tag's footer: preamble, version 1000 or
// 2000, a size beyond the footer's own.
bool ends_in_ape_footer(const uint8_t* data, size_t size) {
    if (size < 32) return false;
    const uint8_t* f = data + size - 32;
    const uint32_t version = le32(f + 8);
    return std::memcmp(f, "APETAGEX", 8) == 0 && (version == 1000 || version == 2000) &&
           le32(f + 12) > 32;
}

TagInfo g_tag;
TagInfo g_ape;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool silenced = (console_set_silent(true), true);
    (void)silenced;
    File file{data, static_cast<int64_t>(size)};
    const TagSource source{file_read_at, &file, file.size};
    const bool ape = ends_in_ape_footer(data, size);
    int ape_found = 0;
    for (int reader = 0; reader < 3; ++reader) {
        int found = 0;
        if (reader == 0) found = read_id3v1_tag(source, &g_tag);
        if (reader == 1) found = ape_found = read_ape_tag(source, &g_ape);
        if (reader == 1) g_tag = g_ape;
        if (reader == 2) found = read_tags(source, &g_tag);
        require(found == 0 || found == 1);
        if (ape && reader == 0) require(found == 0);
        if (ape && reader == 2) {
            require(found == ape_found && g_tag.position == g_ape.position);
            require(std::strcmp(g_tag.title, g_ape.title) == 0 &&
                    std::strcmp(g_tag.comment, g_ape.comment) == 0 &&
                    std::strcmp(g_tag.genre, g_ape.genre) == 0);
        }
        require(g_tag.position >= 0 && g_tag.position <= file.size);
        for (const char* text : {g_tag.genre, g_tag.year, g_tag.track, g_tag.title, g_tag.artist,
                                 g_tag.album, g_tag.comment}) {
            require(terminated(text));
            if (found == 0) require(text[0] == '\0' || text == g_tag.track);
        }
        require(g_tag.genre_index >= -1 && g_tag.genre_index < 148);
        if (found != 0) {
            const zltp_tag_texts texts{g_tag.artist, g_tag.album, g_tag.genre,  g_tag.year,
                                       g_tag.track,  g_tag.title, g_tag.comment};
            print_tag_block(texts);
        }
    }
    return 0;
}

}  // namespace zlt
