// Program entry adapter: what a program's main hands its arguments through
// before its own logic sees them. Here the system has already split the
// command line and the shell has expanded wildcard patterns, so the
// arguments pass as they are. (On Windows the adapter builds them from the
// wide command line as UTF-8, expands "*" and "?" patterns into the matching
// file names and sets up the floating-point unit and the standard handles.)
#pragma once

namespace zlt {

using ProgramMain = int (*)(int argc, char** argv);

// Runs program(argc, argv) with the arguments the program is to see and
// returns its exit code.
int platform_run_program(int argc, char** argv, ProgramMain program);

}  // namespace zlt
