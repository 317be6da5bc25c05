#include "format/bit_writer.h"

namespace zlt {

void bitwriter_reset(BitWriter* w) {
    w->accumulator = 0;
    w->free_bits = 32;
    w->words = 0;
    w->bytes_written = 0;
}

uint32_t bitwriter_complete(BitWriter* w) {
    // The partial word goes into the slot the next full word will overwrite
    // with the same leading bits; the buffer keeps one word of room for it.
    ZLT_ASSERT(w->words < static_cast<uint32_t>(BITWRITER_BUFFER_WORDS));
    uint8_t* p = w->buffer + 4 * w->words;
    p[0] = static_cast<uint8_t>(w->accumulator >> 24);
    p[1] = static_cast<uint8_t>(w->accumulator >> 16);
    p[2] = static_cast<uint8_t>(w->accumulator >> 8);
    p[3] = static_cast<uint8_t>(w->accumulator);
    return 4 * w->words + 4 - static_cast<uint32_t>(w->free_bits) / 8;
}

}  // namespace zlt
