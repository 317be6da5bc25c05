// Identification (see probe.h). The magics are matched against the first
// four bytes in the order of MAGICS; the ID3 version 2 header comes first,
// the MPEG audio frame sync last. "ZLQ" with any type byte is a ZLT stream
// (the header parser refuses the types it does not read); data without a
// magic is the oldest family when the version field of its first
// little-endian word says 4, 5 or 6.
#include "decode/probe.h"

#include <cstring>
#include <new>

#include "format/bit_reader.h"
#include "format/frame_format.h"
#include "format/stream_header.h"

namespace zlt {

namespace {

// ID3v2: "ID3", major version 1..4, revision, flags, 4 syncsafe size bytes.
constexpr int ID3V2_HEADER_BYTES = 10;
constexpr int ID3V2_FOOTER_BYTES = 10;
constexpr uint8_t ID3V2_FOOTER_FLAG = 0x10;

// The bytes a header check needs: the longest header of any family.
constexpr size_t HEADER_CHECK_BYTES = 32;

// Type-255 header fields: channels at byte 24, the rate at bytes 28..29;
// version 7: the rate index in the low bits of byte 10.
constexpr size_t CHANNELS_255_AT = 24;
constexpr size_t RATE_255_AT = 28;
constexpr size_t RATE_INDEX_V7_AT = 10;
constexpr int32_t RATE_V4_TO_6_HZ = 44100;

struct Magic {
    uint8_t bytes[4];
    int length;
    const char* name;  // nullptr: a ZLT stream
};

constexpr Magic MAGICS[] = {
    {{'L', 'P', 'A', 'C'}, 4, "LPAC"},
    {{0x7F, 0xFE, 0x80, 0x01}, 4, "Digital Theater System"},
    {{'S', 'Z', 0x0A, 0x04}, 4, "szip"},
    {{'M', 'A', 'C', ' '}, 4, "Monkey's Audio"},
    {{'R', 'K', 'A', '7'}, 4, "RKAU"},
    {{'Z', 'L', 'Q', 0x07}, 4, nullptr},
    {{'Z', 'L', 'Q', 0x17}, 4, nullptr},
    {{'a', 'j', 'k', 'g'}, 4, "Shorten"},
    {{'A', 'D', 'I', 'F'}, 4, "AAC Audio Data Interchange Format"},
    {{'f', 'L', 'a', 'C'}, 4, "FLAC"},
    {{'R', 'I', 'F', 'F'}, 4, "Microsoft WAVE"},
    {{'O', 'g', 'g', 'S'}, 4, "Ogg Stream"},
    {{0x00, 0x00, 0x01, 0xBA}, 4, "MPEG system stream/VOB"},
    {{0x30, 0x26, 0xB2, 0x75}, 4, "MS Windows Media Audio"},
    {{'.', 'r', 'a', 'y'}, 4, "Real Audio"},
    {{'Z', 'L', 'Q', 0xFF}, 4, nullptr},
    {{0x0B, 0x77, 0, 0}, 2, "AC3/Dolby Digital"},
};

// Byte i of the data, 0 past its end.
uint8_t at(const uint8_t* b, size_t size, size_t i) {
    return i < size ? b[i] : 0;
}

// Length in bytes of the ID3v2 tag whose 10-byte header is at b: header,
// 28-bit syncsafe size (bytes 6..9, seven bits each, byte 6 first), and the
// footer when flagged. 0 when a size byte has its top bit set (no valid tag).
int64_t id3v2_length(const uint8_t* b) {
    int64_t size = 0;
    for (int i = 6; i < 10; ++i) {
        if ((b[i] & 0x80) != 0) return 0;
        size = size << 7 | b[i];
    }
    int64_t length = ID3V2_HEADER_BYTES + size;
    if ((b[5] & ID3V2_FOOTER_FLAG) != 0) length += ID3V2_FOOTER_BYTES;
    return length;
}

const char* mpeg_audio_name(const uint8_t* b) {
    if (b[0] != 0xFF) return nullptr;
    // Frame sync plus layer bits: 11 = layer 1, 10 = layer 2, 01 = layer 3.
    const uint8_t layer = b[1] & 0xE6;
    if (layer == 0xE6) return "MPEG Layer 1";
    if (layer == 0xE4) return "MPEG Layer 2";
    if (layer == 0xE2) return "MPEG Layer 3";
    return nullptr;
}

bool supported_type(int t) {
    return (t >= 4 && t <= 7) || t == STREAM_TYPE_SV7_1 || t == STREAM_TYPE_255;
}

// The header as the decoder's open reads and checks it.
bool header_accepted(const uint8_t* data, size_t size, bool* ok) {
    *ok = false;
    auto* r = new (std::nothrow) BitReader;
    if (r == nullptr) return false;
    MemorySource bytes{data, static_cast<int64_t>(size < RING_BYTES ? size : size_t{RING_BYTES}),
                       0};
    std::memset(r->ring, 0, sizeof r->ring);
    reader_init(r);
    reader_fill(r, memory_source(&bytes));
    StreamHeader h;
    HeaderFault fault{};
    *ok = parse_stream_header(r, &h) == HeaderStatus::ok && validate_stream_header(h, &fault) &&
          supported_type(h.StreamVersion);
    delete r;
    return true;
}

}  // namespace

bool probe_bytes(const uint8_t* data, size_t size, bool check_header, zlt_probe_info* out) {
    *out = zlt_probe_info{};
    out->sample_rate = -1;
    uint8_t b[ID3V2_HEADER_BYTES];
    for (size_t i = 0; i < sizeof b; ++i) b[i] = at(data, size, i);

    if (b[0] == 'I' && b[1] == 'D' && b[2] == '3' && b[3] >= 1 && b[3] <= 4) {
        out->kind = ZLT_PROBE_ID3V2;
        out->id3v2_bytes = id3v2_length(b);
        return true;
    }
    const char* foreign = nullptr;
    for (const Magic& m : MAGICS) {
        if (std::memcmp(b, m.bytes, static_cast<size_t>(m.length)) == 0) {
            foreign = m.name;
            break;
        }
    }
    if (foreign == nullptr) foreign = mpeg_audio_name(b);
    if (foreign != nullptr) {
        out->kind = ZLT_PROBE_FOREIGN;
        out->foreign_name = foreign;
        return true;
    }

    if (b[0] == 'Z' && b[1] == 'L' && b[2] == 'Q') {
        out->kind = ZLT_PROBE_STREAM;
        out->stream_version = b[3];
        if ((b[3] & 0x80) != 0) {
            // The type-255 layout: big-endian fields after the magic.
            if (size > RATE_255_AT + 1)
                out->sample_rate = int32_t{data[RATE_255_AT]} << 8 | data[RATE_255_AT + 1];
            if (size > CHANNELS_255_AT) {
                const uint8_t c = data[CHANNELS_255_AT];
                out->channels = c == 1 || c == 2 ? c : 0;
            }
        } else {
            // The version-7 layout: the rate by its index, always stereo.
            if (size > RATE_INDEX_V7_AT)
                out->sample_rate =
                    static_cast<int32_t>(SV7_SAMPLE_RATES[data[RATE_INDEX_V7_AT] & 3]);
            out->channels = MAX_CHANNELS;
        }
    } else {
        // No magic: the version field is bits 20..11 of the first
        // little-endian word.
        const uint32_t word =
            uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
        const uint32_t version = (word >> 11) & 0x3FF;
        if (version < 4 || version > 6) return true;
        out->kind = ZLT_PROBE_STREAM;
        out->stream_version = static_cast<int>(version);
        out->sample_rate = RATE_V4_TO_6_HZ;
        out->channels = MAX_CHANNELS;
    }
    out->supported = supported_type(out->stream_version) ? 1 : 0;
    if (check_header && out->supported != 0 && size >= HEADER_CHECK_BYTES) {
        bool ok = false;
        if (!header_accepted(data, size, &ok)) return false;
        out->header_valid = ok ? 1 : 0;
    }
    return true;
}

}  // namespace zlt
