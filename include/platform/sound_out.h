// Sound output adapter: the system's default playback device (ALSA's default
// PCM), opened once with the first input's format, fed one block of
// interleaved PCM per call, drained and closed at the end of a run. Owns the
// process-wide playback state: the device, a ring of SOUND_OUT_MAX_IN_FLIGHT
// block slots, the playback thread that writes them to the device, and the
// one lock between that thread and the caller's. Called by the decoder's PCM
// writer (descriptor -128) and its file loop, always from the same thread.
#pragma once

#include <cstdint>

#include "platform/alsa.h"

namespace zlt {

// Blocks queued and not yet released that the caller may have; a further
// block waits until the device has finished one (about one second of sound
// at 44100 Hz with one frame of 1152 sample frames per block).
inline constexpr unsigned SOUND_OUT_MAX_IN_FLIGHT = 40;
// Wait between looks at the queue while it is full: a little over one
// frame's playing time.
inline constexpr int SOUND_OUT_FULL_WAIT_MS = 26;
// Bytes one slot holds: a frame of 16-bit stereo. Longer blocks take several
// slots.
inline constexpr int SOUND_OUT_SLOT_BYTES = 1152 * 2 * 2;

// Opens the default device for linear PCM with bits per sample (16), the
// sampling rate (rounded to the nearest integer) and channels (1..8), raises
// the process to the strongest priority it may take (real-time class, as a
// nice value) and starts the playback thread. Returns 0, or -1 with the
// reason in sound_device_error_text(): "No audio device present." without
// the sound library, else the text for the device's error code (see
// sound_device_open_error_text). Opening an open device closes it first.
[[nodiscard]] int open_sound_device(int bits, double rate_hz, int channels);

// Queues byte_count bytes of interleaved samples (copied; the caller keeps
// its buffer). First releases the blocks the device has finished; while
// SOUND_OUT_MAX_IN_FLIGHT blocks are still in flight it waits
// SOUND_OUT_FULL_WAIT_MS at a time. Returns byte_count, or -1 when the
// device is not open (the block is lost; playback goes on). Allocates
// nothing: the bytes go into the ring's fixed slots.
int64_t play_samples(const void* bytes, int64_t byte_count);

// Waits until everything queued has been written to the device and has
// played (the device is drained), then stops the playback thread and closes
// the device. Does nothing when the device is not open.
void close_sound_device();

// Ends playback at once (an interrupted run): the blocks queued and not yet
// taken up by the playback thread are dropped, the one it is writing is
// finished, the device drops what it holds instead of playing it out, and
// the device is closed. Does nothing when the device is not open.
void abort_sound_device();

// The playback service as messages name it: "ALSA" here ("WAVE OUT" on
// Windows), for "Can't access %s: %s".
[[nodiscard]] const char* sound_device_service_name();

// The device as the destination line and the usage text name it: "ALSA
// Audio" here ("Windows WAVEOUT Audio" on Windows).
[[nodiscard]] const char* sound_device_description();

// The text of the last device failure ("" when there was none). Failures of
// the playback thread (a block the device refused) are kept here too.
[[nodiscard]] const char* sound_device_error_text();

// The message for a failed open, by the library's error code (negative
// errno) and where it came from: "Device is already open.", "This audio
// format is not supported.", "Unknown media error." and the like.
[[nodiscard]] const char* sound_device_open_error_text(AlsaStage stage, int alsa_error);

// Blocks queued and not yet released.
[[nodiscard]] unsigned sound_out_in_flight();

// Replaces the wait used while the queue is full (nullptr: the real sleep),
// so that a test can act at the moment the caller would sleep.
void sound_out_set_wait_for_testing(void (*wait_ms)(int ms));

}  // namespace zlt
