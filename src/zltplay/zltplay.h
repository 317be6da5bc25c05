// zltplay's program logic: banner and usage, the choice of the output from
// the last argument, the file loop over options and inputs, and the end-of-run
// summary. Callable as a function so tests can drive a whole run.
#pragma once

namespace zlt {

// Runs zltplay on its command line (argv[0] is the program name). Returns the
// exit code: 0 every input decoded, none refused or damaged; 1 usage shown,
// an option value missing or out of range, or an input that cannot be
// opened; 2 input from a terminal; 3 an output that cannot be created or
// opened, or a write to it that failed for good (a closed pipe, an I/O
// error, a full disk with standard error no terminal); 4 a directory-mode
// output name that is too long; 5 the run went to its end, but an input was
// refused, skipped (another rate or channel count than the output's) or
// damaged (1 to 4 come first); 128 + n after signal n (SIGINT, SIGTERM,
// SIGHUP) ended the run, with the output's header rewritten. "--version" as
// the first argument prints the versions on standard output and returns 0.
int zltplay_main(int argc, char** argv);

}  // namespace zlt
