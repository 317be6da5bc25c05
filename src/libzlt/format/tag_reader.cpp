// Tag reading (see tag_reader.h). Both readers work on bytes
// fetched at absolute offsets from the end of the input, so the stream the
// driver is reading keeps its position. The APE items are read into one
// fixed buffer and walked with the shared bounded walker: no item length
// taken from the file can make the reader look outside that buffer.
#include "format/tag_reader.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "format/tags.h"

namespace zlt {

namespace {

// Copies n bytes as a zero-terminated text (n <= TAG_TEXT_BYTES).
void set_text(char* out, const uint8_t* bytes, size_t n) {
    if (n > static_cast<size_t>(TAG_TEXT_BYTES)) n = TAG_TEXT_BYTES;
    std::memcpy(out, bytes, n);
    out[n] = '\0';
}

void set_track(TagInfo* tag, int number) {
    tag->track_number = number;
    std::snprintf(tag->track, sizeof tag->track, "[%02d]", number);
}

void set_no_track(TagInfo* tag) {
    std::snprintf(tag->track, sizeof tag->track, "    ");
}

// The decimal value a track text begins with, as atoi reads it, but held to
// the range of int instead of overflowing.
int track_value(const char* text) {
    const long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

bool key_is(const ApeItemView& item, const char* key) {
    const size_t n = std::strlen(key);
    return item.key_bytes == n && std::memcmp(item.key, key, n) == 0;
}

// The field an APE key fills, or nullptr for the keys not shown.
char* ape_field(TagInfo* tag, const ApeItemView& item) {
    if (key_is(item, "Title")) return tag->title;
    if (key_is(item, "Album")) return tag->album;
    if (key_is(item, "Artist")) return tag->artist;
    if (key_is(item, "Comment")) return tag->comment;
    if (key_is(item, "Track")) return tag->track;
    if (key_is(item, "Year")) return tag->year;
    if (key_is(item, "Genre")) return tag->genre;
    return nullptr;
}

void clear_texts(TagInfo* tag) {
    tag->genre[0] = tag->year[0] = tag->track[0] = tag->title[0] = '\0';
    tag->artist[0] = tag->album[0] = tag->comment[0] = '\0';
}

// Whether the input ends in an APE tag's footer. The last 128 bytes are then
// that tag's, not an ID3 version 1 tag: an APE tag of 80 + n bytes with its
// header, for one, has the "TAG" of "APETAGEX" 128 bytes before the end when
// n is 51.
bool ends_in_ape_footer(const TagSource& in) {
    if (in.size_bytes < APE_TAG_FOOTER_BYTES) return false;
    uint8_t bytes[APE_TAG_FOOTER_BYTES];
    if (in.read_at(in.ctx, in.size_bytes - APE_TAG_FOOTER_BYTES, bytes, APE_TAG_FOOTER_BYTES) !=
        APE_TAG_FOOTER_BYTES) {
        return false;
    }
    ApeTagFooter footer;
    return ape_read_footer(bytes, &footer);
}

}  // namespace

void tag_info_clear(TagInfo* tag) {
    tag->position = 0;
    tag->genre_index = -1;
    tag->track_number = -1;
    clear_texts(tag);
}

int read_id3v1_tag(const TagSource& in, TagInfo* tag) {
    tag_info_clear(tag);
    if (in.size_bytes < ID3V1_TAG_BYTES) return 0;
    const int64_t offset = in.size_bytes - ID3V1_TAG_BYTES;
    uint8_t b[ID3V1_TAG_BYTES];
    if (in.read_at(in.ctx, offset, b, ID3V1_TAG_BYTES) != ID3V1_TAG_BYTES) return 0;
    tag->position = offset;
    if (!id3v1_has_magic(b) || ends_in_ape_footer(in)) {
        tag->position = in.size_bytes;
        return 0;
    }
    // A tag whose every text is empty carries nothing to show; the stream
    // still ends where it begins.
    if (b[ID3V1_TITLE_OFFSET] == 0 && b[ID3V1_ARTIST_OFFSET] == 0 && b[ID3V1_ALBUM_OFFSET] == 0 &&
        b[ID3V1_YEAR_OFFSET] == 0 && b[ID3V1_COMMENT_OFFSET] == 0) {
        return 0;
    }
    struct Field {
        char* out;
        int offset;
        int length;
    };
    const Field fields[] = {
        {tag->title, ID3V1_TITLE_OFFSET, ID3V1_TEXT_BYTES},
        {tag->artist, ID3V1_ARTIST_OFFSET, ID3V1_TEXT_BYTES},
        {tag->album, ID3V1_ALBUM_OFFSET, ID3V1_TEXT_BYTES},
        {tag->comment, ID3V1_COMMENT_OFFSET, ID3V1_TEXT_BYTES},
        {tag->year, ID3V1_YEAR_OFFSET, ID3V1_YEAR_BYTES},
    };
    for (const Field& f : fields) {
        set_text(f.out, b + f.offset,
                 static_cast<size_t>(id3v1_field_length(b, f.offset, f.length)));
    }

    const int genre = b[ID3V1_GENRE_OFFSET];
    if (genre < GENRE_COUNT) {
        tag->genre_index = genre;
        std::snprintf(tag->genre, sizeof tag->genre, "%s", genre_name(genre));
    } else {
        std::snprintf(tag->genre, sizeof tag->genre, "???");
    }

    // Version 1.1 keeps the track in the comment's last byte behind a zero.
    // A zero track byte there is ambiguous (a 1.0 comment padded with zeros);
    // it counts as track 0 only for short files.
    const uint8_t marker = b[ID3V1_TRACK_MARKER_OFFSET];
    const uint8_t track = b[ID3V1_TRACK_OFFSET];
    if (marker == 0 && (track != 0 || tag->position < ID3V1_TRACK_ZERO_LIMIT)) {
        set_track(tag, track);
    } else {
        set_no_track(tag);
    }
    return 1;
}

int read_ape_tag(const TagSource& in, TagInfo* tag) {
    tag_info_clear(tag);
    tag->position = in.size_bytes;
    if (in.size_bytes < APE_TAG_FOOTER_BYTES) return 0;
    uint8_t footer_bytes[APE_TAG_FOOTER_BYTES];
    if (in.read_at(in.ctx, in.size_bytes - APE_TAG_FOOTER_BYTES, footer_bytes,
                   APE_TAG_FOOTER_BYTES) != APE_TAG_FOOTER_BYTES) {
        return 0;
    }
    ApeTagFooter footer;
    if (!ape_read_footer(footer_bytes, &footer)) return 0;
    // The tag bytes count the items and the footer; a tag claiming more than
    // the input holds is no tag of this input.
    if (footer.tag_bytes > static_cast<uint64_t>(in.size_bytes)) return 0;
    tag->position = in.size_bytes - static_cast<int64_t>(footer.tag_bytes);

    const uint32_t items_bytes = footer.tag_bytes - APE_TAG_FOOTER_BYTES;
    if (items_bytes > static_cast<uint32_t>(APE_ITEMS_BUFFER_BYTES)) return 0;
    uint8_t items[APE_ITEMS_BUFFER_BYTES];
    if (in.read_at(in.ctx, tag->position, items, items_bytes) != int64_t{items_bytes}) return 0;

    ApeItemCursor cursor = ape_items_begin(items, items_bytes, footer.item_count);
    ApeItemView item;
    for (;;) {
        const ApeItemStatus status = ape_next_item(&cursor, &item);
        if (status == ApeItemStatus::end) break;
        if (status == ApeItemStatus::damaged) {
            // The items cannot be trusted past this one, nor the ones before
            // it to belong together: the whole tag is skipped.
            clear_texts(tag);
            return 0;
        }
        char* field = ape_field(tag, item);
        if (field != nullptr) set_text(field, item.value, item.value_bytes);
    }

    if (tag->track[0] != '\0') {
        set_track(tag, track_value(tag->track));
    } else {
        set_no_track(tag);
    }
    return 1;
}

int read_tags(const TagSource& in, TagInfo* tag) {
    if (read_id3v1_tag(in, tag) != 0) return 1;
    return read_ape_tag(in, tag);
}

}  // namespace zlt
