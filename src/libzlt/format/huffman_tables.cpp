// Code-table builder. Codes are assigned canonically from the lengths alone:
// the longest codes come first and are numerically smallest, so the all-zero
// pattern belongs to the first symbol of the greatest length and the all-ones
// pattern to the last symbol of the shortest length (SCFI, lengths 3 3 2 1:
// 000, 001, 01, 1). Both programs run the same assignment, which is what makes
// their codes agree bit for bit.
//
// The reader form is built in the same pass: the i-th code assigned (of M
// coded symbols) goes to entry M - 1 - i, which for a valid table is the
// descending code order, and the lookup is filled up to the top k bits of the
// accumulator after each code, so entry p of the lookup names the code that
// covers the largest 32-bit value starting with the k bits p. The fast lookup
// is derived from it afterwards, one slot per lookup byte.
#include "format/huffman_tables.h"

namespace zlt {

namespace huffman_detail {
HuffmanCodeTable code_tables[HUFF_TABLE_COUNT];
}  // namespace huffman_detail

namespace {

void no_pause(int) {}

constexpr int FAILED_TABLE_PAUSE_MS = 4000;

// Values a direct fast-lookup slot can hold in its 12 signed bits.
constexpr int FAST_VALUE_MIN = -(1 << (15 - HUFF_FAST_LENGTH_BITS));
constexpr int FAST_VALUE_MAX = (1 << (15 - HUFF_FAST_LENGTH_BITS)) - 1;

uint8_t largest_length(const HuffmanSourceTable& source) {
    uint8_t largest = 0;
    for (int s = 0; s < source.count; ++s) {
        if (source.lengths[s] > largest) largest = source.lengths[s];
    }
    return largest;
}

// Fast-lookup slots from..to-1, whose lookup byte is pos. Slot p is direct
// when the search from entries[pos] cannot step for any 32-bit value starting
// with p: the entry has 1..k bits, its value fits the slot, and
//   e.code <= p << (32 - k),  i.e.  p >= ceil(e.code / 2^(32 - k)).
// For a verified table that holds for every slot of a code of at most k bits;
// only the codes of a table that failed can start inside a slot.
void fill_fast(HuffmanReaderTable* rd, uint32_t from, uint32_t to, int pos, int k) {
    const HuffReaderEntry& e = rd->entries[pos];
    const uint32_t shift = static_cast<uint32_t>(32 - k);
    uint32_t first_direct = to;
    if (e.length >= 1 && e.length <= k && e.value >= FAST_VALUE_MIN && e.value <= FAST_VALUE_MAX) {
        const uint64_t ceil = (uint64_t{e.code} + (uint64_t{1} << shift) - 1) >> shift;
        first_direct = ceil < from ? from : (ceil < to ? static_cast<uint32_t>(ceil) : to);
    }
    const auto marker = static_cast<int16_t>(pos * (1 << HUFF_FAST_LENGTH_BITS));
    const auto direct = static_cast<int16_t>(e.value * (1 << HUFF_FAST_LENGTH_BITS) + e.length);
    for (uint32_t p = from; p < first_direct; ++p) rd->fast[p] = marker;
    for (uint32_t p = first_direct; p < to; ++p) rd->fast[p] = direct;
}

}  // namespace

bool huffman_verify_source(const HuffmanSourceTable& source, const HuffmanDiagnostics& diag) {
    ZLT_ASSERT(source.count >= 1 && source.count <= HUFF_MAX_SYMBOLS);
    const uint8_t largest = largest_length(source);
    ZLT_ASSERT(largest <= 32);
    // Kraft sum scaled by 2^32; at most 256 * 2^32, so 64 bits hold it.
    uint64_t sum = 0;
    for (int s = 0; s < source.count; ++s) sum += uint64_t{1} << (32 - source.lengths[s]);

    const bool max_ok = largest == source.max_length;
    const bool sum_ok = sum == uint64_t{1} << 32;
    if (max_ok && sum_ok) return true;

    std::FILE* err = diag.err;
    if (err == nullptr) return false;
    std::fprintf(err, "*** Error in Huffman Source Table '%s' ***\n", source.name);
    if (!max_ok) {
        std::fprintf(err, "  Max bitlength proposal wrong: %2u (correct: %2u)\n",
                     unsigned{source.max_length}, unsigned{largest});
    }
    if (!sum_ok) {
        std::fprintf(err, "  Incomplete code table (%lX.%08lX)\n",
                     static_cast<unsigned long>(sum >> 32),
                     static_cast<unsigned long>(sum & 0xFFFFFFFFu));
    }
    std::fprintf(err, "\alen=%u: ", unsigned{source.count});
    for (int s = 0; s < source.count; ++s) std::fprintf(err, "%2u ", unsigned{source.lengths[s]});
    std::fflush(err);
    (diag.pause_ms != nullptr ? diag.pause_ms : no_pause)(FAILED_TABLE_PAUSE_MS);
    std::fprintf(err, "\n\n");
    std::fflush(err);
    return false;
}

bool huffman_build_table(const HuffmanSourceTable& source, HuffmanCodeTable* out,
                         const HuffmanDiagnostics& diag) {
    const bool verified = huffman_verify_source(source, diag);
    const int count = source.count;
    const uint8_t largest = largest_length(source);

    HuffmanReaderTable& rd = out->reader;
    HuffmanWriterTable& wr = out->writer;
    rd = HuffmanReaderTable{};
    wr = HuffmanWriterTable{};

    // k >= 1 even for a table without codes: the decoders shift a 32-bit word
    // right by 32 - k, and a shift by 32 is undefined.
    const int k = largest < HUFF_LOOKUP_BITS ? (largest > 0 ? largest : 1) : HUFF_LOOKUP_BITS;
    rd.lookup_bits = static_cast<uint8_t>(k);
    rd.lookup_shift = static_cast<uint8_t>(32 - k);
    rd.max_length = largest;
    rd.count = source.count;
    rd.offset = source.offset;
    rd.lengths = source.lengths;
    rd.name = source.name;

    wr.lengths = source.lengths;
    wr.name = source.name;
    wr.count = source.count;
    wr.min_value = source.offset;
    wr.max_value = source.offset + count - 1;
    wr.max_length = largest;

    int coded = 0;
    for (int s = 0; s < count; ++s) coded += source.lengths[s] != 0;

    // Symbols without a code (length 0, only in a table that failed
    // verification) go after the coded ones with code 0: a search can end on
    // them only when nothing is coded, and then decodes them as 0 bits.
    for (int s = 0, pos = coded; s < count; ++s) {
        wr.entries[s].length = source.lengths[s];
        if (source.lengths[s] == 0) {
            rd.entries[pos].value = static_cast<int16_t>(s + source.offset);
            ++pos;
        }
    }

    // The lookup starts all 0 (entry 0, the largest code): that is also the
    // right start for the patterns above every code of an incomplete table.
    const uint32_t lookup_size = uint32_t{1} << k;
    uint32_t fill = 0;
    uint32_t accumulator = 0;
    int assigned = 0;
    for (int length = largest; length >= 1; --length) {
        const uint32_t step = static_cast<uint32_t>(uint64_t{1} << (32 - length));
        for (int s = 0; s < count; ++s) {
            if (source.lengths[s] != length) continue;
            const int pos = coded - 1 - assigned;
            rd.entries[pos].code = accumulator;
            rd.entries[pos].value = static_cast<int16_t>(s + source.offset);
            rd.entries[pos].length = static_cast<uint8_t>(length);
            wr.entries[s].code = accumulator >> (32 - length);
            accumulator += step;  // wraps to 0 after the last code of a complete table
            ++assigned;
            const uint32_t f = accumulator == 0 ? lookup_size : accumulator >> (32 - k);
            if (f > fill) {
                for (uint32_t p = fill; p < f; ++p) rd.lookup[p] = static_cast<uint8_t>(pos);
                fill_fast(&rd, fill, f, pos, k);
                fill = f;
            }
        }
    }
    // Past the last fill the lookup stays 0; entry 0 is final only now.
    fill_fast(&rd, fill, lookup_size, 0, k);

    const bool closed = accumulator == 0;
    if (!closed && diag.err != nullptr) {
        std::fputc('\a', diag.err);
        std::fflush(diag.err);
    }

    // The search invariant: the first code assigned is 0 and sits at entry
    // coded - 1, every lookup byte names an entry at or before it; with no
    // code at all, entry 0 has code 0.
    ZLT_ASSERT(rd.entries[coded > 0 ? coded - 1 : 0].code == 0);
    return verified && closed;
}

bool build_code_tables(const HuffmanDiagnostics& diag) {
    bool ok = true;
    for (int i = 0; i < HUFF_TABLE_COUNT; ++i) {
        ok &= huffman_build_table(HUFFMAN_SOURCE_TABLES[i], &huffman_detail::code_tables[i], diag);
        huffman_detail::code_tables[i].writer.id = static_cast<uint8_t>(i);
    }
    return ok;
}

void build_code_tables() {
    // The shipped tables verify (tested), so there is nothing to report.
    const HuffmanDiagnostics quiet{nullptr, nullptr};
    (void)build_code_tables(quiet);
}

void note_choice(CodeUsage* usage, const HuffmanWriterTable* t, uint32_t first, uint32_t second) {
    CodeTableUsage& u = usage->tables[t->id];
    if (uint64_t{second} > uint64_t{first} + 256) {
        if (usage->note_count < CODE_CHOICE_NOTES)
            usage->notes[usage->note_count] = CodeChoiceNote{t->id, first, second};
        ++usage->note_count;
    }
    u.chosen_bits += first;
    u.next_best_bits += second;
    ++u.choices;
}

void code_usage_report_notes(CodeUsage* usage, std::FILE* err) {
    const uint32_t n =
        usage->note_count < CODE_CHOICE_NOTES ? usage->note_count : CODE_CHOICE_NOTES;
    for (uint32_t i = 0; i < n; ++i) {
        const CodeChoiceNote& c = usage->notes[i];
        std::fprintf(err, "Bitadvance may be out of range: 1.=%u 2.=%u (table %s)\n", c.first,
                     c.second, huff_writer(static_cast<HuffTable>(c.table))->name);
    }
    usage->note_count = 0;
}

void code_usage_add(CodeUsage* total, const CodeUsage& more) {
    for (int t = 0; t < HUFF_TABLE_COUNT; ++t) {
        CodeTableUsage& a = total->tables[t];
        const CodeTableUsage& b = more.tables[t];
        for (int s = 0; s < HUFF_MAX_SYMBOLS; ++s) a.uses[s] += b.uses[s];
        a.chosen_bits += b.chosen_bits;
        a.next_best_bits += b.next_best_bits;
        a.choices += b.choices;
    }
}

}  // namespace zlt
