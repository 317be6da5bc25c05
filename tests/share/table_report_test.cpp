// Table report tests: the text of a table's section, the rows of its length
// list, and the lengths the Huffman construction proposes, checked for
// completeness (the Kraft sum is exactly 1) and optimality (the counted bits
// equal those of an independent Huffman construction, whatever the ties).
// The counters are set in an encoder's statistics, which the report takes
// through the library's door as zltcoder does.
#include "share/table_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <queue>
#include <sstream>
#include <string>
#include <vector>

#include "api/api_internal.h"
#include "format/huffman_tables.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace zlt {

namespace {

// The report's counts of an encoder whose CodeUsage is `usage`, as the
// library's door hands them to zltcoder.
std::unique_ptr<TableCounts> counts_of(const CodeUsage& usage) {
    auto counts = std::make_unique<TableCounts>();
    zlt_encoder* e = zlt_encoder_create(44100, 2, nullptr);
    EXPECT_NE(e, nullptr);
    if (e == nullptr) return counts;
    e->stream.usage = usage;
    for (int i = 0; i < ZLTP_CODE_TABLES; ++i)
        EXPECT_EQ(zltp_encoder_code_table(e, i, &counts->tables[i]), ZLT_OK);
    zlt_encoder_destroy(e);
    return counts;
}

class TableReportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { build_code_tables(); }

    void SetUp() override { ASSERT_TRUE(dir.ok()); }

    CodeTableUsage* usage_of(HuffTable id) { return &usage->tables[static_cast<int>(id)]; }

    std::string report() {
        const std::string path = dir.at(TABLE_REPORT_NAME);
        EXPECT_TRUE(write_table_report(path.c_str(), *counts_of(*usage)));
        // A text file: its lines end in "\r\n" on Windows.
        std::string text = read_file(path);
        std::erase(text, '\r');
        return text;
    }

    TempDir dir{"zlt_report"};
    std::unique_ptr<CodeUsage> usage = std::make_unique<CodeUsage>();
};

// The section of one table: from its "table:" comment to its closing "};".
std::string table_section(const std::string& text, const std::string& name) {
    const std::string start = "\n/*\n  table: " + name + "  (";
    const size_t from = text.find(start);
    if (from == std::string::npos) return "";
    const size_t to = text.find("};\n\n\n", from);
    return to == std::string::npos ? "" : text.substr(from, to + 5 - from);
}

// The rows of a table's length list, each as its numbers.
std::vector<std::vector<unsigned>> length_rows(const std::string& text, const std::string& name) {
    std::vector<std::vector<unsigned>> rows;
    const std::string start = "MAKE_TABLE_VEC (" + name + ") {\n";
    size_t p = text.find(start);
    if (p == std::string::npos) return rows;
    p += start.size();
    while (text.compare(p, 3, "};\n") != 0) {
        const size_t end = text.find('\n', p);
        const std::string line = text.substr(p, end - p);
        EXPECT_EQ(line.substr(0, 4), "    ") << name;
        std::vector<unsigned> row;
        std::istringstream in(line);
        unsigned v;
        char comma;
        while (in >> v >> comma) row.push_back(v);
        rows.push_back(row);
        p = end + 1;
    }
    return rows;
}

std::vector<unsigned> lengths_of(const std::string& text, const std::string& name) {
    std::vector<unsigned> all;
    for (const auto& row : length_rows(text, name)) all.insert(all.end(), row.begin(), row.end());
    return all;
}

TEST_F(TableReportTest, SmallTableSectionLaysOutCountsLengthsAndChoices) {
    CodeTableUsage* t = usage_of(HuffTable::SCFI);
    const uint32_t uses[4] = {1, 1, 2, 4};
    for (int s = 0; s < 4; ++s) t->uses[s] = uses[s];
    t->choices = 4;
    t->chosen_bits = 40;
    t->next_best_bits = 50;

    const std::string text = report();
    EXPECT_TRUE(text.starts_with(
        "/*\n *\n *  This code is generated automatically.\n *  PLEASE DO NOT EDIT !!!\n *\n */\n"
        "\n/*\n  table: MAXSUB  (-1...31)\n\n"));
    EXPECT_EQ(table_section(text, "SCFI"),
              "\n/*\n  table: SCFI  (0...3)\n\n"
              "  0:   0         1=12.50000000%   3\n"
              "  1:   1         1=12.50000000%   3\n"
              "  2:   2         2=25.00000000%   2\n"
              "  3:   3         4=50.00000000%   1\n"
              "------------------\n"
              "Sum:             8  (0.000 Million)\n\n"
              "Table 4* used, bit advance 10, average bit advance: 2.50 bits, bit usage "
              "(huffman): 10.00 bits\n\n"
              "*/\n\n"
              "MAKE_TABLE_VEC (SCFI) {\n"
              "     3, 3, 2, 1,\n"
              "};\n\n\n");
    // A table with negative values and no choices.
    const std::string dhdr1 = table_section(text, "DHDR1");
    EXPECT_TRUE(
        dhdr1.starts_with("\n/*\n  table: DHDR1  (-12...5)\n\n  0: -12         0= 0.00000000%   "));
    EXPECT_NE(dhdr1.find("Sum:             0  (0.000 Million)\n\n  No usage information\n*/\n\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n/* Table structures */\nMAKE_TABLE_SRC ( MAXSUB  ,  -1,  6 );\n"
                        "MAKE_TABLE_SRC ( SCFI    ,   0,  3 );\n"),
              std::string::npos);
    EXPECT_NE(
        text.find("MAKE_TABLE_SRC ( BIGV3   ,   0,  8 );\n\n/* end of codetable_codes.h */\n"),
        std::string::npos);
    EXPECT_TRUE(text.ends_with("\n/* end of codetable_codes.h */\n"));
    EXPECT_STREQ(TABLE_REPORT_NAME, "codetable_codes.cpp");
}

TEST_F(TableReportTest, LengthListsRunInRowsByTableSize) {
    struct Case {
        HuffTable table;
        size_t per_row;
    };
    const Case cases[] = {{HuffTable::BIGV1, 6},   {HuffTable::Q71, 15},  {HuffTable::Q21, 25},
                          {HuffTable::Q51, 11},    {HuffTable::Q41, 9},   {HuffTable::Q31, 7},
                          {HuffTable::MAXSUB, 16}, {HuffTable::BIG3, 16}, {HuffTable::SCFI, 16},
                          {HuffTable::Q311, 16}};
    const std::string text = report();
    for (const Case& c : cases) {
        const HuffmanWriterTable* t = huff_writer(c.table);
        SCOPED_TRACE(t->name);
        const auto rows = length_rows(text, t->name);
        const size_t n = t->count;
        ASSERT_EQ(rows.size(), (n + c.per_row - 1) / c.per_row);
        for (size_t i = 0; i + 1 < rows.size(); ++i) EXPECT_EQ(rows[i].size(), c.per_row) << i;
        EXPECT_EQ(rows.back().size(), n - (rows.size() - 1) * c.per_row);
    }
    // 226 symbols: 37 rows of 6 and a last row of 4.
    const auto bigv = length_rows(text, "BIGV2");
    ASSERT_EQ(bigv.size(), 38u);
    EXPECT_EQ(bigv.back().size(), 4u);
}

// log2 of the Kraft sum's denominator; every length must be at most this.
constexpr unsigned KRAFT_BITS = 63;

// Sum of 2^(63 - length): exactly 2^63 for a complete prefix code.
uint64_t kraft(const std::vector<unsigned>& lengths) {
    uint64_t sum = 0;
    for (unsigned l : lengths) {
        EXPECT_LE(l, KRAFT_BITS);
        if (l <= KRAFT_BITS) sum += uint64_t{1} << (KRAFT_BITS - l);
    }
    return sum;
}

TEST_F(TableReportTest, NeverUsedTablesGetBalancedLengths) {
    const std::string text = report();
    for (int i = 0; i < HUFF_TABLE_COUNT; ++i) {
        const HuffmanWriterTable* t = huff_writer(static_cast<HuffTable>(i));
        SCOPED_TRACE(t->name);
        const std::vector<unsigned> lengths = lengths_of(text, t->name);
        ASSERT_EQ(lengths.size(), t->count);
        // N symbols: 2^L - N of length L - 1 and the rest of length L, for
        // the smallest L with 2^L >= N.
        unsigned longest = 0;
        while ((1u << longest) < t->count) ++longest;
        const unsigned shorter = (1u << longest) - t->count;
        unsigned short_count = 0;
        for (unsigned l : lengths) {
            EXPECT_TRUE(l == longest || l + 1 == longest) << l;
            short_count += l + 1 == longest ? 1 : 0;
        }
        EXPECT_EQ(short_count, shorter);
        EXPECT_EQ(kraft(lengths), uint64_t{1} << KRAFT_BITS);
    }
    EXPECT_NE(text.find("MAKE_TABLE_SRC ( BIGV1   ,   0,  8 );\n"), std::string::npos);
    EXPECT_NE(text.find("MAKE_TABLE_SRC ( Q311    , -31,  6 );\n"), std::string::npos);
}

// The fewest bits a complete prefix code over all the symbols needs for
// these counts (a symbol of count 0 still needs a code of its own).
uint64_t huffman_cost(const std::vector<uint32_t>& counts) {
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<>> q;
    for (uint32_t c : counts) q.push(c);
    uint64_t cost = 0;
    while (q.size() > 1) {
        const uint64_t a = q.top();
        q.pop();
        const uint64_t b = q.top();
        q.pop();
        cost += a + b;
        q.push(a + b);
    }
    return cost;
}

TEST_F(TableReportTest, ProposedLengthsOfCountedSymbolsAreACompleteOptimalCode) {
    uint64_t rng = 0x7AB1E5;
    if (const char* env = std::getenv("ZLT_TEST_SEED")) rng = std::strtoull(env, nullptr, 10) | 1;
    auto next = [&rng]() {
        rng ^= rng >> 12;
        rng ^= rng << 25;
        rng ^= rng >> 27;
        return static_cast<uint32_t>((rng * 2685821657736338717ull) >> 33);
    };
    const HuffTable tables[] = {HuffTable::DSCF,  HuffTable::Q311, HuffTable::BIG4,
                                HuffTable::BIGV3, HuffTable::Q1,   HuffTable::Q72};
    for (int round = 0; round < 4; ++round) {
        std::vector<std::vector<uint32_t>> counts;
        for (const HuffTable id : tables) {
            const HuffmanWriterTable* t = huff_writer(id);
            std::vector<uint32_t> c(t->count);
            for (uint32_t& x : c) {
                // Round 0: equal counts; then skewed, and from round 2 on a
                // few symbols left unused.
                const uint32_t range = next() % 2 == 0 ? 10 : 100000;
                x = round == 0 ? 5 : 1 + next() % range;
                if (round >= 2 && next() % 8 == 0) x = 0;
            }
            c[0] = round >= 2 ? 0 : c[0];
            for (int s = 0; s < t->count; ++s) usage_of(id)->uses[s] = c[static_cast<size_t>(s)];
            counts.push_back(c);
        }
        const std::string text = report();
        for (size_t i = 0; i < std::size(tables); ++i) {
            const HuffmanWriterTable* t = huff_writer(tables[i]);
            SCOPED_TRACE(testing::Message() << t->name << " round " << round);
            const std::vector<unsigned> lengths = lengths_of(text, t->name);
            ASSERT_EQ(lengths.size(), t->count);
            EXPECT_EQ(kraft(lengths), uint64_t{1} << KRAFT_BITS);
            uint64_t bits = 0;
            for (size_t s = 0; s < lengths.size(); ++s) bits += uint64_t{counts[i][s]} * lengths[s];
            EXPECT_EQ(bits, huffman_cost(counts[i]));
            for (size_t s = 0; s < lengths.size(); ++s) {
                // Never-used symbols sit below every counted one.
                if (counts[i][s] == 0) {
                    for (size_t u = 0; u < lengths.size(); ++u) {
                        if (counts[i][u] > 0) {
                            EXPECT_GE(lengths[s], lengths[u]);
                        }
                    }
                }
            }
        }
    }
}

TEST_F(TableReportTest, UncreatableFileWritesNothing) {
    const std::string path = dir.at("missing/" + std::string(TABLE_REPORT_NAME));
    EXPECT_FALSE(write_table_report(path.c_str(), *counts_of(*usage)));
    EXPECT_FALSE(exists(path));
}

}  // namespace

}  // namespace zlt
