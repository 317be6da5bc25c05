/*
 * Checks the bit writer by feeding the same fields to it and to a slow reference that appends one
 * bit at a time, then comparing bit counts, byte counts and bytes. Fixed field lists aim at word
 * boundaries, and seeded random widths cover the rest. Two further tests pin down state:
 * completing a block must not disturb later writes, and a reset must drop pending bits and
 * counters.
 */
#include "format/bit_writer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace zlt {

namespace {

// The variable is read as decimal; text that is not a number gives seed 0.
unsigned test_seed() {
    if (const char* env = std::getenv("ZLT_TEST_SEED"))
        return static_cast<unsigned>(std::atoi(env));
    return 20240612;
}

// Bit-at-a-time reference: appends each field MSB first into bytes.
struct ReferenceWriter {
    std::vector<uint8_t> bytes;
    uint64_t bits = 0;
    void put(uint32_t value, uint32_t n) {
        // Runs from bit n - 1 down to bit 0, so a width of 0 appends nothing. Bits of the value
        // above n are ignored.
        for (uint32_t i = n; i-- > 0;) {
            // A zero byte is added only when its first bit arrives, so the size is the bit count
            // rounded up to whole bytes and unused low bits stay 0.
            if (bits % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (bits % 8));
            ++bits;
        }
    }
};

struct Field {
    uint32_t value;
    uint32_t n;
};

std::unique_ptr<BitWriter> fresh_writer() {
    auto w = std::make_unique<BitWriter>();
    bitwriter_reset(w.get());
    return w;
}

// The bit count is checked before completion. The size assertion must come before the buffer is
// copied, since n sets how far that copy reads.
void expect_matches(BitWriter* w, const ReferenceWriter& ref) {
    EXPECT_EQ(bitwriter_bits(w), ref.bits);
    const uint32_t n = bitwriter_complete(w);
    ASSERT_EQ(n, ref.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(w->buffer, w->buffer + n), ref.bytes);
}

// Field sequences that hit the three accumulator cases: a field that leaves
// room, one that fills the word exactly, one that straddles it.
struct FieldCase {
    const char* name;
    std::vector<Field> fields;
};

// For example, 30 bits then 3 bits of 101: the leading 10 fills the first word and the final 1
// opens the next, 33 bits in 5 bytes.
const FieldCase FIELD_CASES[] = {
    {"whole word at a fresh word", {{0xDEADBEEF, 32}}},
    {"exact fill after 31 bits", {{0x7FFFFFFF, 31}, {1, 1}}},
    {"whole word after one bit", {{1, 1}, {0x80000001, 32}}},
    {"whole word after 31 bits", {{0, 31}, {0xFFFFFFFF, 32}, {5, 3}}},
    {"halves then straddle", {{0xABCD, 16}, {0x1234, 16}, {0x1FFFF, 17}, {0x7FFF, 15}}},
    {"straddle by one bit", {{0x3FFFFFFF, 30}, {0x5, 3}}},
    {"zero fields keep their width", {{0, 7}, {0, 32}, {1, 1}}},
};

// GoogleTest finds this by argument lookup and prints the case name instead of raw bytes.
void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.name;
}

class BitWriterFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(BitWriterFields, MatchesBitAtATimeReference) {
    auto w = fresh_writer();
    ReferenceWriter ref;
    for (const Field& f : GetParam().fields) {
        put_bits(w.get(), f.value, f.n);
        ref.put(f.value, f.n);
    }
    expect_matches(w.get(), ref);
}

INSTANTIATE_TEST_SUITE_P(Cases, BitWriterFields, ::testing::ValuesIn(FIELD_CASES),
                         [](const auto& param_info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // names must stay distinct after the replacement.
                             std::string name;
                             for (const char* p = param_info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(BitWriter, RandomWidthsMatchReference) {
    const unsigned seed = test_seed();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    for (int round = 0; round < 20; ++round) {
        auto w = fresh_writer();
        ReferenceWriter ref;
        // 3000 fields of at most 32 bits stay inside the block buffer.
        for (int i = 0; i < 3000; ++i) {
            const uint32_t n = 1 + rng() % 32;
            // With n at least 1 the shift is at most 31, and the value fits in n bits.
            const uint32_t value = static_cast<uint32_t>(rng()) >> (32 - n);
            if (n == 1 && (i & 1)) {
                put_bit(w.get(), value);
            } else {
                put_bits(w.get(), value, n);
            }
            ref.put(value, n);
        }
        expect_matches(w.get(), ref);
    }
}

TEST(BitWriter, CompleteLeavesTheBitStateWritable) {
    auto w = fresh_writer();
    ReferenceWriter ref;
    put_bits(w.get(), 0x15, 5);
    ref.put(0x15, 5);
    // Five bits 10101 pad to 10101000, or 0xA8; the next field must continue at bit 5, not at bit
    // 8.
    EXPECT_EQ(bitwriter_complete(w.get()), 1u);
    EXPECT_EQ(w->buffer[0], 0xA8);
    // Continue across the word boundary the completed partial word sat in.
    put_bits(w.get(), 0x12345678, 32);
    ref.put(0x12345678, 32);
    put_bit(w.get(), 7);  // any nonzero flag is a 1 bit
    ref.put(1, 1);
    expect_matches(w.get(), ref);
}

TEST(BitWriter, ResetEmptiesEverything) {
    auto w = fresh_writer();
    put_bits(w.get(), 0xFFFFFFFF, 32);
    put_bits(w.get(), 3, 2);
    // Set by hand, so that the zero expected below can only come from the reset.
    w->bytes_written = 1234;
    bitwriter_reset(w.get());
    EXPECT_EQ(bitwriter_bits(w.get()), 0u);
    EXPECT_EQ(w->bytes_written, 0u);
    EXPECT_EQ(bitwriter_complete(w.get()), 0u);
    put_bits(w.get(), 1, 1);
    EXPECT_EQ(bitwriter_complete(w.get()), 1u);
    EXPECT_EQ(w->buffer[0], 0x80);  // no bits left over from before the reset
}

}  // namespace

}  // namespace zlt
