// File decode driver: decodes one input into the output the file loop chose,
// through the library. Speaks what the library reports while it opens the
// input (a foreign format it names and refuses, ID3v2 tags it skips, a
// refused or invalid header) and while it decodes (a damaged frame ends the
// file here), shows the tag and the summary line with the replay gain, and
// runs the output block with the start/duration cut and the analysis
// reports. Owns the run-wide state the player keeps across its inputs: the
// noise generator, the overdrive statistics, the count of damaged files and
// the values the file loop shares with it (current rate and channels).
// Called by the file loop once per input; the tests and fuzz harnesses
// decode bytes in memory through decode_source_into.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zlt/zlt.h"

namespace zlt {

// Once per program, before the first input (and to start a session afresh,
// as tests do): 44100 Hz, 2 channels, no damaged files, no clipping, the
// noise generator at its start.
void decode_init();

// How the file loop starts its output for an input: called once the input
// has opened as a stream and something of it is to be decoded, before
// anything is written, with the stream's sampling rate and channel count.
// started: *output is the descriptor to write into (a file descriptor,
// SOUND_DEVICE_DESCRIPTOR or NULL_DEVICE_DESCRIPTOR; its header written by
// the callback as it sees fit). skip_input: nothing of the input is decoded
// and it counts as failed (the callback said why). end_run: nothing is
// decoded and the file loop ends the run (the callback said why).
enum class OutputStart : int8_t { started, skip_input, end_run };
struct OutputStarter {
    OutputStart (*start)(void* context, uint32_t rate_hz, int channels, int* output);
    void* context;
};

// Decodes one input handle (read with read_input; a file, a pipe or a
// socket) into the output the starter gives. start_s and duration_s: > 0
// seconds, < 0 minus a percentage of the stream's length, 0 = from the
// start / to the end. Tags are read from the end of the input where it has a
// size. Returns the sample frames written: 0 for refused and skipped inputs
// and for a start at or past the end of the stream (one line says so, and
// the output is not started); for damaged streams the frames written before
// the damage. Never closes anything. Damaged streams (a broken frame, an
// unexpected end, an invalid header) add one to decode_damaged_file_count();
// they, refused inputs (a foreign format, a header that is not ZLT's or of
// an unsupported version, a failed ID3v2 recovery, a read error) and skipped
// ones add one to decode_failed_input_count(). Stops at once when the output
// fails for good (pcm_output_failed()), and after a noted interrupt
// (platform_interrupt_signal): then the frames decoded and not yet handed to
// the output are dropped, no report of the input is spoken or counted (the
// cut reads are no fault of it), and no final line is printed.
[[nodiscard]] uint64_t decode_input(const OutputStarter& starter, int input, double start_s,
                                    double duration_s);

// decode_input into the output descriptor `output`, started as it is.
[[nodiscard]] uint64_t decode_file(int output, int input, double start_s, double duration_s);

// decode_input on any source the library reads through io and user (bytes
// in memory, for the tests), and the same into `output`, started as it is.
[[nodiscard]] uint64_t decode_source(const OutputStarter& starter, const zlt_io& io, void* user,
                                     double start_s, double duration_s);
[[nodiscard]] uint64_t decode_source_into(int output, const zlt_io& io, void* user, double start_s,
                                          double duration_s);

// The pause before skipping an ID3v2 tag (1000 ms). nullptr restores the
// real sleep, which the environment variable ZLT_NO_WAIT (set to anything)
// turns off, for scripted runs.
using DecodePause = void (*)(int milliseconds);
void decode_set_pause(DecodePause pause);

// The sampling rate and channel count in force: 44100 and 2 before the first
// stream; the channel count is the one of the last stream opened, the rate
// is refreshed by the file loop for each input.
[[nodiscard]] uint32_t decode_current_rate();
void decode_set_current_rate(uint32_t rate_hz);
[[nodiscard]] int decode_current_channels();
// Sets the channel count ahead of decoding (from a peek at the stream), so
// that an output set up at this input gets its real channel count.
void decode_set_current_channels(int channels);

// Files that ended with a broken frame, an unexpected end or an invalid
// header since decode_init.
[[nodiscard]] uint32_t decode_damaged_file_count();

// Inputs refused, skipped or damaged since decode_init (see decode_input).
[[nodiscard]] uint32_t decode_failed_input_count();

// Prints the overdrive summary of the run (nothing when nothing clipped) and
// clears the statistics.
void decode_report_overdrive();

}  // namespace zlt
