// The encoder's per-file walk: reads each group of options and the file names
// after it, opens the input, checks its format, opens the output under the
// overwrite policy, hands input, settings and tags to a library encoder,
// reports the settings and the progress, and finishes the file (the
// library's header rewrite and tag, then the deletion of the input and the
// table report). Owns what the run carries from file to file (the code
// tables' counts, the silence marks); called by the program entry.
#pragma once

#include <cstdint>
#include <string>

namespace zlt {

// Starts the run afresh (no counts, no silence carried), before the first
// file. Single precision needs no processor mode on this platform: float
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

}  // namespace zlt
