// ALSA adapter: the few calls of the system's sound library that playback and
// recording use, loaded at run time, so that both programs build without the
// library's development files and still run where it is missing. Owns the
// loaded function table (process-wide, loaded once on first use). Called by
// sound_out and sound_in only.
#pragma once

#include <cstdint>

namespace zlt {

// The library's PCM handle; only ever used through a pointer.
struct AlsaPcm;

// Values of the library's enumerations that the adapter passes.
inline constexpr int ALSA_STREAM_PLAYBACK = 0;
inline constexpr int ALSA_STREAM_CAPTURE = 1;
inline constexpr int ALSA_FORMAT_S16_LE = 2;
inline constexpr int ALSA_ACCESS_RW_INTERLEAVED = 3;
// Open mode: fail with EBUSY instead of waiting for a device in use.
inline constexpr int ALSA_OPEN_NONBLOCK = 1;

// The library's calls with their own signatures (frame counts are the
// library's signed and unsigned long). Every call returns a negative errno
// value on failure.
struct AlsaApi {
    int (*pcm_open)(AlsaPcm** pcm, const char* name, int stream, int mode);
    // nonblock 0: later reads and writes wait for the device.
    int (*pcm_nonblock)(AlsaPcm* pcm, int nonblock);
    // Sets access, format, channels and rate in one call, with the buffer
    // sized for the latency in microseconds.
    int (*pcm_set_params)(AlsaPcm* pcm, int format, int access, unsigned channels, unsigned rate,
                          int soft_resample, unsigned latency_us);
    long (*pcm_writei)(AlsaPcm* pcm, const void* buffer, unsigned long frames);
    long (*pcm_readi)(AlsaPcm* pcm, void* buffer, unsigned long frames);
    // Brings the PCM back after an underrun, overrun or suspend (err is the
    // failed call's code); returns 0, or the error when it cannot.
    int (*pcm_recover)(AlsaPcm* pcm, int err, int silent);
    // Waits until everything written has played.
    int (*pcm_drain)(AlsaPcm* pcm);
    // Stops at once, discarding what is still buffered.
    int (*pcm_drop)(AlsaPcm* pcm);
    int (*pcm_close)(AlsaPcm* pcm);
    const char* (*error_text)(int err);
};

// Name of the library file loaded; the environment variable
// ZLT_ALSA_LIBRARY replaces it (the tests name a missing file there to run
// the programs as on a machine without the library).
inline constexpr const char* ALSA_LIBRARY_NAME = "libasound.so.2";

// The function table, loading the library on the first call (main thread
// only). Returns nullptr when the library or one of its calls is missing;
// later calls give the same answer without trying again. The library's own
// error printing is switched off: the programs report failures themselves.
[[nodiscard]] const AlsaApi* alsa_api();

// Replaces the table alsa_api returns (nullptr: no library), or with
// restore set goes back to loading the real one. For tests that drive the
// device code with a scripted device.
void alsa_set_api_for_testing(const AlsaApi* api, bool restore = false);

// What an ALSA failure means to a program, for choosing its message.
enum class AlsaFault : int8_t {
    out_of_range,    // no such device (ENXIO)
    busy,            // the device is in use (EBUSY, EAGAIN)
    no_driver,       // no device or driver behind the name (ENOENT, ENODEV)
    no_memory,       // ENOMEM
    bad_parameters,  // the open was refused for its arguments (EINVAL at open)
    bad_format,      // the format, rate or channels are refused (EINVAL, EOPNOTSUPP, ENOTSUP
                     // when setting them up)
    unknown,
};

// Where a failure came from: opening the PCM by name, or setting it up for
// the stream's format.
enum class AlsaStage : int8_t { open, set_params };

// The fault for a library error code (negative errno, as the calls return;
// a positive value is taken as the same errno).
[[nodiscard]] AlsaFault alsa_fault(AlsaStage stage, int alsa_error);

}  // namespace zlt
