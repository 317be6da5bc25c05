// Time texts of the decoder's summary and progress lines and of the encoder's
// progress table: 12 characters "    -3:05.12" style. Owns one static buffer,
// overwritten by every call (print the result before calling again).
#pragma once

#include <cstdint>

namespace zlt {

inline constexpr int TIME_TEXT_CHARS = 12;

// Decoder form: sample_frames * 100 / rate_hz hundredths, rounded to nearest.
// marker is ' ' or '-' (counting down). Always 12 characters below 100 hours;
// from 100 hours on the hours take as many digits as they need (13 or more
// characters). rate_hz 0 (a damaged header) reads as time zero.
const char* format_time(char marker, uint64_t sample_frames, uint32_t rate_hz);

// Encoder form: hundredths truncated; twelve spaces from 100 hours on, and
// for a rate that is not positive.
const char* format_time_encoder(char marker, uint64_t sample_frames, float rate_hz);

}  // namespace zlt
