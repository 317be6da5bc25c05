// Fuzz target: the player's whole path in-process, as zltplay_main runs it
// from a command line: the choice of the output, the options, and for each
// input the identification, ID3v2 skipping, header, tags, the frame loop and
// the output writer (WAVE, AIFF or raw into a file or a directory, or the
// null device; the writer thread included where there are processors for
// it), on one or two inputs. The first bytes pick the output, the inputs'
// names and up to six options from a table; the rest holds the inputs, the
// second one after the mark "#NEXT#". Everything happens in the scratch
// directory, which is emptied after each input (the analysis reports
// included); messages are formatted and dropped. Checks the run's promises:
// an exit code of 0..5, and a WAVE file of one input whose header gives the
// data it holds (or an empty one when no input reached it).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#define FUZZ_TARGET_NAME "player_fuzz"
#include "fuzz/dropping_console.h"
#include "fuzz/fuzz_support.h"
#include "share/console_writer.h"
#include "zltplay/decode_file.h"
#include "zltplay/reports.h"
#include "zltplay/zltplay.h"

namespace zlt {

namespace {

constexpr size_t MAX_INPUT_BYTES = size_t{1} << 18;

constexpr fuzz::Option OPTIONS[] = {
    {"--start", "0.02"},   {"--start", "-25"},      {"--skip", "3"},        {"--dur", "0.05"},
    {"--duration", "-40"}, {"--scale", "0.25"},     {"--scale", "-1"},      {"--scale", "0"},
    {"--scale", "nan"},    {"--scale", "1e9"},      {"--gain", "2"},        {"--gain", "3"},
    {"--gain", "7"},       {"--prev", nullptr},     {"--noprev", nullptr},  {"--clip", nullptr},
    {"--wav", nullptr},    {"--aiff", nullptr},     {"--raw", nullptr},     {"--raw-le", nullptr},
    {"--raw-be", nullptr}, {"--dumpselect", "255"}, {"--dumpselect", "48"}, {"--silent", nullptr},
    {"--sort", nullptr},   {"--start", nullptr},    {"--s", "1"},           {"--dur", "1e300"},
};
constexpr int OPTION_COUNT = static_cast<int>(sizeof OPTIONS / sizeof OPTIONS[0]);

constexpr const char* INPUT_NAMES[4] = {"a.zlt", "b.zlq", "C_D%41.ZLX", "-e.zlt"};

uint32_t le32(const std::string& s, size_t at) {
    return uint32_t{static_cast<uint8_t>(s[at])} | uint32_t{static_cast<uint8_t>(s[at + 1])} << 8 |
           uint32_t{static_cast<uint8_t>(s[at + 2])} << 16 |
           uint32_t{static_cast<uint8_t>(s[at + 3])} << 24;
}

bool start_once() {
    (void)fuzz::scratch_directory();
    decode_set_pause([](int) {});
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
    const uint8_t names = in.byte();
    const int output_kind = setup & 3;
    const bool two_inputs = (setup & 4) != 0;
    const int option_count = (setup >> 3) % 7;

    std::vector<std::string> args = {"zltplay"};
    bool wave = true;
    for (int i = 0; i < option_count; ++i) {
        const fuzz::Option& o = OPTIONS[in.byte() % OPTION_COUNT];
        args.emplace_back(o.name);
        if (o.value != nullptr) args.emplace_back(o.value);
        const std::string n = o.name;
        if (n == "--aiff" || n.compare(0, 5, "--raw") == 0) wave = false;
        if (n == "--wav") wave = true;
    }
    size_t used = 0;
    const std::string first = fuzz::split_at(in.data, in.size, "#NEXT#", &used);
    const std::string second(reinterpret_cast<const char*>(in.data) + used, in.size - used);
    const char* first_name = INPUT_NAMES[names & 3];
    const char* second_name = INPUT_NAMES[(names >> 2) & 3];
    FUZZ_REQUIRE(fuzz::write_file(first_name, first.data(), first.size()));
    args.emplace_back(first_name);
    if (two_inputs) {
        if (std::strcmp(first_name, second_name) != 0) {
            FUZZ_REQUIRE(fuzz::write_file(second_name, second.data(), second.size()));
        }
        args.emplace_back(second_name);
    }
    const char* output = output_kind == 0   ? "out.wav"
                         : output_kind == 1 ? "outdir"
                         : output_kind == 2 ? "/dev/null"
                                            : "out.pcm";
    if (output_kind == 1) (void)::mkdir("outdir", 0700);
    args.emplace_back(output);

    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int code = zltplay_main(static_cast<int>(args.size()), argv.data());
    // The message writer starts afresh for the next run (its first message
    // takes the handle again).
    console_set_backend(&fuzz::DROPPING_CONSOLE);
    FUZZ_REQUIRE(code >= 0 && code <= 5);

    std::string out;
    // An output no input reached (an option took the input's name as its
    // value) stays as it was: empty.
    if (code == 0 && output_kind == 0 && wave && !two_inputs && fuzz::read_file("out.wav", &out) &&
        !out.empty()) {
        FUZZ_REQUIRE(out.size() >= 44 && out.compare(0, 4, "RIFF") == 0);
        FUZZ_REQUIRE(le32(out, 40) == out.size() - 44);
        FUZZ_REQUIRE(le32(out, 4) == out.size() - 8);
    }
    reports_reset();
    fuzz::clear_directory(".");
    return 0;
}

}  // namespace zlt
