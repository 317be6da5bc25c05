// Differential fuzz target: one input decoded in ways that must agree.
//  - The player's driver into a file (the scratch directory) with its writer
//    thread (the default where there are processors), with the thread
//    budget at 2 and with ZLT_THREADS=1 (written inline): the same bytes.
//  - The library's stream loop with each synthesis form this processor has,
//    to 16-bit samples and to floats: every form gives the portable form's
//    samples bit for bit, the same counts of samples and of damaged frames.
//  - The same loop with the plain reference frame decoder instead of the
//    fast one: the same samples and the same reports (every damaged frame
//    with its decoded and announced sizes).
// The last input byte picks the start and duration of the player's decode,
// as in decode_file_fuzz.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#define FUZZ_TARGET_NAME "decode_diff_fuzz"
#include "api/file_io.h"
#include "decode/decoder_stream.h"
#include "decode/synthesis.h"
#include "fuzz/fuzz_support.h"
#include "runtime/codec_init.h"
#include "share/console_writer.h"
#include "tests/support/decode_memory.h"
#include "zlt/zlt.h"
#include "zltplay/decode_file.h"
#include "zltplay/options.h"

namespace zlt {

namespace {

constexpr size_t MAX_INPUT_BYTES = size_t{1} << 15;
constexpr long READ_FRAMES = 1000;  // not a whole frame: reads straddle slots

constexpr double STARTS_S[4] = {0.0, 0.013, -50.0, 0.0};
constexpr double DURATIONS_S[4] = {0.0, 0.02, -10.0, 0.0};

struct Decoded {
    bool opened = false;
    std::vector<int16_t> pcm;
    std::vector<float> pcm_float;
    int64_t damaged = 0;
    std::vector<int64_t> reports;  // kind, frame, bits, expected bits of each
};

void note_report(void* user, const zlt_report* r) {
    auto* reports = static_cast<std::vector<int64_t>*>(user);
    reports->insert(reports->end(), {r->kind, r->frame, r->bits, r->expected_bits});
}

// Reads the whole stream into *out (16-bit or float samples).
template <class Sample>
int64_t read_all(DecoderStream* s, std::vector<Sample>* out) {
    std::vector<Sample> buffer(static_cast<size_t>(READ_FRAMES) * MAX_CHANNELS);
    for (;;) {
        const long got =
            decoder_stream_read(s, buffer.data(), READ_FRAMES, std::is_same_v<Sample, float>);
        if (got == ZLT_ERR_DAMAGED) continue;
        if (got <= 0) break;
        out->insert(out->end(), buffer.begin(),
                    buffer.begin() + got * static_cast<long>(s->channels));
    }
    return s->damaged_frames;
}

// The whole stream through the library's loop with the synthesis form's
// functions and the fast or the reference frame decoder, once to 16-bit
// samples and once to floats.
Decoded decode_with(const uint8_t* data, size_t size, const SynthesisFunctions& functions,
                    bool reference_reader = false) {
    Decoded out;
    for (const bool as_float : {false, true}) {
        MemoryRange memory{data, static_cast<int64_t>(size), 0};
        auto* s = new DecoderStream{};
        std::vector<int64_t> reports;
        if (decoder_stream_open(s, memory_io(), &memory, note_report, &reports) == ZLT_OK) {
            out.opened = true;
            s->synthesis = functions;
            s->decoder.reference_reader = reference_reader;
            const int64_t damaged = as_float ? read_all(s, &out.pcm_float) : read_all(s, &out.pcm);
            FUZZ_REQUIRE(!as_float || damaged == out.damaged);
            out.damaged = damaged;
        }
        FUZZ_REQUIRE(!as_float || reports == out.reports);
        out.reports = reports;
        delete s;
    }
    return out;
}

// The same samples, the floats by their bits.
bool same(const Decoded& a, const Decoded& b) {
    return a.opened == b.opened && a.damaged == b.damaged && a.reports == b.reports &&
           a.pcm == b.pcm && a.pcm_float.size() == b.pcm_float.size() &&
           (a.pcm_float.empty() || std::memcmp(a.pcm_float.data(), b.pcm_float.data(),
                                               a.pcm_float.size() * sizeof(float)) == 0);
}

// The player's decode of the input into a file, with ZLT_THREADS as given
// (nullptr: unset). Returns the file's bytes.
std::string player_decode(const uint8_t* data, size_t size, const char* threads, double start_s,
                          double duration_s, uint64_t* frames) {
    if (threads != nullptr) {
        ::setenv("ZLT_THREADS", threads, 1);
    } else {
        ::unsetenv("ZLT_THREADS");
    }
    const int fd = ::open("out.pcm", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_REQUIRE(fd >= 0);
    decode_init();
    *frames = decode_memory(fd, data, size, start_s, duration_s);
    ::close(fd);
    std::string bytes;
    FUZZ_REQUIRE(fuzz::read_file("out.pcm", &bytes));
    return bytes;
}

bool start_once() {
    (void)fuzz::scratch_directory();
    codec_init();
    decode_set_pause([](int) {});
    console_set_silent(true);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = start_once();
    (void)started;
    if (size > MAX_INPUT_BYTES) size = MAX_INPUT_BYTES;
    const uint8_t mode = size > 0 ? data[size - 1] : 0;

    decoder_settings_reset(decoder_settings());
    decoder_settings()->big_endian_output = (mode & 0x20) != 0;
    const double start_s = STARTS_S[mode & 3];
    const double duration_s = DURATIONS_S[(mode >> 2) & 3];
    uint64_t frames_threaded = 0;
    uint64_t frames_two = 0;
    uint64_t frames_inline = 0;
    const std::string threaded =
        player_decode(data, size, nullptr, start_s, duration_s, &frames_threaded);
    const std::string two = player_decode(data, size, "2", start_s, duration_s, &frames_two);
    const std::string inline_written =
        player_decode(data, size, "1", start_s, duration_s, &frames_inline);
    ::unsetenv("ZLT_THREADS");
    FUZZ_REQUIRE(frames_threaded == frames_inline && frames_two == frames_inline);
    FUZZ_REQUIRE(threaded == inline_written);
    FUZZ_REQUIRE(two == inline_written);

    const Decoded portable = decode_with(data, size, synthesis_functions(SynthesisForm::portable));
    FUZZ_REQUIRE(portable.pcm.size() == portable.pcm_float.size());
    for (const SynthesisForm form : SYNTHESIS_FORMS) {
        const SynthesisFunctions f = synthesis_functions(form);
        if (form != SynthesisForm::portable && f.mono != nullptr)
            FUZZ_REQUIRE(same(decode_with(data, size, f), portable));
    }
    const SynthesisFunctions portable_forms = synthesis_functions(SynthesisForm::portable);
    FUZZ_REQUIRE(same(decode_with(data, size, portable_forms, true), portable));
    (void)std::remove("out.pcm");
    return 0;
}

}  // namespace zlt
