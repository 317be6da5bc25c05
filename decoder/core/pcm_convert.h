// PCM output conversion: the synthesis's float outputs, already at the final
// level, become signed 16-bit samples; what does not fit is clipped and
// counted in run-wide statistics, reported once after the last input.
#pragma once

#include <cstdint>
#include <cstring>

struct OverdriveStats {
    uint32_t count;     // samples that had to be clipped
    int32_t max_level;  // largest magnitude among them, before clipping
};

// The constant whose float step is exactly 1: adding it to a filter sum and
// storing as float rounds the sum to the nearest integer, which is then the
// float's bit pattern minus PCM_ROUND_BIAS_BITS.
inline constexpr float PCM_ROUND_OFFSET = 16613376.0f;
inline constexpr int32_t PCM_ROUND_BIAS_BITS = 0x4B7D8000;

// The integer nearest to a filter output that has been offset by
// PCM_ROUND_OFFSET and stored as float.
[[nodiscard]] inline int32_t pcm_round_offset_float(float offset_sum) {
    int32_t bits;
    std::memcpy(&bits, &offset_sum, sizeof bits);
    return bits - PCM_ROUND_BIAS_BITS;
}

// n (already rounded) as a 16-bit sample, clipping and counting overflow.
[[nodiscard]] inline int16_t to_pcm16(int32_t n, OverdriveStats* stats) {
    if (n == static_cast<int16_t>(n)) return static_cast<int16_t>(n);
    ++stats->count;
    if (n > stats->max_level) stats->max_level = n;
    if (n < -stats->max_level) stats->max_level = -n;
    return n > 0 ? int16_t{32767} : int16_t{-32768};
}

// Prints the overdrive line when anything was clipped, then zeroes the
// statistics.
void report_overdrive(OverdriveStats* stats);
