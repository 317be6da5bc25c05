// PCM output conversion: the synthesis's float outputs, already at the final
// level, become signed 16-bit samples; what does not fit is clipped and
// counted in run-wide statistics (one OverdriveStats per program, owned by
// the caller), reported once after the last input.
#pragma once

#include <cstdint>
#include <cstring>

namespace zlt {

struct OverdriveStats {
    uint32_t count;     // samples that had to be clipped
    int32_t max_level;  // largest magnitude among them, before clipping
};

// The constant whose float step is exactly 1: adding it to a filter sum and
// storing as float rounds the sum to the nearest integer (ties to even), which
// is then the float's bit pattern minus PCM_ROUND_BIAS_BITS.
inline constexpr float PCM_ROUND_OFFSET = 16613376.0f;
inline constexpr int32_t PCM_ROUND_BIAS_BITS = 0x4B7D8000;

// The integer nearest to a filter output that has been offset by
// PCM_ROUND_OFFSET and stored as float. Exact while the offset sum lies in
// [2^23, 2^24), that is for outputs -8224768..163839; in particular every
// result that fits in 16 bits is exact. Outside that binade the value is
// meaningless (but defined): see pcm_level_from_offset_float.
[[nodiscard]] inline int32_t pcm_round_offset_float(float offset_sum) {
    uint32_t bits;
    std::memcpy(&bits, &offset_sum, sizeof bits);
    // WATCHOUT: unsigned, because negative floats have the sign bit set and
    // the signed difference would overflow.
    return static_cast<int32_t>(bits - static_cast<uint32_t>(PCM_ROUND_BIAS_BITS));
}

// The rounded filter output for any offset sum, saturated to
// -2147483647..2147483647 (NaN gives the positive limit). The slow path for
// the samples that clip, where the bit pattern may lie outside the exact
// binade (a very loud negative output would otherwise come out positive).
[[nodiscard]] int32_t pcm_level_from_offset_float(float offset_sum);

// n (already rounded) as a 16-bit sample, clipping and counting overflow:
// the count grows by one and the maximum level becomes |n| when larger.
[[nodiscard]] inline int16_t to_pcm16(int32_t n, OverdriveStats* stats) {
    if (n == static_cast<int16_t>(n)) return static_cast<int16_t>(n);
    ++stats->count;
    const int32_t magnitude = n > 0 ? n : (n == INT32_MIN ? INT32_MAX : -n);
    if (magnitude > stats->max_level) stats->max_level = magnitude;
    return n > 0 ? int16_t{32767} : int16_t{-32768};
}

// The synthesis's per-sample step: the 16-bit sample for a filter output
// offset by PCM_ROUND_OFFSET and stored as float.
[[nodiscard]] inline int16_t pcm16_from_offset_float(float offset_sum, OverdriveStats* stats) {
    int32_t n = pcm_round_offset_float(offset_sum);
    if (n != static_cast<int16_t>(n)) n = pcm_level_from_offset_float(offset_sum);
    return to_pcm16(n, stats);
}

}  // namespace zlt
