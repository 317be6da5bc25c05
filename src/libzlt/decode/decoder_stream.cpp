#include "decode/decoder_stream.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "decode/probe.h"
#include "format/tags.h"
#include "runtime/codec_init.h"
#include "runtime/zlt_assert.h"

namespace zlt {

namespace {

// Tags skipped in a row before the input is given up.
constexpr int MAX_ID3V2_TAGS = 64;

// Bits of the valid-length field after the last frame of versions 6 and 7.
constexpr int LAST_LENGTH_BITS = 11;

// A forward seek shorter than this is decoded and dropped; a longer one
// starts again from the stream's start (on a source that can seek), which
// parses the frames before the target without synthesising them.
constexpr uint64_t DECODE_AHEAD_LIMIT = 8 * FRAME_SAMPLES;

// ---- the source ------------------------------------------------------------

int64_t source_read(void* ctx, uint8_t* buffer, int64_t size) {
    auto* s = static_cast<DecoderStream*>(ctx);
    if (s->source_failed) return -1;
    const int64_t got = s->io.read(s->user, buffer, static_cast<size_t>(size));
    if (got < 0) {
        s->source_failed = true;
        return -1;
    }
    return got > size ? size : got;
}

ByteSource byte_source(DecoderStream* s) {
    return ByteSource{source_read, s};
}

bool source_seek(DecoderStream* s, int64_t offset) {
    return s->io.seek != nullptr && s->io.seek(s->user, offset, SEEK_SET) == 0;
}

int64_t source_tell(DecoderStream* s) {
    return s->io.tell != nullptr ? s->io.tell(s->user) : -1;
}

// Random access for the tag readers: reads at an absolute offset and puts
// the source back where the ring's fills left it.
int64_t source_read_at(void* ctx, int64_t offset, uint8_t* buffer, int64_t size) {
    auto* s = static_cast<DecoderStream*>(ctx);
    const int64_t here = source_tell(s);
    if (here < 0 || !source_seek(s, offset)) return -1;
    const int64_t got = read_full(byte_source(s), buffer, size);
    if (!source_seek(s, here)) return -1;
    return got;
}

// The ring is cleared before every fill, so that old bytes never stand in
// for data a short input does not have. Returns the bytes it holds.
int64_t fill(DecoderStream* s) {
    reader_init(&s->reader);
    std::memset(s->reader.ring, 0, sizeof s->reader.ring);
    const int64_t got = read_full(byte_source(s), s->reader.ring, RING_BYTES);
    s->reader.words_loaded = static_cast<uint64_t>(got) / 4;
    return got;
}

// Drops the first `length` bytes of a source that cannot seek, of which the
// ring holds the first `held`: what the ring holds after them moves to its
// front and the rest of the ring is read on; a longer drop is read and
// thrown away (in the ring) before the ring is filled again. Returns the
// bytes the ring then holds, as fill does.
int64_t skip_by_reading(DecoderStream* s, uint64_t length, int64_t held) {
    uint8_t* ring = s->reader.ring;
    if (length < static_cast<uint64_t>(held)) {
        const int64_t kept = held - static_cast<int64_t>(length);
        std::memmove(ring, ring + length, static_cast<size_t>(kept));
        std::memset(ring + kept, 0, static_cast<size_t>(RING_BYTES - kept));
        const int64_t more = held < RING_BYTES
                                 ? 0  // the source ended inside the ring
                                 : read_full(byte_source(s), ring + kept, RING_BYTES - kept);
        reader_init(&s->reader);
        s->reader.words_loaded = static_cast<uint64_t>(kept + more) / 4;
        return kept + more;
    }
    uint64_t left = length - static_cast<uint64_t>(held);
    while (left > 0) {
        const int64_t want = left < uint64_t{RING_BYTES} ? static_cast<int64_t>(left) : RING_BYTES;
        const int64_t got = read_full(byte_source(s), ring, want);
        left -= static_cast<uint64_t>(got);
        if (got < want) break;  // the source ended (or failed) inside the tag
    }
    return fill(s);
}

void say(const DecoderStream& s, const zlt_report& r) {
    if (s.report != nullptr) s.report(s.report_user, &r);
}

zlt_report report_of(int kind) {
    zlt_report r{};
    r.kind = kind;
    return r;
}

// ---- tags --------------------------------------------------------------------

void add_item(DecoderStream* s, const char* key, std::string value) {
    if (value.empty()) return;
    s->tag_keys.emplace_back(key);
    s->tag_values.push_back(std::move(value));
}

std::string latin1_to_utf8(const char* text) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p < 0x80) {
            out.push_back(static_cast<char>(*p));
        } else {
            out.push_back(static_cast<char>(0xC0 | (*p >> 6)));
            out.push_back(static_cast<char>(0x80 | (*p & 0x3F)));
        }
    }
    return out;
}

// The ID3 version 1 fields under the APE names.
void items_of_id3v1(DecoderStream* s) {
    const TagInfo& t = s->tag;
    add_item(s, "Title", latin1_to_utf8(t.title));
    add_item(s, "Artist", latin1_to_utf8(t.artist));
    add_item(s, "Album", latin1_to_utf8(t.album));
    add_item(s, "Year", latin1_to_utf8(t.year));
    add_item(s, "Comment", latin1_to_utf8(t.comment));
    if (t.track_number >= 0) add_item(s, "Track", std::to_string(t.track_number));
    if (t.genre_index >= 0) add_item(s, "Genre", genre_name(t.genre_index));
}

// The text items of the APE tag that read_ape_tag took (its footer and
// items are read once more; both were sound a moment ago). Version 1000
// values are Latin-1, version 2000 values UTF-8; a value ends at its first
// zero byte (the separator of list entries).
void items_of_ape(DecoderStream* s) {
    TagSource in{source_read_at, s, s->source_bytes};
    uint8_t footer_bytes[APE_TAG_FOOTER_BYTES];
    if (in.read_at(in.ctx, in.size_bytes - APE_TAG_FOOTER_BYTES, footer_bytes,
                   APE_TAG_FOOTER_BYTES) != APE_TAG_FOOTER_BYTES) {
        return;
    }
    ApeTagFooter footer;
    if (!ape_read_footer(footer_bytes, &footer)) return;
    const uint32_t items_bytes = footer.tag_bytes - APE_TAG_FOOTER_BYTES;
    if (items_bytes > static_cast<uint32_t>(APE_ITEMS_BUFFER_BYTES)) return;
    std::vector<uint8_t> items(items_bytes);
    if (in.read_at(in.ctx, s->tag.position, items.data(), items_bytes) != int64_t{items_bytes}) {
        return;
    }
    ApeItemCursor cursor = ape_items_begin(items.data(), items_bytes, footer.item_count);
    ApeItemView item;
    while (ape_next_item(&cursor, &item) == ApeItemStatus::item) {
        if ((item.flags & APE_ITEM_KIND_MASK) != APE_ITEM_KIND_TEXT) continue;
        const std::string key(reinterpret_cast<const char*>(item.key), item.key_bytes);
        std::string value(reinterpret_cast<const char*>(item.value), item.value_bytes);
        value.resize(std::strlen(value.c_str()));
        if (footer.version == APE_TAG_VERSION_1) value = latin1_to_utf8(value.c_str());
        add_item(s, key.c_str(), std::move(value));
    }
}

void read_stream_tags(DecoderStream* s) {
    TagSource in{source_read_at, s, s->source_bytes};
    if (!s->seekable || s->io.tell == nullptr) in.size_bytes = 0;
    tag_info_clear(&s->tag);
    if (read_id3v1_tag(in, &s->tag) != 0) {
        s->has_tag = true;
        items_of_id3v1(s);
        return;
    }
    if (read_ape_tag(in, &s->tag) != 0) {
        s->has_tag = true;
        items_of_ape(s);
    }
}

// ---- the frame loop ------------------------------------------------------------

bool known_type(uint8_t t) {
    return (t >= 4 && t <= 7) || t == STREAM_TYPE_SV7_1 || t == STREAM_TYPE_255;
}

// With gain 0 nothing is synthesised: every frame's slot holds silence, in
// both forms.
void silence_slot(DecoderStream* s) {
    if (s->slot_silent) return;
    std::memset(s->slot16, 0, sizeof s->slot16);
    std::memset(s->slotf, 0, sizeof s->slotf);
    s->slot_float = false;
    s->slot16_ready = true;
    s->slot_silent = true;
}

// Decoder memories for a fresh start of the stream (the open, a seek back).
void restart_codec(DecoderStream* s) {
    const NoiseRegisters noise = s->noise_at_start;
    const uint32_t errors = s->decoder.error_count;
    frame_decoder_reset(&s->decoder, s->header);
    s->decoder.noise_r1 = noise.r1;
    s->decoder.noise_r2 = noise.r2;
    s->decoder.error_count = errors;
    for (SynthesisChannel& c : s->synth) synthesis_channel_reset(&c);
    std::memset(s->requant.Y, 0, sizeof s->requant.Y);
    s->slot_silent = false;
    silence_slot(s);
    s->phase = DecoderStream::Phase::frames;
    s->next_frame = 0;
    s->started = false;
    s->pending_from = 0;
    s->pending_count = 0;
    s->damage_pending = false;
    s->source_cut = false;
}

// Bands 0..max_band of frame f into q->Y, from intensity_start on (when
// that is not beyond max_band) by intensity stereo.
void requantize_frame(Requantizer* q, const SubbandFrame& f, int max_band, int intensity_start) {
    if (intensity_start <= max_band) {
        if (intensity_start > 0) requantize(q, f, intensity_start - 1);
        requantize_intensity(q, f, intensity_start, max_band);
    } else {
        requantize(q, f, max_band);
    }
}

bool synthesising(const DecoderStream& s) {
    return s.gain != 0.0f;
}

// Synthesises requant.Y in 16 bits into out from the filter memories synth.
void synthesize16(DecoderStream* s, int16_t* out, SynthesisChannel* synth) {
    const BandSamples* Y = s->requant.Y;
    if (s->channels == 2) {
        s->synthesis.stereo(out, synth, Y, &s->overdrive);
    } else {
        s->synthesis.mono(out, &synth[0], Y[0], 1, &s->overdrive);
    }
}

// Synthesises requant.Y, in the form the read asks for, into the slot or,
// for a frame kept whole, straight into the read's buffer when it has room.
void synthesize_slot(DecoderStream* s, bool kept_whole) {
    const BandSamples* Y = s->requant.Y;
    const bool direct = kept_whole && s->direct != nullptr;
    s->slot_float = s->want_float;
    s->slot16_ready = !s->want_float;
    s->slot_silent = false;
    // OPT: a whole frame synthesised in place saves copying it from the
    // slot, a fifth of a millisecond per second of stereo output.
    if (s->want_float) {
        float* out = direct ? static_cast<float*>(s->direct) : s->slotf;
        if (!direct) {
            const size_t n = static_cast<size_t>(s->channels) * sizeof(SynthesisChannel);
            std::memcpy(s->slot_synth, s->synth, n);
        }
        if (s->channels == 2) {
            s->synthesis.stereo_float(out, s->synth, Y);
        } else {
            s->synthesis.mono_float(out, &s->synth[0], Y[0], 1);
        }
    } else {
        int16_t* out = direct ? static_cast<int16_t*>(s->direct) : s->slot16;
        synthesize16(s, out, s->synth);
    }
    if (direct) s->direct_frames = FRAME_SAMPLES;
}

// The frame in the decoder's record, synthesised (when anything is).
void synthesize_frame(DecoderStream* s, bool kept_whole = false) {
    if (!synthesising(*s)) {
        silence_slot(s);
        return;
    }
    requantize_frame(&s->requant, s->decoder.frame, s->header.MaxBand, s->intensity_start);
    synthesize_slot(s, kept_whole);
}

// A frame whose content cannot be used: silence in its place.
void synthesize_silence(DecoderStream* s) {
    if (!synthesising(*s)) {
        silence_slot(s);
        return;
    }
    std::memset(s->requant.Y, 0, sizeof s->requant.Y);
    synthesize_slot(s, false);
}

void keep(DecoderStream* s, uint64_t from, uint64_t n) {
    ZLT_ASSERT(from + n <= FRAME_SAMPLES);
    s->pending_from = static_cast<uint32_t>(from);
    s->pending_count = static_cast<uint32_t>(n);
}

// How a frame's decode came out for the loop.
enum class Decoded : int8_t { ok, broken, ended };

// Decodes frame number `number` (of the header's count), with its check, its
// report and the observer; after a broken frame the reader goes on at the
// end its length field gives, where the ring holds it.
Decoded decode_frame_at(DecoderStream* s, uint32_t number, bool last_unchecked) {
    BitReader* r = &s->reader;
    const uint64_t length_at = reader_position(r);
    const FrameCheckResult check = check_frame(&s->decoder, r, last_unchecked);
    if (s->observer != nullptr) {
        s->observer(s->observer_user, number, check.status == FrameCheck::ok, s->decoder, *r,
                    s->requant);
    }
    s->started = true;
    if (check.status == FrameCheck::ok) return Decoded::ok;
    if (check.status == FrameCheck::unexpected_end && s->source_failed) {
        // Not the stream's fault: the source failed before this frame's end.
        s->source_cut = true;
        return Decoded::ended;
    }
    ++s->damaged_frames;
    zlt_report rep = report_of(check.status == FrameCheck::broken ? ZLT_REPORT_BROKEN_FRAME
                                                                  : ZLT_REPORT_UNEXPECTED_END);
    rep.frame = number;
    rep.frame_count = s->header.FrameCount;
    rep.bits = static_cast<int64_t>(check.decoded_bits);
    rep.expected_bits = static_cast<int64_t>(check.length_bits);
    say(*s, rep);
    if (check.status == FrameCheck::unexpected_end) return Decoded::ended;
    const bool big_endian = s->header.StreamVersion == STREAM_TYPE_255;
    const uint64_t field_bits = big_endian ? 16 : 20;
    const uint64_t next = length_at + field_bits + check.length_bits;
    const uint64_t loaded = reader_words_loaded(r) * 32;
    if (next >= loaded || next + uint64_t{RING_BYTES} * 8 < loaded) return Decoded::ended;
    reader_set_position(r, next, big_endian);
    return Decoded::broken;
}

// One step of the loop: the next frame, or the stream's end. Returns false
// when the step met a damaged frame (reported) or the end of the data.
bool step(DecoderStream* s) {
    const StreamHeader& h = s->header;
    const uint8_t type = h.StreamVersion;
    const uint32_t frame_count = h.FrameCount;
    using Phase = DecoderStream::Phase;

    if (s->phase == Phase::frames && s->next_frame < frame_count) {
        const uint32_t i = s->next_frame++;
        const bool last = i + 1 == frame_count;
        const int32_t index_before = s->reader.word_index;
        const Decoded d = decode_frame_at(s, i, last && (type == 4 || type == 5));
        if (d == Decoded::ended) {
            s->phase = Phase::ended;
            return false;
        }
        reader_refill_if_needed(&s->reader, byte_source(s), index_before);
        // The last frame is always synthesised: the end of the stream
        // reads from its slot (and the tail frame's synthesis continues from
        // its filter memory). A frame just before the first kept one is
        // synthesised too, so that the filter memory the first kept samples
        // depend on holds this stream's signal, not silence.
        if (s->skip > FRAME_SAMPLES && !last) {
            if (s->skip <= 2 * FRAME_SAMPLES) {
                if (d == Decoded::ok) synthesize_frame(s);
                if (d == Decoded::broken) synthesize_silence(s);
            }
            s->skip -= FRAME_SAMPLES;
        } else {
            if (d == Decoded::ok) synthesize_frame(s, !last && s->skip == 0);
            if (d == Decoded::broken) synthesize_silence(s);
            if (!last) {
                if (s->direct_frames == 0) keep(s, s->skip, FRAME_SAMPLES - s->skip);
                s->skip = 0;
            }
        }
        if (d == Decoded::broken) return false;
        if (last) s->phase = Phase::end;
        return true;
    }

    if (s->phase == Phase::frames) {
        // No frames at all, or a header claiming none.
        s->phase = frame_count == 0 ? Phase::ended : Phase::end;
        if (s->phase == Phase::ended) return true;
    }

    if (s->phase == Phase::end) {
        // The valid samples of the last frame.
        s->phase = Phase::ended;
        uint64_t n = 0;
        bool gapless_end = false;
        if (type == 6 || type == STREAM_TYPE_SV7 || type == STREAM_TYPE_SV7_1) {
            n = bits(&s->reader, LAST_LENGTH_BITS);
            if (n == 0 || n > FRAME_SAMPLES) n = FRAME_SAMPLES;  // 0 means a full frame
            gapless_end = true;
        } else if (type == STREAM_TYPE_255) {
            n = h.LastFrameLength;
            gapless_end = true;
        }
        if (!gapless_end || s->skip > n + CODEC_DELAY_SAMPLES) return true;
        n = n + CODEC_DELAY_SAMPLES - s->skip;
        if (s->skip + n <= FRAME_SAMPLES) {
            keep(s, s->skip, n);
            return true;
        }
        // The valid samples run into the next synthesis block: first the
        // rest of the last frame's slot, then the tail.
        if (s->skip < FRAME_SAMPLES) {
            const uint64_t rest = FRAME_SAMPLES - s->skip;
            keep(s, s->skip, rest);
            n -= rest;
            s->skip = 0;
        } else {
            s->skip -= FRAME_SAMPLES;
        }
        s->tail_length = n;
        s->phase = Phase::tail;
        return true;
    }

    if (s->phase == Phase::tail) {
        s->phase = Phase::ended;
        if (h.TrueGapless) {
            const Decoded d = decode_frame_at(s, frame_count, false);
            if (d != Decoded::ok) return false;
            synthesize_frame(s);
        } else {
            synthesize_silence(s);
        }
        keep(s, s->skip, s->tail_length);
        return true;
    }
    return true;
}

// Copies up to `frames` pending samples to out (in the read's form) and
// returns the count.
uint32_t drain(DecoderStream* s, void* out, long produced, uint32_t frames) {
    const uint32_t n = frames < s->pending_count ? frames : s->pending_count;
    const size_t ch = static_cast<size_t>(s->channels);
    const size_t from = s->pending_from * ch;
    const size_t count = n * ch;
    if (s->want_float) {
        float* o = static_cast<float*>(out) + static_cast<size_t>(produced) * ch;
        if (s->slot_float) {
            std::memcpy(o, s->slotf + from, count * sizeof(float));
        } else {
            for (size_t k = 0; k < count; ++k) o[k] = s->slot16[from + k] * (1.0f / 32768.0f);
        }
    } else {
        int16_t* o = static_cast<int16_t*>(out) + static_cast<size_t>(produced) * ch;
        // The frame's requantized samples are still in Y: its 16-bit form
        // comes from the memories kept before its float synthesis (which
        // are used up by it).
        if (!s->slot16_ready) synthesize16(s, s->slot16, s->slot_synth);
        s->slot16_ready = true;
        std::memcpy(o, s->slot16 + from, count * sizeof(int16_t));
    }
    s->pending_from += n;
    s->pending_count -= n;
    s->position += n;
    return n;
}

}  // namespace

int decoder_stream_open(DecoderStream* s, const zlt_io& io, void* user, zlt_report_fn report,
                        void* report_user) {
    s->io = io;
    s->user = user;
    s->report = report;
    s->report_user = report_user;
    s->source_failed = false;
    s->source_cut = false;
    s->seekable = io.seek != nullptr;
    s->gain = 1.0f;
    s->want_float = false;
    s->slot_float = false;
    s->slot16_ready = true;
    s->slot_silent = false;
    s->direct = nullptr;
    s->direct_frames = 0;
    frame_decoder_init(&s->decoder);
    s->noise_at_start = NoiseRegisters{s->decoder.noise_r1, s->decoder.noise_r2};
    s->synthesis = codec_kernels().synthesis_functions;
    s->damaged_frames = 0;
    s->damage_pending = false;
    s->overdrive = OverdriveStats{};
    s->has_tag = false;

    const int64_t start = source_tell(s);
    s->stream_offset = start > 0 ? start : 0;
    s->source_bytes = 0;
    if (s->seekable && start >= 0 && io.seek(user, 0, SEEK_END) == 0) {
        const int64_t end = source_tell(s);
        if (end > 0) s->source_bytes = end;
        if (!source_seek(s, start)) return ZLT_ERR_IO;
    }

    int tags = 0;
    int64_t held = fill(s);
    for (;;) {
        if (s->source_failed) return ZLT_ERR_IO;
        // The whole ring, zeros after a short input, as the header parser
        // sees it.
        zlt_probe_info probe;
        (void)probe_bytes(s->reader.ring, sizeof s->reader.ring, false, &probe);
        if (probe.kind == ZLT_PROBE_FOREIGN) {
            zlt_report r = report_of(ZLT_REPORT_FOREIGN_FORMAT);
            r.text = probe.foreign_name;
            say(*s, r);
            return ZLT_ERR_NOT_ZLT;
        }
        if (probe.kind == ZLT_PROBE_ID3V2) {
            const uint64_t length = static_cast<uint64_t>(probe.id3v2_bytes);
            zlt_report r = report_of(ZLT_REPORT_ID3V2_TAG);
            r.bytes = static_cast<int64_t>(length);
            say(*s, r);
            // A tag of length 0 would be found again at the same place; the
            // position must move forward for every tag, and not forever.
            const int64_t target = s->stream_offset + static_cast<int64_t>(length);
            if (length == 0 || ++tags > MAX_ID3V2_TAGS) return ZLT_ERR_NOT_ZLT;
            // Skipping forward needs no seek: a source that cannot seek (a
            // pipe, a socket) is read past the tag.
            if (s->seekable && source_seek(s, target)) {
                held = fill(s);
            } else {
                held = skip_by_reading(s, length, held);
            }
            s->stream_offset = target;
            r.kind = ZLT_REPORT_ID3V2_SKIPPED;
            say(*s, r);
            continue;
        }
        const HeaderStatus status = parse_stream_header(&s->reader, &s->header);
        if (status == HeaderStatus::ok) break;
        zlt_report r = report_of(ZLT_REPORT_NOT_ZLT);
        r.value = s->header.RejectedVersion;
        if (status == HeaderStatus::unsupported_version) r.kind = ZLT_REPORT_UNSUPPORTED_VERSION;
        if (status == HeaderStatus::bad_block_size) r.kind = ZLT_REPORT_BAD_BLOCK_SIZE;
        say(*s, r);
        return status == HeaderStatus::not_zlt ? ZLT_ERR_NOT_ZLT : ZLT_ERR_VERSION;
    }

    HeaderFault fault{};
    if (!validate_stream_header(s->header, &fault) || !known_type(s->header.StreamVersion)) {
        zlt_report r = report_of(ZLT_REPORT_INVALID_HEADER);
        r.text = fault.field != nullptr ? fault.field : "StreamVersion";
        r.value = fault.field != nullptr ? fault.value : s->header.StreamVersion;
        say(*s, r);
        return ZLT_ERR_DAMAGED;
    }
    s->channels = s->header.Channels;
    s->intensity_start = intensity_start_band(s->header);

    read_stream_tags(s);

    requant_setup(&s->requant, s->header.StreamVersion, s->gain);
    restart_codec(s);
    s->skip = CODEC_DELAY_SAMPLES;
    s->position = 0;
    return ZLT_OK;
}

void decoder_stream_info(const DecoderStream& s, zlt_info* info) {
    const StreamHeader& h = s.header;
    *info = zlt_info{};
    info->sample_rate = static_cast<int32_t>(h.SampleRate);
    info->channels = s.channels;
    info->stream_version = h.StreamVersion;
    info->frame_count = h.FrameCount;
    info->profile_name = profile_name(h.Profile);
    info->encoder_version = h.EncoderVersion;
    const int64_t frames = h.FrameCount;
    const uint8_t type = h.StreamVersion;
    if (frames == 0) {
        info->length = 0;
        info->length_exact = 1;
    } else if (type == 4 || type == 5) {
        // Nothing of the last frame is output.
        const int64_t n = (frames - 1) * FRAME_SAMPLES - CODEC_DELAY_SAMPLES;
        info->length = n > 0 ? n : 0;
        info->length_exact = 1;
    } else if (type == STREAM_TYPE_255 || h.TrueGapless) {
        // Version 7 writes 0 for a full last frame, as in the tail after it.
        const int64_t last = h.LastFrameLength == 0 || h.LastFrameLength > FRAME_SAMPLES
                                 ? FRAME_SAMPLES
                                 : h.LastFrameLength;
        info->length = (frames - 1) * FRAME_SAMPLES + last;
        info->length_exact = 1;
    } else {
        // The last frame's length follows it in the stream.
        info->length = frames * FRAME_SAMPLES;
        info->length_exact = 0;
    }
    info->data_bytes = s.tag.position;
    double kbps = h.Bitrate;
    if (kbps == 0.0 && h.FrameCount != 0) {
        // 8 bits per byte over 1152 samples per frame and 1000.
        kbps = h.SampleRate * static_cast<double>(s.tag.position) * (1.0 / 144000.0) / h.FrameCount;
    }
    info->bitrate = kbps;
    info->title_gain = h.TitleGain;
    info->album_gain = h.AlbumGain;
    info->title_peak = h.TitlePeak;
    info->album_peak = h.AlbumPeak;
    info->peak_known = h.PeakKnown ? 1 : 0;
}

long decoder_stream_read(DecoderStream* s, void* pcm, long frames, bool as_float) {
    if (frames <= 0) return 0;
    if (s->damage_pending) {
        s->damage_pending = false;
        return ZLT_ERR_DAMAGED;
    }
    if (s->want_float != as_float) s->want_float = as_float;
    long produced = 0;
    while (produced < frames) {
        if (s->pending_count > 0) {
            const long want = frames - produced;
            const uint32_t asked = want > static_cast<long>(FRAME_SAMPLES)
                                       ? FRAME_SAMPLES
                                       : static_cast<uint32_t>(want);
            produced += drain(s, pcm, produced, asked);
            continue;
        }
        if (s->phase == DecoderStream::Phase::ended) {
            if (s->source_cut && produced == 0) return ZLT_ERR_IO;
            break;
        }
        const size_t ch = static_cast<size_t>(s->channels);
        s->direct = nullptr;
        s->direct_frames = 0;
        if (frames - produced >= static_cast<long>(FRAME_SAMPLES) && synthesising(*s)) {
            s->direct = as_float ? static_cast<void*>(static_cast<float*>(pcm) + produced * ch)
                                 : static_cast<void*>(static_cast<int16_t*>(pcm) + produced * ch);
        }
        const bool stepped = step(s);
        if (s->direct_frames != 0) {
            produced += s->direct_frames;
            s->position += s->direct_frames;
            s->direct_frames = 0;
        }
        s->direct = nullptr;
        // A damaged frame ends the read: the caller gets exactly the samples
        // before it, and the next read goes on after it (with the damaged
        // frame's silence, or with nothing after the end of the data).
        if (!stepped) {
            if (s->source_cut) return produced > 0 ? produced : ZLT_ERR_IO;
            if (produced == 0) return ZLT_ERR_DAMAGED;
            s->damage_pending = true;
            return produced;
        }
    }
    return produced;
}

int decoder_stream_seek(DecoderStream* s, uint64_t target) {
    s->damage_pending = false;
    if (target == s->position) return ZLT_OK;
    if (!s->started) {
        // Nothing decoded yet: the loop starts with the skip.
        s->pending_count = 0;
        s->skip = target + CODEC_DELAY_SAMPLES;
        s->position = target;
        return ZLT_OK;
    }
    const bool ahead = target > s->position;
    if (!ahead || (target - s->position > DECODE_AHEAD_LIMIT && s->seekable)) {
        if (!s->seekable) return ZLT_ERR_NOT_SEEKABLE;
        if (!source_seek(s, s->stream_offset)) return ZLT_ERR_IO;
        s->source_failed = false;
        (void)fill(s);
        StreamHeader again;
        if (s->source_failed || parse_stream_header(&s->reader, &again) != HeaderStatus::ok) {
            return ZLT_ERR_IO;
        }
        restart_codec(s);
        s->skip = target + CODEC_DELAY_SAMPLES;
        s->position = target;
        return ZLT_OK;
    }
    // A short way forward: decoded and dropped.
    int16_t scratch[FRAME_SAMPLES * MAX_CHANNELS];
    const bool as_float = s->want_float;
    while (s->position < target) {
        const uint64_t left = target - s->position;
        const long n = decoder_stream_read(
            s, scratch, static_cast<long>(left < FRAME_SAMPLES ? left : FRAME_SAMPLES), false);
        if (n == ZLT_ERR_DAMAGED) continue;
        if (n < 0) {
            s->want_float = as_float;
            return static_cast<int>(n);
        }
        if (n == 0) break;
    }
    s->want_float = as_float;
    return ZLT_OK;
}

void decoder_stream_set_gain(DecoderStream* s, float gain) {
    if (gain == s->gain) return;
    s->gain = gain;
    // The tables of the stream family at the new level; Y keeps its values.
    float Y[MAX_CHANNELS][SUBBANDS][SUBBAND_SAMPLES];
    std::memcpy(Y, s->requant.Y, sizeof Y);
    requant_setup(&s->requant, s->header.StreamVersion, gain);
    std::memcpy(s->requant.Y, Y, sizeof Y);
}

void decoder_stream_set_noise(DecoderStream* s, NoiseRegisters noise) {
    s->noise_at_start = noise;
    if (!s->started) {
        s->decoder.noise_r1 = noise.r1;
        s->decoder.noise_r2 = noise.r2;
    }
}

}  // namespace zlt
