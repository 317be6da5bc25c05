// Coprocess adapter: starts an external decoder program without a command
// interpreter and hands back the reading end of a pipe on its standard
// output; waits for it and reports how it ended. Also the input checks the
// encoder's sources need (does a name open for reading, is a descriptor a
// regular file). Holds no state; every Coprocess is the caller's. Called by
// the encoder's audio sources.
#pragma once

#include <cstdint>
#include <type_traits>

namespace zlt {

// Longest program name and PATH element taken into a candidate path.
inline constexpr int COPROCESS_PATH_BYTES = 4096;
// Most arguments a coprocess gets, program name included.
inline constexpr int COPROCESS_MAX_ARGS = 16;

struct Coprocess {
    int pid;     // > 0 while the child has not been waited for, else 0
    int out_fd;  // reading end of the pipe on the child's stdout, -1 when none
};
static_assert(std::is_trivially_copyable_v<Coprocess>);

// How a waited-for child ended.
enum class CoprocessExit : int8_t {
    success,     // exit code 0
    failure,     // exited with a nonzero code
    signalled,   // ended by a signal (a pipe closed before its end gives SIGPIPE)
    not_waited,  // there was no child, or waiting failed
};

// Finds program in the directories of the environment variable PATH: PATH is
// split at ':', empty and relative elements are skipped (both would mean the
// current directory, where anyone may have planted a program of that name);
// the current directory is never searched. A program name containing '/' is
// refused. Writes the first "<dir>/<program>" that is a regular executable
// file into path (capacity bytes). Returns true when one was found.
[[nodiscard]] bool coprocess_find_program(const char* program, char* path, int capacity);

// Starts a coprocess: argv[0] is the program name (looked up as above; every
// candidate is tried in PATH order until one starts), argv[1..] its
// arguments, each passed as one literal argument, argv ends with nullptr
// (at most COPROCESS_MAX_ARGS entries before it). The child's standard output
// is a pipe whose reading end ends up in cp->out_fd; its standard input is
// the file stdin_path, opened here for reading, or /dev/null when stdin_path
// is nullptr (the child never takes bytes from our own standard input, which
// may carry audio for a later input); its standard error is ours. The child
// starts with default signal dispositions and an empty signal mask, so it
// dies of a closed pipe like any program started from a shell.
// Returns 0 on success, -1 when the program was not found, stdin_path could
// not be opened, or no candidate could be started (cp is then {0, -1}); the
// reason is then kept for platform_error_text() (for a program not found,
// "No such file or directory").
[[nodiscard]] int coprocess_start(Coprocess* cp, const char* const* argv, const char* stdin_path);

// Closes the pipe (a child still writing then gets SIGPIPE) and waits for the
// child. Returns how it ended; cp becomes {0, -1}. When detail is given it
// receives the exit code (success, failure) or the number of the signal that
// ended the child (signalled; on Windows the exception code that ended it,
// negative as an int), else 0. Safe on a Coprocess that was never
// started or already finished (returns not_waited).
CoprocessExit coprocess_finish(Coprocess* cp, int* detail = nullptr);

// True when path can be opened for reading right now (the file is opened
// without blocking and closed again).
[[nodiscard]] bool platform_can_open_read(const char* path);

// True when path names a regular file (after following symbolic links): not
// a directory, pipe, terminal or device.
[[nodiscard]] bool platform_is_regular_file(const char* path);

}  // namespace zlt
