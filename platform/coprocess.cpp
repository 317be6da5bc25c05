// Coprocess adapter (stub bodies until the spawn lands).
#include "platform/coprocess.h"

bool coprocess_find_program(const char*, char*, int) { return false; }
// Resets to the no-child state, pid 0 and descriptor -1, before failing, so the caller's struct
// holds no leftovers from an earlier run.
int coprocess_start(Coprocess* cp, const char* const*, const char*) {
    *cp = Coprocess{0, -1};
    return -1;
}
CoprocessExit coprocess_finish(Coprocess* cp) {
    *cp = Coprocess{0, -1};
    return CoprocessExit::not_waited;
}
bool platform_can_open_read(const char*) { return false; }
bool platform_is_regular_file(const char*) { return false; }
