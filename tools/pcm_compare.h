// Reading 16-bit PCM RIFF WAVE files from memory and comparing two of them
// sample by sample: lengths, signal-to-noise ratio, segmental SNR and peak
// difference. Holds no state; called by zltcompare and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zlt {

// A parsed WAVE file. samples points into the caller's bytes, which must
// outlive it: frames * channels little-endian int16 values, interleaved.
struct WaveData {
    uint32_t sample_rate_hz;
    int channels;     // 1..65535
    uint64_t frames;  // whole sample frames in the data chunk
    const uint8_t* samples;
    bool data_runs_past_end;  // the data chunk's size exceeds the file; frames counts what is there
};

enum class WaveStatus : int8_t {
    ok,
    not_riff_wave,  // no "RIFF" ... "WAVE" at the start
    no_format,      // no complete "fmt " chunk
    no_data,        // no "data" chunk
    not_pcm,        // a format tag other than integer PCM
    not_16_bit,     // integer PCM of another sample size
    bad_format,     // no channels, no rate, or a block alignment that is not 2 bytes per channel
};

// Parses size bytes of a RIFF WAVE file. Chunks may come in any order; each
// chunk of odd size is followed by one pad byte. The RIFF size field is not
// trusted: chunks are walked up to the end of the bytes. A data chunk whose
// size runs past the end (streaming writers cannot know it) is taken up to
// the last whole frame present. Formats accepted: format tag 1, and the
// extensible tag with the integer PCM sub-format, both at 16 bits.
// Returns ok and fills out, or the first fault found (out is then cleared).
[[nodiscard]] WaveStatus wave_parse(const uint8_t* bytes, size_t size, WaveData* out);

// A short English text for a status ("not 16-bit PCM", ...).
[[nodiscard]] const char* wave_status_text(WaveStatus status);

// The value of sample frame f, channel c (no range check).
[[nodiscard]] inline int wave_sample(const WaveData& w, uint64_t f, int c) {
    const uint8_t* p =
        w.samples + 2 * (f * static_cast<uint64_t>(w.channels) + static_cast<uint64_t>(c));
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

// Segmental SNR: blocks whose reference power lies below this level (dB
// relative to a full-scale square wave, per sample) are silent and skipped,
// and each block's SNR is clamped to [SEG_SNR_MIN_DB, SEG_SNR_MAX_DB], so a
// block coded exactly (infinite SNR) or one drowned in noise does not
// dominate the mean.
inline constexpr double SEG_SILENCE_DBFS = -70.0;
inline constexpr double SEG_SNR_MIN_DB = -10.0;
inline constexpr double SEG_SNR_MAX_DB = 60.0;
inline constexpr int SEG_BLOCK_FRAMES = 1152;

struct CompareResult {
    uint64_t frames;           // sample frames compared (the overlap)
    double signal_energy;      // sum of reference samples squared
    double noise_energy;       // sum of differences squared
    double snr_db;             // +inf when the files agree, NaN when the reference is all zero
    double seg_snr_db;         // mean clamped block SNR; NaN when every block is silent
    uint64_t seg_blocks;       // blocks of the overlap (the last one may be shorter)
    uint64_t seg_blocks_used;  // blocks that were not silent
    int peak_diff;             // largest |reference - test|, 0..65535
    uint64_t peak_frame;       // reference frame of its first occurrence
    int peak_channel;
};

// Compares reference frame t with test frame t + offset_frames over every t
// where both exist; both files must have the same channel count. Blocks of
// the segmental SNR are block_frames long (>= 1), counted from the first
// compared frame.
void pcm_compare(const WaveData& reference, const WaveData& test, int64_t offset_frames,
                 int block_frames, CompareResult* out);

}  // namespace zlt
