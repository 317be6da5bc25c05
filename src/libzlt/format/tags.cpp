// Genre list and the ID3 version 1 / APE tag layouts (see tags.h).
#include "format/tags.h"

#include <cstring>

namespace zlt {

namespace {

// ID3 version 1 genres 0..79 and the common extensions 80..147, spelled as
// players have always shown them (including "Psychadelic" and "Bebob").
constexpr const char* GENRES[GENRE_COUNT] = {
    "Blues",
    "Classic Rock",
    "Country",
    "Dance",
    "Disco",
    "Funk",
    "Grunge",
    "Hip-Hop",
    "Jazz",
    "Metal",
    "New Age",
    "Oldies",
    "Other",
    "Pop",
    "R&B",
    "Rap",
    "Reggae",
    "Rock",
    "Techno",
    "Industrial",
    "Alternative",
    "Ska",
    "Death Metal",
    "Pranks",
    "Soundtrack",
    "Euro-Techno",
    "Ambient",
    "Trip-Hop",
    "Vocal",
    "Jazz+Funk",
    "Fusion",
    "Trance",
    "Classical",
    "Instrumental",
    "Acid",
    "House",
    "Game",
    "Sound Clip",
    "Gospel",
    "Noise",
    "AlternRock",
    "Bass",
    "Soul",
    "Punk",
    "Space",
    "Meditative",
    "Instrumental Pop",
    "Instrumental Rock",
    "Ethnic",
    "Gothic",
    "Darkwave",
    "Techno-Industrial",
    "Electronic",
    "Pop-Folk",
    "Eurodance",
    "Dream",
    "Southern Rock",
    "Comedy",
    "Cult",
    "Gangsta",
    "Top 40",
    "Christian Rap",
    "Pop/Funk",
    "Jungle",
    "Native American",
    "Cabaret",
    "New Wave",
    "Psychadelic",
    "Rave",
    "Showtunes",
    "Trailer",
    "Lo-Fi",
    "Tribal",
    "Acid Punk",
    "Acid Jazz",
    "Polka",
    "Retro",
    "Musical",
    "Rock & Roll",
    "Hard Rock",
    "Folk",
    "Folk/Rock",
    "National Folk",
    "Swing",
    "Fast-Fusion",
    "Bebob",
    "Latin",
    "Revival",
    "Celtic",
    "Bluegrass",
    "Avantgarde",
    "Gothic Rock",
    "Progressive Rock",
    "Psychedelic Rock",
    "Symphonic Rock",
    "Slow Rock",
    "Big Band",
    "Chorus",
    "Easy Listening",
    "Acoustic",
    "Humour",
    "Speech",
    "Chanson",
    "Opera",
    "Chamber Music",
    "Sonata",
    "Symphony",
    "Booty Bass",
    "Primus",
    "Porn Groove",
    "Satire",
    "Slow Jam",
    "Club",
    "Tango",
    "Samba",
    "Folklore",
    "Ballad",
    "Power Ballad",
    "Rhythmic Soul",
    "Freestyle",
    "Duet",
    "Punk Rock",
    "Drum Solo",
    "A capella",
    "Euro-House",
    "Dance Hall",
    "Goa",
    "Drum & Bass",
    "Club House",
    "Hardcore",
    "Terror",
    "Indie",
    "BritPop",
    "NegerPunk",
    "Polsk Punk",
    "Beat",
    "Christian Gangsta",
    "Heavy Metal",
    "Black Metal",
    "Crossover",
    "Contemporary C",
    "Christian Rock",
    "Merengue",
    "Salsa",
    "Thrash Metal",
    "Anime",
    "JPop",
    "SynthPop",
};

// Eight separate characters with no terminating zero, so sizeof is exactly the 8 bytes compared
// and written; a string literal would not fit this array.
constexpr char APE_PREAMBLE[8] = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};

}  // namespace

const char* genre_name(int index) {
    // Callers that print the result must test the index or the pointer first: read_id3v1_tag
    // compares against GENRE_COUNT because a null pointer must not reach "%s".
    if (index < 0 || index >= GENRE_COUNT) return nullptr;
    return GENRES[index];
}

bool id3v1_has_magic(const uint8_t* tag) {
    return tag[0] == 'T' && tag[1] == 'A' && tag[2] == 'G';
}

// The zero is searched from the front before spaces are trimmed from the back, so leftovers behind
// the zero don't count: "Abba", two spaces, a zero and more text gives 6, then 4. A field of
// spaces gives 0. For a full 28-byte version 1.1 comment the scan stops at the zero at byte 125
// (97 + 28), which keeps the track number out of the text.
int id3v1_field_length(const uint8_t* tag, int offset, int length) {
    const uint8_t* field = tag + offset;
    int n = 0;
    while (n < length && field[n] != 0) ++n;
    while (n > 0 && field[n - 1] == ' ') --n;
    return n;
}

bool ape_read_footer(const uint8_t* bytes, ApeTagFooter* footer) {
    *footer = {};
    if (std::memcmp(bytes, APE_PREAMBLE, sizeof APE_PREAMBLE) != 0) return false;
    footer->version = read_le32(bytes + 8);
    footer->tag_bytes = read_le32(bytes + 12);
    footer->item_count = read_le32(bytes + 16);
    footer->flags = read_le32(bytes + 20);
    // The strict comparison lets read_ape_tag subtract the footer size without wrapping and leaves
    // at least one byte of items. The item count and flags are not tested here; the walker bounds
    // the count by the area's size.
    return (footer->version == APE_TAG_VERSION_1 || footer->version == APE_TAG_VERSION_2) &&
           footer->tag_bytes > static_cast<uint32_t>(APE_TAG_FOOTER_BYTES);
}

void ape_write_footer(uint8_t* bytes, const ApeTagFooter& footer) {
    std::memcpy(bytes, APE_PREAMBLE, sizeof APE_PREAMBLE);
    write_le32(bytes + 8, footer.version);
    write_le32(bytes + 12, footer.tag_bytes);
    write_le32(bytes + 16, footer.item_count);
    write_le32(bytes + 20, footer.flags);
    // Bytes 24..31 complete the 32, so the caller's buffer needs no clearing beforehand.
    std::memset(bytes + 24, 0, 8);
}

// The cursor borrows data, and so do the views taken from it: the buffer must outlive both.
ApeItemCursor ape_items_begin(const uint8_t* data, size_t size, uint32_t item_count) {
    return ApeItemCursor{data, size, 0, item_count};
}

ApeItemStatus ape_next_item(ApeItemCursor* cursor, ApeItemView* item) {
    const size_t size = cursor->size;
    size_t pos = cursor->position;
    // A count larger than the area holds is no damage if the last item ends exactly at size, and
    // bytes after the counted items are ignored.
    if (cursor->remaining == 0 || pos == size) return ApeItemStatus::end;
    // WATCHOUT: every length below comes from the file; compare against what
    // is left rather than adding to pos, so no sum can wrap.
    if (size - pos < static_cast<size_t>(APE_ITEM_FIXED_BYTES)) return ApeItemStatus::damaged;
    const uint32_t value_bytes = read_le32(cursor->data + pos);
    const uint32_t flags = read_le32(cursor->data + pos + 4);
    pos += APE_ITEM_FIXED_BYTES;
    const uint8_t* key = cursor->data + pos;
    // When the fixed fields end exactly at size, the search covers zero bytes and finds nothing,
    // so the item is damaged.
    const void* zero = std::memchr(key, 0, size - pos);
    if (zero == nullptr) return ApeItemStatus::damaged;
    const size_t key_bytes = static_cast<size_t>(static_cast<const uint8_t*>(zero) - key);
    // The zero was found inside the area, so pos is at most size here and the subtraction below
    // cannot wrap.
    pos += key_bytes + 1;
    // With size 20 and the key "Year" at the start, pos is 8 + 4 + 1 = 13 and 7 bytes are left: a
    // value of 6 passes and moves the cursor to 19, a value of 8 is damaged.
    if (value_bytes > size - pos) return ApeItemStatus::damaged;
    item->key = key;
    item->key_bytes = key_bytes;
    item->value = cursor->data + pos;
    item->value_bytes = value_bytes;
    item->flags = flags;
    // The cursor changes only once the whole item has passed, so a call after damage reports the
    // same item again. Each item taken advances it by at least 9 bytes, which ends the walk
    // however large the count is.
    cursor->position = pos + value_bytes;
    --cursor->remaining;
    return ApeItemStatus::item;
}

}  // namespace zlt
