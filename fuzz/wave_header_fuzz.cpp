// Fuzz target: the encoder's WAVE header reader and sample conversion on
// arbitrary bytes held in memory. Checks the reader's promises: an accepted
// header has 1.. channels of 1..4 bytes and a data offset inside the input;
// reads never deliver more than asked, stay on the 16-bit scale and stop at
// the end of the bytes; a refused header leaves nothing open.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "format/bit_reader.h"
#include "share/console_writer.h"
#include "zltcoder/audio_source.h"

namespace zlt {

namespace {

// Both are large: kept off the stack.
AudioSource g_source;
float g_rows[AUDIO_MAX_CHANNELS * AUDIO_ROW_STRIDE];

// More input only lengthens the sample reads, which cover nothing new.
constexpr size_t MAX_INPUT_BYTES = 1 << 18;

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MAX_INPUT_BYTES) size = MAX_INPUT_BYTES;
    console_set_silent(true);  // the header messages are formatted, not written
    MemorySource memory{data, static_cast<int64_t>(size), 0};
    const ByteSource bytes = memory_source(&memory);
    const int rc = open_audio_source_bytes(&g_source, AudioBytes{bytes.read, bytes.ctx}, true);
    if (rc != 0) {
        require(rc == -1 && g_source.kind == SourceKind::none);
        return 0;
    }
    require(g_source.kind == SourceKind::file);
    require(g_source.channels >= 1 && g_source.channels <= 65535);
    require(g_source.bytes_per_sample >= 1 && g_source.bytes_per_sample <= 4);
    require(g_source.data_offset >= 44 && static_cast<size_t>(g_source.data_offset) <= size);
    require(!g_source.length_known || g_source.total_frames * g_source.channels *
                                              static_cast<uint64_t>(g_source.bytes_per_sample) ==
                                          g_source.data_bytes);

    const float scale[2] = {1.0f, 1.0f};
    const int rows = g_source.channels > 2 ? g_source.channels : 2;
    const bool convertible = g_source.channels <= AUDIO_MAX_CHANNELS;
    uint64_t frames = 0;
    for (int call = 0;; ++call) {
        const int wanted = 1 + (call * 389) % AUDIO_MAX_READ_FRAMES;
        int silent = -1;
        const int n = read_audio_source(&g_source, wanted, g_rows, scale, &silent);
        require(n >= 0 && n <= wanted && (silent == 0 || silent == 1));
        if (n == 0) {
            require(silent == 1);
            break;
        }
        require(convertible);
        for (int c = 0; c < rows; ++c) {
            for (int k = 0; k < wanted; ++k) {
                const float v = g_rows[c * AUDIO_ROW_STRIDE + k];
                require(std::fabs(v) <= 32768.0f);
                if (k >= n) require(v == 0.0f);
            }
        }
        frames += static_cast<uint64_t>(n);
    }
    require(frames == g_source.frames_read);
    require(!convertible || (g_source.eof && !g_source.read_failed));
    close_audio_source(&g_source);
    require(g_source.kind == SourceKind::none);
    return 0;
}

}  // namespace zlt
