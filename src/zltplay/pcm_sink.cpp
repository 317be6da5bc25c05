#include "pcm_sink.h"

#include <cstring>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sound_out.h"
#include "platform/zlt_assert.h"
#include "share/console_writer.h"

namespace zlt {

namespace {

// The retry wait is cut into short steps that look at the interrupt: the
// signal may have been taken by another thread than the one waiting here.
constexpr int INTERRUPT_POLL_MS = 100;

void real_wait(int milliseconds) {
    for (int left = milliseconds; left > 0 && platform_interrupt_signal() == 0;
         left -= INTERRUPT_POLL_MS) {
        platform_sleep_ms(left < INTERRUPT_POLL_MS ? left : INTERRUPT_POLL_MS);
    }
}

PcmRetryWait g_retry_wait = real_wait;
bool (*g_someone_watches)() = platform_stderr_is_terminal;

// Set by the first write that failed for good; the file loop ends the run.
bool g_output_failed = false;
// Set while pcm_rewrite_header writes: one pass, past the mark, no retry
// and no message.
bool g_rewriting = false;

void put_le16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put_le32(uint8_t* p, uint32_t v) {
    put_le16(p, v & 0xFFFF);
    put_le16(p + 2, v >> 16);
}
void put_be16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put_be32(uint8_t* p, uint32_t v) {
    put_be16(p, v >> 16);
    put_be16(p + 2, v & 0xFFFF);
}

uint32_t limit32(uint64_t v) {
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

uint64_t block_align(int bits, int channels) {
    return static_cast<uint64_t>(channels) * static_cast<uint64_t>((bits + 7) / 8);
}

// Data bytes for the WAVE size fields, which saturate: a product past 2^64
// must not wrap to a small size.
uint64_t saturating_bytes(uint64_t align, uint64_t frames) {
    if (align != 0 && frames > UINT64_MAX / align) return UINT64_MAX;
    return align * frames;
}

uint32_t rounded_rate(double rate_hz) {
    ZLT_ASSERT(rate_hz >= 0.0 && rate_hz < 4294967295.5);
    return static_cast<uint32_t>(rate_hz + 0.5);
}

}  // namespace

void build_wave_header(uint8_t out[WAVE_HEADER_BYTES], int bits, double rate_hz, int channels,
                       uint64_t sample_frames) {
    const uint64_t align = block_align(bits, channels);
    const uint64_t data = saturating_bytes(align, sample_frames);
    const uint32_t rate = rounded_rate(rate_hz);
    std::memcpy(out + 0, "RIFF", 4);
    put_le32(out + 4, limit32(data > UINT64_MAX - 36 ? UINT64_MAX : data + 36));
    std::memcpy(out + 8, "WAVE", 4);
    std::memcpy(out + 12, "fmt ", 4);
    put_le32(out + 16, 16);
    put_le16(out + 20, 1);  // linear PCM
    put_le16(out + 22, static_cast<uint32_t>(channels));
    put_le32(out + 24, rate);
    put_le32(out + 28, static_cast<uint32_t>(align * rate));
    put_le16(out + 32, static_cast<uint32_t>(align));
    put_le16(out + 34, static_cast<uint32_t>(bits));
    std::memcpy(out + 36, "data", 4);
    put_le32(out + 40, limit32(data));
}

void encode_extended_rate(uint8_t out[10], double rate_hz) {
    ZLT_ASSERT(rate_hz < 4294967296.0);
    // Normalise the mantissa so its top bit (the explicit integer bit of the
    // 80-bit format) is set: exponent 16414 = 16383 + 31 for a value in
    // [2^31, 2^32), one less per doubling.
    uint32_t exponent = 16414;
    double x = rate_hz;
    if (x > 0.0) {
        while (x < 2147483648.0) {
            x *= 2.0;
            --exponent;
        }
    } else {
        x = 0.0;
    }
    const uint32_t high = static_cast<uint32_t>(x);
    const uint32_t low = static_cast<uint32_t>((x - high) * 4294967296.0);
    put_be16(out, exponent);
    put_be32(out + 2, high);
    put_be32(out + 6, low);
}

void build_aiff_header(uint8_t out[AIFF_HEADER_BYTES], int bits, double rate_hz, int channels,
                       uint64_t sample_frames) {
    // The size fields keep the low 32 bits of the byte counts (unsigned
    // arithmetic wraps modulo 2^64, which leaves the low 32 bits exact).
    const uint64_t data = block_align(bits, channels) * sample_frames;
    std::memcpy(out + 0, "FORM", 4);
    put_be32(out + 4, static_cast<uint32_t>(data + 46));
    std::memcpy(out + 8, "AIFF", 4);
    std::memcpy(out + 12, "COMM", 4);
    put_be32(out + 16, 18);
    put_be16(out + 20, static_cast<uint32_t>(channels));
    put_be32(out + 22, limit32(sample_frames));
    put_be16(out + 26, static_cast<uint32_t>(bits));
    encode_extended_rate(out + 28, rate_hz);
    std::memcpy(out + 38, "SSND", 4);
    put_be32(out + 42, static_cast<uint32_t>(data + 8));
    put_be32(out + 46, 0);  // offset
    put_be32(out + 50, 0);  // block size
}

int64_t write_wave_header(int descriptor, int bits, double rate_hz, int channels,
                          uint64_t sample_frames) {
    uint8_t header[WAVE_HEADER_BYTES];
    build_wave_header(header, bits, rate_hz, channels, sample_frames);
    return pcm_write(descriptor, header, WAVE_HEADER_BYTES);
}

int64_t write_aiff_header(int descriptor, int bits, double rate_hz, int channels,
                          uint64_t sample_frames) {
    uint8_t header[AIFF_HEADER_BYTES];
    build_aiff_header(header, bits, rate_hz, channels, sample_frames);
    return pcm_write(descriptor, header, AIFF_HEADER_BYTES);
}

int64_t write_raw_header(int /*descriptor*/, int /*bits*/, double /*rate_hz*/, int /*channels*/,
                         uint64_t /*sample_frames*/) {
    return 0;
}

int64_t pcm_write_samples(int descriptor, int16_t* samples, int64_t sample_count, bool big_endian) {
    if (sample_count <= 0) return 0;
    if (big_endian) {
        auto* bytes = reinterpret_cast<uint8_t*>(samples);
        for (int64_t i = 0; i < sample_count; ++i) {
            const uint8_t t = bytes[2 * i];
            bytes[2 * i] = bytes[2 * i + 1];
            bytes[2 * i + 1] = t;
        }
    }
    return pcm_write(descriptor, samples, sample_count * 2) / 2;
}

int64_t pcm_write(int descriptor, const void* bytes, int64_t byte_count) {
    if (byte_count <= 0) return 0;
    if (descriptor == SOUND_DEVICE_DESCRIPTOR) {
        (void)play_samples(bytes, byte_count);  // a lost block is not retried
        return byte_count;
    }
    if (descriptor == NULL_DEVICE_DESCRIPTOR) return byte_count;
    if (g_output_failed && !g_rewriting) return 0;
    const auto* p = static_cast<const uint8_t*>(bytes);
    int64_t done = 0;
    while (done < byte_count) {
        const int64_t put = platform_write(descriptor, p + done, byte_count - done);
        if (put > 0) {
            done += put;
            continue;
        }
        // After an interrupt nothing is waited for: the run is ending, and
        // what has been written is what the header will count. A header
        // rewrite is tried once.
        if (platform_interrupt_signal() != 0 || g_rewriting) return done;
        // A write that takes nothing without an error counts as a full disk.
        const bool full = put == 0 || platform_write_error_is_full();
        const char* reason = put < 0 ? platform_error_text() : "nothing written";
        // An error that cannot clear by waiting ends the output; so does a
        // full disk when nobody is at a terminal to free space: a script
        // must not hang on it.
        if ((put < 0 && !platform_write_error_is_transient()) || (full && !g_someone_watches())) {
            // The run ends with it: a silent run owes its user the reason.
            console_printf_even_silent("\nzltplay: write error: %s\n", reason);
            g_output_failed = true;
            return done;
        }
        // Someone who can act on it sees the retries, silent or not.
        const bool silent = console_is_silent();
        console_set_silent(false);
        console_printf("\nzltplay: write error: %s, repeat once more...\a\r", reason);
        console_set_silent(silent);
        g_retry_wait(WRITE_RETRY_WAIT_MS);
    }
    return byte_count;
}

int64_t pcm_rewrite_header(PcmHeaderWriter writer, int descriptor, int bits, double rate_hz,
                           int channels, uint64_t sample_frames) {
    g_rewriting = true;
    const int64_t put = writer(descriptor, bits, rate_hz, channels, sample_frames);
    g_rewriting = false;
    return put;
}

bool pcm_output_failed() {
    return g_output_failed;
}
void pcm_reset_output_failure() {
    g_output_failed = false;
}

void pcm_set_retry_wait(PcmRetryWait wait) {
    g_retry_wait = wait != nullptr ? wait : real_wait;
}

void pcm_set_full_disk_watch(bool (*someone_watches)()) {
    g_someone_watches = someone_watches != nullptr ? someone_watches : platform_stderr_is_terminal;
}

}  // namespace zlt
