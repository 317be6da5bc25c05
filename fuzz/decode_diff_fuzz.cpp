// Differential fuzz target: one input decoded in ways that must agree.
//  - The player's driver into a file (the scratch directory) with its writer
//    thread (the default where there are processors), with the thread
//    budget at 2 and with ZLT_THREADS=1 (written inline): the same bytes.
//  - The library's stream loop with each synthesis form this processor has:
//    the SSE2 form gives the portable form's samples bit for bit, the AVX2
//    form (fused multiply-adds) samples within one unit of them; the same
//    counts of samples and of damaged frames in every form.
// The last input byte picks the start and duration of the player's decode,
// as in decode_file_fuzz.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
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

namespace {

constexpr size_t MAX_INPUT_BYTES = size_t{1} << 15;
constexpr long READ_FRAMES = 1000;  // not a whole frame: reads straddle slots

constexpr double STARTS_S[4] = {0.0, 0.013, -50.0, 0.0};
constexpr double DURATIONS_S[4] = {0.0, 0.02, -10.0, 0.0};

struct Decoded {
    bool opened = false;
    std::vector<int16_t> pcm;
    int64_t damaged = 0;
};

// The whole stream through the library's loop with the synthesis form's
// functions.
Decoded decode_with(const uint8_t* data, size_t size, const SynthesisFunctions& functions) {
    Decoded out;
    MemoryRange memory{data, static_cast<int64_t>(size), 0};
    auto* s = new DecoderStream{};
    if (decoder_stream_open(s, memory_io(), &memory, nullptr, nullptr) == ZLT_OK) {
        out.opened = true;
        s->synthesis = functions;
        std::vector<int16_t> buffer(static_cast<size_t>(READ_FRAMES) * MAX_CHANNELS);
        for (;;) {
            const long got = decoder_stream_read(s, buffer.data(), READ_FRAMES, false);
            if (got == ZLT_ERR_DAMAGED) continue;
            if (got <= 0) break;
            out.pcm.insert(out.pcm.end(), buffer.begin(),
                           buffer.begin() + got * static_cast<long>(s->channels));
        }
        out.damaged = s->damaged_frames;
    }
    delete s;
    return out;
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
    const SynthesisFunctions sse2 = synthesis_functions(SynthesisForm::sse2);
    if (sse2.mono != nullptr) {
        const Decoded d = decode_with(data, size, sse2);
        FUZZ_REQUIRE(d.opened == portable.opened && d.damaged == portable.damaged);
        FUZZ_REQUIRE(d.pcm == portable.pcm);
    }
    const SynthesisFunctions avx2 = synthesis_functions(SynthesisForm::avx2_fma);
    if (avx2.mono != nullptr) {
        const Decoded d = decode_with(data, size, avx2);
        FUZZ_REQUIRE(d.opened == portable.opened && d.damaged == portable.damaged);
        FUZZ_REQUIRE(d.pcm.size() == portable.pcm.size());
        for (size_t i = 0; i < d.pcm.size(); ++i) {
            FUZZ_REQUIRE(std::abs(int{d.pcm[i]} - int{portable.pcm[i]}) <= 1);
        }
    }
    (void)std::remove("out.pcm");
    return 0;
}
