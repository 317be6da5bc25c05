// zlt_gst_streams: writes the streams the plugin's tests decode that
// zltcoder cannot make: every older family (versions 7, 7.1, 6, 5, 4, laid
// out by the test-side legacy writer), a type-255 stream whose header
// carries replay gain, one with a damaged frame in its middle, and files
// that begin with the first bytes of each format the player refuses. Given
// a stream, it also writes it with an ID3 version 1 tag after it and with
// an ID3 version 2 tag in front of it, and with the type byte of a version
// nothing reads.
//
// usage: zlt_gst_streams OUT_DIR [STREAM.zlt]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decode/frame_decoder.h"
#include "decode/legacy_codes.h"
#include "format/frame_format.h"
#include "format/huffman_tables.h"
#include "format/stream_header.h"
#include "tests/support/legacy_stream_writer.h"
#include "tests/support/legacy_streams.h"
#include "tests/support/test_streams.h"
#include "tools/stream_builder.h"

namespace zlt {

namespace {

using Bytes = std::vector<uint8_t>;

bool write_file(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A type-255 stream of `frames` counted frames (1 channel or 2 at rate_hz).
// gains: the header's replay gain fields. damaged_frame >= 0: that frame's
// length field announces one byte more than the frame holds and a zero
// byte follows it, so that it fails its check while the next frame still
// starts where its length field says.
struct Stream255 {
    uint32_t frames;
    uint16_t last;
    int channels;
    uint16_t rate_hz;
    int16_t title_gain, album_gain;
    uint16_t title_peak, album_peak;
    int damaged_frame;
};

Bytes stream_255(const Stream255& s) {
    StreamHeaderFields h = default_header_fields();
    h.frame_count = s.frames;
    h.last_frame_length = s.last;
    h.channels = static_cast<uint8_t>(s.channels);
    h.sample_rate = s.rate_hz;
    h.ms_field = 1;
    h.title_gain = s.title_gain;
    h.album_gain = s.album_gain;
    h.title_peak = s.title_peak;
    h.album_peak = s.album_peak;
    Bytes out;
    build_header_255(&out, h);
    StreamBuilder b;
    stream_builder_reset(&b);
    uint64_t seed = 7;
    const uint32_t stored = s.frames + (s.last + CODEC_DELAY_SAMPLES > FRAME_SAMPLES ? 1 : 0);
    for (uint32_t i = 0; i < stored; ++i) {
        const SubbandFrame f = test_streams::test_frame(s.channels, &seed);
        FrameChoices choices{};
        if (static_cast<int>(i) == s.damaged_frame) {
            StreamBuilder probe = b;
            Bytes alone;
            (void)build_frame_255(&probe, &alone, f, choices, s.channels, 1);
            choices.override_length = true;
            choices.length_field = static_cast<uint16_t>(alone.size() - 2 + 1);
        }
        (void)build_frame_255(&b, &out, f, choices, s.channels, 1);
        if (static_cast<int>(i) == s.damaged_frame) out.push_back(0);
    }
    return out;
}

// The first bytes of each format the player names and refuses, then bytes
// of no format.
struct Foreign {
    const char* name;
    Bytes magic;
};

Bytes foreign_file(const Bytes& magic) {
    Bytes out = magic;
    uint64_t seed = 99;
    while (out.size() < 8192) out.push_back(static_cast<uint8_t>(builder_random(&seed) >> 24));
    return out;
}

bool read_file(const std::string& path, Bytes* out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    uint8_t block[65536];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        out->insert(out->end(), block, block + n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// An ID3 version 1.1 tag: 30-byte title, artist, album, 4-byte year,
// 28-byte comment, a zero byte, the track number and the genre number.
Bytes id3v1_tag() {
    Bytes t(128, 0);
    std::memcpy(t.data(), "TAG", 3);
    const auto put = [&t](size_t at, const char* text) {
        std::memcpy(t.data() + at, text, std::strlen(text));
    };
    put(3, "Id3 Title");
    put(33, "Id3 Artist");
    put(63, "Id3 Album");
    put(93, "1999");
    put(97, "Id3 comment");
    t[126] = 5;  // track
    t[127] = 8;  // Jazz
    return t;
}

}  // namespace

int program_main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: zlt_gst_streams OUT_DIR [STREAM.zlt]\n");
        return 2;
    }
    const std::string dir = argv[1];
    build_code_tables();
    if (!build_legacy_code_tables()) {
        std::fprintf(stderr, "zlt_gst_streams: the legacy code tables failed their checks\n");
        return 1;
    }
    bool ok = true;
    // The older families, laid out by the test-side writer (the legacy
    // decoder tests' frame content).
    struct Named {
        const char* name;
        legacy_streams::LegacyPlan plan;
    };
    const Named legacy[] = {
        {"sv7", {7, 40, 700, true, false, 0, 20000}},
        {"sv7_1", {23, 40, 1000, true, false, 0, 20000}},
        {"sv7_nogapless", {7, 40, 300, false, false, 0, 20000}},
        {"sv6", {6, 40, 500, true, false, 128}},
        {"sv5", {5, 40, 0, true, false, 160}},
        {"sv4", {4, 40, 0, true, false, 96}},
    };
    for (const Named& n : legacy)
        ok = write_file(dir + "/" + n.name + ".zlt", legacy_streams::legacy_stream(n.plan)) && ok;

    ok = write_file(dir + "/gain.zlt",
                    stream_255({30, 800, 2, 44100, -620, -510, 29491, 31130, -1})) &&
         ok;
    ok = write_file(dir + "/damaged.zlt", stream_255({30, 1152, 2, 44100, 0, 0, 0, 0, 12})) && ok;
    ok = write_file(dir + "/mono32k.zlt", stream_255({20, 333, 1, 32000, 0, 0, 0, 0, -1})) && ok;

    const Foreign foreign[] = {
        {"lpac", {'L', 'P', 'A', 'C'}},
        {"dts", {0x7F, 0xFE, 0x80, 0x01}},
        {"szip", {'S', 'Z', 0x0A, 0x04}},
        {"monkeys", {'M', 'A', 'C', ' '}},
        {"rkau", {'R', 'K', 'A', '7'}},
        {"shorten", {'a', 'j', 'k', 'g'}},
        {"adif", {'A', 'D', 'I', 'F'}},
        {"flac", {'f', 'L', 'a', 'C'}},
        {"riff", {'R', 'I', 'F', 'F'}},
        {"ogg", {'O', 'g', 'g', 'S'}},
        {"mpeg_system", {0x00, 0x00, 0x01, 0xBA}},
        {"wma", {0x30, 0x26, 0xB2, 0x75}},
        {"realaudio", {'.', 'r', 'a', 'y'}},
        {"ac3", {0x0B, 0x77}},
        {"mpeg_layer1", {0xFF, 0xFE}},
        {"mpeg_layer2", {0xFF, 0xFC}},
        {"mpeg_layer3", {0xFF, 0xFA}},
    };
    for (const Foreign& f : foreign) {
        ok = write_file(dir + "/foreign_" + f.name + ".bin", foreign_file(f.magic)) && ok;
    }
    if (argc == 3) {
        Bytes stream;
        if (!read_file(argv[2], &stream)) {
            std::fprintf(stderr, "zlt_gst_streams: cannot read %s\n", argv[2]);
            return 1;
        }
        ok = write_file(dir + "/id3v1.zlt", test_streams::concat(stream, id3v1_tag())) && ok;
        ok = write_file(dir + "/id3v2.zlt",
                        test_streams::concat(test_streams::id3v2_tag(300, false), stream)) &&
             ok;
        // "ZLQ" with a type byte no decoder reads (shown as version 7.2).
        Bytes other = stream;
        other[3] = 0x27;
        ok = write_file(dir + "/sv7_2.zlt", other) && ok;
    }
    if (!ok) {
        std::fprintf(stderr, "zlt_gst_streams: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}

}  // namespace zlt

int main(int argc, char** argv) {
    return zlt::program_main(argc, argv);
}
