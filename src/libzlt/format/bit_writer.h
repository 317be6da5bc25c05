// Bit writer of the encoder: fields of 1..32 bits, most significant bit first,
// gathered in a 32-bit accumulator and stored as big-endian words into a block
// buffer that holds one block (the stream header or one frame) at a time. Owns
// only that state; the encoder's frame and header writers call it, and the
// block is handed to the output by the encoder's flush step.
#pragma once

#include <cstdint>
#include <type_traits>

#include "runtime/zlt_assert.h"

namespace zlt {

// Large enough for the largest frame the encoder can produce (the cheapest
// sample coding of 64 bands of 36 samples stays below 7 KB) with room to spare.
inline constexpr int BITWRITER_BUFFER_BYTES = 16392;
inline constexpr int BITWRITER_BUFFER_WORDS = BITWRITER_BUFFER_BYTES / 4;

struct BitWriter {
    uint32_t accumulator;                    // pending bits, filled from bit 31 down
    int32_t free_bits;                       // unfilled low bits of the accumulator, 32 when empty
    uint32_t words;                          // full words stored in buffer
    uint32_t bytes_written;                  // bytes handed to the output since the last reset
    uint8_t buffer[BITWRITER_BUFFER_BYTES];  // stored words, most significant byte first
};
static_assert(std::is_trivially_copyable_v<BitWriter>);

// Empties the accumulator and the buffer and sets bytes_written to 0.
void bitwriter_reset(BitWriter* w);

namespace bitwriter_detail {

inline void store_word(BitWriter* w, uint32_t word) {
    // The last word stays free for the partial word bitwriter_complete stores.
    ZLT_ASSERT(w->words + 1 < static_cast<uint32_t>(BITWRITER_BUFFER_WORDS));
    uint8_t* p = w->buffer + 4 * w->words;
    p[0] = static_cast<uint8_t>(word >> 24);
    p[1] = static_cast<uint8_t>(word >> 16);
    p[2] = static_cast<uint8_t>(word >> 8);
    p[3] = static_cast<uint8_t>(word);
    ++w->words;
}

}  // namespace bitwriter_detail

// Appends the n low bits of value, most significant first. n is 1..32 and
// value < 2^n: the writer does not mask, so higher bits would corrupt the
// fields before this one.
inline void put_bits(BitWriter* w, uint32_t value, uint32_t n) {
    ZLT_ASSERT(n >= 1 && n <= 32);
    ZLT_ASSERT(n == 32 || value >> n == 0);
    w->free_bits -= static_cast<int32_t>(n);
    if (w->free_bits > 0) {
        w->accumulator |= value << w->free_bits;
    } else if (w->free_bits == 0) {
        // WATCHOUT: the exact fit has its own case; folding it into the
        // straddling case below would shift the value left by 32.
        bitwriter_detail::store_word(w, w->accumulator | value);
        w->accumulator = 0;
        w->free_bits = 32;
    } else {
        // The field straddles the word: its top bits complete this word, its
        // low bits (shifted out of 32 bits above them) start the next. Both
        // shifts lie in 1..31.
        bitwriter_detail::store_word(w, w->accumulator | value >> -w->free_bits);
        w->free_bits += 32;
        w->accumulator = value << w->free_bits;
    }
}

// Appends one bit: 1 when flag is nonzero.
inline void put_bit(BitWriter* w, uint32_t flag) {
    put_bits(w, flag != 0 ? 1u : 0u, 1);
}

// Bits appended since the buffer was last emptied.
[[nodiscard]] inline uint32_t bitwriter_bits(const BitWriter* w) {
    return 32 * w->words + static_cast<uint32_t>(32 - w->free_bits);
}

// Stores the partly filled accumulator after the full words (zero bits pad it)
// and returns the number of buffer bytes that hold written bits,
// 4 * words + 4 - free_bits / 8. The bit state is unchanged, so writing may go
// on; the first bytes of buffer then read back everything written so far.
[[nodiscard]] uint32_t bitwriter_complete(BitWriter* w);

}  // namespace zlt
