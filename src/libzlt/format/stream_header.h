// Stream header of every family: type 255 (big-endian bytes after "ZLQ"\xFF),
// version 7 (types 7 and 23, little-endian words after "ZLQ") and versions
// 4..6 (little-endian words, no magic). Parses into a plain StreamHeader,
// reports a refused header, and holds the small display helpers the decoder's
// summary line uses; writes the type-255 header and patches its length
// fields at the end of a stream. Owns no state; the stream decoder calls it
// once per input, the stream encoder at the start and end of each stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "format/bit_reader.h"
#include "format/bit_writer.h"
#include "zlt/zlt.h"

namespace zlt {

// Type byte values: low nibble = major version, high nibble = minor version.
inline constexpr uint8_t STREAM_TYPE_SV7 = 0x07;    // shown as SV 7.0
inline constexpr uint8_t STREAM_TYPE_SV7_1 = 0x17;  // shown as SV 7.1
inline constexpr uint8_t STREAM_TYPE_255 = 0xFF;    // shown as SV 15.15

// Bytes of a type-255 header after its 16-bit size field, as written.
inline constexpr int HEADER_255_FIXED_BYTES = 26;

// The parsed header of one stream; parse_stream_header clears every field
// before it reads, so nothing leaks from the previous file.
struct StreamHeader {
    uint8_t StreamVersion;     // the type byte (4, 5, 6, 7, 23 or 255 when ok)
    uint32_t FrameCount;       // frames of 1152 samples per channel
    uint16_t LastFrameLength;  // valid samples in the last frame, 1..1152 when valid (255 and 7)
    bool TrueGapless;          // 7: LastFrameLength is meaningful; 255: always
    int MaxBand;               // highest subband the requantizer processes (0..31 when valid)
    uint8_t MsField;           // 255: bits per mid/side flag (0..15); 4..7: flags present
    bool IntensityStereo;      // versions 4..7 only
    uint8_t Profile;           // index for profile_name (0..15 in 7 and 255)
    uint8_t EncoderVersion;    // 195 = 1.95; 0 = unknown (always for 4..6)
    uint32_t SampleRate;       // Hz, as stored (a damaged type-255 header may say 0)
    uint8_t Channels;          // as stored for 255; 2 for versions 4..7
    uint16_t Bitrate;          // versions 4..6: nominal kbit/s, 0 = variable
    int16_t TitleGain;         // hundredths of a dB
    int16_t AlbumGain;
    uint16_t TitlePeak;   // peak magnitude on the 16-bit scale
    uint16_t AlbumPeak;   // 0 in the stream is replaced by TitlePeak
    bool PeakKnown;       // TitlePeak was stored, not estimated
    uint16_t HeaderSize;  // type 255: header bytes after the size field
    uint16_t MaxLevel;    // version 7: largest input magnitude the encoder saw
    // When the header is refused: the version that was found, i.e. the type
    // byte after "ZLQ" or the 10-bit version field of a magic-less stream.
    uint16_t RejectedVersion;
};
static_assert(std::is_trivially_copyable_v<StreamHeader>);

enum class HeaderStatus : int8_t {
    ok,
    unsupported_version,  // "ZLQ" with a type byte other than 7, 23, 255
    not_zlt,              // no magic and a 10-bit version outside 4..6
    bad_block_size,       // version 4..6 with a block size other than 1
};

// Reads the header from a reader that has just been initialised and filled,
// recognising the family from the first 32 bits. On ok the reader stands at
// the first bit of the first frame: bit 200 for version 7, bit 48 for version
// 4, bit 64 for 5 and 6, byte 6 + max(HeaderSize, 26) for type 255 (a
// HeaderSize below 26 is taken as 26). On failure *out holds RejectedVersion
// (and StreamVersion for unsupported_version) and the reader position is
// unspecified. Any bytes are safe to parse; the fields are stored as the
// stream has them, so a consumer checks them with validate_stream_header
// before they bound any loop or index.
[[nodiscard]] HeaderStatus parse_stream_header(BitReader* r, StreamHeader* out);

// The first field of a parsed header that the decoder cannot work with.
struct HeaderFault {
    const char* field;  // "MaxBand", "Channels", "SampleRate", "LastFrameLength"
    unsigned value;
};

// True when the header's MaxBand is 0..31, Channels 1 or 2, SampleRate not 0
// and (type 255) LastFrameLength 1..1152; otherwise fills *fault.
[[nodiscard]] bool validate_stream_header(const StreamHeader& h, HeaderFault* fault);

// Highest band of versions 4..7: the header's field when it is nonzero,
// otherwise derived from the nominal bit rate (0 = variable gives 31).
[[nodiscard]] int max_band_from_bitrate(int max_band_field, unsigned bitrate_kbps);

// Profile text for the summary line; "n.a." for any index above 15.
[[nodiscard]] const char* profile_name(uint8_t profile);

// The sampling rate the front end shows before decoding, from the first
// `size` bytes of the file (up to 32 are looked at): for "ZLQ" with bit 7 of
// the type byte set, the big-endian 16 bits at bytes 28..29; for any other
// "ZLQ", the version-7 rate table by the low two bits of byte 10; otherwise,
// and when the bytes needed are missing, 44100.
[[nodiscard]] uint32_t peek_sample_rate(const uint8_t* bytes, size_t size);

// The channel count of a type-255 stream from its first `size` bytes (byte
// 24 of the header) when it is 1 or 2; 0 for anything else (other stream
// families, which always carry two channels, other files, short reads).
[[nodiscard]] int peek_channels(const uint8_t* bytes, size_t size);

// ---- Writing: the type-255 header as the encoder writes it, and its rewrite
// at the end of a stream (the frame count and last-frame length follow the
// input's true length).

// The encoder's version number: 195 for "1.95". It is odd (an alpha build),
// so every header carries Profile 1 ("Unstable/Experimental").
inline constexpr uint8_t ENCODER_VERSION_NUMBER = 195;
inline constexpr int STREAM_HEADER_255_BYTES = 32;

// The header's length fields for total_samples input sample frames:
// frame_count = ceil(total / 1152), last_frame_length = total -
// (frame_count - 1) * 1152 (1152 for an empty input).
struct FrameLengths {
    uint32_t frame_count;
    uint16_t last_frame_length;
};
[[nodiscard]] FrameLengths frame_lengths(uint64_t total_samples);

// Values of the type-255 header that depend on the file.
struct EncoderHeaderFields {
    int max_band;             // 0..31, the highest subband frames code
    bool mid_side;            // frames carry one mid/side bit per coded band
    uint64_t total_samples;   // expected input length in sample frames
    uint32_t sample_rate_hz;  // truncated input rate
};

// Emits the 32-byte type-255 header (256 bits) into w: "ZLQ", 0xFF, a zero
// size placeholder, Profile 1, EncoderVersion 195, the frame lengths, zero
// gains and peaks, MaxBand, MsField, Channels 2 and the rate. The writer
// then completes it as a block whose 16-bit length sits at byte 4, which
// makes the size field 26.
void write_stream_header(BitWriter* w, const EncoderHeaderFields& fields);

// Rewrites FrameCount (4 bytes at the header's byte 8) and LastFrameLength
// (2 bytes at byte 22) big-endian through io, for the header written at
// header_position, and puts the output back where it stood. Does nothing
// when the output cannot report or change its position. Returns true when
// the fields were rewritten and the output stands where it stood before.
// *moved (when moved is not null) tells whether the output went to the
// header at all: false when it could not (a pipe, an output that refuses the
// seek), true once the rewrite began, so that false with *moved set is an
// output that can seek failing part-way (a write, or the seek back).
bool patch_header(const zlt_io& io, void* user, int64_t header_position, FrameLengths lengths,
                  bool* moved = nullptr);

}  // namespace zlt
