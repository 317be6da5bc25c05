// File decode driver: decodes one input into the output the file loop chose,
// and keeps the values the loop shares with it (the current sampling rate and
// channel count, and the count of damaged files). Owns the stream's bit
// reader. Called by the file loop once per input.
#pragma once

#include <cstdint>

// Decodes the input handle `input` (read with read_input) into the output
// descriptor `output` (a file, or SOUND_DEVICE_DESCRIPTOR /
// NULL_DEVICE_DESCRIPTOR). start_s and duration_s as in LoopSettings.
// Returns the sample frames written; 0 for inputs that are refused. Never
// closes either descriptor.
//
// For now the driver identifies the stream by its header only: a header it
// cannot parse is reported with its message, and no frames are decoded yet.
[[nodiscard]] uint64_t decode_file(int output, int input, double start_s, double duration_s);

// The sampling rate and channel count in force: 44100 and 2 before the first
// stream; the channel count is the one of the last stream parsed, the rate
// is refreshed by the file loop for each input.
[[nodiscard]] uint32_t decode_current_rate();
void decode_set_current_rate(uint32_t rate_hz);
[[nodiscard]] int decode_current_channels();

// Files that ended with a broken frame or an unexpected end so far.
[[nodiscard]] uint32_t decode_damaged_file_count();

// Back to the state before the first input (44100 Hz, 2 channels, no damaged
// files).
void decode_reset_session();
