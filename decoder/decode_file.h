// File decode driver: decodes one input into the output the file loop chose.
// Identifies the input (a ZLT stream, a stream behind ID3v2 tags, or a
// foreign format it names and refuses), validates and summarises the header
// with the trailing tag and the replay gain, and runs the frame loop with the
// start/duration cut, the gapless end and the analysis reports.
// Owns the process-wide decoder state (bit reader, frame decoder,
// requantizer, synthesis memory, output block, overdrive statistics)
// and the values the file loop shares with it (current rate and channels).
// Called by the file loop once per input; the fuzz harness calls
// decode_memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bit_reader.h"

// Once per program, before the first input: chooses the synthesis routine
// for this processor, starts the frame decoder (noise generator, error
// count) and clears the overdrive statistics. Also the reset of a whole
// session: 44100 Hz, 2 channels, no damaged files.
void decode_init();

// Where the driver reads a stream from.
struct DecodeInput {
    ByteSource source;  // bytes from the current position on
    // Positions the input at an absolute byte offset; returns the new
    // position or -1 (pipes, sockets). nullptr: the input cannot seek.
    int64_t (*seek)(void* ctx, int64_t offset);
    void* seek_ctx;
    int64_t start_offset;  // absolute offset of the first byte source delivers
    // Reads up to size bytes at an absolute offset and puts the input back
    // where it was (the tags at the end of a file); returns the bytes read or
    // -1. nullptr: the input cannot seek.
    int64_t (*read_at)(void* ctx, int64_t offset, uint8_t* buffer, int64_t size);
    // The input's length in bytes (where its trailing tags end); 0 when
    // unknown (pipes, sockets).
    uint64_t length_bytes;
};

// Decodes one input into the output descriptor `output` (a file descriptor,
// SOUND_DEVICE_DESCRIPTOR or NULL_DEVICE_DESCRIPTOR). start_s and duration_s:
// > 0 seconds, < 0 minus a percentage of the stream's length, 0 = from the
// start / to the end. Returns the sample frames written: 0 for refused
// inputs; for damaged streams the frames written before the damage. Never
// closes anything. Damaged streams (a broken frame, an unexpected end, an
// invalid header) add one to decode_damaged_file_count(). Stops at once when
// the output fails for good (pcm_output_failed()).
[[nodiscard]] uint64_t decode_stream(int output, DecodeInput* input, double start_s,
                                     double duration_s);

// decode_stream on an input handle (read with read_input; a file, a pipe or
// a socket). Tags are read from the end of the file where it has a size.
[[nodiscard]] uint64_t decode_file(int output, int input, double start_s, double duration_s);

// decode_stream on bytes in memory (seekable within them).
[[nodiscard]] uint64_t decode_memory(int output, const uint8_t* data, size_t size, double start_s,
                                     double duration_s);

// The pause before skipping an ID3v2 tag (1000 ms). nullptr restores the
// real sleep, which the environment variable ZLT_NO_WAIT (set to anything)
// turns off, for scripted runs.
using DecodePause = void (*)(int milliseconds);
void decode_set_pause(DecodePause pause);

// The sampling rate and channel count in force: 44100 and 2 before the first
// stream; the channel count is the one of the last stream parsed, the rate
// is refreshed by the file loop for each input.
[[nodiscard]] uint32_t decode_current_rate();
void decode_set_current_rate(uint32_t rate_hz);
[[nodiscard]] int decode_current_channels();
// Sets the channel count ahead of decoding (from a peek at the stream), so
// that an output set up at this input gets its real channel count.
void decode_set_current_channels(int channels);

// Files that ended with a broken frame, an unexpected end or an invalid
// header since decode_init (the frame decoder's error count).
[[nodiscard]] uint32_t decode_damaged_file_count();

// Prints the overdrive summary of the run (nothing when nothing clipped) and
// clears the statistics.
void decode_report_overdrive();
