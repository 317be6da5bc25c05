// The WAVE reader works on the whole file in memory and reads every field
// through one bounds-checked helper, so a hostile size field can move the
// walk only forward and never past the end. Chunk offsets are 64-bit: a
// chunk size near 4 GiB plus its position cannot wrap.
#include "tools/pcm_compare.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace zlt {

namespace {

constexpr uint16_t FORMAT_PCM = 1;
constexpr uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
// Bytes 2..15 of the sub-format GUID shared by the WAVE formats; bytes 0..1
// hold the format tag (1 for integer PCM).
constexpr uint8_t SUBFORMAT_GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr size_t FMT_BASE_BYTES = 16;
constexpr size_t FMT_EXTENSIBLE_BYTES = 40;

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Checks a format chunk of size bytes (all present).
WaveStatus parse_format(const uint8_t* p, size_t size, WaveData* w) {
    const uint16_t tag = le16(p);
    const uint16_t channels = le16(p + 2);
    const uint32_t rate = le32(p + 4);
    const uint16_t align = le16(p + 12);
    const uint16_t bits = le16(p + 14);
    if (tag == FORMAT_EXTENSIBLE) {
        if (size < FMT_EXTENSIBLE_BYTES || le16(p + 16) < FMT_EXTENSIBLE_BYTES - 18) {
            return WaveStatus::not_pcm;
        }
        if (le16(p + 24) != FORMAT_PCM || std::memcmp(p + 26, SUBFORMAT_GUID_TAIL, 14) != 0) {
            return WaveStatus::not_pcm;
        }
    } else if (tag != FORMAT_PCM) {
        return WaveStatus::not_pcm;
    }
    if (bits != 16) return WaveStatus::not_16_bit;
    if (channels == 0 || rate == 0 || align != 2u * channels) return WaveStatus::bad_format;
    w->channels = channels;
    w->sample_rate_hz = rate;
    return WaveStatus::ok;
}

double power_db(double signal, double noise) {
    return 10.0 * std::log10(signal / noise);
}

}  // namespace

WaveStatus wave_parse(const uint8_t* bytes, size_t size, WaveData* out) {
    *out = WaveData{};
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
        return WaveStatus::not_riff_wave;
    }
    WaveData w{};
    bool have_format = false;
    bool have_data = false;
    uint64_t data_offset = 0;
    uint64_t data_bytes = 0;
    uint64_t pos = 12;
    while (pos + 8 <= size) {
        const uint8_t* id = bytes + pos;
        const uint64_t chunk_bytes = le32(bytes + pos + 4);
        const uint64_t body = pos + 8;
        const uint64_t present = std::min<uint64_t>(chunk_bytes, size - body);
        if (!have_format && std::memcmp(id, "fmt ", 4) == 0) {
            // A format chunk cut short by the end of the file is no format.
            if (present < FMT_BASE_BYTES || present < chunk_bytes) return WaveStatus::no_format;
            const WaveStatus s = parse_format(bytes + body, static_cast<size_t>(present), &w);
            if (s != WaveStatus::ok) return s;
            have_format = true;
        } else if (!have_data && std::memcmp(id, "data", 4) == 0) {
            have_data = true;
            data_offset = body;
            data_bytes = present;
            w.data_runs_past_end = present < chunk_bytes;
        }
        pos = body + chunk_bytes + (chunk_bytes & 1);
    }
    if (!have_format) return WaveStatus::no_format;
    if (!have_data) return WaveStatus::no_data;
    w.samples = bytes + data_offset;
    w.frames = data_bytes / (2u * static_cast<uint64_t>(w.channels));
    *out = w;
    return WaveStatus::ok;
}

const char* wave_status_text(WaveStatus status) {
    switch (status) {
        case WaveStatus::ok:
            return "ok";
        case WaveStatus::not_riff_wave:
            return "not a RIFF WAVE file";
        case WaveStatus::no_format:
            return "no complete 'fmt ' chunk";
        case WaveStatus::no_data:
            return "no 'data' chunk";
        case WaveStatus::not_pcm:
            return "not integer PCM";
        case WaveStatus::not_16_bit:
            return "not 16-bit PCM";
        case WaveStatus::bad_format:
            return "inconsistent format (channels, rate or block alignment)";
    }
    return "unknown fault";
}

void pcm_compare(const WaveData& reference, const WaveData& test, int64_t offset_frames,
                 int block_frames, CompareResult* out) {
    *out = CompareResult{};
    // Reference frames t with 0 <= t < ref.frames and 0 <= t + offset < test.frames.
    const uint64_t first = offset_frames < 0 ? static_cast<uint64_t>(-offset_frames) : 0;
    const int64_t test_end = static_cast<int64_t>(test.frames) - offset_frames;
    const uint64_t end =
        test_end <= 0 ? 0 : std::min<uint64_t>(reference.frames, static_cast<uint64_t>(test_end));
    const int channels = reference.channels;
    // A full-scale square wave has power 32768^2 per sample.
    const double silent_power = 32768.0 * 32768.0 * std::pow(10.0, SEG_SILENCE_DBFS / 10.0);

    double seg_sum = 0;
    for (uint64_t b0 = first; b0 < end; b0 += static_cast<uint64_t>(block_frames)) {
        const uint64_t b1 = std::min<uint64_t>(end, b0 + static_cast<uint64_t>(block_frames));
        double signal = 0;
        double noise = 0;
        for (uint64_t t = b0; t < b1; ++t) {
            const uint64_t u = static_cast<uint64_t>(static_cast<int64_t>(t) + offset_frames);
            for (int c = 0; c < channels; ++c) {
                const int x = wave_sample(reference, t, c);
                const int d = x - wave_sample(test, u, c);
                signal += static_cast<double>(x) * x;
                noise += static_cast<double>(d) * d;
                const int a = d < 0 ? -d : d;
                if (a > out->peak_diff) {
                    out->peak_diff = a;
                    out->peak_frame = t;
                    out->peak_channel = c;
                }
            }
        }
        out->signal_energy += signal;
        out->noise_energy += noise;
        ++out->seg_blocks;
        // Silence is judged per sample, so a short last block is held to the
        // same level as the others.
        if (signal / static_cast<double>((b1 - b0) * static_cast<uint64_t>(channels)) <
            silent_power) {
            continue;
        }
        const double snr = noise == 0 ? SEG_SNR_MAX_DB : power_db(signal, noise);
        seg_sum += std::clamp(snr, SEG_SNR_MIN_DB, SEG_SNR_MAX_DB);
        ++out->seg_blocks_used;
    }
    out->frames = end > first ? end - first : 0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (out->signal_energy == 0) {
        out->snr_db = nan;
    } else if (out->noise_energy == 0) {
        out->snr_db = std::numeric_limits<double>::infinity();
    } else {
        out->snr_db = power_db(out->signal_energy, out->noise_energy);
    }
    out->seg_snr_db =
        out->seg_blocks_used == 0 ? nan : seg_sum / static_cast<double>(out->seg_blocks_used);
}

}  // namespace zlt
