/*
 * Turns finished bit-writer blocks into output bytes, and later corrects a stream header already
 * written. A header is first built in the BitWriter with its size left zero; flush_block then pads
 * the block, fills in its length, hands it to stream_output_write and empties the writer for the
 * next block. Block output goes through the function pointers in StreamOutput and waits out
 * transient errors, while patch_header writes straight to the descriptor without retrying. Both
 * header paths take their counts from a FrameLengths.
 */
#include "encoder/stream_writer.h"

#include "common/console_writer.h"
#include "common/frame_format.h"
#include "platform/files.h"
#include "platform/process.h"

void stream_output_init(StreamOutput* out, int fd) {
    out->fd = fd;
    out->write = platform_write;
    out->error_is_transient = platform_write_error_is_transient;
    out->pause_ms = platform_sleep_ms;
    out->failed = false;
}

bool stream_output_write(StreamOutput* out, const uint8_t* data, int64_t size) {
    const uint8_t* p = data;
    int64_t left = size;
    // An output that has already failed is never written to again, and a size of zero makes no
    // write attempt.
    while (left > 0 && !out->failed) {
        const int64_t wrote = out->write(out->fd, p, left);
        if (wrote > 0) {
            p += wrote;
            left -= wrote;
            continue;
        }
        // Nothing taken: a full disk or a stalled output clears by itself
        // and is waited out; an error that cannot clear ends the output, as
        // retrying it forever would hang the run.
        if (wrote < 0 && !out->error_is_transient()) {
            out->failed = true;
            break;
        }
        console_printf("\b\n WARNING: Disk full?, retry after 10 sec ...\a");
        out->pause_ms(WRITE_RETRY_MS);
    }
    return !out->failed;
}

// The block is completed first because its final byte count is needed for the length. A 300-byte
// frame with length_pos 0 stores 298, as bytes 0x01 and 0x2A.
bool flush_block(BitWriter* w, StreamOutput* out, uint32_t length_pos) {
    const uint32_t n = bitwriter_complete(w);
    ZLT_ASSERT(n >= length_pos + 2);
    const uint32_t field = n - length_pos - 2;
    w->buffer[length_pos] = static_cast<uint8_t>(field >> 8);
    w->buffer[length_pos + 1] = static_cast<uint8_t>(field);
    const bool ok = stream_output_write(out, w->buffer, n);
    w->bytes_written += n;
    w->accumulator = 0;
    w->free_bits = 32;
    w->words = 0;
    return ok;
}

FrameLengths frame_lengths(uint64_t total_samples) {
    // Rounds up: 1152 samples make one frame, 1153 make two with a last length of 1, and 0 makes
    // none.
    const uint64_t frames = (total_samples + FRAME_SAMPLES - 1) / FRAME_SAMPLES;
    FrameLengths out{};
    out.frame_count = static_cast<uint32_t>(frames);
    // total - (frames - 1) * 1152, in 1..1152; 1152 for an empty input.
    out.last_frame_length = static_cast<uint16_t>(
        frames == 0 ? FRAME_SAMPLES : total_samples - (frames - 1) * FRAME_SAMPLES);
    return out;
}

// Field order and widths fix the byte offsets patch_header seeks to: 64 bits precede the frame
// count (byte 8) and 176 precede the last frame length (byte 22).
void write_stream_header(BitWriter* w, const StreamHeaderFields& fields) {
    const FrameLengths lengths = frame_lengths(fields.total_samples);
    put_bits(w, 0x5A4C51FFu, 32);                 // "ZLQ", type 255
    put_bits(w, 0, 16);                           // size, filled in by flush_block
    put_bits(w, 1, 8);                            // Profile: alpha build
    put_bits(w, ENCODER_VERSION_NUMBER, 8);
    put_bits(w, lengths.frame_count, 32);
    put_bits(w, 0, 32);                           // title peak, title gain
    put_bits(w, 0, 32);                           // album peak, album gain
    put_bits(w, static_cast<uint32_t>(fields.max_band) & 63u, 6);
    put_bits(w, fields.mid_side ? 1u : 0u, 4);    // MsField: bits per flag
    put_bits(w, 0, 6);
    put_bits(w, lengths.last_frame_length, 16);
    put_bits(w, MAX_CHANNELS, 8);                 // a mono input is coded twice
    put_bits(w, 0, 24);
    put_bits(w, fields.sample_rate_hz & 0xFFFFu, 16);
    put_bits(w, 0, 16);
}

namespace {

bool write_all(int fd, const uint8_t* p, int64_t size) {
    while (size > 0) {
        const int64_t wrote = platform_write(fd, p, size);
        // A write that takes nothing counts as failure here, which also keeps the loop from
        // spinning.
        if (wrote <= 0) return false;
        p += wrote;
        size -= wrote;
    }
    return true;
}

}  // namespace

bool patch_header(int fd, FrameLengths lengths) {
    const int64_t position = platform_seek(fd, 0, SeekOrigin::current);
    if (position < 0 || platform_seek(fd, 8, SeekOrigin::start) != 8) return false;
    const uint32_t count = lengths.frame_count;
    const uint8_t count_bytes[4] = {static_cast<uint8_t>(count >> 24),
                                    static_cast<uint8_t>(count >> 16),
                                    static_cast<uint8_t>(count >> 8),
                                    static_cast<uint8_t>(count)};
    bool ok = write_all(fd, count_bytes, 4);
    if (platform_seek(fd, 22, SeekOrigin::start) == 22) {
        const uint8_t last_bytes[2] = {static_cast<uint8_t>(lengths.last_frame_length >> 8),
                                       static_cast<uint8_t>(lengths.last_frame_length)};
        // The write stands before ok, so the second field is attempted even when the first failed.
        ok = write_all(fd, last_bytes, 2) && ok;
    } else {
        ok = false;
    }
    platform_seek(fd, position, SeekOrigin::start);
    return ok;
}
