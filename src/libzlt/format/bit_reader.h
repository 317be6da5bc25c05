// Stream buffer and bit reader: a 64 KiB ring of 32-bit words, filled whole at
// the start of a stream and then one 32 KiB half at a time, and a cursor that
// hands out fields of 0..32 bits most significant bit first. Two word orders:
// little-endian words (stream versions 4..7) and big-endian words (type 255,
// i.e. a plain MSB-first byte stream). One stream is read in one order; the
// order is chosen per call (bits / bits_be). Owns only its ring; the bytes come
// from a ByteSource the caller passes (a file, a socket, or memory in tests).
//
// Reads never fail: past the loaded data they return stale or zero bits. The
// frame decoder compares reader_position() with words_loaded * 32 once per
// frame to tell a broken frame from a truncated stream.
//
// Beside the word-by-word reads, a RingCursor reads type-255 fields from the
// ring through a 64-bit window that it refills without a branch: the fast
// frame decoder's reader (the word-by-word one is its reference).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "runtime/zlt_assert.h"

namespace zlt {

inline constexpr int RING_WORDS = 16384;
inline constexpr int RING_HALF_WORDS = RING_WORDS / 2;
inline constexpr int RING_BYTES = RING_WORDS * 4;
inline constexpr int RING_HALF_BYTES = RING_BYTES / 2;
// Bytes after the ring that mirror its first ones, so that a RingCursor's
// 8-byte load may start at any ring byte (ring_mirror_start copies them).
inline constexpr int RING_PAD_BYTES = 8;

// Where the ring's bytes come from. read() returns the bytes it delivered
// (0 at the end, -1 on error) and may deliver fewer than asked.
struct ByteSource {
    int64_t (*read)(void* ctx, uint8_t* buffer, int64_t size);
    void* ctx;
};

struct BitReader {
    alignas(64) uint8_t ring[RING_BYTES + RING_PAD_BYTES];  // the pad: see RING_PAD_BYTES
    int32_t word_index;     // word being consumed, -1 before the first read
    uint32_t bit_pos;       // bits consumed from current, 32 before the first read
    uint32_t current;       // current word in the order it was loaded with
    uint64_t words_loaded;  // words read from the source since reader_init
    uint64_t wraps;         // completed passes of the cursor through the ring
};
static_assert(std::is_trivially_copyable_v<BitReader>);

// Reads until size bytes have arrived, the source returns 0, or it returns -1;
// returns the total delivered.
int64_t read_full(const ByteSource& source, uint8_t* buffer, int64_t size);

// Cursor before the first word; the ring keeps its bytes.
void reader_init(BitReader* r);
// Fills the whole ring from the source; words_loaded = bytes / 4.
void reader_fill(BitReader* r, const ByteSource& source);
// After a frame: when the cursor has crossed into the other half since
// index_before (the word index noted before the frame; -1, before the first
// read, counts as the first half), refills the half it just left with 32 KiB.
void reader_refill_if_needed(BitReader* r, const ByteSource& source, int32_t index_before);

// Puts the cursor at `position` (bits since reader_init) for reads in the
// given word order. The position must lie in the data the ring holds now:
// at or after words_loaded * 32 - the ring's size, before words_loaded * 32.
void reader_set_position(BitReader* r, uint64_t position, bool big_endian);

// Bits consumed since reader_init.
[[nodiscard]] inline uint64_t reader_position(const BitReader* r) {
    return static_cast<uint64_t>(r->bit_pos) + r->wraps * (uint64_t{RING_WORDS} * 32) +
           static_cast<uint64_t>(static_cast<int64_t>(r->word_index) * 32);
}
[[nodiscard]] inline uint64_t reader_words_loaded(const BitReader* r) {
    return r->words_loaded;
}

namespace bitreader_detail {

inline uint32_t ring_word_le(const BitReader* r, int32_t index) {
    const uint8_t* p = r->ring + 4 * index;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint32_t ring_word_be(const BitReader* r, int32_t index) {
    const uint8_t* p = r->ring + 4 * index;
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
// Words index and index + 1 (index 0..16382) as one big-endian value: word
// index in bits 63..32, word index + 1 in bits 31..0.
inline uint64_t ring_pair_be(const BitReader* r, int32_t index) {
    uint64_t x;
    std::memcpy(&x, r->ring + 4 * index, sizeof x);
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap64(x);
#elif defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return x;
#else
    const uint8_t* p = r->ring + 4 * index;
    x = 0;
    for (int k = 0; k < 8; ++k) x = x << 8 | p[k];
    return x;
#endif
}
inline int32_t next_index(int32_t index) {
    return (index + 1) & (RING_WORDS - 1);
}

// The low n bits of x, n = 0..32.
inline uint32_t low_bits(uint64_t x, uint32_t n) {
    return static_cast<uint32_t>(x & ((uint64_t{1} << n) - 1));
}

template <bool BigEndian>
inline uint32_t load_next(BitReader* r) {
    const int32_t next = next_index(r->word_index);
    if (next == 0 && r->word_index >= 0) ++r->wraps;
    r->word_index = next;
    return BigEndian ? ring_word_be(r, next) : ring_word_le(r, next);
}

template <bool BigEndian>
inline uint32_t read_bits(BitReader* r, uint32_t n) {
    ZLT_ASSERT(n <= 32);
    // WATCHOUT: shifts by 32 are undefined; widening to 64 bits keeps every
    // shift below 64 without branches on n.
    uint32_t pos = r->bit_pos + n;
    if (pos < 32) {
        r->bit_pos = pos;
        return low_bits(uint64_t{r->current} >> (32 - pos), n);
    }
    const uint64_t old = r->current;
    const uint32_t next = load_next<BigEndian>(r);
    r->current = next;
    pos -= 32;
    r->bit_pos = pos;
    return low_bits((old << pos) | (uint64_t{next} >> (32 - pos)), n);
}

template <bool BigEndian>
inline uint32_t peek_bits(const BitReader* r, uint32_t n) {
    ZLT_ASSERT(n <= 32);
    const uint32_t pos = r->bit_pos + n;
    if (pos < 32) return low_bits(uint64_t{r->current} >> (32 - pos), n);
    const int32_t index = next_index(r->word_index);
    const uint64_t next = BigEndian ? ring_word_be(r, index) : ring_word_le(r, index);
    const uint32_t p = pos - 32;
    return low_bits((uint64_t{r->current} << p) | (next >> (32 - p)), n);
}

}  // namespace bitreader_detail

// The next n bits (0..32) in little-endian word order, advancing.
inline uint32_t bits(BitReader* r, uint32_t n) {
    return bitreader_detail::read_bits<false>(r, n);
}
// The next n bits (0..32) in big-endian word order, advancing.
inline uint32_t bits_be(BitReader* r, uint32_t n) {
    return bitreader_detail::read_bits<true>(r, n);
}
inline uint32_t bit_be(BitReader* r) {
    return bitreader_detail::read_bits<true>(r, 1);
}
// The next n bits (0..32) in little-endian order without advancing.
[[nodiscard]] inline uint32_t peek(const BitReader* r, uint32_t n) {
    return bitreader_detail::peek_bits<false>(r, n);
}
// The next 32 bits in big-endian order without advancing (all 32 valid).
// OPT: the current and the next word are the 8 ring bytes from the current
// word on, read as one big-endian 64-bit value, so the peek is one load and
// one shift by bit_pos (0..32). That holds while the current word still lies
// in the ring as it was loaded: the refill only rewrites the half the cursor
// has left, and a fill comes after reader_init. Before the first read (index
// -1) and at the last word (the next word wraps to word 0) the words are
// taken one at a time.
[[nodiscard]] inline uint32_t peek32_be(const BitReader* r) {
    const int32_t index = r->word_index;
    if (static_cast<uint32_t>(index) < uint32_t{RING_WORDS - 1}) {
        return static_cast<uint32_t>(bitreader_detail::ring_pair_be(r, index) << r->bit_pos >> 32);
    }
    return bitreader_detail::peek_bits<true>(r, 32);
}
// Advances by n bits (0..32) in big-endian order.
inline void skip_be(BitReader* r, uint32_t n) {
    (void)bitreader_detail::read_bits<true>(r, n);
}

// ---- The branch-free cursor (type-255 reads) ------------------------------------
// The next bits of the stream in a 64-bit window, most significant first:
// `count` of them valid (the bits below may already hold the following
// stream bits, or zeros), `next` the ring byte, counted on past the ring's
// end without wrapping, of the first byte not yet in the window. A refill
// puts at least 56 valid bits in the window with one unaligned 8-byte load
// at `next` modulo the ring's size (the mirror makes the load whole at the
// ring's end) and no branch: the load is ORed in below the valid bits, whose
// copies in it are the same bits. Reads of n bits need n <= count.
struct RingCursor {
    uint64_t window;
    uint32_t count;
    uint32_t next;
    const uint8_t* ring;  // RING_BYTES + RING_PAD_BYTES readable
};

namespace bitreader_detail {
inline uint64_t load_be64(const uint8_t* p) {
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap64(x);
#elif defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return x;
#else
    x = 0;
    for (int k = 0; k < 8; ++k) x = x << 8 | p[k];
    return x;
#endif
}
}  // namespace bitreader_detail

// At least 56 valid bits in the window.
inline void cursor_refill(RingCursor* c) {
    ZLT_ASSERT(c->count < 64);
    const uint64_t x = bitreader_detail::load_be64(c->ring + (c->next & (RING_BYTES - 1)));
    c->window |= x >> c->count;
    c->next += (63 - c->count) >> 3;
    c->count |= 56;
}
// The next n bits (0..32) without consuming them.
[[nodiscard]] inline uint32_t cursor_peek(const RingCursor& c, uint32_t n) {
    ZLT_ASSERT(n <= 32 && n <= c.count);
    // WATCHOUT: a shift by 64 is undefined; two shifts make n = 0 give 0.
    return static_cast<uint32_t>(c.window >> 1 >> (63 - n));
}
inline void cursor_skip(RingCursor* c, uint32_t n) {
    ZLT_ASSERT(n <= c->count);
    c->window <<= n;
    c->count -= n;
}
// The next n bits (0..32), consumed.
inline uint32_t cursor_take(RingCursor* c, uint32_t n) {
    const uint32_t v = cursor_peek(*c, n);
    cursor_skip(c, n);
    return v;
}

// Copies the ring's first RING_PAD_BYTES bytes behind its end, as the
// cursor's loads at the end need them: after anything that wrote the ring's
// start, before a cursor reads near the end.
inline void ring_mirror_start(BitReader* r) {
    std::memcpy(r->ring + RING_BYTES, r->ring, RING_PAD_BYTES);
}
// A cursor at the reader's position, for type-255 reads (the mirror made).
[[nodiscard]] RingCursor reader_cursor(BitReader* r);
// Puts the reader where the cursor stands, as big-endian reads of the same
// bits would leave it (position and word order; a position on a word
// boundary is bit 0 of the next word).
void reader_take_cursor(BitReader* r, const RingCursor& c);

// A ByteSource over memory (the identification's header check, the tests).
struct MemorySource {
    const uint8_t* data;
    int64_t size;
    int64_t offset;
};
[[nodiscard]] ByteSource memory_source(MemorySource* m);

}  // namespace zlt
