// Output side of the encoder's stream: hands each completed BitWriter block
// (the stream header or one frame) to the output with its length field filled
// in, writes the type-255 stream header and rewrites its length fields when
// the file is complete. Owns no state besides the output record it is given;
// called by the encode driver.
#pragma once

#include <cstdint>
#include <type_traits>

#include "common/bit_writer.h"

// The encoder's version number: 195 for "1.95". It is odd (an alpha build),
// so every header carries Profile 1 ("Unstable/Experimental").
inline constexpr uint8_t ENCODER_VERSION_NUMBER = 195;
inline constexpr int STREAM_HEADER_255_BYTES = 32;
// Seconds between attempts when the output accepts nothing (a full disk).
inline constexpr int WRITE_RETRY_MS = 10000;

// Where blocks go. The services are function pointers so tests can stand in
// for a full disk without waiting; stream_output_init installs the platform's.
struct StreamOutput {
    int fd;  // descriptor open for writing
    // One write attempt: bytes written (possibly fewer), or -1 on error.
    int64_t (*write)(int fd, const void* data, int64_t size);
    // After write returned -1: true when the error may clear by itself.
    bool (*error_is_transient)();
    void (*pause_ms)(int ms);
    bool failed;  // a write failed for good; later blocks are dropped
};
static_assert(std::is_trivially_copyable_v<StreamOutput>);

// Sets up *out for fd with the platform's write, error test and sleep.
void stream_output_init(StreamOutput* out, int fd);

// Writes size bytes to out under the rule below: a write that takes nothing,
// or fails with an error that may clear (a full disk), prints
// "\b\n WARNING: Disk full?, retry after 10 sec ...\a", waits 10 seconds and
// tries the rest again, without limit; a partial write goes on with the rest.
// An error that cannot clear (a closed pipe, an I/O error) sets out->failed
// and returns false; so does any call once out->failed is set.
[[nodiscard]] bool stream_output_write(StreamOutput* out, const uint8_t* data, int64_t size);

// Completes the block in w (zero bits pad it to a byte), stores
// n - length_pos - 2 big-endian into bytes length_pos and length_pos + 1 (n =
// the block's bytes) and writes the n bytes with stream_output_write. Adds n
// to w->bytes_written and empties the block either way; returns false when
// the output has failed for good. length_pos is 4 for the header, 0 for
// frames.
[[nodiscard]] bool flush_block(BitWriter* w, StreamOutput* out, uint32_t length_pos);

// The header's length fields for total_samples input sample frames:
// frame_count = ceil(total / 1152), last_frame_length = total -
// (frame_count - 1) * 1152 (1152 for an empty input).
struct FrameLengths {
    uint32_t frame_count;
    uint16_t last_frame_length;
};
[[nodiscard]] FrameLengths frame_lengths(uint64_t total_samples);

// Values of the type-255 header that depend on the file.
struct StreamHeaderFields {
    int max_band;              // 0..31, the highest subband frames code
    bool mid_side;             // frames carry one mid/side bit per coded band
    uint64_t total_samples;    // expected input length in sample frames
    uint32_t sample_rate_hz;   // truncated input rate
};

// Emits the 32-byte type-255 header (256 bits) into w: "ZLQ", 0xFF, a zero
// size placeholder, Profile 1, EncoderVersion 195, the frame lengths, zero
// gains and peaks, MaxBand, MsField, Channels 2 and the rate. The caller then
// flushes it with length_pos 4, which makes the size field 26.
void write_stream_header(BitWriter* w, const StreamHeaderFields& fields);

// Rewrites FrameCount (4 bytes at offset 8) and LastFrameLength (2 bytes at
// offset 22) big-endian and restores the file position. Does nothing when the
// output cannot report or change its position (standard output into a pipe).
// Returns true when the fields were rewritten.
bool patch_header(int fd, FrameLengths lengths);
