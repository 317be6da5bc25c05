// zltcoder's program entry: banner, help texts, start-up table set-up, the
// output directory taken from the last argument, and the hand-over to the
// encode driver. Callable as a function so tests can drive a whole run.
#pragma once

namespace zlt {

// Runs zltcoder on its command line (argv[0] is the program name). Returns the
// exit code: 0 after "--version" (one line on standard output:
// "zltcoder <version> (libzlt <library version>)"), 1 after help output,
// 128 + the signal's number after an interrupt (SIGINT, SIGTERM, SIGHUP: the
// file at hand is finished as a shorter stream and the run ends);
// otherwise the number of failed files (an option error counts as one
// more), capped at 255.
int zltcoder_main(int argc, char** argv);

// The output directory named by the last of args[0..*count-1] when there are
// at least two: an existing directory or exactly "/dev/null". Removes it from
// the list (lowers *count) and returns it; otherwise returns nullptr and
// leaves the list alone (an existing plain file, a name that does not exist
// and a lone argument stay arguments: a lone directory is an input that
// fails).
[[nodiscard]] const char* take_output_directory(int* count, char* const* args);

}  // namespace zlt
