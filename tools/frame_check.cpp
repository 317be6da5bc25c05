/*
 * Runs check_frame on one frame and turns a result other than ok into a damage report and a -1
 * return.
 */
#include "tools/frame_check.h"

#include "share/player_messages.h"
#include "zlt/zlt.h"

namespace zlt {

int decode_and_check_frame(FrameDecoder* d, BitReader* r, uint32_t frame_number,
                           uint32_t frame_count, bool last_unchecked) {
    const FrameCheckResult result = check_frame(d, r, last_unchecked);
    if (result.status == FrameCheck::ok) return 0;
    // Any status besides ok and broken is reported as an unexpected end.
    report_frame_damage(
        result.status == FrameCheck::broken ? ZLT_REPORT_BROKEN_FRAME : ZLT_REPORT_UNEXPECTED_END,
        result.decoded_bits, result.length_bits, frame_number, frame_count);
    return -1;
}

}  // namespace zlt
