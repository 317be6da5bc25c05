// The door for this tree's programs (private/programs.h): thin views of the
// handles' state in C types, and the tag walk of zltcoder's tag import.
#include "private/programs.h"

#include <cstdio>
#include <cstring>

#include "api/api_internal.h"
#include "decode/requantize.h"
#include "format/huffman_tables.h"
#include "format/tags.h"
#include "zlt/zlt.h"

// The C API's functions stand outside the library's namespace and are
// written in terms of its parts.
using namespace zlt;

// The C header repeats the library's sizes as its own constants. The loops and block copies below
// rely on the two being equal, so a change on one side stops the build here.
static_assert(ZLTP_BANDS == SUBBANDS && ZLTP_BAND_SAMPLES == SUBBAND_SAMPLES &&
              ZLTP_SCF_PER_BAND == SCF_PER_BAND && ZLT_MAX_CHANNELS == MAX_CHANNELS &&
              ZLTP_CODEC_DELAY_SAMPLES == CODEC_DELAY_SAMPLES &&
              ZLT_FRAME_SAMPLES == FRAME_SAMPLES);
// Section marks need only be at least as many in the library, since frame_view_fill copies just
// the first ZLTP_SECTION_MARKS of them.
static_assert(ZLTP_SECTION_MARKS <= SECTION_MARKS && ZLTP_CODE_TABLES == HUFF_TABLE_COUNT &&
              ZLTP_CODE_SYMBOLS == HUFF_MAX_SYMBOLS && ZLTP_CHOICE_NOTES == CODE_CHOICE_NOTES);

namespace {

// Samples of a band that share one scalefactor: k / THIRD_SAMPLES turns a sample's index into its
// scalefactor's.
constexpr int THIRD_SAMPLES = SUBBAND_SAMPLES / SCF_PER_BAND;

// The bias lets negative scalefactor indices address the table. An index outside it gives 0, so
// the band's samples are reported as 0 instead of the read leaving the table.
float scf_entry(const Requantizer& q, int index) {
    const int e = index + SCF_ENTRY_BIAS;
    return e >= 0 && e < SCF_TABLE_ENTRIES ? q.scf[e] : 0.0f;
}

// Resolution COEF_TABLE_MIN sits at entry 0; one outside the table gives 0, as in scf_entry.
float coefficient(const Requantizer& q, int res) {
    return res >= COEF_TABLE_MIN && res <= COEF_TABLE_MAX ? q.coef[res - COEF_TABLE_MIN] : 0.0f;
}

// The requantized values of every band of the frame as the decoder holds
// it, for the reports: scalefactor x coefficient x sample.
void fill_requantized(const SubbandFrame& fr, const Requantizer& q, bool type_255,
                      zltp_frame* out) {
    // Goes over every channel and band, whatever the stream's channel count or max_band, so that
    // no value of an earlier frame stays in out->requant.
    for (int c = 0; c < MAX_CHANNELS; ++c)
        for (int b = 0; b < SUBBANDS; ++b) {
            const int res = fr.Res[c][b];
            // A copy band: the source channel's samples at the source's
            // quantizer step, with this channel's own scalefactor.
            int source = c;
            // In type 255 a negative resolution is the distance back to the source channel:
            // channel 1 with -1 copies channel 0. In the other types only -2 in channel 1 marks a
            // copy, and the source is channel 0.
            if (type_255 ? res < 0 : (c == 1 && res == -2)) {
                source = type_255 ? c + res : 0;
                // A distance that points before channel 0 falls back to the channel itself:
                // channel 0 with -1 would give -1, so it reads its own samples.
                if (source < 0) source = c;
            }
            const float coef = coefficient(q, source != c ? fr.Res[source][b] : res);
            for (int k = 0; k < SUBBAND_SAMPLES; ++k) {
                // The scalefactor is taken from c and the samples from source; for a band that is
                // no copy the two are the same.
                out->requant[c][b][k] = scf_entry(q, fr.SCF[c][b][k / THIRD_SAMPLES]) * coef *
                                        static_cast<float>(fr.Q[source][b][k]);
            }
        }
}

// Stands between the stream's observer hook and the caller's C function. The stream calls it after
// each frame's check and before its synthesis, for damaged frames too (sound is then false). The
// view lives in the decoder and is overwritten by the next frame, so an observer must copy what it
// wants to keep.
void watch_frame(void* user, uint32_t number, bool sound, const FrameDecoder& d, const BitReader& r,
                 const Requantizer& q) {
    auto* dec = static_cast<zlt_decoder*>(user);
    frame_view_fill(d, r, q, number, sound, dec->frame_contents, &dec->frame);
    dec->frame_observer(dec->frame_user, &dec->frame);
}

struct TailTagWalk {
    zltp_tag_item_fn item;
    void* user;
};

// Expects the footer in the last bytes of tail and the items right before it. A missing footer,
// more item bytes than items_max, or items that begin before tail all end the walk without a call.
// With 1000 bytes of tail, a 32-byte footer and tag_bytes 232, the items take 200 bytes and start
// at 768.
void walk_ape(const uint8_t* tail, size_t tail_bytes, size_t items_max, const TailTagWalk& w) {
    if (tail_bytes < static_cast<size_t>(APE_TAG_FOOTER_BYTES)) return;
    ApeTagFooter footer;
    if (!ape_read_footer(tail + tail_bytes - APE_TAG_FOOTER_BYTES, &footer)) return;
    const size_t items_bytes = footer.tag_bytes - APE_TAG_FOOTER_BYTES;
    const size_t before_footer = tail_bytes - APE_TAG_FOOTER_BYTES;
    if (items_bytes > items_max || items_bytes > before_footer) return;
    const uint8_t* items = tail + before_footer - items_bytes;

    // A damaged item anywhere discards the whole tag: first walk it through.
    ApeItemView item;
    // This pass only looks for damage; passing items on at once would give the caller the first
    // part of a tag that is then discarded.
    ApeItemCursor check = ape_items_begin(items, items_bytes, footer.item_count);
    ApeItemStatus status;
    while ((status = ape_next_item(&check, &item)) == ApeItemStatus::item) {
    }
    if (status == ApeItemStatus::damaged) return;

    // The check has used up its cursor, so the second pass needs a new one over the same bytes.
    ApeItemCursor cursor = ape_items_begin(items, items_bytes, footer.item_count);
    while (ape_next_item(&cursor, &item) == ApeItemStatus::item) {
        // Key and value go out with their lengths, which the receiver should use instead of
        // looking for a terminating zero. The text mark stays 0 here, as an APE item tells its
        // kind in its flags.
        const zltp_tag_item out{ZLTP_TAG_APE,
                                static_cast<int>(footer.version),
                                0,
                                reinterpret_cast<const char*>(item.key),
                                item.key_bytes,
                                item.value,
                                item.value_bytes,
                                item.flags};
        w.item(w.user, &out);
    }
}

// text is 1 for bytes taken straight from the tag's fields and 0 for strings made by this program
// (genre name, track number). The item is a local, so the callback must copy what it keeps before
// it returns.
void say_id3v1(const TailTagWalk& w, const char* key, const void* value, size_t bytes, int text) {
    const zltp_tag_item out{
        ZLTP_TAG_ID3V1, 0, text, key, std::strlen(key), static_cast<const uint8_t*>(value),
        bytes,          0};
    w.item(w.user, &out);
}

void walk_id3v1(const uint8_t* tail, size_t tail_bytes, const TailTagWalk& w) {
    if (tail_bytes < static_cast<size_t>(ID3V1_TAG_BYTES)) return;
    const uint8_t* tag = tail + tail_bytes - ID3V1_TAG_BYTES;
    if (!id3v1_has_magic(tag)) return;
    // A tag whose five text fields all start with a zero byte counts as blank, even if its genre
    // or track byte is set; otherwise such a tag could still yield a genre.
    if (tag[ID3V1_TITLE_OFFSET] == 0 && tag[ID3V1_ARTIST_OFFSET] == 0 &&
        tag[ID3V1_ALBUM_OFFSET] == 0 && tag[ID3V1_YEAR_OFFSET] == 0 &&
        tag[ID3V1_COMMENT_OFFSET] == 0) {
        return;
    }
    struct Field {
        const char* key;
        int offset;
        int length;
    };
    static constexpr Field FIELDS[] = {
        {"Title", ID3V1_TITLE_OFFSET, ID3V1_TEXT_BYTES},
        {"Artist", ID3V1_ARTIST_OFFSET, ID3V1_TEXT_BYTES},
        {"Album", ID3V1_ALBUM_OFFSET, ID3V1_TEXT_BYTES},
        {"Year", ID3V1_YEAR_OFFSET, ID3V1_YEAR_BYTES},
        // Up to the first zero byte, so a version 1.1 track number (after
        // the zero at 125) never becomes part of the comment.
        {"Comment", ID3V1_COMMENT_OFFSET, ID3V1_TEXT_BYTES},
    };
    for (const Field& field : FIELDS) {
        const int length = id3v1_field_length(tag, field.offset, field.length);
        if (length > 0) say_id3v1(w, field.key, tag + field.offset, static_cast<size_t>(length), 1);
    }
    // An index without a name gives nullptr and no item.
    const char* genre = genre_name(tag[ID3V1_GENRE_OFFSET]);
    if (genre != nullptr) say_id3v1(w, "Genre", genre, std::strlen(genre), 0);
    // Version 1.1 marks a track number by a zero byte before it. Without that zero the byte
    // belongs to the comment, and a track of 0 means none.
    if (tag[ID3V1_TRACK_MARKER_OFFSET] == 0 && tag[ID3V1_TRACK_OFFSET] != 0) {
        // Room for the largest byte value, "255", and its terminating zero.
        char track[4];
        const int n = std::snprintf(track, sizeof track, "%u",
                                    static_cast<unsigned>(tag[ID3V1_TRACK_OFFSET]));
        say_id3v1(w, "Track", track, static_cast<size_t>(n), 0);
    }
}

}  // namespace

// Fills the summary fields for every frame and the large arrays only when contents is set; without
// it the arrays in out keep what they held. sound is the caller's verdict on the frame, while
// complete comes from the decoder's own invalid mark.
void zlt::frame_view_fill(const FrameDecoder& d, const BitReader& r, const Requantizer& q,
                          uint32_t number, bool sound, bool contents, zltp_frame* out) {
    out->number = number;
    out->sound = sound ? 1 : 0;
    out->complete = d.invalid ? 0 : 1;
    out->stream_version = d.stream_type;
    out->channels = d.channels;
    out->max_band = d.frame.max_band;
    out->position_bits = reader_position(&r);
    for (int i = 0; i < ZLTP_SECTION_MARKS; ++i) out->section_bits[i] = d.section_marks[i];
    if (!contents) return;
    const SubbandFrame& f = d.frame;
    // The copies below take whole arrays in one go. These asserts compare sizes only, so a new
    // element type or index order of the same total size must be matched by hand in zltp_frame.
    static_assert(sizeof out->res == sizeof f.Res && sizeof out->ms == sizeof f.MS &&
                  sizeof out->scf == sizeof f.SCF && sizeof out->q == sizeof f.Q);
    std::memcpy(out->res, f.Res, sizeof out->res);
    std::memcpy(out->ms, f.MS, sizeof out->ms);
    std::memcpy(out->scf, f.SCF, sizeof out->scf);
    std::memcpy(out->q, f.Q, sizeof out->q);
    fill_requantized(f, q, d.stream_type == STREAM_TYPE_255, out);
}

extern "C" {

// Gives the registers as they stand now, advanced by whatever has been decoded so far, not the
// values the stream started with.
void zltp_decoder_noise(const zlt_decoder* decoder, uint32_t registers[2]) {
    registers[0] = decoder->stream.decoder.noise_r1;
    registers[1] = decoder->stream.decoder.noise_r2;
}

// The values become the stream's start values, which a seek that restarts the decoding loads
// again. They reach the running decoder at once only while no frame has been decoded.
void zltp_decoder_set_noise(zlt_decoder* decoder, const uint32_t registers[2]) {
    decoder_stream_set_noise(&decoder->stream, NoiseRegisters{registers[0], registers[1]});
}

// Returns 0 and leaves texts untouched when the stream has no tag. The texts are those of the tag
// record, before the conversion to UTF-8 that the stream's item list gets for an ID3 version 1
// tag.
int zltp_decoder_tag_texts(const zlt_decoder* decoder, zltp_tag_texts* texts) {
    if (!decoder->stream.has_tag) return 0;
    const TagInfo& t = decoder->stream.tag;
    *texts = zltp_tag_texts{t.artist, t.album, t.genre, t.year, t.track, t.title, t.comment};
    return 1;
}

void zltp_decoder_set_frame_observer(zlt_decoder* decoder, zltp_frame_fn observer, void* user,
                                     int contents) {
    decoder->frame_observer = observer;
    decoder->frame_user = user;
    decoder->frame_contents = contents != 0;
    // Cleared so that without contents the observer finds zeros in the arrays, not a frame left by
    // an earlier observer.
    decoder->frame = zltp_frame{};
    // The stream gets watch_frame with the decoder as its user pointer, never the caller's
    // function itself. A null observer takes the hook out, so watch_frame does not run without a
    // function to call.
    decoder->stream.observer = observer != nullptr ? watch_frame : nullptr;
    decoder->stream.observer_user = decoder;
}

void zltp_encoder_loop_state(const zlt_encoder* encoder, zltp_encoder_loop* loop) {
    const EncoderStream& s = encoder->stream;
    const bool coding = s.phase == EncoderStream::Phase::coding;
    loop->wanted = encoder_stream_wanted(s);
    loop->coding = coding ? 1 : 0;
    // Set only while coding, with every write so far good and fewer frames done than the total
    // calls for; in any other phase it is 0.
    loop->frames_left = coding && s.write_ok && s.frame < stream_frames_for(s.total) ? 1 : 0;
    loop->current_silent = s.current_silent ? 1 : 0;
    loop->previous_silent = s.previous_silent ? 1 : 0;
}

// Overwrites the two flags that zltp_encoder_loop_state reports; any nonzero value counts as
// silent.
void zltp_encoder_set_silence(zlt_encoder* encoder, int current_silent, int previous_silent) {
    encoder->stream.current_silent = current_silent != 0;
    encoder->stream.previous_silent = previous_silent != 0;
}

int zltp_encoder_feed(zlt_encoder* encoder, const float* rows, int stride, int got, int silent) {
    return encoder_stream_feed(&encoder->stream, rows, stride, got, silent != 0);
}

int zltp_encoder_end_input(zlt_encoder* encoder) {
    return encoder_stream_flush(&encoder->stream);
}

// Reading also resets: each call reports what has gathered since the one before. Only the stereo
// count and the choice notes start again; the per-table usage that zltp_encoder_code_table reports
// goes on.
void zltp_encoder_take_notes(zlt_encoder* encoder, zltp_encoder_notes* notes) {
    EncoderStream& s = encoder->stream;
    *notes = zltp_encoder_notes{};
    notes->unknown_stereo = s.unknown_stereo_lines;
    s.unknown_stereo_lines = 0;
    CodeUsage& u = s.usage;
    notes->choice_count = u.note_count;
    // note_count can exceed the room for notes, so the copy stops at the array's size while
    // choice_count still tells the full number.
    const uint32_t kept = u.note_count < CODE_CHOICE_NOTES ? u.note_count : CODE_CHOICE_NOTES;
    for (uint32_t i = 0; i < kept; ++i) {
        const CodeChoiceNote& c = u.notes[i];
        notes->choices[i] =
            zltp_choice_note{huff_writer(static_cast<HuffTable>(c.table))->name, c.first, c.second};
    }
    u.note_count = 0;
}

// An index outside the tables returns ZLT_ERR_ARGUMENT before out is touched. Otherwise the
// table's fixed description is joined with this encoder's counts so far, which are copied and not
// reset.
int zltp_encoder_code_table(const zlt_encoder* encoder, int table, zltp_code_table* out) {
    if (table < 0 || table >= HUFF_TABLE_COUNT) return ZLT_ERR_ARGUMENT;
    const HuffmanWriterTable& t = *huff_writer(static_cast<HuffTable>(table));
    const CodeTableUsage& u = encoder->stream.usage.tables[table];
    out->name = t.name;
    out->min_value = t.min_value;
    out->max_value = t.max_value;
    out->symbols = t.count;
    std::memcpy(out->uses, u.uses, sizeof out->uses);
    out->choices = u.choices;
    out->chosen_bits = u.chosen_bits;
    out->next_best_bits = u.next_best_bits;
    return ZLT_OK;
}

// tail must end where the data ends, because both walks look for their tag in its very last bytes.
// They are independent of each other: either may report nothing, and APE items come before ID3
// version 1 items.
void zltp_tail_tags(const uint8_t* tail, size_t tail_bytes, size_t items_max, zltp_tag_item_fn item,
                    void* user) {
    const TailTagWalk w{item, user};
    walk_ape(tail, tail_bytes, items_max, w);
    walk_id3v1(tail, tail_bytes, w);
}

}  // extern "C"
