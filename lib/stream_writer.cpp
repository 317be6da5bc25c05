#include "lib/stream_writer.h"

#include <cstdio>

#include "common/frame_format.h"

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
    put_bits(w, 0x5A4C51FFu, 32);                 // "ZLQ", type 255
    put_bits(w, 0, 16);                           // size, filled in with the block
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

bool write_all(const zlt_io& io, void* user, const uint8_t* p, size_t size) {
    while (size > 0) {
        const long wrote = io.write(user, p, size);
        if (wrote <= 0) return false;
        p += wrote;
        size -= static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

bool patch_header(const zlt_io& io, void* user, int64_t header_position, FrameLengths lengths) {
    if (io.seek == nullptr || io.tell == nullptr || header_position < 0) return false;
    const int64_t position = io.tell(user);
    if (position < 0 || io.seek(user, header_position + 8, SEEK_SET) != 0) return false;
    const uint32_t count = lengths.frame_count;
    const uint8_t count_bytes[4] = {static_cast<uint8_t>(count >> 24),
                                    static_cast<uint8_t>(count >> 16),
                                    static_cast<uint8_t>(count >> 8),
                                    static_cast<uint8_t>(count)};
    bool ok = write_all(io, user, count_bytes, 4);
    if (io.seek(user, header_position + 22, SEEK_SET) == 0) {
        const uint8_t last_bytes[2] = {static_cast<uint8_t>(lengths.last_frame_length >> 8),
                                       static_cast<uint8_t>(lengths.last_frame_length)};
        ok = write_all(io, user, last_bytes, 2) && ok;
    } else {
        ok = false;
    }
    (void)io.seek(user, position, SEEK_SET);
    return ok;
}
