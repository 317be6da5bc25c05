#include "format/huffman_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "format/bit_reader.h"
#include "format/bit_writer.h"

namespace zlt {

namespace {

unsigned test_seed() {
    if (const char* env = std::getenv("ZLT_TEST_SEED"))
        return static_cast<unsigned>(std::atoi(env));
    return 20240613;
}

// A C stream whose contents a test can read back.
class CapturedStream {
public:
    CapturedStream() : file_(std::tmpfile()) {}
    ~CapturedStream() { std::fclose(file_); }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;
    std::FILE* get() const { return file_; }
    std::string text() const {
        std::fflush(file_);
        const long size = std::ftell(file_);
        std::string out(static_cast<size_t>(size), '\0');
        std::rewind(file_);
        const size_t got = std::fread(out.data(), 1, out.size(), file_);
        out.resize(got);
        std::fseek(file_, 0, SEEK_END);
        return out;
    }

private:
    std::FILE* file_;
};

// Records each pause and where in the stream it happened.
struct PauseLog {
    std::FILE* stream = nullptr;
    std::vector<int> ms;
    std::vector<long> at;
};
PauseLog* g_pause_log = nullptr;
void log_pause(int ms) {
    g_pause_log->ms.push_back(ms);
    std::fflush(g_pause_log->stream);
    g_pause_log->at.push_back(std::ftell(g_pause_log->stream));
}

HuffTable table_id(int i) {
    return static_cast<HuffTable>(i);
}

// Process-wide tables, built once for the whole suite with captured output.
class HuffmanBuilt : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CapturedStream err;
        PauseLog log{err.get(), {}, {}};
        g_pause_log = &log;
        all_verified_ = build_code_tables(HuffmanDiagnostics{err.get(), log_pause});
        build_output_ = err.text();
        pauses_ = log.ms.size();
        g_pause_log = nullptr;
    }
    static inline bool all_verified_ = false;
    static inline std::string build_output_;
    static inline size_t pauses_ = 0;
};

// ---- Reference decoder ----------------------------------------------------------

struct Decoded {
    int value;
    uint32_t length;
};

// Bit-by-bit reference over the writer form: extends the code one bit at a
// time until it equals some symbol's right-aligned code of that length.
Decoded reference_decode(const HuffmanWriterTable& t, uint32_t window) {
    uint32_t code = 0;
    for (uint32_t length = 1; length <= 32; ++length) {
        code = (code << 1) | ((window >> (32 - length)) & 1);
        for (int s = 0; s < t.count; ++s) {
            if (t.entries[s].length == length && t.entries[s].code == code)
                return {s + t.min_value, length};
        }
    }
    return {0, 0};
}

struct StreamReader {
    std::vector<uint8_t> bytes;
    MemorySource memory{};
    std::unique_ptr<BitReader> reader = std::make_unique<BitReader>();

    explicit StreamReader(std::vector<uint8_t> data) : bytes(std::move(data)) {
        memory = MemorySource{bytes.data(), static_cast<int64_t>(bytes.size()), 0};
        reader_init(reader.get());
        reader_fill(reader.get(), memory_source(&memory));
    }
    BitReader* get() { return reader.get(); }
};

std::vector<uint8_t> bytes_from_bits(const std::string& bits) {
    std::vector<uint8_t> out((bits.size() + 7) / 8 + 8, 0);
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '1') out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    return out;
}

std::vector<HuffDecodeForm> forms_for(const HuffmanReaderTable& t) {
    std::vector<HuffDecodeForm> forms{HuffDecodeForm::lookup_search, HuffDecodeForm::search,
                                      HuffDecodeForm::fast};
    if (t.max_length <= t.lookup_bits) forms.push_back(HuffDecodeForm::lookup);
    return forms;
}

// The search invariant: an entry z < count has code 0 and every lookup byte
// is <= z, so a forward search cannot leave entries[0..count-1].
void expect_search_stays_inside(const HuffmanReaderTable& t) {
    int z = -1;
    for (int i = 0; i < t.count; ++i) {
        if (t.entries[i].code == 0) z = i;
    }
    ASSERT_GE(z, 0) << t.name;
    for (uint32_t p = 0; p < (1u << t.lookup_bits); ++p) ASSERT_LE(t.lookup[p], z) << t.name;
}

// The fast lookup against the lookup-then-search form for the first and the
// last 32-bit value of every lookup position and for random values: the same
// value and length for any table, also one that failed verification, whose
// codes may start inside a position.
void expect_fast_matches_lookup_search(const HuffmanReaderTable& t, std::mt19937& rng) {
    const uint32_t shift = t.lookup_shift;
    const uint32_t low_mask = shift >= 32 ? ~0u : (uint32_t{1} << shift) - 1;
    std::vector<uint32_t> probes;
    for (uint32_t p = 0; p < (1u << t.lookup_bits); ++p) {
        probes.push_back(p << shift);
        probes.push_back(p << shift | low_mask);
        probes.push_back(p << shift | (static_cast<uint32_t>(rng()) & low_mask));
    }
    for (uint32_t next : probes) {
        const HuffReaderEntry* want = huff_find_lookup_search(&t, next);
        const HuffDecoded got = huff_find_fast(&t, next);
        ASSERT_EQ(got.value, want->value) << t.name << " at " << std::hex << next;
        ASSERT_EQ(got.length, want->length) << t.name << " at " << std::hex << next;
    }
}

// ---- The shipped tables ------------------------------------------------------------

TEST_F(HuffmanBuilt, EveryShippedTableVerifiesSilently) {
    EXPECT_TRUE(all_verified_);
    EXPECT_EQ(build_output_, "");
    EXPECT_EQ(pauses_, 0u);
}

struct TableShape {
    const char* name;
    int count;
    int min_value;
    int max_length;
};

// Names, sizes, value ranges and longest codes in build order.
const TableShape SHAPES[HUFF_TABLE_COUNT] = {
    {"MAXSUB", 33, -1, 11}, {"SCFI", 4, 0, 3},    {"DSCF", 22, -10, 7},  {"HDR0", 23, -1, 13},
    {"DHDR1", 18, -12, 10}, {"DHDR", 16, -7, 9},  {"Q1", 4, 0, 3},       {"Q11", 81, 0, 18},
    {"Q12", 81, 0, 11},     {"Q13", 81, 0, 10},   {"Q14", 81, 0, 9},     {"Q2", 4, 0, 3},
    {"Q21", 125, 0, 11},    {"Q22", 125, 0, 12},  {"Q23", 125, 0, 27},   {"Q24", 125, 0, 29},
    {"Q3", 4, 0, 3},        {"Q31", 49, 0, 11},   {"Q32", 49, 0, 9},     {"Q33", 49, 0, 8},
    {"Q34", 49, 0, 8},      {"Q41", 81, 0, 9},    {"Q42", 81, 0, 11},    {"Q51", 121, 0, 10},
    {"Q52", 121, 0, 10},    {"Q71", 225, 0, 11},  {"Q72", 225, 0, 12},   {"Q101", 21, -10, 6},
    {"Q102", 21, -10, 7},   {"Q151", 31, -15, 7}, {"Q152", 31, -15, 9},  {"Q311", 63, -31, 8},
    {"Q312", 63, -31, 16},  {"BIGT", 7, 0, 4},    {"BIG1", 64, -32, 9},  {"BIG2", 64, -32, 8},
    {"BIG3", 256, 0, 20},   {"BIG4", 256, 0, 29}, {"BIGV1", 226, 0, 15}, {"BIGV2", 226, 0, 14},
    {"BIGV3", 226, 0, 12},
};

TEST_F(HuffmanBuilt, TablesHaveTheirNamesRangesAndLongestCodesInBuildOrder) {
    for (int i = 0; i < HUFF_TABLE_COUNT; ++i) {
        const TableShape& want = SHAPES[i];
        const HuffmanSourceTable& src = huff_source(table_id(i));
        SCOPED_TRACE(want.name);
        EXPECT_STREQ(src.name, want.name);
        EXPECT_EQ(src.count, want.count);
        EXPECT_EQ(src.offset, want.min_value);
        EXPECT_EQ(src.max_length, want.max_length);
        EXPECT_EQ(*std::max_element(src.lengths, src.lengths + src.count), want.max_length);
        const HuffmanWriterTable* wr = huff_writer(table_id(i));
        EXPECT_EQ(wr->min_value, want.min_value);
        EXPECT_EQ(wr->max_value, want.min_value + want.count - 1);
        EXPECT_LE(huff_reader(table_id(i))->max_length, HUFF_MAX_CODE_BITS);
    }
}

struct LengthCounts {
    HuffTable id;
    const char* counts;                       // "count x length" items
    std::vector<std::pair<int, int>> pinned;  // symbol, length
};

// Counts of each code length of the tables with more than 64 symbols, and the
// short codes pinned to particular symbols.
const LengthCounts LARGE_TABLES[] = {
    {HuffTable::Q11,
     "1x1 4x4 4x5 3x7 21x8 7x10 24x11 1x12 3x13 2x14 7x15 1x16 1x17 2x18",
     {{40, 1}}},
    {HuffTable::Q12, "1x2 7x4 1x5 2x6 22x7 2x8 30x9 8x10 8x11", {{40, 2}}},
    {HuffTable::Q13, "1x3 8x5 24x6 24x7 9x8 13x9 2x10", {{40, 3}}},
    {HuffTable::Q14, "9x5 35x6 9x7 24x8 4x9", {}},
    {HuffTable::Q21, "12x5 13x6 32x7 25x8 35x9 4x10 4x11", {}},
    {HuffTable::Q22, "1x3 6x5 20x6 30x7 24x8 12x9 19x10 7x11 6x12", {{62, 3}}},
    {HuffTable::Q23,
     "1x3 6x4 9x5 4x6 9x7 4x8 24x9 23x10 1x11 3x13 1x14 1x15 1x16 1x17 1x18 1x19 1x20 1x21 "
     "31x26 2x27",
     {{62, 3}}},
    {HuffTable::Q24,
     "1x2 6x4 7x5 7x6 5x7 1x8 1x10 1x11 3x12 3x13 13x14 15x15 5x16 1x17 3x19 1x20 1x21 1x22 "
     "1x23 15x28 34x29",
     {{62, 2}}},
    {HuffTable::Q41, "14x5 17x6 28x7 18x8 4x9", {}},
    {HuffTable::Q42, "1x3 4x4 6x5 14x6 13x7 23x8 10x9 6x10 4x11", {{40, 3}}},
    {HuffTable::Q51, "37x6 32x7 38x8 10x9 4x10", {}},
    {HuffTable::Q52, "1x3 8x5 12x6 29x7 39x8 28x9 4x10", {{60, 3}}},
    {HuffTable::Q71, "79x7 68x8 44x9 30x10 4x11", {}},
    {HuffTable::Q72, "1x4 4x5 16x6 25x7 52x8 57x9 42x10 20x11 8x12", {{112, 4}}},
    {HuffTable::BIG3,
     "36x6 28x7 36x8 22x9 20x10 18x11 17x12 8x13 16x14 13x15 12x16 13x17 12x18 3x19 2x20",
     {}},
    {HuffTable::BIG4,
     "1x5 39x6 29x7 17x8 17x9 19x10 16x11 19x12 11x13 10x14 4x15 5x16 3x17 3x18 4x19 1x20 "
     "4x21 3x22 1x23 14x28 36x29",
     {{135, 5}}},
    {HuffTable::BIGV1,
     "2x4 10x6 33x7 73x8 77x9 25x10 1x11 1x12 1x13 1x14 2x15",
     {{215, 4}, {216, 4}}},
    {HuffTable::BIGV2, "1x5 18x6 43x7 61x8 38x9 27x10 19x11 10x12 7x13 2x14", {}},
    {HuffTable::BIGV3,
     "4x4 4x5 8x6 22x7 39x8 55x9 52x10 30x11 12x12",
     {{215, 4}, {216, 4}, {217, 4}, {218, 4}}},
};

std::vector<int> histogram_from(const char* counts) {
    std::vector<int> h(33, 0);
    std::istringstream in(counts);
    std::string item;
    while (in >> item) {
        const size_t x = item.find('x');
        h[std::stoi(item.substr(x + 1))] += std::stoi(item.substr(0, x));
    }
    return h;
}

// Rank key of the magnitude model behind the large tables' lengths (their
// order for symbols used equally often): the sum of the samples' magnitudes
// (doubled for BIG3/BIG4 to stay integral).
int rank_key(HuffTable id, int s) {
    auto tuple = [s](int base, int digits) {
        int key = 0;
        for (int d = 0, v = s; d < digits; ++d, v /= base) key += std::abs(v % base - base / 2);
        return key;
    };
    switch (id) {
        case HuffTable::Q11:
        case HuffTable::Q12:
        case HuffTable::Q13:
        case HuffTable::Q14:
            return tuple(3, 4);
        case HuffTable::Q21:
        case HuffTable::Q22:
        case HuffTable::Q23:
        case HuffTable::Q24:
            return tuple(5, 3);
        case HuffTable::Q41:
        case HuffTable::Q42:
            return tuple(9, 2);
        case HuffTable::Q51:
        case HuffTable::Q52:
            return tuple(11, 2);
        case HuffTable::Q71:
        case HuffTable::Q72:
            return tuple(15, 2);
        case HuffTable::BIG3:
        case HuffTable::BIG4:
            return std::abs(2 * ((s >> 4) - 8) + 1) + std::abs(2 * ((s & 15) - 8) + 1);
        default:
            if (s >= 216) return 3 * (s - 215);
            return (5 - s % 6) + (5 - s / 6 % 6) + (5 - s / 36);
    }
}

void PrintTo(const LengthCounts& c, std::ostream* os) {
    *os << huff_source(c.id).name;
}

class HuffmanLargeTable : public HuffmanBuilt,
                          public ::testing::WithParamInterface<LengthCounts> {};

TEST_P(HuffmanLargeTable, LengthCountsAndPinnedCodes) {
    const LengthCounts& want = GetParam();
    const HuffmanSourceTable& src = huff_source(want.id);
    std::vector<int> have(33, 0);
    for (int s = 0; s < src.count; ++s) ++have[src.lengths[s]];
    EXPECT_EQ(have, histogram_from(want.counts));
    for (const auto& [symbol, length] : want.pinned)
        EXPECT_EQ(src.lengths[symbol], length) << symbol;
}

// The lengths are assigned by measured symbol counts, so they follow the
// magnitude ranking only on the whole: of the unpinned symbols ordered by
// (rank key, symbol), the quarter with the smallest magnitudes has a lower mean
// length than the quarter with the largest. A table pasted shifted, reversed
// or into the wrong array breaks that. The BIGV tables are left out: how often
// their magnitude classes occur does not follow the key.
TEST_P(HuffmanLargeTable, SmallMagnitudesGetShorterCodesOnTheWhole) {
    const LengthCounts& want = GetParam();
    if (want.id == HuffTable::BIGV1 || want.id == HuffTable::BIGV2 || want.id == HuffTable::BIGV3) {
        return;  // magnitude classes are not ranked by the key
    }
    const HuffmanSourceTable& src = huff_source(want.id);
    std::vector<int> order;
    for (int s = 0; s < src.count; ++s) {
        const bool pinned = std::any_of(want.pinned.begin(), want.pinned.end(),
                                        [s](const auto& p) { return p.first == s; });
        if (!pinned) order.push_back(s);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return rank_key(want.id, a) < rank_key(want.id, b); });
    const size_t quarter = order.size() / 4;
    int smallest = 0;
    int largest = 0;
    for (size_t i = 0; i < quarter; ++i) {
        smallest += src.lengths[order[i]];
        largest += src.lengths[order[order.size() - 1 - i]];
    }
    EXPECT_LT(smallest, largest) << "summed lengths of " << quarter << " symbols at each end";
}

INSTANTIATE_TEST_SUITE_P(Large, HuffmanLargeTable, ::testing::ValuesIn(LARGE_TABLES),
                         [](const auto& param_info) {
                             return std::string(huff_source(param_info.param.id).name);
                         });

TEST_F(HuffmanBuilt, EveryTableIsACompletePrefixCode) {
    for (int i = 0; i < HUFF_TABLE_COUNT; ++i) {
        const HuffmanWriterTable& t = *huff_writer(table_id(i));
        SCOPED_TRACE(t.name);
        uint64_t kraft = 0;  // scaled by 2^32
        for (int s = 0; s < t.count; ++s) kraft += uint64_t{1} << (32 - t.entries[s].length);
        EXPECT_EQ(kraft, uint64_t{1} << 32);
        for (int a = 0; a < t.count; ++a) {
            for (int b = 0; b < t.count; ++b) {
                if (a == b || t.entries[a].length > t.entries[b].length) continue;
                const uint32_t shift = t.entries[b].length - t.entries[a].length;
                ASSERT_NE(t.entries[b].code >> shift, t.entries[a].code)
                    << "code of " << a << " is a prefix of the code of " << b;
            }
        }
    }
}

TEST_F(HuffmanBuilt, CodesAreCanonical) {
    // SCFI, lengths 3 3 2 1: 000, 001, 01, 1.
    const HuffmanWriterTable& scfi = *huff_writer(HuffTable::SCFI);
    const uint32_t codes[] = {0b000, 0b001, 0b01, 0b1};
    for (int s = 0; s < 4; ++s) EXPECT_EQ(scfi.entries[s].code, codes[s]) << s;

    for (int i = 0; i < HUFF_TABLE_COUNT; ++i) {
        const HuffmanReaderTable& rd = *huff_reader(table_id(i));
        const HuffmanWriterTable& wr = *huff_writer(table_id(i));
        SCOPED_TRACE(rd.name);
        // Reader entries: codes strictly descending, ending at 0, each the
        // left-aligned writer code of its value.
        for (int p = 0; p < rd.count; ++p) {
            const HuffReaderEntry& e = rd.entries[p];
            if (p > 0) {
                ASSERT_LT(e.code, rd.entries[p - 1].code);
            }
            const HuffWriterEntry& w = wr.entries[e.value - wr.min_value];
            ASSERT_EQ(e.length, w.length);
            ASSERT_EQ(e.code, w.code << (32 - w.length));
        }
        // The all-zero code belongs to the first symbol of the greatest length.
        EXPECT_EQ(rd.entries[rd.count - 1].code, 0u);
        const uint8_t* longest = std::find(rd.lengths, rd.lengths + rd.count, rd.max_length);
        EXPECT_EQ(rd.entries[rd.count - 1].value, (longest - rd.lengths) + rd.offset);
        // Within one length the codes grow with the symbol.
        for (int a = 0; a + 1 < wr.count; ++a) {
            for (int b = a + 1; b < wr.count; ++b) {
                if (wr.entries[a].length == wr.entries[b].length) {
                    ASSERT_LT(wr.entries[a].code, wr.entries[b].code);
                }
            }
        }
        EXPECT_EQ(rd.lookup_bits, std::min<int>(10, rd.max_length));
        expect_search_stays_inside(rd);
    }
}

struct BitCase {
    HuffTable id;
    const char* bits;  // the code, followed by other bits in the stream
    int value;
    uint32_t length;
};

const BitCase BIT_CASES[] = {
    {HuffTable::SCFI, "1000", 3, 1}, {HuffTable::SCFI, "0111", 2, 2},
    {HuffTable::SCFI, "0011", 1, 3}, {HuffTable::SCFI, "0001", 0, 3},
    {HuffTable::DHDR, "1000", 0, 1}, {HuffTable::DHDR, "1111", 0, 1},
};

TEST_F(HuffmanBuilt, KnownBitPatternsDecodeInEveryForm) {
    for (const BitCase& c : BIT_CASES) {
        const HuffmanReaderTable& t = *huff_reader(c.id);
        for (HuffDecodeForm form : forms_for(t)) {
            StreamReader in(bytes_from_bits(c.bits));
            SCOPED_TRACE(::testing::Message()
                         << t.name << " " << c.bits << " form " << static_cast<int>(form));
            EXPECT_EQ(huff_decode(in.get(), &t, form), c.value);
            EXPECT_EQ(reader_position(in.get()), c.length);
        }
    }
}

// Every symbol of every table, written between random bits at varying bit
// offsets, decodes back with the table's own form and consumes exactly its
// code; the use counters count the writes.
TEST_F(HuffmanBuilt, EverySymbolRoundTripsAtAnyBitOffset) {
    const unsigned seed = test_seed();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    auto writer = std::make_unique<BitWriter>();
    auto usage = std::make_unique<CodeUsage>();
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < HUFF_TABLE_COUNT; ++i) {
            const HuffmanWriterTable* wr = huff_writer(table_id(i));
            const HuffmanReaderTable* rd = huff_reader(table_id(i));
            SCOPED_TRACE(wr->name);
            const uint32_t* uses = usage->tables[i].uses;
            std::vector<uint32_t> uses_before(uses, uses + wr->count);

            bitwriter_reset(writer.get());
            std::vector<uint32_t> gaps(wr->count);
            for (int s = 0; s < wr->count; ++s) {
                gaps[s] = rng() % 32;
                if (gaps[s] > 0)
                    put_bits(writer.get(), static_cast<uint32_t>(rng()) >> (32 - gaps[s]), gaps[s]);
                write_code(writer.get(), wr, usage.get(), s + wr->min_value);
            }
            put_bits(writer.get(), static_cast<uint32_t>(rng()), 32);
            put_bits(writer.get(), static_cast<uint32_t>(rng()), 32);
            const uint32_t n = bitwriter_complete(writer.get());

            for (int s = 0; s < wr->count; ++s) EXPECT_EQ(uses[s], uses_before[s] + 1);
            const std::vector<uint8_t> bytes(writer->buffer, writer->buffer + n);
            for (HuffDecodeForm form : {huff_decode_form(table_id(i)), HuffDecodeForm::fast}) {
                SCOPED_TRACE(::testing::Message() << "form " << static_cast<int>(form));
                StreamReader in(bytes);
                for (int s = 0; s < wr->count; ++s) {
                    (void)bits_be(in.get(), gaps[s]);
                    const uint64_t start = reader_position(in.get());
                    ASSERT_EQ(huff_decode(in.get(), rd, form), s + wr->min_value) << "symbol " << s;
                    ASSERT_EQ(reader_position(in.get()) - start, wr->entries[s].length)
                        << "symbol " << s;
                }
            }
        }
    }
}

TEST_F(HuffmanBuilt, LookupOnlyTablesFitTheirLookup) {
    for (int i = 0; i < HUFF_TABLE_COUNT; ++i) {
        const HuffmanReaderTable& t = *huff_reader(table_id(i));
        if (huff_decode_form(table_id(i)) == HuffDecodeForm::lookup) {
            EXPECT_LE(t.max_length, t.lookup_bits) << t.name;
        }
    }
}

// Random stream bytes through every applicable form of every table: each
// decode agrees with the bit-by-bit reference, so it returned an entry of the
// table and consumed exactly that entry's code.
void expect_forms_match_reference(const HuffmanReaderTable& rd, const HuffmanWriterTable& wr,
                                  std::mt19937& rng) {
    std::vector<uint8_t> bytes(RING_BYTES);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    // Runs of all-zero and all-one bytes reach the longest and the shortest codes.
    std::fill(bytes.begin() + 1000, bytes.begin() + 1100, uint8_t{0});
    std::fill(bytes.begin() + 2000, bytes.begin() + 2100, uint8_t{0xFF});
    for (HuffDecodeForm form : forms_for(rd)) {
        StreamReader in(bytes);
        SCOPED_TRACE(::testing::Message() << rd.name << " form " << static_cast<int>(form));
        for (int i = 0; i < 3000; ++i) {
            const uint64_t start = reader_position(in.get());
            const Decoded want = reference_decode(wr, peek32_be(in.get()));
            ASSERT_GE(want.length, 1u) << "at bit " << start;
            ASSERT_EQ(huff_decode(in.get(), &rd, form), want.value) << "at bit " << start;
            ASSERT_EQ(reader_position(in.get()) - start, want.length) << "at bit " << start;
        }
    }
}

TEST_F(HuffmanBuilt, RandomBitsDecodeLikeTheReferenceInEveryForm) {
    const unsigned seed = test_seed();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    for (int i = 0; i < HUFF_TABLE_COUNT; ++i)
        expect_forms_match_reference(*huff_reader(table_id(i)), *huff_writer(table_id(i)), rng);
}

TEST_F(HuffmanBuilt, FastLookupMatchesLookupSearchAtEveryPosition) {
    const unsigned seed = test_seed();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    for (int i = 0; i < HUFF_TABLE_COUNT; ++i)
        expect_fast_matches_lookup_search(*huff_reader(table_id(i)), rng);
}

// Codes of at most the lookup width are answered by the fast lookup alone:
// no position of a code that short is left to the search.
TEST_F(HuffmanBuilt, FastLookupAnswersEveryShortCodeDirectly) {
    for (int i = 0; i < HUFF_TABLE_COUNT; ++i) {
        const HuffmanReaderTable& t = *huff_reader(table_id(i));
        for (uint32_t p = 0; p < (1u << t.lookup_bits); ++p) {
            const HuffReaderEntry& e = t.entries[t.lookup[p]];
            const int length = t.fast[p] & HUFF_FAST_LENGTH_MASK;
            ASSERT_EQ(length, e.length <= t.lookup_bits ? e.length : 0) << t.name << " at " << p;
        }
    }
}

// ---- Broken source tables ----------------------------------------------------------

struct BrokenCase {
    const char* name;
    std::vector<uint8_t> lengths;
    uint8_t stated_max;
    const char* expected;  // everything written to the diagnostics stream
};

const BrokenCase BROKEN_CASES[] = {
    {"OVERSUM",
     {1, 1, 1},
     1,
     "*** Error in Huffman Source Table 'OVERSUM' ***\n"
     "  Incomplete code table (1.80000000)\n"
     "\alen=3:  1  1  1 \n\n\a"},
    {"UNDERSUM",
     {2, 2, 3, 3},
     3,
     "*** Error in Huffman Source Table 'UNDERSUM' ***\n"
     "  Incomplete code table (0.C0000000)\n"
     "\alen=4:  2  2  3  3 \n\n\a"},
    {"WRONGMAX",
     {3, 3, 2, 1},
     4,
     "*** Error in Huffman Source Table 'WRONGMAX' ***\n"
     "  Max bitlength proposal wrong:  4 (correct:  3)\n"
     "\alen=4:  3  3  2  1 \n\n"},
    {"BOTH",
     {12, 12, 1, 11, 2},
     11,
     "*** Error in Huffman Source Table 'BOTH' ***\n"
     "  Max bitlength proposal wrong: 11 (correct: 12)\n"
     "  Incomplete code table (0.C0400000)\n"
     "\alen=5: 12 12  1 11  2 \n\n\a"},
    // The 2-bit code starts 2^21 into lookup position 0: that position must
    // search, the rest of the code's positions need not.
    {"MISALIGNED",
     {11, 2, 1},
     11,
     "*** Error in Huffman Source Table 'MISALIGNED' ***\n"
     "  Incomplete code table (0.C0200000)\n"
     "\alen=3: 11  2  1 \n\n\a"},
};

void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.name;
}

class HuffmanBrokenTable : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(HuffmanBrokenTable, IsReportedAndStillBuiltSafely) {
    const BrokenCase& c = GetParam();
    const HuffmanSourceTable src{c.name, c.lengths.data(), static_cast<uint16_t>(c.lengths.size()),
                                 -2, c.stated_max};
    CapturedStream err;
    PauseLog log{err.get(), {}, {}};
    g_pause_log = &log;
    auto table = std::make_unique<HuffmanCodeTable>();
    const bool ok = huffman_build_table(src, table.get(), HuffmanDiagnostics{err.get(), log_pause});
    g_pause_log = nullptr;

    EXPECT_FALSE(ok);
    const std::string text = err.text();
    EXPECT_EQ(text, c.expected);
    // One 4-second pause, right after the length list.
    ASSERT_EQ(log.ms, std::vector<int>{4000});
    const size_t at = static_cast<size_t>(log.at[0]);
    ASSERT_GE(at, 1u);
    EXPECT_EQ(text.substr(at - 1, 3), " \n\n");

    // Built with the actual largest length, and untrusted bits stay inside it.
    const uint8_t largest = *std::max_element(c.lengths.begin(), c.lengths.end());
    EXPECT_EQ(table->reader.max_length, largest);
    EXPECT_EQ(table->writer.max_length, largest);
    expect_search_stays_inside(table->reader);
    std::mt19937 rng(test_seed());
    std::vector<uint8_t> bytes(RING_BYTES);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    expect_fast_matches_lookup_search(table->reader, rng);
    for (HuffDecodeForm form : {HuffDecodeForm::lookup, HuffDecodeForm::lookup_search,
                                HuffDecodeForm::search, HuffDecodeForm::fast}) {
        if (form == HuffDecodeForm::lookup && largest > table->reader.lookup_bits) continue;
        StreamReader in(bytes);
        for (int i = 0; i < 2000; ++i) {
            const uint64_t start = reader_position(in.get());
            const int v = huff_decode(in.get(), &table->reader, form);
            ASSERT_GE(v, src.offset);
            ASSERT_LT(v, src.offset + src.count);
            ASSERT_LE(reader_position(in.get()) - start, largest);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HuffmanBrokenTable, ::testing::ValuesIn(BROKEN_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A complete table built through the same entry point decodes like the
// reference, so the broken-table path is the only one that reports.
TEST(HuffmanBuildTable, ValidTableBuildsSilently) {
    const uint8_t lengths[] = {4, 4, 3, 3, 3, 2, 2};
    const HuffmanSourceTable src{"SMALL", lengths, 7, 5, 4};
    CapturedStream err;
    auto table = std::make_unique<HuffmanCodeTable>();
    EXPECT_TRUE(huffman_build_table(src, table.get(), HuffmanDiagnostics{err.get(), nullptr}));
    EXPECT_EQ(err.text(), "");
    std::mt19937 rng(test_seed());
    expect_forms_match_reference(table->reader, table->writer, rng);
}

// ---- Writer statistics ---------------------------------------------------------------

struct ChoiceCase {
    uint32_t first;
    uint32_t second;
    const char* message;
};

const ChoiceCase CHOICE_CASES[] = {
    {100, 356, ""},  // exactly 256 more: in range
    {100, 357, "Bitadvance may be out of range: 1.=100 2.=357 (table Q11)\n"},
    {300, 10, ""},
    {0, 4000000000u, "Bitadvance may be out of range: 1.=0 2.=4000000000 (table Q11)\n"},
};

TEST_F(HuffmanBuilt, NoteChoiceSumsTheCostsAndFlagsLargeAdvances) {
    auto usage = std::make_unique<CodeUsage>();
    const HuffmanWriterTable* t = huff_writer(HuffTable::Q11);
    const CodeTableUsage& u = usage->tables[static_cast<int>(HuffTable::Q11)];
    uint64_t first_sum = 0;
    uint64_t second_sum = 0;
    for (const ChoiceCase& c : CHOICE_CASES) {
        CapturedStream err;
        note_choice(usage.get(), t, c.first, c.second);
        code_usage_report_notes(usage.get(), err.get());
        EXPECT_EQ(err.text(), c.message);
        first_sum += c.first;
        second_sum += c.second;
    }
    EXPECT_EQ(u.chosen_bits, first_sum);
    EXPECT_EQ(u.next_best_bits, second_sum);
    EXPECT_EQ(u.choices, 4u);
    // Only the first notes are kept for the report; all are counted.
    for (int i = 0; i < CODE_CHOICE_NOTES + 3; ++i) note_choice(usage.get(), t, 0, 1000);
    EXPECT_EQ(usage->note_count, static_cast<uint32_t>(CODE_CHOICE_NOTES + 3));
    CapturedStream err;
    code_usage_report_notes(usage.get(), err.get());
    std::string want;
    for (int i = 0; i < CODE_CHOICE_NOTES; ++i)
        want += "Bitadvance may be out of range: 1.=0 2.=1000 (table Q11)\n";
    EXPECT_EQ(err.text(), want);
    EXPECT_EQ(usage->note_count, 0u);
}

}  // namespace

}  // namespace zlt
