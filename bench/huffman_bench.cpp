// Code-table decoding in its three forms and code writing. The decoders read
// uniformly random bits, which pick each code with probability 2^-length, the
// distribution the lengths are designed for.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "format/bit_reader.h"
#include "format/bit_writer.h"
#include "format/huffman_tables.h"

namespace zlt {

namespace {

constexpr int CODES_PER_PASS = 4096;  // at most 29 bits each: stays inside the ring

// Building the tables in a constructor lets the static in tables() run build_code_tables exactly
// once, on first use, whichever benchmark comes first.
struct Tables {
    Tables() { build_code_tables(); }
};
const Tables& tables() {
    static const Tables built;
    return built;
}

// The caller owns bytes and memory, and the source points into both, so they must stay in place
// while it is read. The buffer is RING_BYTES long, enough to fill the whole ring.
std::unique_ptr<BitReader> random_reader(std::vector<uint8_t>* bytes, MemorySource* memory) {
    std::mt19937 rng(1234);
    bytes->resize(RING_BYTES);
    for (uint8_t& b : *bytes) b = static_cast<uint8_t>(rng());
    *memory = MemorySource{bytes->data(), static_cast<int64_t>(bytes->size()), 0};
    auto r = std::make_unique<BitReader>();
    reader_init(r.get());
    reader_fill(r.get(), memory_source(memory));
    return r;
}

// The decoder is a template argument rather than a run-time pointer, so the compiler can inline it
// into the loop and no indirect call is timed.
template <int (*Decode)(BitReader*, const HuffmanReaderTable*)>
void run_decode(benchmark::State& state, HuffTable id) {
    (void)tables();
    std::vector<uint8_t> bytes;
    MemorySource memory{};
    auto r = random_reader(&bytes, &memory);
    const HuffmanReaderTable* t = huff_reader(id);
    for (auto _ : state) {
        // Restarts the reader without another reader_fill, so each pass depends on the bytes of
        // the first fill still being in the ring.
        reader_init(r.get());
        // Summing the decoded values uses each result, so no decode can be dropped as dead code.
        int sum = 0;
        for (int i = 0; i < CODES_PER_PASS; ++i) sum += Decode(r.get(), t);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * CODES_PER_PASS);
}

// This wrapper and the two below have exactly the function type that run_decode's template
// parameter takes.
int decode_lookup(BitReader* r, const HuffmanReaderTable* t) {
    return huff_decode_lookup(r, t);
}
int decode_lookup_search(BitReader* r, const HuffmanReaderTable* t) {
    return huff_decode_lookup_search(r, t);
}
int decode_search(BitReader* r, const HuffmanReaderTable* t) {
    return huff_decode_search(r, t);
}

void bm_decode_lookup(benchmark::State& state, HuffTable id) {
    run_decode<decode_lookup>(state, id);
}
void bm_decode_lookup_search(benchmark::State& state, HuffTable id) {
    run_decode<decode_lookup_search>(state, id);
}
void bm_decode_search(benchmark::State& state, HuffTable id) {
    run_decode<decode_search>(state, id);
}

void bm_write_code(benchmark::State& state, HuffTable id) {
    (void)tables();
    const HuffmanWriterTable* t = huff_writer(id);
    // Not reset between passes, so it carries over from one pass to the next.
    auto usage = std::make_unique<CodeUsage>();
    std::mt19937 rng(99);
    std::vector<int> values(CODES_PER_PASS / 4);  // 1024 codes of up to 29 bits fit one block
    // Picks evenly from min_value to min_value + count - 1; a minimum of -2 and a count of 5 would
    // give -2 to 2. Long codes therefore come up as often as short ones, unlike in the decoding
    // cases, so times per code are not directly comparable.
    for (int& v : values) v = t->min_value + static_cast<int>(rng() % t->count);
    auto w = std::make_unique<BitWriter>();
    for (auto _ : state) {
        // Starting each pass with an empty writer keeps the output within the bound given for
        // values.
        bitwriter_reset(w.get());
        for (int v : values) write_code(w.get(), t, usage.get(), v);
        benchmark::DoNotOptimize(w->accumulator);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}

BENCHMARK_CAPTURE(bm_decode_lookup, DSCF_lookup, HuffTable::DSCF);
BENCHMARK_CAPTURE(bm_decode_lookup, SCFI_lookup, HuffTable::SCFI);
BENCHMARK_CAPTURE(bm_decode_lookup_search, MAXSUB_lookup_search, HuffTable::MAXSUB);
BENCHMARK_CAPTURE(bm_decode_lookup_search, Q11_lookup_search, HuffTable::Q11);
BENCHMARK_CAPTURE(bm_decode_lookup_search, Q71_lookup_search, HuffTable::Q71);
BENCHMARK_CAPTURE(bm_decode_lookup_search, BIG4_lookup_search, HuffTable::BIG4);
BENCHMARK_CAPTURE(bm_decode_search, DHDR_search, HuffTable::DHDR);
BENCHMARK_CAPTURE(bm_decode_search, DHDR1_search, HuffTable::DHDR1);
BENCHMARK_CAPTURE(bm_write_code, Q11, HuffTable::Q11);
BENCHMARK_CAPTURE(bm_write_code, BIG4, HuffTable::BIG4);

}  // namespace

}  // namespace zlt
