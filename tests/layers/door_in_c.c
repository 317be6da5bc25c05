/* The door for this tree's programs is C: it compiles alone as C11, with
 * the public header it builds on. */
#include "private/programs.h"

int door_in_c_probe(void) {
    zltp_frame frame = {0};
    return (int)sizeof frame + ZLTP_CODE_TABLES;
}
