// Recording adapter: 16-bit stereo from the system's default capture device
// (ALSA's default PCM) into a ring of SOUND_IN_BUFFERS buffers of
// SOUND_IN_BUFFER_FRAMES sample frames, about ten seconds at 44100 Hz. A
// capture thread of ours fills the buffers in order, each one handed back by
// the reader before it is filled again; the reader collects them in the same
// order, polling every SOUND_IN_POLL_MS. Owns the process-wide recording
// state. Called by the encoder's sound-card source, from one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/alsa.h"

namespace zlt {

inline constexpr int SOUND_IN_BUFFERS = 383;
inline constexpr int SOUND_IN_BUFFER_FRAMES = 1152;
inline constexpr int SOUND_IN_CHANNELS = 2;
inline constexpr int SOUND_IN_FRAME_BYTES = SOUND_IN_CHANNELS * 2;
inline constexpr int SOUND_IN_BUFFER_BYTES = SOUND_IN_BUFFER_FRAMES * SOUND_IN_FRAME_BYTES;
inline constexpr int SOUND_IN_POLL_MS = 10;

// Opens the default capture device for 16-bit little-endian stereo at the
// rate rounded to an integer, raises the process to the strongest priority
// it may take (level 99 of the priority scale) and starts recording into the
// whole ring; the first buffer is the next to collect. A recording still
// running is closed first. Returns 0, or -1 after writing the failure to the
// standard error stream as "<call> failed: <reason>" (see
// sound_in_error_text), e.g. "snd_pcm_open failed: resource already
// allocated\n".
[[nodiscard]] int sound_in_open(double rate_hz);

// Collects from the next buffer: waits until the device has filled it,
// looking every SOUND_IN_POLL_MS, then copies up to capacity of its bytes to
// dst. A buffer taken completely is handed back to the device and the next
// one becomes the one to collect. Returns the bytes copied (> 0), or -1 when
// the device failed while recording (the message, naming the call and the
// buffer, is on the standard error stream), nothing is recording, or an
// interrupt was noted while waiting (platform_catch_interrupts).
[[nodiscard]] int64_t sound_in_read(uint8_t* dst, int64_t capacity);

// Stops recording and closes the device (what was recorded and not
// collected is lost). Does nothing when nothing is recording.
void sound_in_close();

// The reason text for a failed open (with its line feed), by the library's
// error code and the stage that failed: "device identifier out of range\n",
// "resource already allocated\n", "no device driver present\n", "unable to
// allocate or lock memory\n", "invalid Params\n", "attempted to open with an
// unsupported waveform-audio format\n", or "unknown error code: %#X\n" with
// the errno value. Writes at most size bytes (with the terminating zero).
void sound_in_error_text(AlsaStage stage, int alsa_error, char* out, size_t size);

// Replaces the wait between looks at the next buffer (nullptr: the real
// sleep), so that a test can count the polls.
void sound_in_set_wait_for_testing(void (*wait_ms)(int ms));

}  // namespace zlt
