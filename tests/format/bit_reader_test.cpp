// Bit reader: fixed cases on the first words of a stream, the fill and refill
// bookkeeping through sources over memory, and a long stream read in random
// field widths (both word orders, across ring wraps and half refills) checked
// against a reader that takes one bit at a time from the file bytes.
#include "format/bit_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace zlt {

namespace {

std::unique_ptr<BitReader> make_reader() {
    return std::make_unique<BitReader>();  // value-initialised: a zeroed ring
}

struct FilledReader {
    std::vector<uint8_t> bytes;
    MemorySource memory;
    ByteSource source;
    std::unique_ptr<BitReader> reader;
};

// A reader initialised and filled from `bytes`, as the file driver does it.
std::unique_ptr<FilledReader> filled(std::vector<uint8_t> bytes) {
    auto f = std::make_unique<FilledReader>();
    f->bytes = std::move(bytes);
    f->memory = MemorySource{f->bytes.data(), static_cast<int64_t>(f->bytes.size()), 0};
    f->source = memory_source(&f->memory);
    f->reader = make_reader();
    reader_init(f->reader.get());
    reader_fill(f->reader.get(), f->source);
    return f;
}

uint32_t test_seed() {
    const char* text = std::getenv("ZLT_TEST_SEED");
    return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : 20240611u;
}

std::vector<uint8_t> random_bytes(std::mt19937* rng, size_t count) {
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>((*rng)() & 0xFF);
    return bytes;
}

// Bit i of the stream, one bit at a time from the file bytes. Little-endian
// words: word i / 32 has its first byte in bits 7..0 and is read from bit 31
// down. Big-endian words: a plain byte stream read from bit 7 of each byte.
uint32_t reference_bit(const std::vector<uint8_t>& bytes, uint64_t i, bool big_endian) {
    uint64_t byte = i / 8;
    if (!big_endian) byte = (i / 32) * 4 + 3 - (i % 32) / 8;
    if (byte >= bytes.size()) return 0;
    return (bytes[byte] >> (7 - i % 8)) & 1u;
}

uint32_t reference_bits(const std::vector<uint8_t>& bytes, uint64_t pos, uint32_t n,
                        bool big_endian) {
    uint32_t value = 0;
    for (uint32_t k = 0; k < n; ++k)
        value = (value << 1) | reference_bit(bytes, pos + k, big_endian);
    return value;
}

uint32_t read_in_order(BitReader* r, uint32_t n, bool big_endian) {
    return big_endian ? bits_be(r, n) : bits(r, n);
}

TEST(BitReader, FirstBytesInEitherWordOrder) {
    struct Case {
        const char* name;
        bool big_endian;
        uint32_t first_width, first, second_width, second;
    };
    const Case cases[] = {
        {"little-endian type byte then magic", false, 8, 0x07, 24, 0x514C5A},
        {"big-endian magic then type byte", true, 24, 0x5A4C51, 8, 0x07},
        {"little-endian whole first word", false, 32, 0x07514C5A, 32, 0x04030201},
        {"big-endian whole first word", true, 32, 0x5A4C5107, 32, 0x01020304},
        {"zero-width read then a word", false, 0, 0, 32, 0x07514C5A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = filled({'Z', 'L', 'Q', 0x07, 1, 2, 3, 4});
        EXPECT_EQ(read_in_order(f->reader.get(), c.first_width, c.big_endian), c.first);
        EXPECT_EQ(read_in_order(f->reader.get(), c.second_width, c.big_endian), c.second);
        EXPECT_EQ(reader_position(f->reader.get()), c.first_width + c.second_width);
    }
}

TEST(BitReader, ReadsSpanningTwoWords) {
    // Word 0 = 0x80000003 (its last two bits 11), word 1 = 0xA0000000 (first
    // three bits 101), little-endian bytes.
    auto f = filled({0x03, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0xA0});
    BitReader* r = f->reader.get();
    EXPECT_EQ(bits(r, 30), 0x80000003u >> 2);
    EXPECT_EQ(bits(r, 5), 0x1Du);  // 11 then 101
    EXPECT_EQ(reader_position(r), 35u);
    EXPECT_EQ(bits(r, 29), 0u);
    EXPECT_EQ(reader_position(r), 64u);
}

TEST(BitReader, PeeksDoNotAdvance) {
    auto f = filled({'Z', 'L', 'Q', 0xFF, 0x12, 0x34, 0x56, 0x78});
    BitReader* r = f->reader.get();
    EXPECT_EQ(peek(r, 32), 0xFF514C5Au);
    EXPECT_EQ(peek(r, 21), 0xFF514C5Au >> 11);
    EXPECT_EQ(reader_position(r), 0u);
    skip_be(r, 20);
    EXPECT_EQ(peek32_be(r), 0x1FF12345u);
    EXPECT_EQ(bits_be(r, 32), 0x1FF12345u);
    EXPECT_EQ(bit_be(r), 0u);  // 0x56 = 0101 0110
    EXPECT_EQ(bit_be(r), 1u);
    EXPECT_EQ(reader_position(r), 54u);
}

TEST(BitReader, FillCountsWholeWordsOfTheSource) {
    struct Case {
        size_t bytes;
        uint64_t words;
    };
    const Case cases[] = {{0, 0}, {3, 0}, {40000, 10000}, {40003, 10000}, {100000, 16384}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto f = filled(std::vector<uint8_t>(c.bytes, 0x5A));
        EXPECT_EQ(reader_words_loaded(f->reader.get()), c.words);
    }
}

// A source that hands out a scripted sequence of results; each positive
// result delivers that many bytes of value 0xAB.
struct Script {
    std::vector<int64_t> results;
    size_t next = 0;
    int calls = 0;
};

int64_t scripted_read(void* ctx, uint8_t* buffer, int64_t size) {
    auto* s = static_cast<Script*>(ctx);
    ++s->calls;
    if (s->next >= s->results.size()) return 0;
    int64_t got = s->results[s->next++];
    if (got > size) got = size;
    for (int64_t i = 0; i < got; ++i) buffer[i] = 0xAB;
    return got;
}

TEST(BitReader, ReadFullStopsAtEndOrError) {
    struct Case {
        const char* name;
        std::vector<int64_t> results;
        int64_t size, expected_total;
        int expected_calls;
    };
    const Case cases[] = {
        {"short reads add up to the size", {3, 4, 5}, 12, 12, 3},
        {"end of data", {3, 0, 5}, 12, 3, 2},
        {"read error", {3, -1, 5}, 12, 3, 2},
        {"error at once", {-1}, 12, 0, 1},
        {"nothing asked", {5}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script script{c.results};
        uint8_t buffer[16] = {};
        EXPECT_EQ(read_full(ByteSource{scripted_read, &script}, buffer, c.size), c.expected_total);
        EXPECT_EQ(script.calls, c.expected_calls);
    }
}

TEST(BitReader, FillAfterAShortReadCountsEachReadRoundedDown) {
    // 6 bytes, then a -1: the fill stops with 1 word; the refill of the first
    // half gets 7 more bytes, 1 more word.
    Script script{{6, -1, 7}};
    const ByteSource source{scripted_read, &script};
    auto r = make_reader();
    reader_init(r.get());
    reader_fill(r.get(), source);
    EXPECT_EQ(reader_words_loaded(r.get()), 1u);
    for (int i = 0; i <= RING_HALF_WORDS; ++i) (void)bits(r.get(), 32);
    reader_refill_if_needed(r.get(), source, 0);
    EXPECT_EQ(reader_words_loaded(r.get()), 2u);
}

TEST(BitReader, RefillsOnlyTheHalfJustLeft) {
    // Three halves' worth of bytes: the fill takes two, the third arrives in
    // the first half once the cursor has moved into the second.
    std::vector<uint8_t> bytes(3 * RING_HALF_BYTES);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i / RING_HALF_BYTES + 1);
    auto f = filled(bytes);
    BitReader* r = f->reader.get();

    // No word read yet (index -1) and still in the first half: no refill.
    reader_refill_if_needed(r, f->source, -1);
    (void)bits_be(r, 32);
    reader_refill_if_needed(r, f->source, -1);
    EXPECT_EQ(reader_words_loaded(r), uint64_t{RING_WORDS});

    // Still in the first half at its last word: no refill.
    for (int i = 1; i < RING_HALF_WORDS; ++i) (void)bits_be(r, 32);
    reader_refill_if_needed(r, f->source, 0);
    EXPECT_EQ(reader_words_loaded(r), uint64_t{RING_WORDS});

    // Into the second half: the first half receives the third 32 KiB.
    const int32_t before = r->word_index;
    EXPECT_EQ(bits_be(r, 8), 2u);
    reader_refill_if_needed(r, f->source, before);
    EXPECT_EQ(reader_words_loaded(r), uint64_t{RING_WORDS + RING_HALF_WORDS});
    EXPECT_EQ(r->ring[0], 3u);
    EXPECT_EQ(r->ring[RING_BYTES - 1], 2u);
}

TEST(BitReader, PositionKeepsCountingAcrossRingWraps) {
    std::vector<uint8_t> bytes(RING_BYTES + 8, 0);
    bytes[RING_BYTES] = 0xC0;  // first byte after one pass: bits 11
    auto f = filled(bytes);
    BitReader* r = f->reader.get();
    int32_t before = r->word_index;
    for (int i = 0; i < RING_WORDS; ++i) {
        (void)bits(r, 32);
        reader_refill_if_needed(r, f->source, before);
        before = r->word_index;
    }
    EXPECT_EQ(reader_position(r), uint64_t{1} << 19);
    // Little-endian word 16384 holds the byte 0xC0 in bits 7..0.
    EXPECT_EQ(bits(r, 24), 0u);
    EXPECT_EQ(bits(r, 2), 3u);
    EXPECT_EQ(reader_position(r), (uint64_t{1} << 19) + 26);
    EXPECT_EQ(r->wraps, 1u);
}

// The big-endian 32-bit peek near the ends of the ring: before the first read,
// on the last two words (the last one's next word is word 0 of the next pass,
// already refilled) and at every bit position there, against the reference.
TEST(BitReader, Peek32AtTheRingEndsMatchesReference) {
    std::mt19937 rng(test_seed());
    const std::vector<uint8_t> bytes = random_bytes(&rng, RING_BYTES + RING_HALF_BYTES);
    for (uint32_t start_bit = 0; start_bit <= 32; ++start_bit) {
        SCOPED_TRACE(testing::Message() << start_bit << " bits into word 16382");
        auto f = filled(bytes);
        BitReader* r = f->reader.get();
        EXPECT_EQ(peek32_be(r), reference_bits(bytes, 0, 32, true)) << "before the first read";
        // Up to word 8192 with a refill of the first half, as the driver does it.
        const int32_t before = r->word_index;
        for (int i = 0; i <= RING_HALF_WORDS; ++i) skip_be(r, 32);
        reader_refill_if_needed(r, f->source, before);
        for (int i = RING_HALF_WORDS + 1; i < RING_WORDS - 2; ++i) skip_be(r, 32);
        skip_be(r, start_bit);  // start_bit bits into word 16382 (32: word 16381 used up)
        uint64_t pos = uint64_t{RING_WORDS - 2} * 32 + start_bit;
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(reader_position(r), pos);
            EXPECT_EQ(peek32_be(r), reference_bits(bytes, pos, 32, true)) << "at " << pos;
            skip_be(r, 29);
            pos += 29;
        }
    }
}

// A long random stream read frame by frame, with the driver's refill after
// each frame, in random widths 0..32 and peeks, against the bit-at-a-time
// reference. Covers many ring wraps and half refills.
TEST(BitReader, MatchesBitAtATimeReferenceOverALongStream) {
    const uint32_t seed = test_seed();
    for (const bool big_endian : {false, true}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << (big_endian ? " big" : " little")
                                        << "-endian (ZLT_TEST_SEED overrides)");
        std::mt19937 rng(seed + (big_endian ? 1u : 0u));
        const size_t size = 5 * RING_BYTES + 1234;
        auto f = filled(random_bytes(&rng, size));
        BitReader* r = f->reader.get();
        uint64_t pos = 0;
        const uint64_t end_bits = uint64_t{size} * 8 - 8 * 8;
        int mismatches = 0;
        while (pos + 64 <= end_bits && mismatches < 5) {
            const int32_t before = r->word_index;
            const int fields = 1 + static_cast<int>(rng() % 400);  // under 32 KiB a frame
            for (int k = 0; k < fields && pos + 64 <= end_bits; ++k) {
                const uint32_t n = rng() % 33;
                if (!big_endian) {
                    const uint32_t m = rng() % 33;
                    EXPECT_EQ(peek(r, m), reference_bits(f->bytes, pos, m, false))
                        << "peek at " << pos;
                } else {
                    EXPECT_EQ(peek32_be(r), reference_bits(f->bytes, pos, 32, true))
                        << "at " << pos;
                }
                const uint32_t got = read_in_order(r, n, big_endian);
                const uint32_t want = reference_bits(f->bytes, pos, n, big_endian);
                if (got != want) {
                    ++mismatches;
                    ADD_FAILURE() << n << " bits at " << pos << ": " << got << " != " << want;
                }
                pos += n;
                ASSERT_EQ(reader_position(r), pos);
            }
            reader_refill_if_needed(r, f->source, before);
        }
        EXPECT_GT(r->wraps, 3u);
        EXPECT_EQ(reader_words_loaded(r), uint64_t{size / 4});
    }
}

// The branch-free cursor against the bit-at-a-time reference over a long
// stream: a cursor made at the reader's position for every "frame" (as the
// fast frame decoder makes one), fields of 0..32 bits with a refill before
// each, the reader put back where the cursor stands, and the driver's half
// refill after it. Frames start anywhere, also in the ring's last bytes,
// where the cursor's loads run into the mirror of the ring's start.
TEST(RingCursor, MatchesBitAtATimeReferenceOverALongStream) {
    const uint32_t seed = test_seed();
    SCOPED_TRACE(testing::Message() << "seed " << seed << " (ZLT_TEST_SEED overrides)");
    std::mt19937 rng(seed + 2);
    const size_t size = 5 * RING_BYTES + 777;
    auto f = filled(random_bytes(&rng, size));
    BitReader* r = f->reader.get();
    uint64_t pos = 0;
    const uint64_t end_bits = uint64_t{size} * 8 - 8 * 8;
    int near_end = 0;
    while (pos + 64 <= end_bits) {
        const int32_t before = r->word_index;
        constexpr uint64_t RING_BITS = uint64_t{RING_BYTES} * 8;
        // Now and then a frame of word reads up to a few bits before the
        // ring's end, so that the next cursor starts in its last 8 bytes.
        const uint64_t to_end = RING_BITS - pos % RING_BITS;
        if (to_end < 20000 && to_end > 64 && rng() % 2 == 0) {
            const uint64_t target = pos + to_end - 1 - rng() % 63;
            while (pos < target && pos + 64 <= end_bits) {
                const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(32, target - pos));
                ASSERT_EQ(bits_be(r, n), reference_bits(f->bytes, pos, n, true));
                pos += n;
            }
            reader_refill_if_needed(r, f->source, before);
            continue;
        }
        near_end += to_end <= 64;
        RingCursor c = reader_cursor(r);
        const int fields = 1 + static_cast<int>(rng() % 300);
        for (int k = 0; k < fields && pos + 64 <= end_bits; ++k) {
            const uint32_t n = rng() % 33;
            cursor_refill(&c);
            ASSERT_GE(c.count, 56u);
            const uint32_t peeked = cursor_peek(c, 32);
            ASSERT_EQ(peeked, reference_bits(f->bytes, pos, 32, true)) << "peek at " << pos;
            ASSERT_EQ(cursor_take(&c, n), reference_bits(f->bytes, pos, n, true)) << "at " << pos;
            pos += n;
        }
        reader_take_cursor(r, c);
        ASSERT_EQ(reader_position(r), pos);
        // The reader reads on from there as if it had read the fields itself.
        ASSERT_EQ(peek32_be(r), reference_bits(f->bytes, pos, 32, true)) << "reader at " << pos;
        reader_refill_if_needed(r, f->source, before);
    }
    EXPECT_GT(r->wraps, 3u);
    EXPECT_GT(near_end, 0);
}

// A cursor before the first read starts at bit 0; one that ends on a word
// boundary hands the reader bit 0 of the next word, at the same position,
// and the reader reads on from there.
TEST(RingCursor, StartsAtBitZeroAndEndsOnWordBoundaries) {
    std::mt19937 rng(test_seed() + 3);
    auto f = filled(random_bytes(&rng, 4096));
    BitReader* r = f->reader.get();
    RingCursor c = reader_cursor(r);
    cursor_refill(&c);
    EXPECT_EQ(cursor_take(&c, 32), reference_bits(f->bytes, 0, 32, true));
    cursor_refill(&c);
    EXPECT_EQ(cursor_take(&c, 32), reference_bits(f->bytes, 32, 32, true));
    reader_take_cursor(r, c);
    EXPECT_EQ(reader_position(r), 64u);
    EXPECT_EQ(r->word_index, 2);
    EXPECT_EQ(r->bit_pos, 0u);
    EXPECT_EQ(bits_be(r, 20), reference_bits(f->bytes, 64, 20, true));
}

}  // namespace

}  // namespace zlt
