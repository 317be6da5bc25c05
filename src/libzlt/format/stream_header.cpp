// Stream header parsing. Every family is read field by field, most
// significant bit first, in the word order of the family: big-endian words
// (a plain byte stream) for type 255, little-endian words for versions 4..7.
// The reader never leaves its ring, so a short or hostile input only yields
// odd field values; those that later bound loops are limited before they
// leave this file.
#include "format/stream_header.h"

#include <cmath>
#include <cstdio>

#include "format/frame_format.h"

namespace zlt {

namespace {

// The first four file bytes as a little-endian word: "ZLQ" in the low 24 bits,
// the type byte on top.
constexpr uint32_t MAGIC_ZLQ = 0x514C5A;
constexpr uint32_t MAGIC_MASK = 0xFFFFFF;

constexpr uint32_t DEFAULT_SAMPLE_RATE = 44100;
constexpr uint8_t OLD_STREAM_CHANNELS = 2;

// Limits applied to untrusted fields before they become loop bounds.
void substitute_album_peak(StreamHeader* h) {
    if (h->AlbumPeak == 0) h->AlbumPeak = h->TitlePeak;
}

// Type 255 after the 32 bits "ZLQ"\xFF; all fields big-endian.
//   bytes  4..5  HeaderSize        6 Profile        7 EncoderVersion
//          8..11 FrameCount    12..13 TitlePeak  14..15 TitleGain
//         16..17 AlbumPeak     18..19 AlbumGain
//         20..21 MaxBand:6 MsField:4 reserved:6
//         22..23 LastFrameLength   24 Channels   25..27 reserved
//         28..29 SampleRate    30..31 reserved, then HeaderSize - 26 extra bytes
void parse_header_255(BitReader* r, StreamHeader* h) {
    h->HeaderSize = static_cast<uint16_t>(bits_be(r, 16));
    h->Profile = static_cast<uint8_t>(bits_be(r, 8));
    h->EncoderVersion = static_cast<uint8_t>(bits_be(r, 8));
    h->FrameCount = bits_be(r, 32);
    h->TitlePeak = static_cast<uint16_t>(bits_be(r, 16));
    h->TitleGain = static_cast<int16_t>(static_cast<uint16_t>(bits_be(r, 16)));
    h->AlbumPeak = static_cast<uint16_t>(bits_be(r, 16));
    h->AlbumGain = static_cast<int16_t>(static_cast<uint16_t>(bits_be(r, 16)));
    h->MaxBand = static_cast<int>(bits_be(r, 6));
    h->MsField = static_cast<uint8_t>(bits_be(r, 4));
    skip_be(r, 6);
    h->LastFrameLength = static_cast<uint16_t>(bits_be(r, 16));
    h->Channels = static_cast<uint8_t>(bits_be(r, 8));
    skip_be(r, 24);
    h->SampleRate = bits_be(r, 16);
    skip_be(r, 16);

    // Later writers may append fields; the size says where the frames begin.
    // A size below 26 is not trusted to move the start backwards.
    if (h->HeaderSize > HEADER_255_FIXED_BYTES) {
        uint32_t extra_bits = (uint32_t{h->HeaderSize} - HEADER_255_FIXED_BYTES) * 8;
        for (; extra_bits >= 32; extra_bits -= 32) skip_be(r, 32);
        skip_be(r, extra_bits);
    }

    h->TrueGapless = true;
    h->IntensityStereo = false;
    h->PeakKnown = true;
    h->Bitrate = 0;
    substitute_album_peak(h);
}

// Version 7 after word 0 (type byte and magic); little-endian words:
//   word 1  FrameCount
//   word 2  IS:1 MS:1 MaxBand:6 Profile:4 unused:2 rate index:2 MaxLevel:16
//   word 3  TitleGain:16 TitlePeak:16      word 4  AlbumGain:16 AlbumPeak:16
//   word 5  TrueGapless:1 LastFrameLength:11 unused:20
//   word 6  EncoderVersion:8, then the first frame
void parse_header_v7(BitReader* r, StreamHeader* h) {
    h->FrameCount = bits(r, 32);
    h->IntensityStereo = bits(r, 1) != 0;
    h->MsField = static_cast<uint8_t>(bits(r, 1));
    const uint32_t max_band_field = bits(r, 6);
    h->Profile = static_cast<uint8_t>(bits(r, 4));
    (void)bits(r, 2);
    h->SampleRate = SV7_SAMPLE_RATES[bits(r, 2)];
    h->MaxLevel = static_cast<uint16_t>(bits(r, 16));
    h->TitleGain = static_cast<int16_t>(static_cast<uint16_t>(bits(r, 16)));
    h->TitlePeak = static_cast<uint16_t>(bits(r, 16));
    h->AlbumGain = static_cast<int16_t>(static_cast<uint16_t>(bits(r, 16)));
    h->AlbumPeak = static_cast<uint16_t>(bits(r, 16));
    h->TrueGapless = bits(r, 1) != 0;
    h->LastFrameLength = static_cast<uint16_t>(bits(r, 11));
    (void)bits(r, 20);
    h->EncoderVersion = static_cast<uint8_t>(bits(r, 8));

    h->Channels = OLD_STREAM_CHANNELS;
    h->Bitrate = 0;
    h->MaxBand = max_band_from_bitrate(static_cast<int>(max_band_field), 0);
    h->PeakKnown = h->TitlePeak != 0;
    if (!h->PeakKnown) {
        // MaxLevel * 1.18, truncated. The integer form gives the same result
        // as the double product for every 16-bit level and avoids the
        // out-of-range conversion above 55538 by saturating.
        const uint32_t estimate = uint32_t{h->MaxLevel} * 118 / 100;
        h->TitlePeak = static_cast<uint16_t>(estimate > 0xFFFF ? 0xFFFF : estimate);
    }
    substitute_album_peak(h);
}

// Versions 4..6, word 0:
//   Bitrate:9 IS:1 MS:1 StreamVersion:10 MaxBand:5 block size:6
// then FrameCount: 16 bits in version 4, 32 bits in 5 and 6.
HeaderStatus parse_header_v4_to_v6(BitReader* r, StreamHeader* h) {
    h->Bitrate = static_cast<uint16_t>(bits(r, 9));
    h->IntensityStereo = bits(r, 1) != 0;
    h->MsField = static_cast<uint8_t>(bits(r, 1));
    h->StreamVersion = static_cast<uint8_t>(bits(r, 10));
    const uint32_t max_band_field = bits(r, 5);
    const uint32_t block_size = bits(r, 6);
    if (block_size != 1) return HeaderStatus::bad_block_size;
    h->FrameCount = bits(r, h->StreamVersion == 4 ? 16 : 32);

    h->MaxBand = max_band_from_bitrate(static_cast<int>(max_band_field), h->Bitrate);
    h->SampleRate = DEFAULT_SAMPLE_RATE;
    h->Channels = OLD_STREAM_CHANNELS;
    return HeaderStatus::ok;
}

}  // namespace

HeaderStatus parse_stream_header(BitReader* r, StreamHeader* out) {
    *out = StreamHeader{};
    const uint32_t first = peek(r, 32);
    const uint32_t type_byte = first >> 24;

    if ((first & MAGIC_MASK) == MAGIC_ZLQ) {
        out->StreamVersion = static_cast<uint8_t>(type_byte);
        if (type_byte == STREAM_TYPE_SV7 || type_byte == STREAM_TYPE_SV7_1) {
            (void)bits(r, 8);
            (void)bits(r, 24);
            parse_header_v7(r, out);
            return HeaderStatus::ok;
        }
        if (type_byte == STREAM_TYPE_255) {
            (void)bits_be(r, 24);
            (void)bits_be(r, 8);
            parse_header_255(r, out);
            return HeaderStatus::ok;
        }
        out->RejectedVersion = static_cast<uint16_t>(type_byte);
        return HeaderStatus::unsupported_version;
    }

    // No magic: the version field is bits 20..11 of the first word.
    const uint32_t version = peek(r, 21) & 0x3FF;
    if (version < 4 || version > 6) {
        out->RejectedVersion = static_cast<uint16_t>(version);
        return HeaderStatus::not_zlt;
    }
    const HeaderStatus status = parse_header_v4_to_v6(r, out);
    if (status != HeaderStatus::ok) out->RejectedVersion = static_cast<uint16_t>(version);
    return status;
}

int max_band_from_bitrate(int max_band_field, unsigned bitrate_kbps) {
    if (max_band_field != 0) return max_band_field;
    if (bitrate_kbps > 384) return 31;
    if (bitrate_kbps > 160) return 29;
    if (bitrate_kbps > 64) return 26;
    if (bitrate_kbps > 0) return 20;
    return 31;  // variable bit rate, and every version-7 stream
}

const char* profile_name(uint8_t profile) {
    static constexpr const char* NAMES[16] = {
        "n.a.",
        "Unstable/Experimental",
        "n.a.",
        "n.a.",
        "n.a.",
        "below 'Telephone'",
        "below 'Telephone'",
        "'Telephone'",
        "'Thumb'",
        "'Radio'",
        "'Standard'",
        "'Xtreme'",
        "'Insane'",
        "'BrainDead'",
        "above 'BrainDead'",
        "above 'BrainDead'",
    };
    return profile < 16 ? NAMES[profile] : "n.a.";
}

uint32_t peek_sample_rate(const uint8_t* bytes, size_t size) {
    if (size < 4 || bytes[0] != 'Z' || bytes[1] != 'L' || bytes[2] != 'Q') {
        return DEFAULT_SAMPLE_RATE;
    }
    if ((bytes[3] & 0x80) != 0) {
        if (size < 30) return DEFAULT_SAMPLE_RATE;
        return uint32_t{bytes[28]} << 8 | bytes[29];
    }
    if (size < 11) return DEFAULT_SAMPLE_RATE;
    return SV7_SAMPLE_RATES[bytes[10] & 3];
}

int peek_channels(const uint8_t* bytes, size_t size) {
    if (size < 25 || bytes[0] != 'Z' || bytes[1] != 'L' || bytes[2] != 'Q') return 0;
    if ((bytes[3] & 0x80) == 0) return 0;
    return bytes[24] == 1 || bytes[24] == 2 ? bytes[24] : 0;
}

bool validate_stream_header(const StreamHeader& h, HeaderFault* fault) {
    if (h.MaxBand < 0 || h.MaxBand > SUBBANDS - 1) {
        *fault = {"MaxBand", static_cast<unsigned>(h.MaxBand)};
        return false;
    }
    if (h.Channels != 1 && h.Channels != 2) {
        *fault = {"Channels", h.Channels};
        return false;
    }
    if (h.SampleRate == 0) {
        *fault = {"SampleRate", 0};
        return false;
    }
    // Versions 6 and 7 store the last frame's length after the last frame;
    // only type 255 relies on the header's field.
    if (h.StreamVersion == STREAM_TYPE_255 &&
        (h.LastFrameLength < 1 || h.LastFrameLength > FRAME_SAMPLES)) {
        *fault = {"LastFrameLength", h.LastFrameLength};
        return false;
    }
    return true;
}

FrameLengths frame_lengths(uint64_t total_samples) {
    const uint64_t frames = (total_samples + FRAME_SAMPLES - 1) / FRAME_SAMPLES;
    FrameLengths out{};
    out.frame_count = static_cast<uint32_t>(frames);
    // total - (frames - 1) * 1152, in 1..1152; 1152 for an empty input.
    out.last_frame_length = static_cast<uint16_t>(
        frames == 0 ? FRAME_SAMPLES : total_samples - (frames - 1) * FRAME_SAMPLES);
    return out;
}

void write_stream_header(BitWriter* w, const EncoderHeaderFields& fields) {
    const FrameLengths lengths = frame_lengths(fields.total_samples);
    put_bits(w, 0x5A4C51FFu, 32);  // "ZLQ", type 255
    put_bits(w, 0, 16);            // size, filled in with the block
    put_bits(w, 1, 8);             // Profile: alpha build
    put_bits(w, ENCODER_VERSION_NUMBER, 8);
    put_bits(w, lengths.frame_count, 32);
    put_bits(w, 0, 32);  // title peak, title gain
    put_bits(w, 0, 32);  // album peak, album gain
    put_bits(w, static_cast<uint32_t>(fields.max_band) & 63u, 6);
    put_bits(w, fields.mid_side ? 1u : 0u, 4);  // MsField: bits per flag
    put_bits(w, 0, 6);
    put_bits(w, lengths.last_frame_length, 16);
    put_bits(w, MAX_CHANNELS, 8);  // a mono input is coded twice
    put_bits(w, 0, 24);
    put_bits(w, fields.sample_rate_hz & 0xFFFFu, 16);
    put_bits(w, 0, 16);
}

namespace {

bool write_all(const zlt_io& io, void* user, const uint8_t* p, size_t size) {
    while (size > 0) {
        const int64_t wrote = io.write(user, p, size);
        if (wrote <= 0) return false;
        p += wrote;
        size -= static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

bool patch_header(const zlt_io& io, void* user, int64_t header_position, FrameLengths lengths,
                  bool* moved) {
    if (moved != nullptr) *moved = false;
    if (io.seek == nullptr || io.tell == nullptr || header_position < 0) return false;
    const int64_t position = io.tell(user);
    if (position < 0 || io.seek(user, header_position + 8, SEEK_SET) != 0) return false;
    if (moved != nullptr) *moved = true;
    const uint32_t count = lengths.frame_count;
    const uint8_t count_bytes[4] = {static_cast<uint8_t>(count >> 24),
                                    static_cast<uint8_t>(count >> 16),
                                    static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
    bool ok = write_all(io, user, count_bytes, 4);
    if (io.seek(user, header_position + 22, SEEK_SET) == 0) {
        const uint8_t last_bytes[2] = {static_cast<uint8_t>(lengths.last_frame_length >> 8),
                                       static_cast<uint8_t>(lengths.last_frame_length)};
        ok = write_all(io, user, last_bytes, 2) && ok;
    } else {
        ok = false;
    }
    return io.seek(user, position, SEEK_SET) == 0 && ok;
}

}  // namespace zlt
