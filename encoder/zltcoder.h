// zltcoder's program entry: banner, help texts, start-up table set-up, the
// output directory taken from the last argument, and the hand-over to the
// encode driver. Callable as a function so tests can drive a whole run.
#pragma once

// Runs zltcoder on its command line (argv[0] is the program name). Returns the
// exit code: 1 after help output; otherwise the number of failed files
// (an option error counts as one more), capped at 255.
int zltcoder_main(int argc, char** argv);
