// Sound output adapter: the system's default playback device, opened once
// with the first input's format, fed one block of interleaved PCM per call,
// drained and closed at the end of a run. Owns the process-wide device state.
// Called by the decoder's PCM writer (descriptor -128) and its file loop.
//
// This build has no playback backend yet: opening always fails with
// "No audio device present.", and nothing can be queued.
#pragma once

#include <cstdint>

// Opens the default device for linear PCM with bits per sample (16), the
// sampling rate (rounded to the nearest integer) and channels. Returns 0, or
// -1 with the reason in sound_device_error_text().
[[nodiscard]] int open_sound_device(int bits, double rate_hz, int channels);

// Queues byte_count bytes of interleaved samples (copied; the caller keeps
// its buffer). Returns byte_count, or -1 when the device is not open or the
// block cannot be queued (the block is lost; playback goes on).
int64_t play_samples(const void* bytes, int64_t byte_count);

// Waits until everything queued has played, then closes the device. Does
// nothing when the device is not open.
void close_sound_device();

// The text of the last device failure ("" when there was none).
[[nodiscard]] const char* sound_device_error_text();
