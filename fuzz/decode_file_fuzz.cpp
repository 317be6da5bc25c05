// Fuzz target: whole-file decoding of arbitrary bytes through the driver the
// player uses, which decodes through the library's public API
// (zlt_decoder_open_callbacks, reads, seek; identification, ID3v2 skipping, header
// validation, the frame loop of every stream family, gapless ends) into the
// null device. The last
// input byte also picks the start, duration and scale, so the cut and silent
// paths are reached.
// Work is bounded by the input: the frame loop ends at the first frame that
// fails or runs past the data, whatever the header's frame count says, and
// at most 64 ID3v2 tags are skipped.
#include <cstddef>
#include <cstdint>

#include "decode/legacy_codes.h"
#include "format/huffman_tables.h"
#include "share/console_writer.h"
#include "tests/support/decode_memory.h"
#include "zltplay/decode_file.h"
#include "zltplay/options.h"
#include "zltplay/pcm_sink.h"

namespace zlt {

namespace {

// Larger inputs only repeat what 1 MiB reaches (the ring holds 64 KiB).
constexpr size_t MAX_INPUT_BYTES = size_t{1} << 20;

constexpr double STARTS_S[4] = {0.0, 0.013, -50.0, 1e6};
constexpr double DURATIONS_S[4] = {0.0, 0.02, -10.0, 0.0};

bool start_once() {
    build_code_tables();
    (void)build_legacy_code_tables();
    decode_init();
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
    DecoderSettings* settings = decoder_settings();
    decoder_settings_reset(settings);
    settings->scale = (mode & 0x10) != 0 ? 0.0f : 1.0f;
    settings->big_endian_output = (mode & 0x20) != 0;
    (void)decode_memory(NULL_DEVICE_DESCRIPTOR, data, size, STARTS_S[mode & 3],
                        DURATIONS_S[(mode >> 2) & 3]);
    return 0;
}

}  // namespace zlt
