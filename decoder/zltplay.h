// zltplay's program logic: banner and usage, the choice of the output from
// the last argument, the file loop over options and inputs, and the end-of-run
// summary. Callable as a function so tests can drive a whole run.
#pragma once

// Runs zltplay on its command line (argv[0] is the program name). Returns the
// exit code: 0 all arguments processed (damaged files included); 1 usage
// shown, an option value missing or an input that cannot be opened; 2 input
// from a terminal; 3 an output that cannot be created or opened, or a write
// to it that failed for good (a closed pipe, an I/O error); 4 a
// directory-mode output name that is too long.
int zltplay_main(int argc, char** argv);
