// Time texts of the decoder's summary and progress lines and of the encoder's
// progress table: 12 characters "    -3:05.12" style. Owns one static buffer,
// overwritten by every call (print the result before calling again).
#pragma once

#include <cstdint>

inline constexpr int TIME_TEXT_CHARS = 12;

// Decoder form: hundredths rounded to nearest. marker is ' ' or '-' (counting
// down). rate_hz > 0. 100 hours or more widen the first part.
const char* format_time(char marker, uint64_t sample_frames, uint32_t rate_hz);

// Encoder form: hundredths truncated; twelve spaces from 100 hours on.
const char* format_time_encoder(char marker, uint64_t sample_frames, float rate_hz);
