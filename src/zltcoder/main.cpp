/*
 * Passes the command line and zltcoder_main to the platform's runner, whose result becomes the
 * exit status.
 */
#include "platform/program_entry.h"
#include "zltcoder.h"

namespace zlt {

int program_main(int argc, char** argv) {
    return platform_run_program(argc, argv, zltcoder_main);
}

}  // namespace zlt

int main(int argc, char** argv) {
    return zlt::program_main(argc, argv);
}
