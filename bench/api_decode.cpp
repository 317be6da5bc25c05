// api_decode: decodes a stream through the library's public API to 16-bit
// samples (zlt_decoder_read_s16) or floats (zlt_decoder_read_float) and
// discards them, for whole-program timings of the two read forms beside each
// other (bench/decode_vs_yardstick.sh). Prints the sample frames read and a
// checksum of the samples on standard output.
//
// usage: api_decode [--float] IN.zlt
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "zlt/zlt.h"

namespace zlt {

int program_main(int argc, char** argv) {
    bool as_float = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--float") == 0) {
            as_float = true;
        } else {
            path = argv[i];
        }
    }
    if (path == nullptr) {
        std::fprintf(stderr, "usage: api_decode [--float] IN.zlt\n");
        return 2;
    }
    int error = 0;
    zlt_decoder* d = zlt_decoder_open_file(path, &error);
    if (d == nullptr) {
        std::fprintf(stderr, "api_decode: %s: %s\n", path, zlt_strerror(error));
        return 1;
    }
    zlt_info info;
    (void)zlt_decoder_get_info(d, &info);
    constexpr long FRAMES = 4 * 1152;
    const size_t samples = static_cast<size_t>(FRAMES) * static_cast<size_t>(info.channels);
    std::vector<int16_t> s16(samples);
    std::vector<float> f32(samples);
    int64_t total = 0;
    uint64_t checksum = 0;
    for (;;) {
        const long n = as_float ? zlt_decoder_read_float(d, f32.data(), FRAMES)
                                : zlt_decoder_read_s16(d, s16.data(), FRAMES);
        if (n == ZLT_ERR_DAMAGED) continue;
        if (n <= 0) break;
        total += n;
        // One sample per read in the checksum: enough to keep the reads.
        uint32_t word = 0;
        if (as_float) {
            std::memcpy(&word, &f32[0], sizeof word);
        } else {
            word = static_cast<uint16_t>(s16[0]);
        }
        checksum = checksum * 31 + word;
    }
    zlt_decoder_close(d);
    std::printf("%lld sample frames, checksum %016llx\n", static_cast<long long>(total),
                static_cast<unsigned long long>(checksum));
    return 0;
}

}  // namespace zlt

int main(int argc, char** argv) {
    return zlt::program_main(argc, argv);
}
