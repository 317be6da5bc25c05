// Fuzz target: the player's tag reading on arbitrary file tails. The input
// is the whole file; the readers see it through a positional read that
// checks every request against the file. Checks the readers' promises: no
// request outside the file and none larger than the items buffer, texts
// terminated within their fields, a position within the file, and the
// tag-block printer on whatever was read.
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

TagInfo g_tag;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool silenced = (console_set_silent(true), true);
    (void)silenced;
    File file{data, static_cast<int64_t>(size)};
    const TagSource source{file_read_at, &file, file.size};
    for (int reader = 0; reader < 3; ++reader) {
        int found = 0;
        if (reader == 0) found = read_id3v1_tag(source, &g_tag);
        if (reader == 1) found = read_ape_tag(source, &g_tag);
        if (reader == 2) found = read_tags(source, &g_tag);
        require(found == 0 || found == 1);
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
