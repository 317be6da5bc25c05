// What a program part may include: the public header, the library's door
// for this tree's programs, the adapters' and the shared parts' interfaces.
#include "platform/files.h"
#include "private/programs.h"
#include "share/console_writer.h"
#include "zlt/zlt.h"

namespace zlt {

int program_includes_probe() {
    return ZLT_FRAME_SAMPLES + ZLTP_CODEC_DELAY_SAMPLES;
}

}  // namespace zlt
