#include "format/bit_reader.h"

#include <algorithm>
#include <cstring>

namespace zlt {

int64_t read_full(const ByteSource& source, uint8_t* buffer, int64_t size) {
    int64_t total = 0;
    while (total < size) {
        const int64_t got = source.read(source.ctx, buffer + total, size - total);
        if (got <= 0) break;
        total += got;
    }
    return total;
}

void reader_init(BitReader* r) {
    r->word_index = -1;
    r->bit_pos = 32;
    r->current = 0;
    r->words_loaded = 0;
    r->wraps = 0;
}

void reader_fill(BitReader* r, const ByteSource& source) {
    const int64_t got = read_full(source, r->ring, RING_BYTES);
    r->words_loaded = static_cast<uint64_t>(got) / 4;
}

namespace {

// The half a word index lies in: bit 13 of the index. WATCHOUT: -1 (no word
// read yet) has every bit set, yet it stands before word 0, in the first
// half; taken bitwise it would refill the second half, which still holds
// unread data.
int32_t half_of(int32_t index) {
    return index < 0 ? 0 : index & RING_HALF_WORDS;
}

}  // namespace

void reader_refill_if_needed(BitReader* r, const ByteSource& source, int32_t index_before) {
    // The cursor has just left the half it was in before the frame; that half
    // receives the next 32 KiB.
    const int32_t before = half_of(index_before);
    const int32_t now = half_of(r->word_index);
    if (before == now) return;
    uint8_t* half = r->ring + (now != 0 ? 0 : RING_HALF_BYTES);
    const int64_t got = read_full(source, half, RING_HALF_BYTES);
    r->words_loaded += static_cast<uint64_t>(got) / 4;
}

void reader_set_position(BitReader* r, uint64_t position, bool big_endian) {
    constexpr uint64_t RING_BITS = uint64_t{RING_WORDS} * 32;
    ZLT_ASSERT(position < r->words_loaded * 32);
    ZLT_ASSERT(position + RING_BITS >= r->words_loaded * 32);
    r->wraps = position / RING_BITS;
    const uint32_t bit = static_cast<uint32_t>(position % RING_BITS);
    r->word_index = static_cast<int32_t>(bit >> 5);
    r->bit_pos = bit & 31;
    const uint8_t* p = r->ring + 4 * r->word_index;
    r->current = big_endian
                     ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                     : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

RingCursor reader_cursor(BitReader* r) {
    ring_mirror_start(r);
    // Before the first read (index -1, 32 bits consumed) this is bit 0.
    const uint32_t bit =
        static_cast<uint32_t>(r->word_index * 32 + static_cast<int32_t>(r->bit_pos));
    RingCursor c{0, 0, bit >> 3, r->ring};
    cursor_refill(&c);
    cursor_skip(&c, bit & 7);
    return c;
}

void reader_take_cursor(BitReader* r, const RingCursor& c) {
    constexpr uint64_t RING_BITS = uint64_t{RING_WORDS} * 32;
    // The bits consumed from the ring's start, counted on past its end.
    const uint64_t consumed = uint64_t{c.next} * 8 - c.count;
    r->wraps += consumed / RING_BITS;
    const uint32_t bit = static_cast<uint32_t>(consumed % RING_BITS);
    const int32_t index = static_cast<int32_t>(bit >> 5);
    const uint8_t* p = r->ring + 4 * index;
    r->word_index = index;
    r->bit_pos = bit & 31;
    r->current = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

namespace {

int64_t memory_read(void* ctx, uint8_t* buffer, int64_t size) {
    auto* m = static_cast<MemorySource*>(ctx);
    const int64_t n = std::min(size, m->size - m->offset);
    if (n <= 0) return 0;
    std::memcpy(buffer, m->data + m->offset, static_cast<size_t>(n));
    m->offset += n;
    return n;
}

}  // namespace

ByteSource memory_source(MemorySource* m) {
    return ByteSource{memory_read, m};
}

}  // namespace zlt
