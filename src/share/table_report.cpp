// The table report. For every code table the symbol counts gathered by
// write_code become probabilities, and a Huffman construction over them
// gives the code lengths those counts call for; the report lists both and
// ends each table with its lengths in the layout of the source tables, so a
// run over typical material can be pasted back as better tables.
//
// The construction keeps the active nodes sorted by probability, largest
// first, merges the last two (the least probable) into a node of their
// summed probability that takes the place of the second-to-last, and moves
// that node forward to its place in the order. Ties are settled so:
//   - leaves of equal probability start in symbol order (the higher symbol
//     nearer the end, so it is merged first);
//   - a merged node moves ahead of every node of equal probability, so of
//     equal nodes the older ones are merged first. This keeps the tree as
//     shallow as the counts allow (the smallest spread of lengths among the
//     optimal codes), which matters most for the many never-used symbols,
//     all of equal probability.
// A symbol's length is its depth in the tree; a one-symbol table gets 0.
#include "share/table_report.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/files.h"

namespace zlt {

namespace {

// Probability given to a symbol that was never used: small enough to put it
// below every counted symbol, not 0, so the construction still orders it.
constexpr double UNUSED_PROBABILITY = 1e-37;

constexpr int MAX_NODES = 2 * ZLTP_CODE_SYMBOLS - 1;

// Huffman code lengths for the probabilities p[0..count-1] into length[].
void huffman_lengths(const double* p, int count, unsigned* length) {
    double prob[MAX_NODES];
    int parent[MAX_NODES];
    int order[ZLTP_CODE_SYMBOLS];  // active nodes, probability descending
    for (int s = 0; s < count; ++s) {
        prob[s] = p[s];
        parent[s] = -1;
        // Insertion behind every leaf of equal or greater probability.
        int i = s;
        while (i > 0 && prob[order[i - 1]] < prob[s]) {
            order[i] = order[i - 1];
            --i;
        }
        order[i] = s;
    }
    int nodes = count;
    for (int active = count; active > 1; --active) {
        const int a = order[active - 1];
        const int b = order[active - 2];
        const int k = nodes++;
        prob[k] = prob[a] + prob[b];
        parent[k] = -1;
        parent[a] = k;
        parent[b] = k;
        // The merged node starts at the second-to-last place and moves ahead
        // of every node not more probable than itself.
        int i = active - 2;
        while (i > 0 && prob[order[i - 1]] <= prob[k]) {
            order[i] = order[i - 1];
            --i;
        }
        order[i] = k;
    }
    for (int s = 0; s < count; ++s) {
        unsigned depth = 0;
        for (int n = parent[s]; n >= 0; n = parent[n]) ++depth;
        length[s] = depth;
    }
}

// Appends printf-formatted text to out.
void add(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void add(std::string* out, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0)
        out->append(
            line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

// Lengths per row of a table's length list, by table size (16 for the rest).
struct RowWidth {
    int count;
    int per_row;
};
constexpr RowWidth ROW_WIDTHS[] = {{25, 5},   {36, 6},  {49, 7},   {81, 9}, {121, 11},
                                   {125, 25}, {216, 6}, {225, 15}, {226, 6}};

int entries_per_row(int count) {
    for (const RowWidth& r : ROW_WIDTHS) {
        if (r.count == count) return r.per_row;
    }
    return 16;
}

// The report section of one table; returns its largest proposed length.
unsigned write_table(std::string* out, const zltp_code_table& u) {
    add(out, "\n/*\n  table: %s  (%d...%d)\n\n", u.name, u.min_value, u.max_value);
    const int count = u.symbols;
    uint64_t sum = 0;
    for (int s = 0; s < count; ++s) sum += u.uses[s];
    double p[ZLTP_CODE_SYMBOLS];
    for (int s = 0; s < count; ++s) {
        const uint32_t uses = u.uses[s];
        p[s] =
            uses == 0 ? UNUSED_PROBABILITY : static_cast<double>(uses) / static_cast<double>(sum);
    }
    unsigned length[ZLTP_CODE_SYMBOLS];
    huffman_lengths(p, count, length);

    for (int s = 0; s < count; ++s) {
        add(out, "%3u: %3d%10lu=%11.8f%%  %2u\n", static_cast<unsigned>(s), s + u.min_value,
            static_cast<unsigned long>(u.uses[s]), p[s] * 100.0, length[s]);
    }
    add(out, "------------------\n");
    add(out, "Sum: %13llu  (%.3f Million)\n\n", static_cast<unsigned long long>(sum),
        static_cast<double>(sum) * 1e-6);
    if (u.choices > 0) {
        // The chosen table is never dearer than the next best, so the
        // advance is not negative.
        const uint64_t advance = u.next_best_bits - u.chosen_bits;
        const double choices = static_cast<double>(u.choices);
        add(out,
            "Table %lu* used, bit advance %llu, average bit advance: %.2f bits, "
            "bit usage (huffman): %.2f bits\n\n",
            static_cast<unsigned long>(u.choices), static_cast<unsigned long long>(advance),
            static_cast<double>(advance) / choices, static_cast<double>(u.chosen_bits) / choices);
    } else {
        add(out, "  No usage information\n");
    }

    add(out, "*/\n\nMAKE_TABLE_VEC (%s) {\n", u.name);
    const int per_row = entries_per_row(count);
    unsigned largest = 0;
    for (int s = 0; s < count; ++s) {
        if (s % per_row == 0) out->append("    ");
        add(out, "%2u,", length[s]);
        if (s % per_row == per_row - 1 || s == count - 1) out->push_back('\n');
        if (length[s] > largest) largest = length[s];
    }
    add(out, "};\n\n\n");
    return largest;
}

}  // namespace

bool write_table_report(const char* path, const TableCounts& counts) {
    std::string out;
    out.reserve(1 << 18);
    out.append(
        "/*\n *\n *  This code is generated automatically.\n *  PLEASE DO NOT EDIT !!!\n"
        " *\n */\n");
    unsigned largest[ZLTP_CODE_TABLES];
    for (int i = 0; i < ZLTP_CODE_TABLES; ++i) largest[i] = write_table(&out, counts.tables[i]);
    out.append("\n/* Table structures */\n");
    for (int i = 0; i < ZLTP_CODE_TABLES; ++i) {
        const zltp_code_table& t = counts.tables[i];
        add(&out, "MAKE_TABLE_SRC ( %-8s, %3d, %2u );\n", t.name, t.min_value, largest[i]);
    }
    out.append("\n/* end of codetable_codes.h */\n");
    // The report often lands in a directory others share: a new file renamed
    // over the old one, never a write through whatever stands at the name.
    return platform_replace_file(path, out.data(), static_cast<int64_t>(out.size()));
}

}  // namespace zlt
