// The player's tag readers on small files built here byte by byte (an ID3v1
// tag at the end, or an APE tag with its footer), the tag block they print,
// and the driver's use of them: the block before the summary line and the
// average bit rate from the tag's position. Oracle: the tag layouts written
// out field by field in the fixtures.
#include "zltplay/tag_display.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "format/huffman_tables.h"
#include "format/tag_reader.h"
#include "format/tags.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_streams.h"
#include "tests/zltplay/console_capture.h"
#include "zltplay/decode_file.h"
#include "zltplay/options.h"
#include "zltplay/pcm_sink.h"

namespace zlt {

namespace {

using Bytes = std::vector<uint8_t>;

// resize and copy: GCC 12 misjudges the bounds of a range insert here.
void append(Bytes* b, const uint8_t* bytes, size_t n) {
    const size_t at = b->size();
    b->resize(at + n);
    if (n != 0) std::memcpy(b->data() + at, bytes, n);
}
void append(Bytes* b, const Bytes& more) {
    append(b, more.data(), more.size());
}
void append(Bytes* b, const std::string& more) {
    append(b, reinterpret_cast<const uint8_t*>(more.data()), more.size());
}

int64_t bytes_read_at(void* ctx, int64_t offset, uint8_t* buffer, int64_t size) {
    const auto* b = static_cast<const Bytes*>(ctx);
    if (offset < 0 || offset > static_cast<int64_t>(b->size())) return -1;
    const int64_t n = std::min<int64_t>(size, static_cast<int64_t>(b->size()) - offset);
    std::memcpy(buffer, b->data() + offset, static_cast<size_t>(n));
    return n;
}

// Reads at most 128 bytes per call from the tail: a reader that looked
// outside the 8 KB items buffer would read beyond what it asked for.
struct Source {
    explicit Source(const Bytes& b) : bytes(b) {}
    TagSource get() { return TagSource{bytes_read_at, &bytes, static_cast<int64_t>(bytes.size())}; }
    Bytes bytes;
};

struct Id3Fields {
    std::string title, artist, album, year, comment;
    int genre = 255;
    int marker = -1;  // byte 125 when >= 0 (0 makes a version 1.1 tag)
    int track = -1;   // byte 126 when >= 0
};

void put_text(uint8_t* tag, int offset, int length, const std::string& text) {
    std::memcpy(tag + offset, text.data(), std::min<size_t>(text.size(), size_t(length)));
}

// `stream_bytes` of 0x55 followed by the 128-byte tag.
Bytes with_id3v1(size_t stream_bytes, const Id3Fields& f) {
    Bytes b(stream_bytes, 0x55);
    uint8_t tag[ID3V1_TAG_BYTES] = {'T', 'A', 'G'};
    put_text(tag, ID3V1_TITLE_OFFSET, ID3V1_TEXT_BYTES, f.title);
    put_text(tag, ID3V1_ARTIST_OFFSET, ID3V1_TEXT_BYTES, f.artist);
    put_text(tag, ID3V1_ALBUM_OFFSET, ID3V1_TEXT_BYTES, f.album);
    put_text(tag, ID3V1_YEAR_OFFSET, ID3V1_YEAR_BYTES, f.year);
    put_text(tag, ID3V1_COMMENT_OFFSET, ID3V1_TEXT_BYTES, f.comment);
    if (f.marker >= 0) tag[ID3V1_TRACK_MARKER_OFFSET] = static_cast<uint8_t>(f.marker);
    if (f.track >= 0) tag[ID3V1_TRACK_OFFSET] = static_cast<uint8_t>(f.track);
    tag[ID3V1_GENRE_OFFSET] = static_cast<uint8_t>(f.genre);
    append(&b, tag, ID3V1_TAG_BYTES);
    return b;
}

struct ApeItem {
    std::string key;
    std::string value;
};

void put_le32(Bytes* b, uint32_t v) {
    uint8_t w[4];
    write_le32(w, v);
    append(b, w, 4);
}

// An APE tag: optional header, the items, the footer. tag_bytes_delta
// falsifies the footer's size; count_delta its item count.
Bytes ape_tag(uint32_t version, const std::vector<ApeItem>& items, bool header = true,
              int64_t tag_bytes_delta = 0, int count_delta = 0) {
    Bytes body;
    for (const ApeItem& it : items) {
        put_le32(&body, static_cast<uint32_t>(it.value.size()));
        put_le32(&body, 0);
        append(&body, it.key);
        body.push_back(0);
        append(&body, it.value);
    }
    ApeTagFooter f{
        version,
        static_cast<uint32_t>(int64_t(body.size()) + APE_TAG_FOOTER_BYTES + tag_bytes_delta),
        static_cast<uint32_t>(int(items.size()) + count_delta), APE_TAG_FOOTER_FLAGS};
    Bytes out;
    uint8_t block[APE_TAG_FOOTER_BYTES];
    if (header) {
        ApeTagFooter h = f;
        h.flags = APE_TAG_HEADER_FLAGS;
        ape_write_footer(block, h);
        append(&out, block, APE_TAG_FOOTER_BYTES);
    }
    append(&out, body);
    ape_write_footer(block, f);
    append(&out, block, APE_TAG_FOOTER_BYTES);
    return out;
}

Bytes with_ape(size_t stream_bytes, const Bytes& tag) {
    Bytes b(stream_bytes, 0x55);
    append(&b, tag);
    return b;
}

// The tag block of what the reader read, with the texts as the library's
// door hands them to the player.
std::string tag_block(const TagInfo& tag) {
    const zltp_tag_texts texts{tag.artist, tag.album, tag.genre,  tag.year,
                               tag.track,  tag.title, tag.comment};
    ConsoleCapture console;
    print_tag_block(texts);
    return console.str();
}

TEST(Id3v1Tag, FieldsAreCutAtZeroAndTrailingSpaces) {
    Id3Fields f;
    f.title = "Title  ";
    f.artist = "Artist";
    f.album = std::string("Al\0bum", 6);
    f.year = "1999";
    f.comment = "   ";
    f.genre = 17;
    Source src(with_id3v1(1000, f));
    TagInfo tag;
    ASSERT_EQ(read_id3v1_tag(src.get(), &tag), 1);
    EXPECT_STREQ(tag.title, "Title");
    EXPECT_STREQ(tag.artist, "Artist");
    EXPECT_STREQ(tag.album, "Al");
    EXPECT_STREQ(tag.year, "1999");
    EXPECT_STREQ(tag.comment, "");
    EXPECT_STREQ(tag.genre, "Rock");
    EXPECT_EQ(tag.genre_index, 17);
    EXPECT_EQ(tag.position, 1000);
}

// A 30-byte text fills its field to the end, with no terminator in the tag.
TEST(Id3v1Tag, FullWidthFieldsStayWithinTheirBytes) {
    Id3Fields f;
    f.title = std::string(30, 'T');
    f.artist = std::string(30, 'A');
    f.year = "20245";
    f.genre = 147;
    Source src(with_id3v1(10, f));
    TagInfo tag;
    ASSERT_EQ(read_id3v1_tag(src.get(), &tag), 1);
    EXPECT_EQ(std::string(tag.title), std::string(30, 'T'));
    EXPECT_EQ(std::string(tag.artist), std::string(30, 'A'));
    EXPECT_STREQ(tag.year, "2024");
    EXPECT_STREQ(tag.genre, "SynthPop");
}

TEST(Id3v1Tag, GenreOutsideTheListIsUnknown) {
    for (const int genre : {148, 200, 255}) {
        Id3Fields f;
        f.title = "x";
        f.genre = genre;
        Source src(with_id3v1(100, f));
        TagInfo tag;
        ASSERT_EQ(read_id3v1_tag(src.get(), &tag), 1);
        EXPECT_STREQ(tag.genre, "???") << genre;
        EXPECT_EQ(tag.genre_index, -1) << genre;
    }
}

// Byte 125 zero marks version 1.1; a zero track byte counts as track 0 only
// below position 66000.
TEST(Id3v1Tag, TrackOfVersion11) {
    struct Case {
        size_t stream_bytes;
        int marker, track;
        const char* text;
        int number;
    } const cases[] = {
        {1000, 0, 7, "[07]", 7},        {100000, 0, 7, "[07]", 7},  {100000, 0, 123, "[123]", 123},
        {50000 - 128, 0, 0, "[00]", 0}, {65999, 0, 0, "[00]", 0},   {66000, 0, 0, "    ", -1},
        {1000, 'x', 7, "    ", -1},     {100000, 0, 0, "    ", -1},
    };
    for (const Case& c : cases) {
        Id3Fields f;
        f.comment = "c";
        f.marker = c.marker;
        f.track = c.track;
        Source src(with_id3v1(c.stream_bytes, f));
        TagInfo tag;
        ASSERT_EQ(read_id3v1_tag(src.get(), &tag), 1);
        EXPECT_STREQ(tag.track, c.text) << c.stream_bytes << " " << c.track;
        EXPECT_EQ(tag.track_number, c.number) << c.stream_bytes << " " << c.track;
    }
}

// Where each outcome leaves the position: the tag's offset, the file length
// without a tag, 0 when the end cannot be read.
TEST(Id3v1Tag, NoTagPositions) {
    TagInfo tag;
    {
        Source src(with_id3v1(500, Id3Fields{}));  // "TAG" but every text empty
        EXPECT_EQ(read_id3v1_tag(src.get(), &tag), 0);
        EXPECT_EQ(tag.position, 500);
    }
    {
        Source src(Bytes(700, 0));
        EXPECT_EQ(read_id3v1_tag(src.get(), &tag), 0);
        EXPECT_EQ(tag.position, 700);
    }
    {
        Source src(Bytes(127, 0));
        EXPECT_EQ(read_id3v1_tag(src.get(), &tag), 0);
        EXPECT_EQ(tag.position, 0);
    }
    {
        Id3Fields f;
        f.title = "x";
        Source src(with_id3v1(100, f));
        TagSource pipe = src.get();
        pipe.read_at = [](void*, int64_t, uint8_t*, int64_t) -> int64_t { return -1; };
        EXPECT_EQ(read_id3v1_tag(pipe, &tag), 0);
        EXPECT_EQ(tag.position, 0);
        EXPECT_STREQ(tag.title, "");
    }
}

TEST(ApeTag, KeysAreMatchedWithTheirCase) {
    for (const uint32_t version : {APE_TAG_VERSION_1, APE_TAG_VERSION_2}) {
        const Bytes t = ape_tag(version,
                                {{"title", "lower"},
                                 {"Artist", "The Artist"},
                                 {"Album", "An Album"},
                                 {"ALBUM", "upper"},
                                 {"Year", "2001"},
                                 {"Genre", "Own Genre"},
                                 {"Comment", "nice"},
                                 {"Cover Art (front)", std::string(300, '\xFF')},
                                 {"Track", "3/12"}},
                                version == APE_TAG_VERSION_2);
        Source src(with_ape(4000, t));
        TagInfo tag;
        ASSERT_EQ(read_ape_tag(src.get(), &tag), 1) << version;
        EXPECT_STREQ(tag.title, "");
        EXPECT_STREQ(tag.artist, "The Artist");
        EXPECT_STREQ(tag.album, "An Album");
        EXPECT_STREQ(tag.year, "2001");
        EXPECT_STREQ(tag.genre, "Own Genre");
        EXPECT_STREQ(tag.comment, "nice");
        EXPECT_STREQ(tag.track, "[03]");
        EXPECT_EQ(tag.track_number, 3);
        EXPECT_EQ(tag.genre_index, -1);
        // The start of the items: the header, when there is one, belongs to
        // the stream's length.
        EXPECT_EQ(tag.position, version == APE_TAG_VERSION_2 ? 4000 + APE_TAG_FOOTER_BYTES : 4000);
    }
}

TEST(ApeTag, TrackTextAndTagsWithoutItems) {
    TagInfo tag;
    {
        Source src(with_ape(100, ape_tag(APE_TAG_VERSION_2, {{"Title", "t"}})));
        ASSERT_EQ(read_ape_tag(src.get(), &tag), 1);
        EXPECT_STREQ(tag.title, "t");
        EXPECT_STREQ(tag.track, "    ");
        EXPECT_EQ(tag.track_number, -1);
    }
    {
        Source src(with_ape(100, ape_tag(APE_TAG_VERSION_2, {{"Track", "x"}})));
        ASSERT_EQ(read_ape_tag(src.get(), &tag), 1);
        EXPECT_STREQ(tag.track, "[00]");
        EXPECT_EQ(tag.track_number, 0);
    }
    {
        // A tag of nothing but its header and footer holds no items: the
        // size must exceed the footer, which an empty tag does not.
        Source src(with_ape(100, ape_tag(APE_TAG_VERSION_2, {})));
        EXPECT_EQ(read_ape_tag(src.get(), &tag), 0);
        EXPECT_EQ(tag.position, 100 + 64);
    }
    {
        // Room for items but a count of 0: a tag, without texts.
        Source src(with_ape(100, ape_tag(APE_TAG_VERSION_2, {{"Title", "t"}}, true, 0, -1)));
        ASSERT_EQ(read_ape_tag(src.get(), &tag), 1);
        EXPECT_STREQ(tag.title, "");
        EXPECT_EQ(tag.position, 100 + 32);
    }
}

// Values up to the whole buffer are taken; one byte more and the tag is
// skipped whole, with nothing read beyond the items.
TEST(ApeTag, OversizedTagIsSkipped) {
    const size_t fixed = 8 + sizeof "Title";
    TagInfo tag;
    {
        const std::string value(APE_ITEMS_BUFFER_BYTES - fixed, 'v');
        Source src(with_ape(10, ape_tag(APE_TAG_VERSION_2, {{"Title", value}})));
        ASSERT_EQ(read_ape_tag(src.get(), &tag), 1);
        EXPECT_EQ(std::string(tag.title), value);
    }
    {
        const std::string value(APE_ITEMS_BUFFER_BYTES - fixed + 1, 'v');
        const Bytes t = ape_tag(APE_TAG_VERSION_2, {{"Artist", "a"}, {"Title", value}}, false);
        Source src(with_ape(10, t));
        EXPECT_EQ(read_ape_tag(src.get(), &tag), 0);
        EXPECT_STREQ(tag.artist, "");
        EXPECT_STREQ(tag.title, "");
        EXPECT_EQ(tag.position, 10);
    }
}

// Items that run past the tag: the tag is skipped whole, also the items
// before the damage; the position still marks where the tag begins.
TEST(ApeTag, DamagedTagsAreSkipped) {
    // Without a header: the items start at byte 0 of the tag, the second
    // item's value length at byte 8 + 7 + 1 = 16.
    const Bytes good = ape_tag(APE_TAG_VERSION_2, {{"Artist", "a"}, {"Title", "title"}}, false);
    struct Case {
        const char* name;
        size_t patch_at;  // little-endian word replaced in the tag
        uint32_t value;
    } const cases[] = {
        {"last value one byte past the tag", 16, 6},
        {"value length far beyond the tag", 16, 0xFFFFFFF0u},
        {"first value length past the tag", 0, 0x7FFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes t = good;
        write_le32(t.data() + c.patch_at, c.value);
        Source src(with_ape(1000, t));
        TagInfo tag;
        EXPECT_EQ(read_ape_tag(src.get(), &tag), 0);
        EXPECT_STREQ(tag.artist, "");
        EXPECT_STREQ(tag.title, "");
        EXPECT_EQ(tag.position, 1000);
    }
    // A count beyond the items ends the walk at the items' end: the tag is
    // taken.
    {
        Bytes t = good;
        write_le32(t.data() + t.size() - 16, 3);
        Source src(with_ape(1000, t));
        TagInfo tag;
        EXPECT_EQ(read_ape_tag(src.get(), &tag), 1);
        EXPECT_STREQ(tag.title, "title");
    }
    // A size larger than the whole input: no tag of this input.
    Bytes t = good;
    write_le32(t.data() + t.size() - 20, 100000);
    Source src(with_ape(1000, t));
    TagInfo tag;
    EXPECT_EQ(read_ape_tag(src.get(), &tag), 0);
    EXPECT_EQ(tag.position, int64_t(src.bytes.size()));
}

// ID3v1 is taken first; the APE tag only when there is none.
TEST(Tags, Id3v1BeforeApe) {
    Id3Fields f;
    f.title = "id3";
    Bytes both = with_ape(100, ape_tag(APE_TAG_VERSION_2, {{"Title", "ape"}}));
    const Bytes id3 = with_id3v1(0, f);
    append(&both, id3);
    TagInfo tag;
    Source a(both);
    ASSERT_EQ(read_tags(a.get(), &tag), 1);
    EXPECT_STREQ(tag.title, "id3");
    Source b(with_ape(100, ape_tag(APE_TAG_VERSION_2, {{"Title", "ape"}})));
    ASSERT_EQ(read_tags(b.get(), &tag), 1);
    EXPECT_STREQ(tag.title, "ape");
    Source none(Bytes(1000, 1));
    EXPECT_EQ(read_tags(none.get(), &tag), 0);
    EXPECT_EQ(tag.position, 1000);
}

// An APE tag with its header is 80 + n bytes for one "Comment" of n bytes;
// at n = 51 the "TAG" of the header's "APETAGEX" lies 128 bytes before the
// end. Whatever its length, the tag is read as the APE tag it is, never as
// an ID3 version 1 tag.
TEST(Tags, ApeTagOfAnyLengthIsNoId3v1Tag) {
    for (size_t n = 20; n <= 80; ++n) {
        SCOPED_TRACE(n);
        const std::string value(n, 'c');
        const Bytes t = ape_tag(APE_TAG_VERSION_2, {{"Comment", value}});
        ASSERT_EQ(t.size(), 80 + n);
        Source src(with_ape(1000, t));
        TagInfo tag;
        EXPECT_EQ(read_id3v1_tag(src.get(), &tag), 0);
        EXPECT_EQ(tag.position, static_cast<int64_t>(src.bytes.size()));
        ASSERT_EQ(read_tags(src.get(), &tag), 1);
        EXPECT_EQ(std::string(tag.comment), value);
        EXPECT_STREQ(tag.title, "");
        EXPECT_EQ(tag.genre_index, -1);
        EXPECT_EQ(tag.position, 1000 + APE_TAG_FOOTER_BYTES);
    }
}

TEST(TagBlock, Layout) {
    struct Case {
        const char* genre;
        const char* year;
        const char* comment;
        const char* expected;
    } const cases[] = {
        {"Rock", "1999", "", "\n         A: B  (Rock, 1999)\n    [01] T\n"},
        {"Rock", "", "", "\n         A: B  (Rock)\n    [01] T\n"},
        {"", "1999", "", "\n         A: B  (1999)\n    [01] T\n"},
        {"???", "1999", "", "\n         A: B  (1999)\n    [01] T\n"},
        {"???", "", "hi", "\n         A: B\n    [01] T  (hi)\n"},
        {"", "", "", "\n         A: B\n    [01] T\n"},
    };
    for (const Case& c : cases) {
        TagInfo tag;
        tag_info_clear(&tag);
        std::strcpy(tag.artist, "A");
        std::strcpy(tag.album, "B");
        std::strcpy(tag.title, "T");
        std::strcpy(tag.track, "[01]");
        std::strcpy(tag.genre, c.genre);
        std::strcpy(tag.year, c.year);
        std::strcpy(tag.comment, c.comment);
        EXPECT_EQ(tag_block(tag), c.expected) << c.genre << "/" << c.year << "/" << c.comment;
    }
}

// Through the driver: the block comes before the summary line, and the bit
// rate is the stream's bytes up to the tag over its frames.
class TagsInTheDriver : public ::testing::Test {
protected:
    static void SetUpTestSuite() { build_code_tables(); }
    void SetUp() override {
        ASSERT_TRUE(temp_.ok());
        decode_init();
        decode_set_pause([](int) {});
        decoder_settings_reset(decoder_settings());
        pcm_reset_output_failure();
    }
    void TearDown() override { decode_set_pause(nullptr); }

    std::string decode(const Bytes& file) {
        const std::string path = temp_.at("in.zlt");
        {
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            f.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        }
        const int in = platform_open_read(path.c_str());
        EXPECT_GE(in, 0);
        ConsoleCapture console;
        (void)decode_file(NULL_DEVICE_DESCRIPTOR, in, 0, 0);
        platform_close_input(in);
        return console.str();
    }

    TempDir temp_{"zlttags"};
};

std::string kbps_text(double kbps) {
    char text[32];
    std::snprintf(text, sizeof text, "\n%7.1f kbps,", kbps);
    return text;
}

TEST_F(TagsInTheDriver, BlockAndBitRateFromTheTagPosition) {
    const test_streams::StreamPlan plan{20, 500, 2, 44100};
    const Bytes stream = test_streams::build_stream(plan);
    const double kbps = 44100.0 * double(stream.size()) / 144000.0 / 20.0;

    Id3Fields f;
    f.artist = "Artist";
    f.album = "Album";
    f.title = "Title";
    f.year = "1987";
    f.genre = 255;
    f.marker = 0;
    f.track = 4;
    Bytes with_id3 = stream;
    const Bytes id3 = with_id3v1(0, f);
    append(&with_id3, id3);
    const std::string a = decode(with_id3);
    EXPECT_NE(a.find("\n         Artist: Album  (1987)\n    [04] Title\n" + kbps_text(kbps)),
              std::string::npos)
        << a;

    Bytes with_ape_tag = stream;
    const Bytes t = ape_tag(APE_TAG_VERSION_2, {{"Artist", "Ape"}, {"Genre", "Jazz"}}, false);
    append(&with_ape_tag, t);
    const std::string b = decode(with_ape_tag);
    EXPECT_NE(b.find("\n         Ape:   (Jazz)\n         \n" + kbps_text(kbps)), std::string::npos)
        << b;

    // Without a tag the whole file counts.
    const std::string c = decode(stream);
    EXPECT_EQ(c.find("         "), std::string::npos) << c;
    EXPECT_NE(c.find(kbps_text(kbps)), std::string::npos) << c;
}

}  // namespace

}  // namespace zlt
