#include "platform/program_entry.h"
#include "zltcoder.h"

int main(int argc, char** argv) {
    return platform_run_program(argc, argv, zltcoder_main);
}
