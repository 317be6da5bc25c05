// PCM sinks: the WAVE, AIFF and raw header writers, the 16-bit sample writer
// with its optional byte swap, and the low-level write that dispatches on the
// output descriptor and retries failed writes. Holds only the retry wait, the
// test of whether someone watches a full disk and the failure mark.
// Called by the file loop (headers) and the file decode driver (samples).
#pragma once

#include <cstdint>

namespace zlt {

// Reserved output descriptors; all others are file descriptors.
inline constexpr int SOUND_DEVICE_DESCRIPTOR = -128;
inline constexpr int NULL_DEVICE_DESCRIPTOR = -126;

inline constexpr int WAVE_HEADER_BYTES = 44;
inline constexpr int AIFF_HEADER_BYTES = 54;

// Sample-frame count written into a header while the true length is unknown;
// the file loop rewrites the header with the real count when it can.
inline constexpr uint64_t PLACEHOLDER_SAMPLE_FRAMES = 1'000'000'000'000'000'000ULL;

// A header writer: (output descriptor, bits per sample, sampling rate in Hz,
// channel count, sample-frame count) -> bytes written.
using PcmHeaderWriter = int64_t (*)(int descriptor, int bits, double rate_hz, int channels,
                                    uint64_t sample_frames);

// An output descriptor with the header writer of its format.
struct PcmSink {
    int descriptor;
    PcmHeaderWriter write_header;
};

// Header images. bits 1..32, channels 1..65535, rate_hz 0 .. 2^32 - 1.
// WAVE: RIFF little-endian, sizes limited to 0xFFFFFFFF, rate rounded to the
// nearest integer. AIFF: big-endian, sizes are the low 32 bits of the byte
// counts, the frame count is limited to 0xFFFFFFFF, the rate is an 80-bit
// extended number.
void build_wave_header(uint8_t out[WAVE_HEADER_BYTES], int bits, double rate_hz, int channels,
                       uint64_t sample_frames);
void build_aiff_header(uint8_t out[AIFF_HEADER_BYTES], int bits, double rate_hz, int channels,
                       uint64_t sample_frames);
// The 10-byte extended form of rate_hz (0 .. 2^32 - 1): exponent 16 bits, then
// a 64-bit mantissa with its top bit set, big-endian. 44100 -> 40 0E AC 44 00...
void encode_extended_rate(uint8_t out[10], double rate_hz);

// The header writers: build the image and write it with pcm_write. Return
// the header's byte count (44, 54; the raw writer writes nothing and returns 0).
int64_t write_wave_header(int descriptor, int bits, double rate_hz, int channels,
                          uint64_t sample_frames);
int64_t write_aiff_header(int descriptor, int bits, double rate_hz, int channels,
                          uint64_t sample_frames);
int64_t write_raw_header(int descriptor, int bits, double rate_hz, int channels,
                         uint64_t sample_frames);

// Writes sample_count interleaved 16-bit samples (counted over all channels).
// With big_endian the bytes of every sample are swapped in place first (the
// samples arrive in the machine's little-endian order). Returns the number of
// samples written (fewer only when the output failed for good).
int64_t pcm_write_samples(int descriptor, int16_t* samples, int64_t sample_count, bool big_endian);

// Low-level write. SOUND_DEVICE_DESCRIPTOR queues the bytes on the sound
// device, NULL_DEVICE_DESCRIPTOR discards them, any other descriptor gets all
// bytes: partial writes continue silently; a full disk (no space, quota, or a
// write that delivers nothing) and an output that is full for now (a
// non-blocking one) print "write error: <reason>, repeat once more...",
// wait 10 seconds and try the rest again, for as long as it takes - a full
// disk only while standard error is a terminal (someone who can free space
// sees it; the message shows even when the console is silent). Returns
// byte_count.
//
// A write that fails for good (a closed pipe, a bad descriptor, an I/O
// error, a full disk with nobody at a terminal) prints "write error:
// <reason>" once, even on a silent console, marks the output as failed
// (pcm_output_failed) and returns the bytes written before it; while the
// mark is set nothing more is written (but pcm_rewrite_header) and every
// call returns 0. The file loop ends the run when it sees the mark. After a noted interrupt
// (platform_interrupt_signal) a write that fails is not retried: the bytes written before it are
// returned, without the mark, so that the header can still be rewritten; the retry wait ends early
// too.
int64_t pcm_write(int descriptor, const void* bytes, int64_t byte_count);

// Writes the header of an output that failed for good again through writer
// (the output positioned at its start) with its true length: each write is
// tried once, past the failure mark, without a retry or a message (a disk
// that is full still takes bytes written in place of others). Returns what
// the writer returns.
int64_t pcm_rewrite_header(PcmHeaderWriter writer, int descriptor, int bits, double rate_hz,
                           int channels, uint64_t sample_frames);

// True after a write failed for good; cleared by pcm_reset_output_failure
// (at the start of a run).
[[nodiscard]] bool pcm_output_failed();
void pcm_reset_output_failure();

// The wait between write retries, in milliseconds. nullptr restores the real
// sleep; tests install one that clears the fault instead of sleeping.
using PcmRetryWait = void (*)(int milliseconds);
void pcm_set_retry_wait(PcmRetryWait wait);

// Whether someone can act on a full disk (default: standard error is a
// terminal). nullptr restores the default; tests decide it themselves.
void pcm_set_full_disk_watch(bool (*someone_watches)());

inline constexpr int WRITE_RETRY_WAIT_MS = 10'000;

}  // namespace zlt
