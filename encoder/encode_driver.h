// The encoder's per-file walk: reads each group of options and the file names
// after it, opens the input, checks its format, opens the output under the
// overwrite policy, reports the settings, runs the frame loop and finishes
// the stream (header rewrite, APE tag, deletion of the input). Owns the time
// buffers and frame data of the run; called by the program entry.
#pragma once

#include <cstdint>
#include <string>

#include "encoder/signal/signal_params.h"
#include "encoder/signal/threshold_quiet.h"

struct EncoderSettings;

// Builds the run's constant tables once, before the first file: the code
// tables, the interpolation tables of the psychoacoustic model, the
// filterbank matrix, the scalefactor gains, the quantizers and the
// noise-shaping cosines (the analysis windows and FFT tables are set per
// file). Single precision needs no processor mode on this platform: float
// arithmetic is done in SSE registers at 24-bit mantissa.
void encoder_tables_init();

// Walks args[0..count-1] (the arguments after the program name, the output
// directory already removed) and encodes every input file. output_directory
// is nullptr when there is none; "/dev/null", "/dev/stdout", "-" and names
// ending in ".zlt", ".zlx" or ".zlq" are the output of every generated name.
// Returns the number of files that failed, plus one when an option group
// could not be parsed (the walk ends there).
[[nodiscard]] unsigned encode_files(int count, char** args, const char* output_directory);

// True when name is taken as an output name after an input: exactly
// "/dev/null", "/dev/stdout" or "-", or at least 4 characters ending in
// ".zlt", ".zlx" or ".zlq" in any case.
[[nodiscard]] bool is_stream_output_name(const char* name);

// The output name generated for input when no output name follows it: the
// directory (if any) and a separator, then the input as written with a
// 4-character extension (".wav") removed, then ".zlt"; or the directory
// itself when it is an output name (is_stream_output_name).
[[nodiscard]] std::string generated_output_name(const char* input, const char* output_directory);

// Frames the stream holds for total input sample frames: enough to cover
// total + 481 samples (the codec delay), none for an empty input.
[[nodiscard]] uint64_t stream_frames_for(uint64_t total_samples);

// The fade gain for position x in 0..1 of the fade: 0 at or below 0, 1 at or
// above 1, else e^(shape * (1 - 1 / (x * (2 - x)))).
[[nodiscard]] float fade_gain(float x, float shape);

// The gain n samples into a fade of fade_samples (n counts from the start
// of a fade-in, or down to the end of the input for a fade-out):
// fade_gain(floor + (1 - floor) * n / fade_samples, shape). With the floor
// that belongs to the shape, the gain is 0.00001 (-100 dB) at n = 0 and 1 from
// n = fade_samples on.
[[nodiscard]] float fade_gain_at(double n, double fade_samples, float floor, float shape);

// The signal path's view of the settings: every field of SignalParams copied
// from the field of the same name. The driver takes it once per file, after
// the options and the sample rate are known.
[[nodiscard]] SignalParams encoder_signal_params(const EncoderSettings& s);

// highest_subband (the highest subband to code for a bandwidth) belongs to
// the threshold set-up of the signal path, whose result the driver uses.
