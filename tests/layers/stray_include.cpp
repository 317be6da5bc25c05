// A program part that reaches into the library's inside: it must not compile
// with a program target's flags (it does with a library target's).
#include "decode/frame_decoder.h"

namespace zlt {

int stray_include_probe() {
    return SECTION_MARKS;
}

}  // namespace zlt
