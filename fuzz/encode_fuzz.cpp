// Fuzz target: the encoder's front end, as zltcoder_main runs it, from
// fuzzed input through to a finished stream. The first byte picks the input
// (a WAVE file, a headerless ".raw" file, or the output of an external
// decoder: a ".flac" input that delivers a WAVE stream or a ".mod" input that
// delivers headerless samples, read through a stand-in that hands the bytes
// over in pieces of fuzzed sizes, as a pipe does, and may end with a read
// error), up to three options from a table and the thread count; the rest is
// the input's bytes. Everything happens in the scratch directory (the table
// report included), which is emptied after each input; messages are
// formatted and dropped. The input's length bounds the work: reading ends at
// the end of the bytes whatever a header says. Checks the encoder's promise:
// a run without failures leaves a stream that decodes without a damaged
// frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#define FUZZ_TARGET_NAME "encode_fuzz"
#include "format/bit_reader.h"
#include "fuzz/dropping_console.h"
#include "fuzz/fuzz_support.h"
#include "share/console_writer.h"
#include "zlt/zlt.h"
#include "zltcoder/audio_source.h"
#include "zltcoder/zltcoder.h"

namespace zlt {

namespace {

// 64 KiB of input are 14 frames of 16-bit stereo, 57 of 8-bit mono.
constexpr size_t MAX_INPUT_BYTES = size_t{1} << 16;

constexpr fuzz::Option OPTIONS[] = {
    {"--quality", "2"},    {"--quality", "9.5"}, {"--telephone", nullptr}, {"--braindead", nullptr},
    {"--xtreme", nullptr}, {"--ms", "0"},        {"--ms", "15"},           {"--ans", "0"},
    {"--ans", "6"},        {"--cvd", "2"},       {"--fadein", "0.01"},     {"--fadeout", "5"},
    {"--skip", "0.02"},    {"--dur", "0.05"},    {"--scale", "-3"},        {"--scale", "0"},
    {"--noco", nullptr},   {"--ltq", "0"},       {"--tmpMask", "0"},       {"--minSMR", "20"},
    {"--pns", "1"},        {"--artist", "x"},    {"--ape1", nullptr},      {"--verbose", nullptr},
    {"--kbd", "4,2,-1"},   {"--bw", "4000"},     {"--nmt", "-10"},         {"--tmn", "40"},
};
constexpr int OPTION_COUNT = static_cast<int>(sizeof OPTIONS / sizeof OPTIONS[0]);

// The external decoder's output as a pipe delivers it: pieces of 1 to 4096
// bytes whose sizes come from the input, and a read error at the end when
// asked for.
struct Pipe {
    const uint8_t* data;
    size_t size;
    size_t pos;
    uint32_t sizes;  // seeds the piece sizes
    bool fail_at_end;
};

Pipe g_pipe;

int64_t pipe_read(void* ctx, uint8_t* buffer, int64_t size) {
    auto* p = static_cast<Pipe*>(ctx);
    if (p->pos == p->size) return p->fail_at_end ? -1 : 0;
    p->sizes = p->sizes * 1103515245u + 12345u;
    int64_t n = 1 + static_cast<int64_t>((p->sizes >> 16) % 4096);
    if (n > size) n = size;
    const int64_t left = static_cast<int64_t>(p->size - p->pos);
    if (n > left) n = left;
    std::memcpy(buffer, p->data + p->pos, static_cast<size_t>(n));
    p->pos += static_cast<size_t>(n);
    return n;
}

bool start_once() {
    const std::string& scratch = fuzz::scratch_directory();
    // The front-end socket is looked for here, not in the user's directories.
    ::setenv("XDG_RUNTIME_DIR", scratch.c_str(), 1);
    ::unsetenv("ZLT_CODING_STATS");
    console_set_backend(&fuzz::DROPPING_CONSOLE);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = start_once();
    (void)started;
    if (size > MAX_INPUT_BYTES) size = MAX_INPUT_BYTES;
    fuzz::Cursor in{data, size};
    const uint8_t setup = in.byte();
    const int input_kind = setup & 3;
    const int option_count = (setup >> 2) % 4;
    const char* threads = (setup & 0x10) != 0 ? "3" : "1";
    ::setenv("ZLT_THREADS", threads, 1);

    std::vector<std::string> args = {"zltcoder"};
    for (int i = 0; i < option_count; ++i) {
        const fuzz::Option& o = OPTIONS[in.byte() % OPTION_COUNT];
        args.emplace_back(o.name);
        if (o.value != nullptr) args.emplace_back(o.value);
    }
    const uint32_t sizes = in.u32();
    static const char* const INPUTS[4] = {"in.wav", "in.raw", "in.flac", "in.mod"};
    const char* input = INPUTS[input_kind];
    if (input_kind < 2) {
        FUZZ_REQUIRE(fuzz::write_file(input, in.data, in.size));
    } else {
        g_pipe = Pipe{in.data, in.size, 0, sizes, (setup & 0x20) != 0};
        const AudioBytes reader{pipe_read, &g_pipe};
        audio_source_set_decoder_stand_in(&reader);
    }
    args.emplace_back("--overwrite");
    args.emplace_back(input);
    args.emplace_back("out.zlt");

    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int failed = zltcoder_main(static_cast<int>(args.size()), argv.data());
    console_set_backend(&fuzz::DROPPING_CONSOLE);
    audio_source_set_decoder_stand_in(nullptr);
    FUZZ_REQUIRE(failed >= 0 && failed <= 255);

    if (failed == 0) {
        int error = 0;
        zlt_decoder* d = zlt_decoder_open_file("out.zlt", &error);
        FUZZ_REQUIRE(d != nullptr);
        static int16_t pcm[4096 * 2];
        long got;
        while ((got = zlt_decoder_read_s16(d, pcm, 4096)) > 0) {
        }
        FUZZ_REQUIRE(got == 0);
        FUZZ_REQUIRE(zlt_decoder_damaged_frames(d) == 0);
        zlt_decoder_close(d);
    }
    fuzz::clear_directory(".");
    return 0;
}

}  // namespace zlt
