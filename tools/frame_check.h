// The frame check with the player's message, for the tests and benchmarks
// that drive the library's frame decoders directly: check_frame, then the
// message zltplay prints for a damaged frame.
#pragma once

#include <cstdint>

#include "decode/frame_decoder.h"
#include "format/bit_reader.h"

namespace zlt {

// check_frame, then report_frame_damage: returns 0, or -1 after the message.
[[nodiscard]] int decode_and_check_frame(FrameDecoder* d, BitReader* r, uint32_t frame_number,
                                         uint32_t frame_count, bool last_unchecked);

}  // namespace zlt
