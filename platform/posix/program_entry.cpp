#include "platform/program_entry.h"

namespace zlt {

int platform_run_program(int argc, char** argv, ProgramMain program) {
    return program(argc, argv);
}

}  // namespace zlt
