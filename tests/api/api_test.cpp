// The library through its public C API. Oracles: the programs built on it
// (zltplay's raw output for every stream family and level, zltcoder's
// stream for the same PCM and options), a full decode for every seek, the
// same handles run alone for interleaved and threaded ones, and the
// reports and counts a damaged or foreign input must give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "decode/legacy_codes.h"
#include "runtime/codec_init.h"
#include "tests/api/api_fixture.h"
#include "tests/support/legacy_streams.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_streams.h"
#include "zlt/zlt.h"

namespace zlt {

namespace {

using Bytes = std::vector<uint8_t>;
using Pcm = std::vector<int16_t>;

uint64_t test_seed() {
    if (const char* env = std::getenv("ZLT_TEST_SEED")) return std::strtoull(env, nullptr, 10);
    return 20270101;
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// ---- sources and sinks --------------------------------------------------------

// A source over bytes with or without seek; counts its reads.
struct MemorySource {
    const Bytes* bytes;
    size_t offset = 0;
};

int64_t memory_read(void* user, void* buffer, size_t size) {
    auto* m = static_cast<MemorySource*>(user);
    const size_t n = std::min(size, m->bytes->size() - m->offset);
    if (n == 0) return 0;
    std::memcpy(buffer, m->bytes->data() + m->offset, n);
    m->offset += n;
    return static_cast<int64_t>(n);
}

int memory_seek(void* user, int64_t offset, int whence) {
    auto* m = static_cast<MemorySource*>(user);
    const int64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? static_cast<int64_t>(m->offset)
                                              : static_cast<int64_t>(m->bytes->size());
    if (base + offset < 0 || base + offset > static_cast<int64_t>(m->bytes->size())) return -1;
    m->offset = static_cast<size_t>(base + offset);
    return 0;
}

int64_t memory_tell(void* user) {
    return static_cast<int64_t>(static_cast<MemorySource*>(user)->offset);
}

const zlt_io SEEKABLE_SOURCE{memory_read, nullptr, memory_seek, memory_tell};
const zlt_io PIPE_SOURCE{memory_read, nullptr, nullptr, nullptr};

// A sink into bytes, seekable.
struct MemorySink {
    Bytes bytes;
    size_t offset = 0;
};

int64_t sink_write(void* user, const void* data, size_t size) {
    auto* m = static_cast<MemorySink*>(user);
    if (m->offset + size > m->bytes.size()) m->bytes.resize(m->offset + size);
    std::memcpy(m->bytes.data() + m->offset, data, size);
    m->offset += size;
    return static_cast<int64_t>(size);
}

int sink_seek(void* user, int64_t offset, int whence) {
    auto* m = static_cast<MemorySink*>(user);
    const int64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? static_cast<int64_t>(m->offset)
                                              : static_cast<int64_t>(m->bytes.size());
    if (base + offset < 0) return -1;
    m->offset = static_cast<size_t>(base + offset);
    return 0;
}

int64_t sink_tell(void* user) {
    return static_cast<int64_t>(static_cast<MemorySink*>(user)->offset);
}

const zlt_io SEEKABLE_SINK{nullptr, sink_write, sink_seek, sink_tell};

// ---- decoding helpers ---------------------------------------------------------

// Every sample of a decoder from where it stands, read in blocks of `block`
// frames; damaged frames are read past.
Pcm read_all(zlt_decoder* d, long block = 1000) {
    zlt_info info;
    EXPECT_EQ(zlt_decoder_get_info(d, &info), ZLT_OK);
    Pcm out;
    std::vector<int16_t> buf(static_cast<size_t>(block * info.channels));
    for (;;) {
        const long n = zlt_decoder_read_s16(d, buf.data(), block);
        if (n == ZLT_ERR_DAMAGED) continue;
        EXPECT_GE(n, 0) << zlt_strerror(static_cast<int>(n));
        if (n <= 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + n * info.channels);
    }
    return out;
}

Pcm decode_memory(const Bytes& stream, double gain = 1.0) {
    int error = 0;
    zlt_decoder* d = zlt_decoder_open_memory(stream.data(), stream.size(), &error);
    EXPECT_NE(d, nullptr) << zlt_strerror(error);
    if (d == nullptr) return {};
    EXPECT_EQ(zlt_decoder_set_gain(d, gain), ZLT_OK);
    Pcm pcm = read_all(d, 777);
    zlt_decoder_close(d);
    return pcm;
}

Pcm pcm_of(const Bytes& raw) {
    Pcm pcm(raw.size() / 2);
    std::memcpy(pcm.data(), raw.data(), pcm.size() * 2);
    return pcm;
}

// Streams of every family the player reads.
struct Family {
    const char* name;
    Bytes stream;
};

std::vector<Family> families() {
    using legacy_streams::legacy_stream;
    using legacy_streams::LegacyPlan;
    std::vector<Family> f;
    f.push_back({"type255_stereo", test_streams::random_stream(40, 900, 2, test_seed())});
    f.push_back({"type255_mono", test_streams::random_stream(23, 100, 1, test_seed() + 1)});
    f.push_back({"type255_short_tail", test_streams::random_stream(9, 500, 2, test_seed() + 2)});
    f.push_back({"v7_gapless", legacy_stream({7, 30, 1000})});
    LegacyPlan plain{7, 30, 300};
    plain.gapless = false;
    f.push_back({"v7_not_gapless", legacy_stream(plain)});
    f.push_back({"v7_1", legacy_stream({23, 25, 700})});
    LegacyPlan intensity{7, 20, 0};
    intensity.intensity = true;
    f.push_back({"v7_intensity", legacy_stream(intensity)});
    f.push_back({"v6", legacy_stream({6, 31, 650})});
    LegacyPlan v5{5, 27, 0};
    v5.intensity = true;
    v5.bitrate = 192;
    f.push_back({"v5_intensity_raw_indices", legacy_stream(v5)});
    f.push_back({"v4", legacy_stream({4, 26, 0})});
    return f;
}

class Api : public ApiTest {};

// ---- decoding -------------------------------------------------------------------

// The 16-bit output is the player's: the same delay removal, last-frame cut,
// level and clipping, for every family and through every opener.
TEST_F(Api, DecodeIsThePlayersRawOutputForEveryFamily) {
    for (const Family& fam : families()) {
        SCOPED_TRACE(fam.name);
        const std::string in = at(std::string(fam.name) + ".zlt");
        write_file(in, fam.stream);
        for (const double gain : {1.0, 0.37}) {
            SCOPED_TRACE(gain);
            const std::string raw = at("out.raw");
            char scale[32];
            std::snprintf(scale, sizeof scale, "%.17g", gain);
            ASSERT_EQ(run_program(ZLTPLAY_PATH, {"--silent", "--scale", scale, "--raw", in, raw}),
                      0);
            const Pcm player = pcm_of(read_file(raw));
            ASSERT_FALSE(player.empty());
            EXPECT_TRUE(decode_memory(fam.stream, gain) == player);
        }
        int error = 0;
        zlt_decoder* d = zlt_decoder_open_file(in.c_str(), &error);
        ASSERT_NE(d, nullptr) << zlt_strerror(error);
        zlt_info info;
        ASSERT_EQ(zlt_decoder_get_info(d, &info), ZLT_OK);
        const Pcm whole = read_all(d, 4096);
        const int64_t frames = static_cast<int64_t>(whole.size()) / info.channels;
        if (info.length_exact) {
            EXPECT_EQ(frames, info.length);
        } else {
            EXPECT_LE(frames, info.length);
            EXPECT_GT(frames, info.length - 1152);
        }
        EXPECT_EQ(zlt_decoder_damaged_frames(d), 0);
        zlt_decoder_close(d);
        MemorySource pipe{&fam.stream};
        d = zlt_decoder_open_callbacks(&PIPE_SOURCE, &pipe, nullptr, nullptr, &error);
        ASSERT_NE(d, nullptr) << zlt_strerror(error);
        EXPECT_TRUE(read_all(d, 333) == whole);
        zlt_decoder_close(d);
    }
}

// A seek gives what the full decode has from there: at the start, across
// the codec delay, inside the last frame, at and past the end, at random
// places, forward and back, on a seekable source and forward on a pipe.
TEST_F(Api, SeeksGiveTheSlicesOfTheFullDecode) {
    std::mt19937_64 rng(test_seed());
    for (const Family& fam : families()) {
        SCOPED_TRACE(fam.name);
        const Pcm full = decode_memory(fam.stream);
        int error = 0;
        zlt_decoder* d = zlt_decoder_open_memory(fam.stream.data(), fam.stream.size(), &error);
        ASSERT_NE(d, nullptr);
        zlt_info info;
        ASSERT_EQ(zlt_decoder_get_info(d, &info), ZLT_OK);
        const int ch = info.channels;
        const int64_t length = static_cast<int64_t>(full.size()) / ch;
        std::vector<int64_t> targets = {0,      1,           480,  481,          482,
                                        1151,   1152,        1153, length - 700, length - 1,
                                        length, length + 10, 5000, 4000,         4100};
        for (int i = 0; i < 8; ++i) targets.push_back(static_cast<int64_t>(rng() % (length + 1)));
        for (const int64_t t : targets) {
            SCOPED_TRACE(t);
            ASSERT_EQ(zlt_decoder_seek(d, t), ZLT_OK);
            EXPECT_EQ(zlt_decoder_tell(d), std::min(t, length));
            Pcm got(static_cast<size_t>(1500 * ch));
            const long n = zlt_decoder_read_s16(d, got.data(), 1500);
            const int64_t want = std::max<int64_t>(0, std::min<int64_t>(1500, length - t));
            ASSERT_EQ(n, want);
            got.resize(static_cast<size_t>(n * ch));
            EXPECT_TRUE(std::equal(got.begin(), got.end(), full.begin() + t * ch));
        }
        zlt_decoder_close(d);

        // On a source without seek only the way forward is open.
        MemorySource pipe{&fam.stream};
        d = zlt_decoder_open_callbacks(&PIPE_SOURCE, &pipe, nullptr, nullptr, &error);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(zlt_decoder_seek(d, 2000), ZLT_OK);
        Pcm got(static_cast<size_t>(100 * ch));
        ASSERT_EQ(zlt_decoder_read_s16(d, got.data(), 100), std::min<int64_t>(100, length - 2000));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), full.begin() + 2000 * ch));
        EXPECT_EQ(zlt_decoder_seek(d, 100), ZLT_ERR_NOT_SEEKABLE);
        ASSERT_EQ(zlt_decoder_seek(d, 9000), ZLT_OK);
        const Pcm rest = read_all(d);
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), full.begin() + 9000 * ch));
        EXPECT_EQ(static_cast<int64_t>(rest.size()) / ch, std::max<int64_t>(0, length - 9000));
        zlt_decoder_close(d);
    }
}

// The float samples are the filterbank's sums before their rounding to 16
// bits: rounded to the nearest integer (ties to even) at the 16-bit scale
// and clipped, they are the 16-bit samples.
TEST_F(Api, FloatSamplesAreTheSixteenBitOnesBeforeRounding) {
    const Bytes stream = test_streams::random_stream(20, 600, 2, test_seed() + 7);
    const Pcm s16 = decode_memory(stream);
    int error = 0;
    zlt_decoder* d = zlt_decoder_open_memory(stream.data(), stream.size(), &error);
    ASSERT_NE(d, nullptr);
    std::vector<float> f(s16.size() + 64);
    long total = 0;
    for (long n; (n = zlt_decoder_read_float(d, f.data() + total * 2, 999)) > 0;) total += n;
    ASSERT_EQ(total * 2, static_cast<long>(s16.size()));
    int64_t clipped = 0;
    for (size_t i = 0; i < s16.size(); ++i) {
        const float v = std::nearbyint(f[i] * 32768.0f);
        if (v > 32767.0f || v < -32768.0f) {
            ++clipped;
            EXPECT_EQ(s16[i], v > 0 ? 32767 : -32768) << i;
        } else {
            ASSERT_EQ(v, s16[i]) << i;
        }
    }
    int64_t counted = 0;
    ASSERT_EQ(zlt_decoder_clipping(d, &counted, nullptr), ZLT_OK);
    EXPECT_EQ(counted, 0);  // the float reads clip nothing
    zlt_decoder_close(d);
}

// ---- damaged and foreign input -------------------------------------------------

struct Heard {
    std::vector<zlt_report> reports;
    std::vector<std::string> texts;
};

void hear(void* user, const zlt_report* r) {
    auto* h = static_cast<Heard*>(user);
    h->reports.push_back(*r);
    h->texts.push_back(r->text != nullptr ? r->text : "");
}

zlt_decoder* open_heard(const Bytes& bytes, MemorySource* src, Heard* heard, int* error,
                        const zlt_io& io = SEEKABLE_SOURCE) {
    *src = MemorySource{&bytes};
    return zlt_decoder_open_callbacks(&io, src, hear, heard, error);
}

TEST_F(Api, RefusedInputsSayWhy) {
    const Bytes good = test_streams::build_stream({4, 800, 2, 44100});
    StreamHeaderFields bad_channels = default_header_fields();
    bad_channels.channels = 3;
    Bytes invalid;
    build_header_255(&invalid, bad_channels);
    invalid.resize(4096, 0);
    Bytes zlq_other = good;
    zlq_other[3] = 0x08;
    struct Case {
        const char* name;
        Bytes bytes;
        bool seekable;
        int error;
        int kind;  // the last report
        const char* text;
    };
    const Bytes id3 = test_streams::id3v2_tag(300, true);
    Bytes bad_id3 = id3;
    bad_id3[6] = 0x80;  // a size byte with its top bit set: no valid tag
    const Case cases[] = {
        {"flac",
         {'f', 'L', 'a', 'C', 0, 0, 0, 0},
         true,
         ZLT_ERR_NOT_ZLT,
         ZLT_REPORT_FOREIGN_FORMAT,
         "FLAC"},
        {"mpeg_layer_3",
         {0xFF, 0xFB, 0x90, 0x00},
         true,
         ZLT_ERR_NOT_ZLT,
         ZLT_REPORT_FOREIGN_FORMAT,
         "MPEG Layer 3"},
        {"empty", {}, true, ZLT_ERR_NOT_ZLT, ZLT_REPORT_NOT_ZLT, ""},
        {"other_zlt_version", zlq_other, true, ZLT_ERR_VERSION, ZLT_REPORT_UNSUPPORTED_VERSION, ""},
        {"invalid_header", invalid, true, ZLT_ERR_DAMAGED, ZLT_REPORT_INVALID_HEADER, "Channels"},
        {"id3v2_unreadable_size_without_seek", test_streams::concat(bad_id3, good), false,
         ZLT_ERR_NOT_ZLT, ZLT_REPORT_ID3V2_TAG, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Heard heard;
        MemorySource src;
        int error = 0;
        zlt_decoder* d =
            open_heard(c.bytes, &src, &heard, &error, c.seekable ? SEEKABLE_SOURCE : PIPE_SOURCE);
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(error, c.error) << zlt_strerror(error);
        ASSERT_FALSE(heard.reports.empty());
        EXPECT_EQ(heard.reports.back().kind, c.kind);
        EXPECT_EQ(heard.texts.back(), c.text);
        zlt_decoder_close(d);
    }
    // Tags in front are skipped (sources without seek: see
    // Id3v2TagsAreSkippedByReadingWhereTheSourceCannotSeek).
    const Bytes tagged = test_streams::concat(id3, test_streams::concat(id3, good));
    Heard heard;
    MemorySource src;
    int error = 0;
    zlt_decoder* d = open_heard(tagged, &src, &heard, &error);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(heard.reports.size(), 4u);
    EXPECT_EQ(heard.reports[1].kind, ZLT_REPORT_ID3V2_SKIPPED);
    EXPECT_EQ(heard.reports[3].bytes, static_cast<int64_t>(id3.size()));
    EXPECT_TRUE(read_all(d) == decode_memory(good));
    zlt_decoder_close(d);
}

// zlt_probe says of the first bytes what the decoder's open finds: the
// foreign format by the same name, the ID3v2 tag with the length the open
// skips, the family, rate and channels of a stream it opens (and a valid
// header exactly for those), the version it refuses. Over every family,
// every foreign magic, tags, damaged headers, and each of them cut short.
TEST_F(Api, ProbeIdentifiesAsTheDecodersOpen) {
    const Bytes good = test_streams::build_stream({4, 800, 2, 44100});
    std::vector<Bytes> inputs;
    for (const Family& fam : families()) inputs.push_back(fam.stream);
    const uint8_t foreign[][4] = {
        {'L', 'P', 'A', 'C'}, {0x7F, 0xFE, 0x80, 0x01}, {'S', 'Z', 0x0A, 0x04},
        {'M', 'A', 'C', ' '}, {'R', 'K', 'A', '7'},     {'a', 'j', 'k', 'g'},
        {'A', 'D', 'I', 'F'}, {'f', 'L', 'a', 'C'},     {'R', 'I', 'F', 'F'},
        {'O', 'g', 'g', 'S'}, {0x00, 0x00, 0x01, 0xBA}, {0x30, 0x26, 0xB2, 0x75},
        {'.', 'r', 'a', 'y'}, {0x0B, 0x77, 0x12, 0x34}, {0xFF, 0xE6, 0, 0},
        {0xFF, 0xE4, 0, 0},   {0xFF, 0xE2, 0, 0},
    };
    for (const auto& magic : foreign) {
        Bytes b(magic, magic + 4);
        b.resize(64, 0x11);
        inputs.push_back(b);
    }
    inputs.push_back(test_streams::concat(test_streams::id3v2_tag(300, true), good));
    inputs.push_back(test_streams::concat(test_streams::id3v2_tag(10, false), good));
    Bytes bad_id3 = test_streams::id3v2_tag(300, false);
    bad_id3[7] = 0x80;  // a size byte with its top bit set
    inputs.push_back(test_streams::concat(bad_id3, good));
    for (const uint8_t type : {0x08, 0x85, 0x00}) {
        Bytes other = good;
        other[3] = type;
        inputs.push_back(other);
    }
    for (const int field : {0, 1, 2}) {
        StreamHeaderFields h = default_header_fields();
        if (field == 0) h.channels = 3;
        if (field == 1) h.sample_rate = 0;
        if (field == 2) h.last_frame_length = 0;
        Bytes bad;
        build_header_255(&bad, h);
        bad.resize(4096, 0);
        inputs.push_back(bad);
    }
    inputs.push_back({'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
    for (size_t i = 0, n = inputs.size(); i < n; ++i)
        for (const size_t cut : {0, 3, 10, 24, 31})
            inputs.push_back(
                Bytes(inputs[i].begin(),
                      inputs[i].begin() + static_cast<long>(std::min(cut, inputs[i].size()))));

    for (size_t i = 0; i < inputs.size(); ++i) {
        const Bytes& in = inputs[i];
        SCOPED_TRACE(testing::Message() << "input " << i << ", " << in.size() << " bytes");
        zlt_probe_info probe;
        const int kind = zlt_probe(in.data(), in.size(), &probe);
        ASSERT_EQ(kind, probe.kind);
        Heard heard;
        MemorySource src;
        int error = 0;
        zlt_decoder* d = open_heard(in, &src, &heard, &error);
        const int first = heard.reports.empty() ? 0 : heard.reports.front().kind;
        if (first == ZLT_REPORT_FOREIGN_FORMAT) {
            EXPECT_EQ(kind, ZLT_PROBE_FOREIGN);
            EXPECT_STREQ(probe.foreign_name, heard.texts.front().c_str());
        } else if (first == ZLT_REPORT_ID3V2_TAG) {
            EXPECT_EQ(kind, ZLT_PROBE_ID3V2);
            EXPECT_EQ(probe.id3v2_bytes, heard.reports.front().bytes);
        } else if (d != nullptr) {
            zlt_info info;
            ASSERT_EQ(zlt_decoder_get_info(d, &info), ZLT_OK);
            EXPECT_EQ(kind, ZLT_PROBE_STREAM);
            EXPECT_EQ(probe.stream_version, info.stream_version);
            EXPECT_EQ(probe.supported, 1);
            EXPECT_EQ(probe.header_valid, in.size() >= 32 ? 1 : 0);
            if (in.size() >= 32) {
                EXPECT_EQ(probe.sample_rate, info.sample_rate);
                EXPECT_EQ(probe.channels, info.channels);
            }
        } else {
            EXPECT_EQ(probe.header_valid, 0) << zlt_strerror(error);
            EXPECT_NE(kind, ZLT_PROBE_FOREIGN);
            EXPECT_NE(kind, ZLT_PROBE_ID3V2);
            if (first == ZLT_REPORT_UNSUPPORTED_VERSION) {
                EXPECT_EQ(kind, ZLT_PROBE_STREAM);
                EXPECT_EQ(probe.supported, 0);
                EXPECT_EQ(static_cast<unsigned>(probe.stream_version), heard.reports.front().value);
            }
            if (first == ZLT_REPORT_INVALID_HEADER) {
                EXPECT_EQ(probe.supported, 1);
            }
            if (first == ZLT_REPORT_NOT_ZLT) {
                EXPECT_EQ(kind, ZLT_PROBE_UNKNOWN);
            }
        }
        zlt_decoder_close(d);
    }
    // What the bytes do not reach is unknown; a field of 0 is said as such.
    zlt_probe_info probe;
    ASSERT_EQ(zlt_probe(good.data(), 29, &probe), ZLT_PROBE_STREAM);
    EXPECT_EQ(probe.sample_rate, -1);
    EXPECT_EQ(probe.channels, 2);
    ASSERT_EQ(zlt_probe(inputs[0].data(), 24, &probe), ZLT_PROBE_STREAM);
    EXPECT_EQ(probe.channels, 0);
    EXPECT_EQ(zlt_probe(nullptr, 0, &probe), ZLT_PROBE_UNKNOWN);
    EXPECT_EQ(zlt_probe(nullptr, 4, &probe), ZLT_ERR_ARGUMENT);
    EXPECT_EQ(zlt_probe(good.data(), good.size(), nullptr), ZLT_ERR_ARGUMENT);
}

// A stream cut inside a frame ends there: the samples before it, the
// damage reported and counted once, then the end. A frame with garbled
// samples is reported and replaced by silence of its own length: decoding
// goes on with the next frame, and the length stays the stream's.
TEST_F(Api, DamagedStreamsAreReportedAndCounted) {
    const Bytes stream = test_streams::build_stream({30, 1152, 2, 44100}, test_seed());
    const Pcm full = decode_memory(stream);
    const std::vector<size_t> frames = test_streams::frame_offsets(stream);

    Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(frames[12] + 40));
    Heard heard;
    MemorySource src;
    int error = 0;
    zlt_decoder* d = open_heard(cut, &src, &heard, &error);
    ASSERT_NE(d, nullptr);
    Pcm got(full.size());
    long total = 0;
    long n = 0;
    while ((n = zlt_decoder_read_s16(d, got.data() + total * 2, 5000)) > 0) total += n;
    EXPECT_EQ(n, ZLT_ERR_DAMAGED);
    EXPECT_EQ(zlt_decoder_read_s16(d, got.data(), 5000), 0);
    EXPECT_EQ(total, 12 * 1152 - 481);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + total * 2, full.begin()));
    EXPECT_EQ(zlt_decoder_damaged_frames(d), 1);
    ASSERT_EQ(heard.reports.size(), 1u);
    EXPECT_EQ(heard.reports[0].kind, ZLT_REPORT_UNEXPECTED_END);
    EXPECT_EQ(heard.reports[0].frame, 12);
    EXPECT_EQ(heard.reports[0].frame_count, 30);
    zlt_decoder_close(d);

    // Frame 7's content garbled, its length field intact: the read stops
    // before it, the next one says so, and decoding goes on with frame 8.
    // (Frame 8's scalefactors may refer to frame 7's, so only the samples
    // before the damage are the full decode's.)
    Bytes broken = stream;
    const size_t at = frames[7];
    const uint32_t length = uint32_t{broken[at]} << 8 | broken[at + 1];
    std::memset(broken.data() + at + 2, 0xFF, length);
    heard = Heard{};
    d = open_heard(broken, &src, &heard, &error);
    ASSERT_NE(d, nullptr);
    Pcm after(full.size() + 2);
    total = 0;
    int damaged = 0;
    for (;;) {
        n = zlt_decoder_read_s16(d, after.data() + total * 2, 4000);
        if (n == ZLT_ERR_DAMAGED) {
            ++damaged;
            EXPECT_EQ(total, 7 * 1152 - 481);
            continue;
        }
        ASSERT_GE(n, 0);
        if (n == 0) break;
        total += n;
    }
    EXPECT_EQ(damaged, 1);
    EXPECT_EQ(total * 2, static_cast<long>(full.size()));
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + (7 * 1152 - 481) * 2, full.begin()));
    EXPECT_EQ(zlt_decoder_damaged_frames(d), 1);
    ASSERT_EQ(heard.reports.size(), 1u);
    EXPECT_EQ(heard.reports[0].kind, ZLT_REPORT_BROKEN_FRAME);
    EXPECT_EQ(heard.reports[0].frame, 7);
    EXPECT_EQ(heard.reports[0].expected_bits, int64_t{length} * 8);
    zlt_decoder_close(d);

    // A source that fails part-way is not a damaged stream: the read gives
    // the samples before, then ZLT_ERR_IO, with nothing reported or counted;
    // a seek back to the start reads the stream again.
    struct FailingSource {
        MemorySource memory;
        size_t fail_at;
        bool failed = false;
    };
    const zlt_io failing_io{
        [](void* user, void* buffer, size_t size) -> long {
            auto* f = static_cast<FailingSource*>(user);
            if (!f->failed && f->memory.offset <= f->fail_at &&
                f->memory.offset + size > f->fail_at) {
                f->failed = true;
                return -1;
            }
            return memory_read(&f->memory, buffer, size);
        },
        nullptr,
        [](void* user, int64_t offset, int whence) {
            return memory_seek(&static_cast<FailingSource*>(user)->memory, offset, whence);
        },
        [](void* user) { return memory_tell(&static_cast<FailingSource*>(user)->memory); }};
    const Bytes long_stream = test_streams::build_stream({1500, 1152, 2, 44100}, test_seed());
    const Pcm long_full = decode_memory(long_stream);
    ASSERT_GT(long_stream.size(), 3u * 65536);  // beyond the first fill
    FailingSource failing{{&long_stream}, long_stream.size() * 3 / 4};
    heard = Heard{};
    d = zlt_decoder_open_callbacks(&failing_io, &failing, hear, &heard, &error);
    ASSERT_NE(d, nullptr) << zlt_strerror(error);
    Pcm partial(long_full.size());
    total = 0;
    while ((n = zlt_decoder_read_s16(d, partial.data() + total * 2, 3000)) > 0) total += n;
    EXPECT_EQ(n, ZLT_ERR_IO);
    EXPECT_EQ(zlt_decoder_read_s16(d, partial.data(), 3000), ZLT_ERR_IO);
    EXPECT_GT(total * 2, static_cast<long>(long_full.size() / 2));
    EXPECT_LT(total * 2, static_cast<long>(long_full.size()));
    EXPECT_TRUE(std::equal(partial.begin(), partial.begin() + total * 2, long_full.begin()));
    EXPECT_EQ(zlt_decoder_damaged_frames(d), 0);
    EXPECT_TRUE(heard.reports.empty());
    ASSERT_EQ(zlt_decoder_seek(d, 0), ZLT_OK);
    EXPECT_TRUE(read_all(d) == long_full);
    zlt_decoder_close(d);

    // Bytes of any kind never crash a decoder, nor a seek on it.
    std::mt19937_64 rng(test_seed());
    for (int trial = 0; trial < 40; ++trial) {
        Bytes garbled = stream;
        for (int k = 0; k < 1 + trial % 7; ++k)
            garbled[32 + rng() % (garbled.size() - 32)] ^= static_cast<uint8_t>(rng());
        if (trial % 5 == 4) garbled.resize(32 + rng() % (garbled.size() - 32));
        d = zlt_decoder_open_memory(garbled.data(), garbled.size(), &error);
        if (d == nullptr) continue;
        (void)read_all(d, 500);
        EXPECT_EQ(zlt_decoder_seek(d, static_cast<int64_t>(rng() % 40000)), ZLT_OK);
        (void)read_all(d, 700);
        zlt_decoder_close(d);
    }
}

// ---- encoding ------------------------------------------------------------------

// A music-like test signal: two chords and a burst of noise, with a second
// of digital silence in the middle.
Pcm test_signal(long frames, int channels, uint64_t seed) {
    Pcm pcm(static_cast<size_t>(frames * channels));
    std::mt19937_64 rng(seed);
    for (long i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        const bool quiet = i > frames / 2 && i < frames / 2 + 44100;
        for (int c = 0; c < channels; ++c) {
            const double tone = 7000.0 * std::sin(2.0 * M_PI * (220.0 + 110.0 * c) * t) +
                                3000.0 * std::sin(2.0 * M_PI * 1375.0 * t * (1 + c));
            const double noise =
                (i / 4410) % 7 == 3 ? static_cast<double>(rng() % 8001) - 4000.0 : 0.0;
            pcm[static_cast<size_t>(i * channels + c)] =
                quiet ? 0 : static_cast<int16_t>(std::lround(tone + noise));
        }
    }
    return pcm;
}

Bytes wave_of(const Pcm& pcm, uint32_t rate, int channels) {
    Bytes w;
    auto put = [&w](uint64_t v, int n) {
        for (int i = 0; i < n; ++i) w.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
    w.insert(w.end(), {'R', 'I', 'F', 'F'});
    put(36 + data, 4);
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2);
    put(static_cast<uint64_t>(channels), 2);
    put(rate, 4);
    put(rate * 2u * static_cast<uint32_t>(channels), 4);
    put(2u * static_cast<uint32_t>(channels), 2);
    put(16, 2);
    w.insert(w.end(), {'d', 'a', 't', 'a'});
    put(data, 4);
    for (int16_t s : pcm) put(static_cast<uint16_t>(s), 2);
    return w;
}

struct EncodeCase {
    const char* name;
    uint32_t rate;
    int channels;
    std::vector<std::string> options;  // zltcoder's, with their dashes
    bool as_float;
};

// The library's stream for PCM given in pieces of `block` frames.
Bytes encode_with_api(const EncodeCase& c, const Pcm& pcm, long block) {
    int error = 0;
    zlt_encoder* e = zlt_encoder_create(c.rate, c.channels, &error);
    EXPECT_NE(e, nullptr) << zlt_strerror(error);
    if (e == nullptr) return {};
    for (size_t i = 0; i < c.options.size(); ++i) {
        const std::string name = c.options[i].substr(2);
        const bool valued = i + 1 < c.options.size() && c.options[i + 1].rfind("--", 0) != 0;
        const char* value = valued ? c.options[i + 1].c_str() : nullptr;
        EXPECT_EQ(zlt_encoder_set_option(e, name.c_str(), value), ZLT_OK) << name;
        if (valued) ++i;
    }
    const long frames = static_cast<long>(pcm.size()) / c.channels;
    EXPECT_EQ(zlt_encoder_set_length(e, frames), ZLT_OK);
    MemorySink sink;
    EXPECT_EQ(zlt_encoder_start_callbacks(e, &SEEKABLE_SINK, &sink), ZLT_OK);
    std::vector<float> f(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) f[i] = pcm[i] / 32768.0f;
    for (long done = 0; done < frames;) {
        const long n = std::min(block, frames - done);
        const size_t at = static_cast<size_t>(done * c.channels);
        EXPECT_EQ(c.as_float ? zlt_encoder_write_float(e, f.data() + at, n)
                             : zlt_encoder_write_s16(e, pcm.data() + at, n),
                  n);
        done += n;
    }
    EXPECT_EQ(zlt_encoder_finish(e), ZLT_OK);
    zlt_encoder_destroy(e);
    return sink.bytes;
}

// The bytes are zltcoder's for the same PCM and options, however the PCM
// arrives (block sizes, 16-bit or float).
TEST_F(Api, EncoderWritesZltcodersStream) {
    const EncodeCase cases[] = {
        {"standard", 44100, 2, {"--standard"}, false},
        {"xtreme_ms3_ans2_float", 44100, 2, {"--xtreme", "--ms", "3", "--ans", "2"}, true},
        {"skip_fades_scale",
         48000,
         2,
         {"--radio", "--skip", "0.3", "--dur", "2.5", "--fadein", "0.5", "--fadeout", "0.7",
          "--scale", "0.8,0.6"},
         false},
        {"mono_32k_telephone_kbd", 32000, 1, {"--telephone", "--kbd", "3,1,-1"}, false},
        {"noco_quality", 44100, 2, {"--quality", "6.4", "--noco", "--cvd", "2"}, false},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Pcm pcm = test_signal(3 * 44100 + 555, c.channels, test_seed());
        const std::string wav = at("in.wav");
        const std::string zlt = at("out.zlt");
        write_file(wav, wave_of(pcm, c.rate, c.channels));
        std::vector<std::string> args = {"--silent", "--overwrite"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(wav);
        args.push_back(zlt);
        ASSERT_EQ(run_program(ZLTCODER_PATH, args), 0);
        const Bytes want = read_file(zlt);
        ASSERT_GT(want.size(), 32u);
        for (const long block : {1152L, 1000L, 100000L}) {
            SCOPED_TRACE(block);
            EXPECT_TRUE(encode_with_api(c, pcm, block) == want);
        }
    }
}

// Every number option takes any value, also one that is no finite number or
// far out of range, without undefined behaviour on the way to the stream
// (the sanitizer builds check the conversions): the stream is finished and
// decodes to the length the encoder took. Only --scale, whose gain reaches
// the quantizer, refuses such values.
TEST_F(Api, NumberOptionsTakeExtremeValuesSafely) {
    const char* const numbers[] = {
        "quality", "fadein",  "fadeout", "fade",     "fadeshape", "skip",  "dur",     "ans",
        "predict", "ltq_var", "pns",     "minval",   "nmt",       "tmn",   "cvd",     "ms",
        "minSMR",  "tmpMask", "ltq_max", "ltq_gain", "ltq",       "ltq20", "newcomb", "bw"};
    const char* const values[] = {"nan",   "inf",   "-inf",       "1e38",
                                  "-1e38", "1e-40", "2147483648", "-2147483649"};
    struct Setting {
        std::string name;
        std::string value;
    };
    std::vector<Setting> settings;
    for (const char* n : numbers)
        for (const char* v : values) settings.push_back({n, v});
    for (const char* v : {"nan,2,-1", "4,inf,-1", "4,2,-1e38", "1e38,1e38,1e38"})
        settings.push_back({"kbd", v});
    for (const char* v : {"nan:200,71:71", "100:inf,71:71", "1e38:1e38,-1e38:-1e38"})
        settings.push_back({"transdetect", v});
    for (const char* v : {"nan,0.4", "5,-inf", "1e38,-1e38"}) settings.push_back({"shortthr", v});
    for (const char* v : {"2147483647,-2147483648", "0,0,-2147483648,2147483647,99,99,99,99,99,99"})
        settings.push_back({"aux", v});

    const long frames = 20000;
    const Pcm pcm = test_signal(frames, 2, test_seed());
    for (const Setting& setting : settings) {
        SCOPED_TRACE("--" + setting.name + " " + setting.value);
        int error = 0;
        zlt_encoder* e = zlt_encoder_create(44100, 2, &error);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(zlt_encoder_set_option(e, setting.name.c_str(), setting.value.c_str()), ZLT_OK);
        ASSERT_EQ(zlt_encoder_set_length(e, frames), ZLT_OK);
        MemorySink sink;
        ASSERT_EQ(zlt_encoder_start_callbacks(e, &SEEKABLE_SINK, &sink), ZLT_OK);
        EXPECT_EQ(zlt_encoder_write_s16(e, pcm.data(), frames), frames);
        EXPECT_EQ(zlt_encoder_finish(e), ZLT_OK);
        zlt_encoder_stats stats{};
        EXPECT_EQ(zlt_encoder_get_stats(e, &stats), ZLT_OK);
        zlt_encoder_destroy(e);
        EXPECT_EQ(static_cast<int64_t>(decode_memory(sink.bytes).size()), 2 * stats.frames_in);
    }
    for (const char* v : {"nan", "inf", "-inf", "1001", "0.5,-inf", "1e38,1"}) {
        SCOPED_TRACE(v);
        int error = 0;
        zlt_encoder* e = zlt_encoder_create(44100, 2, &error);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(zlt_encoder_set_option(e, "scale", v), ZLT_ERR_ARGUMENT);
        zlt_encoder_destroy(e);
    }
}

// Every numeric setting of an encoder, as zlt_encoder_get_param reads it.
std::vector<double> all_params(const zlt_encoder* e) {
    std::vector<double> all;
    for (int p = ZLT_PARAM_SCALE; p <= ZLT_PARAM_BITRATE; ++p) {
        double v[16] = {};
        const int n = zlt_encoder_get_param(e, p, v, 16);
        EXPECT_GE(n, 1) << p;
        all.insert(all.end(), v, v + std::max(n, 0));
    }
    return all;
}

// The typed settings are the options: each option's text and its setting
// set from the numbers the text holds leave every setting the same, the
// profiles and the quality too; the setters refuse what the options refuse.
TEST_F(Api, TypedSettingsAreTheOptionsValues) {
    struct Case {
        const char* option;
        const char* text;  // nullptr: no value
        zlt_encoder_param param;
        std::vector<double> values;
    };
    const Case cases[] = {
        {"scale", "0.5", ZLT_PARAM_SCALE, {0.5}},
        {"scale", "0.5,-0.25", ZLT_PARAM_SCALE, {0.5, -0.25}},
        {"fadein", "1.25", ZLT_PARAM_FADEIN, {1.25}},
        {"fadeout", "-3", ZLT_PARAM_FADEOUT, {-3}},
        {"fadeshape", "2000", ZLT_PARAM_FADESHAPE, {2000}},
        {"fadeshape", "0.1", ZLT_PARAM_FADESHAPE, {0.1}},
        {"skip", "0.3", ZLT_PARAM_SKIP, {0.3}},
        {"start", "0.3", ZLT_PARAM_SKIP, {0.3}},
        {"dur", "2.5", ZLT_PARAM_DUR, {2.5}},
        {"bw", "15000", ZLT_PARAM_BW, {15000}},
        {"lowpass", "12000.5", ZLT_PARAM_BW, {12000.5}},
        {"ms", "3", ZLT_PARAM_MS, {3}},
        {"ans", "9", ZLT_PARAM_ANS, {9}},
        {"ans", "2", ZLT_PARAM_ANS, {2}},
        {"cvd", "0", ZLT_PARAM_CVD, {0}},
        {"nmt", "11.5", ZLT_PARAM_NMT, {11.5}},
        {"tmn", "20", ZLT_PARAM_TMN, {20}},
        {"pns", "0.25", ZLT_PARAM_PNS, {0.25}},
        {"minSMR", "3", ZLT_PARAM_MIN_SMR, {3}},
        {"tmpMask", "0", ZLT_PARAM_TMP_MASK, {0}},
        {"ltq", "2", ZLT_PARAM_LTQ, {2}},
        {"ath20", "3.5", ZLT_PARAM_LTQ20, {3.5}},
        {"ltq_gain", "-2", ZLT_PARAM_LTQ_GAIN, {-2}},
        {"ltq_max", "70", ZLT_PARAM_LTQ_MAX, {70}},
        {"ltq_var", "1.5", ZLT_PARAM_LTQ_VAR, {1.5}},
        {"minval", "3", ZLT_PARAM_MINVAL, {3}},
        {"newcomb", "4", ZLT_PARAM_NEWCOMB, {4}},
        {"predict", "40", ZLT_PARAM_PREDICT, {40}},
        {"shortthr", "4,0.5", ZLT_PARAM_SHORTTHR, {4, 0.5}},
        {"transdetect", "90:190.5,70:71", ZLT_PARAM_TRANSDETECT, {90, 190.5, 70, 71}},
        {"kbd", "3,1.5,-1", ZLT_PARAM_KBD, {3, 1.5, -1}},
        {"aux", "7,8,9", ZLT_PARAM_AUX, {7, 8, 9}},
        {"noco", nullptr, ZLT_PARAM_NOCO, {1}},
        {"ape1", nullptr, ZLT_PARAM_APE_VERSION, {1000}},
        {"optimize", nullptr, ZLT_PARAM_OPTIMIZE, {1}},
        {"bitrate", "128", ZLT_PARAM_BITRATE, {128}},
    };
    // Two fresh encoders, given their settings by the option's text and by
    // the typed setter: the same settings.
    using Setter = std::function<int(zlt_encoder*)>;
    const auto expect_same = [](const Setter& by_text, const Setter& typed) {
        zlt_encoder* a = zlt_encoder_create(44100, 2, nullptr);
        zlt_encoder* b = zlt_encoder_create(44100, 2, nullptr);
        ASSERT_TRUE(a != nullptr && b != nullptr);
        EXPECT_EQ(by_text(a), ZLT_OK);
        EXPECT_EQ(typed(b), ZLT_OK);
        EXPECT_TRUE(all_params(a) == all_params(b));
        zlt_encoder_destroy(a);
        zlt_encoder_destroy(b);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + (c.text != nullptr ? c.text : ""));
        expect_same([&](zlt_encoder* e) { return zlt_encoder_set_option(e, c.option, c.text); },
                    [&](zlt_encoder* e) {
                        return zlt_encoder_set_params(e, c.param, c.values.data(),
                                                      static_cast<int>(c.values.size()));
                    });
        zlt_option_info info{};
        ASSERT_EQ(zlt_encoder_option_info(c.option, &info), ZLT_OK);
        EXPECT_EQ(info.takes_value, c.text != nullptr ? 1 : 0);
        EXPECT_EQ(info.tag_key, nullptr);
    }
    // The profiles (which rewrite what came before them) and the quality.
    const struct {
        const char* preset;
        zlt_profile profile;
    } presets[] = {{"telephone", ZLT_PROFILE_TELEPHONE}, {"thumb", ZLT_PROFILE_THUMB},
                   {"radio", ZLT_PROFILE_RADIO},         {"normal", ZLT_PROFILE_STANDARD},
                   {"extreme", ZLT_PROFILE_XTREME},      {"insane", ZLT_PROFILE_INSANE},
                   {"braindead", ZLT_PROFILE_BRAINDEAD}};
    for (const auto& p : presets) {
        SCOPED_TRACE(p.preset);
        expect_same([&](zlt_encoder* e) { return zlt_encoder_set_option(e, p.preset, nullptr); },
                    [&](zlt_encoder* e) {
                        (void)zlt_encoder_set_param(e, ZLT_PARAM_NMT, 30.0);
                        const int r = zlt_encoder_set_profile(e, p.profile);
                        zlt_encoder_stats stats{};
                        EXPECT_EQ(zlt_encoder_get_stats(e, &stats), ZLT_OK);
                        EXPECT_EQ(stats.profile, static_cast<int>(p.profile));
                        return r;
                    });
    }
    for (const char* q : {"5.5", "0", "-3", "10", "12.25", "nan", "inf", "1e39", "4.123456789"}) {
        SCOPED_TRACE(q);
        expect_same(
            [&](zlt_encoder* e) { return zlt_encoder_set_option(e, "quality", q); },
            [&](zlt_encoder* e) { return zlt_encoder_set_quality(e, std::strtod(q, nullptr)); });
    }
    // Refused alike, and nothing changed; wrong counts and unknown settings.
    zlt_encoder* e = zlt_encoder_create(44100, 2, nullptr);
    ASSERT_NE(e, nullptr);
    const std::vector<double> before = all_params(e);
    double v[2];
    const double two[2] = {1.0, 1001.0};
    EXPECT_EQ(zlt_encoder_set_params(e, ZLT_PARAM_SCALE, two, 2), ZLT_ERR_ARGUMENT);
    EXPECT_EQ(zlt_encoder_set_param(e, ZLT_PARAM_KBD, 1.0), ZLT_ERR_ARGUMENT);
    EXPECT_EQ(zlt_encoder_set_params(e, ZLT_PARAM_AUX, two, 0), ZLT_ERR_ARGUMENT);
    EXPECT_EQ(zlt_encoder_set_param(e, ZLT_PARAM_APE_VERSION, 1500), ZLT_ERR_ARGUMENT);
    // Values of no enumerator, as a C caller may pass them.
    for (const int unknown : {0, 33, 99, -5, INT_MIN, INT_MAX}) {
        EXPECT_EQ(zlt_encoder_set_param(e, unknown, 1.0), ZLT_ERR_ARGUMENT) << unknown;
        EXPECT_EQ(zlt_encoder_get_param(e, unknown, v, 2), ZLT_ERR_ARGUMENT) << unknown;
        EXPECT_EQ(zlt_encoder_set_profile(e, unknown), ZLT_ERR_ARGUMENT) << unknown;
    }
    EXPECT_EQ(zlt_encoder_set_profile(e, 6), ZLT_ERR_ARGUMENT);
    EXPECT_TRUE(all_params(e) == before);
    EXPECT_EQ(zlt_encoder_get_param(e, ZLT_PARAM_SCALE, v, 1), 2);  // counts what it has
    // Option names the library does not know: the program's and unknown ones.
    zlt_option_info info{};
    EXPECT_EQ(zlt_encoder_option_info("silent", &info), ZLT_ERR_ARGUMENT);
    EXPECT_EQ(zlt_encoder_option_info("nosuch", &info), ZLT_ERR_ARGUMENT);
    ASSERT_EQ(zlt_encoder_option_info("releasedate", &info), ZLT_OK);
    EXPECT_STREQ(info.tag_key, "Year");
    EXPECT_EQ(info.tag_list, 0);
    ASSERT_EQ(zlt_encoder_option_info("introplay", &info), ZLT_OK);
    EXPECT_EQ(info.tag_list, 1);
    zlt_encoder_destroy(e);
}

// The progress callback comes after every frame coded, in order, with the
// stats as they stand, on one thread or three; after the start the
// settings read back as the stream uses them (fades halved for a short
// input) and a copy of the settings encodes the same stream.
TEST_F(Api, ProgressFollowsEveryFrameAndCopiedSettingsEncodeTheSame) {
    const int64_t frames = 30000;
    const Pcm pcm = test_signal(frames, 2, test_seed());
    struct Seen {
        std::vector<zlt_encoder_stats> calls;
    };
    std::vector<Bytes> streams;
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        zlt_encoder* model = zlt_encoder_create(44100, 2, nullptr);
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(zlt_encoder_set_option(model, "radio", nullptr), ZLT_OK);
        ASSERT_EQ(zlt_encoder_set_param(model, ZLT_PARAM_FADEIN, 5.0), ZLT_OK);
        ASSERT_EQ(zlt_encoder_set_param(model, ZLT_PARAM_FADEOUT, 5.0), ZLT_OK);
        ASSERT_EQ(zlt_encoder_add_tag(model, "Title", "not copied"), ZLT_OK);
        zlt_encoder* e = zlt_encoder_create(44100, 2, nullptr);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(zlt_encoder_copy_settings(e, model), ZLT_OK);
        EXPECT_TRUE(all_params(e) == all_params(model));
        ASSERT_EQ(zlt_encoder_set_threads(e, threads), ZLT_OK);
        ASSERT_EQ(zlt_encoder_set_length(e, frames), ZLT_OK);
        Seen seen;
        ASSERT_EQ(zlt_encoder_set_progress(
                      e,
                      [](void* user, const zlt_encoder_stats* st) {
                          static_cast<Seen*>(user)->calls.push_back(*st);
                      },
                      &seen),
                  ZLT_OK);
        MemorySink sink;
        ASSERT_EQ(zlt_encoder_start_callbacks(e, &SEEKABLE_SINK, &sink), ZLT_OK);
        EXPECT_EQ(zlt_encoder_copy_settings(e, model), ZLT_ERR_STATE);
        const double half = static_cast<double>(static_cast<float>(frames / (2.0 * 44100)));
        EXPECT_EQ(all_params(e)[2], half);  // ZLT_PARAM_FADEIN, after the two scale values
        ASSERT_EQ(zlt_encoder_write_s16(e, pcm.data(), frames), frames);
        ASSERT_EQ(zlt_encoder_finish(e), ZLT_OK);
        zlt_encoder_stats final_stats{};
        ASSERT_EQ(zlt_encoder_get_stats(e, &final_stats), ZLT_OK);
        ASSERT_EQ(static_cast<int64_t>(seen.calls.size()), final_stats.frames_coded);
        for (size_t i = 0; i < seen.calls.size(); ++i) {
            EXPECT_EQ(seen.calls[i].frames_coded, static_cast<int64_t>(i) + 1);
            EXPECT_EQ(seen.calls[i].length, frames);
            if (i > 0) {
                EXPECT_GT(seen.calls[i].bytes_written, seen.calls[i - 1].bytes_written);
            }
        }
        EXPECT_EQ(final_stats.tag_bytes, 0);  // the model's tag stayed the model's
        EXPECT_EQ(seen.calls.back().bytes_written, final_stats.bytes_written);
        streams.push_back(sink.bytes);
        // The model itself encodes the same stream (with its tag after it).
        ASSERT_EQ(zlt_encoder_set_length(model, frames), ZLT_OK);
        MemorySink model_sink;
        ASSERT_EQ(zlt_encoder_start_callbacks(model, &SEEKABLE_SINK, &model_sink), ZLT_OK);
        ASSERT_EQ(zlt_encoder_write_s16(model, pcm.data(), frames), frames);
        ASSERT_EQ(zlt_encoder_finish(model), ZLT_OK);
        zlt_encoder_stats model_stats{};
        ASSERT_EQ(zlt_encoder_get_stats(model, &model_stats), ZLT_OK);
        ASSERT_GT(model_stats.tag_bytes, 0);
        // The tag's footer says its size as the stats did.
        const Bytes& m = model_sink.bytes;
        ASSERT_GE(m.size(), sink.bytes.size() + 32);
        const uint8_t* footer = m.data() + m.size() - 32;
        EXPECT_EQ(footer[12] | footer[13] << 8 | footer[14] << 16 | footer[15] << 24,
                  model_stats.tag_bytes);
        EXPECT_TRUE(Bytes(m.begin(), m.begin() + static_cast<long>(sink.bytes.size())) ==
                    sink.bytes);
        zlt_encoder_destroy(model);
        zlt_encoder_destroy(e);
    }
    EXPECT_TRUE(streams[0] == streams[1]);
}

// Fault: the stats of an encoder not yet started read its loop's counters
// before the start had set them (whatever an earlier encoder left in the
// memory). They are the counts of nothing taken, and the length given.
TEST_F(Api, StatsBeforeTheStartCountNothing) {
    // An encoder that took input, freed, leaves its counters in the heap.
    {
        zlt_encoder* used = zlt_encoder_create(44100, 2, nullptr);
        ASSERT_NE(used, nullptr);
        MemorySink sink;
        ASSERT_EQ(zlt_encoder_start_callbacks(used, &SEEKABLE_SINK, &sink), ZLT_OK);
        const Pcm pcm = test_signal(5000, 2, test_seed());
        ASSERT_EQ(zlt_encoder_write_s16(used, pcm.data(), 5000), 5000);
        zlt_encoder_destroy(used);
    }
    zlt_encoder* e = zlt_encoder_create(44100, 2, nullptr);
    ASSERT_NE(e, nullptr);
    zlt_encoder_stats stats{};
    ASSERT_EQ(zlt_encoder_get_stats(e, &stats), ZLT_OK);
    EXPECT_EQ(stats.frames_in, 0);
    EXPECT_EQ(stats.frames_coded, 0);
    EXPECT_EQ(stats.bytes_written, 0);
    EXPECT_EQ(stats.length, int64_t{4294967294} * ZLT_FRAME_SAMPLES);  // none given
    EXPECT_EQ(stats.tag_bytes, 0);
    ASSERT_EQ(zlt_encoder_set_length(e, 1234), ZLT_OK);
    ASSERT_EQ(zlt_encoder_get_stats(e, &stats), ZLT_OK);
    EXPECT_EQ(stats.length, 1234);
    zlt_encoder_destroy(e);
}

// Two decoders and two encoders used in turn, a block at a time each, give
// what each gives alone: nothing is shared between handles.
TEST_F(Api, InterleavedHandlesMatchSeparateRuns) {
    const Bytes a = test_streams::random_stream(30, 700, 2, test_seed() + 3);
    const Bytes b = legacy_streams::legacy_stream({7, 28, 900});
    const Pcm alone_a = decode_memory(a);
    const Pcm alone_b = decode_memory(b);
    int error = 0;
    zlt_decoder* da = zlt_decoder_open_memory(a.data(), a.size(), &error);
    zlt_decoder* db = zlt_decoder_open_memory(b.data(), b.size(), &error);
    ASSERT_TRUE(da != nullptr && db != nullptr);
    Pcm got_a, got_b;
    int16_t buf[2 * 1300];
    for (bool more_a = true, more_b = true; more_a || more_b;) {
        long n = more_a ? zlt_decoder_read_s16(da, buf, 700) : 0;
        if (n > 0) got_a.insert(got_a.end(), buf, buf + 2 * n);
        more_a = more_a && n > 0;
        n = more_b ? zlt_decoder_read_s16(db, buf, 1300) : 0;
        if (n > 0) got_b.insert(got_b.end(), buf, buf + 2 * n);
        more_b = more_b && n > 0;
    }
    EXPECT_TRUE(got_a == alone_a);
    EXPECT_TRUE(got_b == alone_b);
    zlt_decoder_close(da);
    zlt_decoder_close(db);

    const EncodeCase ca{"a", 44100, 2, {"--xtreme"}, false};
    const EncodeCase cb{"b", 32000, 1, {"--thumb", "--fadein", "1"}, false};
    const Pcm pa = test_signal(2 * 44100, 2, test_seed());
    const Pcm pb = test_signal(44100 + 99, 1, test_seed() + 1);
    const Bytes want_a = encode_with_api(ca, pa, 1152);
    const Bytes want_b = encode_with_api(cb, pb, 1152);
    zlt_encoder* ea = zlt_encoder_create(44100, 2, &error);
    zlt_encoder* eb = zlt_encoder_create(32000, 1, &error);
    ASSERT_EQ(zlt_encoder_set_option(ea, "xtreme", nullptr), ZLT_OK);
    ASSERT_EQ(zlt_encoder_set_option(eb, "thumb", nullptr), ZLT_OK);
    ASSERT_EQ(zlt_encoder_set_option(eb, "fadein", "1"), ZLT_OK);
    ASSERT_EQ(zlt_encoder_set_length(ea, static_cast<int64_t>(pa.size() / 2)), ZLT_OK);
    ASSERT_EQ(zlt_encoder_set_length(eb, static_cast<int64_t>(pb.size())), ZLT_OK);
    MemorySink sa, sb;
    ASSERT_EQ(zlt_encoder_start_callbacks(ea, &SEEKABLE_SINK, &sa), ZLT_OK);
    ASSERT_EQ(zlt_encoder_start_callbacks(eb, &SEEKABLE_SINK, &sb), ZLT_OK);
    for (size_t i = 0, j = 0; i < pa.size() / 2 || j < pb.size();) {
        const long na = static_cast<long>(std::min<size_t>(333, pa.size() / 2 - i));
        const long nb = static_cast<long>(std::min<size_t>(1777, pb.size() - j));
        ASSERT_EQ(zlt_encoder_write_s16(ea, pa.data() + 2 * i, na), na);
        ASSERT_EQ(zlt_encoder_write_s16(eb, pb.data() + j, nb), nb);
        i += static_cast<size_t>(na);
        j += static_cast<size_t>(nb);
    }
    ASSERT_EQ(zlt_encoder_finish(ea), ZLT_OK);
    ASSERT_EQ(zlt_encoder_finish(eb), ZLT_OK);
    EXPECT_TRUE(sa.bytes == want_a);
    EXPECT_TRUE(sb.bytes == want_b);
    zlt_encoder_destroy(ea);
    zlt_encoder_destroy(eb);
}

// Threads, each with a decoder and an encoder of its own (the encoders'
// analysis on worker threads of theirs), give what one thread gives. Run
// under ThreadSanitizer by the CI's thread leg.
TEST_F(Api, ThreadsWithHandlesOfTheirOwn) {
    const Bytes stream = test_streams::random_stream(25, 400, 2, test_seed() + 5);
    const Pcm want_pcm = decode_memory(stream);
    const Pcm signal = test_signal(2 * 44100, 2, test_seed());
    const EncodeCase c{"threads", 44100, 2, {"--standard"}, false};
    const Bytes want_stream = encode_with_api(c, signal, 4000);
    constexpr int THREADS = 4;
    Pcm pcm[THREADS];
    Bytes streams[THREADS];
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            pcm[t] = decode_memory(stream);
            int error = 0;
            zlt_encoder* e = zlt_encoder_create(44100, 2, &error);
            if (e == nullptr) return;
            (void)zlt_encoder_set_threads(e, 1 + t % 3);
            (void)zlt_encoder_set_length(e, static_cast<int64_t>(signal.size() / 2));
            MemorySink sink;
            (void)zlt_encoder_start_callbacks(e, &SEEKABLE_SINK, &sink);
            if (zlt_encoder_write_s16(e, signal.data(), static_cast<int64_t>(signal.size() / 2)) <
                0)
                return;
            (void)zlt_encoder_finish(e);
            zlt_encoder_destroy(e);
            streams[t] = sink.bytes;
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_TRUE(pcm[t] == want_pcm) << t;
        EXPECT_TRUE(streams[t] == want_stream) << t;
    }
}

// Tags written through the encoder come back from the decoder; ID3
// version 1 fields come under the APE names, as UTF-8.
TEST_F(Api, TagsGoInAndComeBack) {
    int error = 0;
    zlt_encoder* e = zlt_encoder_create(44100, 2, &error);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(zlt_encoder_set_option(e, "artist", "Some Band"), ZLT_OK);
    ASSERT_EQ(zlt_encoder_set_option(e, "tag", "Comment=one=two"), ZLT_OK);
    ASSERT_EQ(zlt_encoder_add_tag(e, "Title", "Caf\xC3\xA9"), ZLT_OK);
    const uint8_t cover[4] = {0, 1, 2, 3};
    ASSERT_EQ(zlt_encoder_add_tag_item(e, "Cover", cover, 4, ZLT_TAG_BINARY), ZLT_OK);
    ASSERT_EQ(zlt_encoder_add_tag(e, "Title", "Replaced"), ZLT_OK);
    MemorySink sink;
    ASSERT_EQ(zlt_encoder_start_callbacks(e, &SEEKABLE_SINK, &sink), ZLT_OK);
    const Pcm pcm = test_signal(20000, 2, 1);
    ASSERT_EQ(zlt_encoder_write_s16(e, pcm.data(), 20000), 20000);
    ASSERT_EQ(zlt_encoder_finish(e), ZLT_OK);
    zlt_encoder_destroy(e);

    zlt_decoder* d = zlt_decoder_open_memory(sink.bytes.data(), sink.bytes.size(), &error);
    ASSERT_NE(d, nullptr);
    std::vector<std::string> items;
    for (int i = 0; i < zlt_decoder_tag_count(d); ++i) {
        const char* key = nullptr;
        const char* value = nullptr;
        ASSERT_EQ(zlt_decoder_tag(d, i, &key, &value), ZLT_OK);
        items.push_back(std::string(key) + "=" + value);
    }
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items,
              (std::vector<std::string>{"Artist=Some Band", "Comment=one=two", "Title=Replaced"}));
    EXPECT_EQ(zlt_decoder_tag(d, 3, nullptr, nullptr), ZLT_ERR_ARGUMENT);
    zlt_info info;
    ASSERT_EQ(zlt_decoder_get_info(d, &info), ZLT_OK);
    EXPECT_GT(info.data_bytes, 32);
    EXPECT_LT(info.data_bytes, static_cast<int64_t>(sink.bytes.size()));
    zlt_decoder_close(d);

    // An ID3 version 1 tag (Latin-1) at the end of a stream.
    Bytes with_id3 = test_streams::build_stream({3, 500, 2, 44100});
    Bytes tag(128, 0);
    std::memcpy(tag.data(), "TAG", 3);
    std::memcpy(tag.data() + 3, "Tr\xE8s", 4);
    std::memcpy(tag.data() + 33, "Artist", 6);
    std::memcpy(tag.data() + 93, "1999", 4);
    tag[126] = 7;
    tag[127] = 17;  // Rock
    with_id3.insert(with_id3.end(), tag.begin(), tag.end());
    d = zlt_decoder_open_memory(with_id3.data(), with_id3.size(), &error);
    ASSERT_NE(d, nullptr);
    items.clear();
    for (int i = 0; i < zlt_decoder_tag_count(d); ++i) {
        const char* key;
        const char* value;
        ASSERT_EQ(zlt_decoder_tag(d, i, &key, &value), ZLT_OK);
        items.push_back(std::string(key) + "=" + value);
    }
    EXPECT_EQ(items, (std::vector<std::string>{"Title=Tr\xC3\xA8s", "Artist=Artist", "Year=1999",
                                               "Track=7", "Genre=Rock"}));
    zlt_decoder_close(d);
}

// Calls that cannot be made say so, and nothing breaks.
TEST_F(Api, ArgumentsAndStatesAreChecked) {
    int error = 0;
    EXPECT_EQ(zlt_encoder_create(8000, 2, &error), nullptr);
    EXPECT_EQ(error, ZLT_ERR_ARGUMENT);
    EXPECT_EQ(zlt_encoder_create(44100, 3, &error), nullptr);
    EXPECT_EQ(zlt_decoder_open_memory(nullptr, 10, &error), nullptr);
    EXPECT_EQ(error, ZLT_ERR_ARGUMENT);
    EXPECT_EQ(zlt_decoder_open_callbacks(&SEEKABLE_SINK, nullptr, nullptr, nullptr, &error),
              nullptr);
    EXPECT_EQ(zlt_decoder_open_file(at("missing.zlt").c_str(), &error), nullptr);
    EXPECT_EQ(error, ZLT_ERR_IO);
    EXPECT_EQ(zlt_decoder_read_s16(nullptr, nullptr, 0), ZLT_ERR_ARGUMENT);
    EXPECT_EQ(zlt_decoder_seek(nullptr, 0), ZLT_ERR_ARGUMENT);
    zlt_decoder_close(nullptr);
    zlt_encoder_destroy(nullptr);

    zlt_encoder* e = zlt_encoder_create(44100, 2, &error);
    ASSERT_NE(e, nullptr);
    const int16_t pcm[4] = {};
    EXPECT_EQ(zlt_encoder_write_s16(e, pcm, 2), ZLT_ERR_STATE);  // not started
    EXPECT_EQ(zlt_encoder_finish(e), ZLT_ERR_STATE);
    EXPECT_EQ(zlt_encoder_set_option(e, "nosuch", nullptr), ZLT_ERR_ARGUMENT);
    EXPECT_EQ(zlt_encoder_set_option(e, "silent", nullptr), ZLT_ERR_ARGUMENT);  // the program's
    EXPECT_EQ(zlt_encoder_set_option(e, "quality", nullptr), ZLT_ERR_ARGUMENT);
    EXPECT_EQ(zlt_encoder_set_option(e, "xtreme", "1"), ZLT_ERR_ARGUMENT);
    EXPECT_EQ(zlt_encoder_set_option(e, "scale", "nan"), ZLT_ERR_ARGUMENT);
    EXPECT_EQ(zlt_encoder_set_threads(e, 0), ZLT_ERR_ARGUMENT);
    EXPECT_EQ(zlt_encoder_add_tag_item(e, "K", "v", 1, 64), ZLT_ERR_ARGUMENT);
    MemorySink sink;
    ASSERT_EQ(zlt_encoder_start_callbacks(e, &SEEKABLE_SINK, &sink), ZLT_OK);
    EXPECT_EQ(zlt_encoder_start_callbacks(e, &SEEKABLE_SINK, &sink), ZLT_ERR_STATE);
    EXPECT_EQ(zlt_encoder_set_option(e, "xtreme", nullptr), ZLT_ERR_STATE);
    EXPECT_EQ(zlt_encoder_write_s16(e, pcm, -1), ZLT_ERR_ARGUMENT);
    EXPECT_EQ(zlt_encoder_finish(e), ZLT_OK);
    EXPECT_EQ(zlt_encoder_finish(e), ZLT_ERR_STATE);
    EXPECT_EQ(zlt_encoder_write_s16(e, pcm, 2), ZLT_ERR_STATE);
    zlt_encoder_destroy(e);
    // An empty input gives zltcoder's stream for an empty file.
    write_file(at("empty.wav"), wave_of({}, 44100, 2));
    ASSERT_EQ(run_program(ZLTCODER_PATH, {"--silent", at("empty.wav"), at("empty.zlt")}), 0);
    EXPECT_TRUE(sink.bytes == read_file(at("empty.zlt")));

    // Every error has a text of its own.
    std::vector<std::string> texts;
    for (int code = 0; code >= -8; --code) texts.push_back(zlt_strerror(code));
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
    EXPECT_STREQ(zlt_strerror(-100), "unknown error");
    EXPECT_STREQ(zlt_version(), "2.0.0");
}

// ---- contracts at the edges ----------------------------------------------------

// ID3 version 2 tags in front of a stream are skipped by reading when the
// source cannot seek (a pipe, a socket) or refuses the seek: tags shorter
// than the first read, one longer than it, and several in a row give the
// stream's own samples.
TEST_F(Api, Id3v2TagsAreSkippedByReadingWhereTheSourceCannotSeek) {
    const Bytes good = test_streams::build_stream({12, 700, 2, 44100}, test_seed());
    const Pcm want = decode_memory(good);
    ASSERT_FALSE(want.empty());
    const Bytes small = test_streams::id3v2_tag(300, true);
    const Bytes large = test_streams::id3v2_tag(150000, false);
    const zlt_io refusing{memory_read, nullptr, [](void*, int64_t, int) { return -1; },
                          [](void*) -> int64_t { return -1; }};
    struct Case {
        const char* name;
        Bytes bytes;
        int tags;
    };
    const Case cases[] = {
        {"one small tag", test_streams::concat(small, good), 1},
        {"a tag longer than the first read", test_streams::concat(large, good), 1},
        {"three tags",
         test_streams::concat(small,
                              test_streams::concat(large, test_streams::concat(small, good))),
         3},
    };
    for (const Case& c : cases) {
        for (const zlt_io* io : {&PIPE_SOURCE, &refusing}) {
            SCOPED_TRACE(testing::Message()
                         << c.name << (io == &PIPE_SOURCE ? ", pipe" : ", refusing"));
            Heard heard;
            MemorySource src;
            int error = 0;
            zlt_decoder* d = open_heard(c.bytes, &src, &heard, &error, *io);
            ASSERT_NE(d, nullptr) << zlt_strerror(error);
            int skipped = 0;
            for (const zlt_report& r : heard.reports) skipped += r.kind == ZLT_REPORT_ID3V2_SKIPPED;
            EXPECT_EQ(skipped, c.tags);
            EXPECT_TRUE(read_all(d, 1000) == want);
            zlt_decoder_close(d);
        }
    }
    // A source that ends inside the tag holds no stream.
    const Bytes cut(large.begin(), large.begin() + 100000);
    MemorySource src{&cut};
    int error = 0;
    EXPECT_EQ(zlt_decoder_open_callbacks(&PIPE_SOURCE, &src, nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error, ZLT_ERR_NOT_ZLT);
}

// An APE tag with its header that is 131 bytes long (one 51-byte comment)
// has the "TAG" of its "APETAGEX" 128 bytes before the end; it is the APE
// tag the decoder reads, at every length around that one.
TEST_F(Api, ApeTagIsNeverTakenForAnId3v1Tag) {
    for (const size_t n : {47, 50, 51, 52, 55}) {
        SCOPED_TRACE(n);
        int error = 0;
        zlt_encoder* e = zlt_encoder_create(44100, 2, &error);
        ASSERT_NE(e, nullptr);
        const std::string comment(n, 'x');
        ASSERT_EQ(zlt_encoder_add_tag(e, "Comment", comment.c_str()), ZLT_OK);
        MemorySink sink;
        ASSERT_EQ(zlt_encoder_start_callbacks(e, &SEEKABLE_SINK, &sink), ZLT_OK);
        const Pcm pcm = test_signal(3000, 2, 3);
        ASSERT_EQ(zlt_encoder_write_s16(e, pcm.data(), 3000), 3000);
        ASSERT_EQ(zlt_encoder_finish(e), ZLT_OK);
        zlt_encoder_destroy(e);
        if (n == 51) {
            ASSERT_EQ(std::memcmp(sink.bytes.data() + sink.bytes.size() - 131, "APETAGEX", 8), 0);
        }
        zlt_decoder* d = zlt_decoder_open_memory(sink.bytes.data(), sink.bytes.size(), &error);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(zlt_decoder_tag_count(d), 1);
        const char* key = nullptr;
        const char* value = nullptr;
        ASSERT_EQ(zlt_decoder_tag(d, 0, &key, &value), ZLT_OK);
        EXPECT_STREQ(key, "Comment");
        EXPECT_EQ(std::string(value), comment);
        zlt_decoder_close(d);
    }
}

// A level is taken when every value of the decode stays finite in single
// precision: at most 10^6 in magnitude. Beyond it (3e38 is a finite float,
// yet its products overflow) and for values that are no finite float, the
// call is refused and the level stays.
TEST_F(Api, GainsThatWouldOverflowAreRefused) {
    const Bytes stream = test_streams::random_stream(10, 900, 2, test_seed() + 3);
    const Pcm plain = decode_memory(stream);
    int error = 0;
    zlt_decoder* d = zlt_decoder_open_memory(stream.data(), stream.size(), &error);
    ASSERT_NE(d, nullptr);
    const double refused[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300,
                              3.5e38,       3e38,     -3e38,     1.0000001e6};
    for (const double g : refused) {
        SCOPED_TRACE(g);
        EXPECT_EQ(zlt_decoder_set_gain(d, g), ZLT_ERR_ARGUMENT);
    }
    EXPECT_TRUE(read_all(d, 500) == plain) << "a refused level changes nothing";
    zlt_decoder_close(d);
    // The largest level: finite floats, and 16-bit samples after a float
    // read of the same frame are those a 16-bit decode clips to.
    for (const double g : {1e6, -1e6}) {
        SCOPED_TRACE(g);
        const Pcm loud = decode_memory(stream, g);
        ASSERT_EQ(loud.size(), plain.size());
        d = zlt_decoder_open_memory(stream.data(), stream.size(), &error);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(zlt_decoder_set_gain(d, g), ZLT_OK);
        std::vector<float> f(700 * 2);
        ASSERT_EQ(zlt_decoder_read_float(d, f.data(), 700), 700);
        for (const float v : f) ASSERT_TRUE(std::isfinite(v));
        Pcm rest(1000 * 2);
        ASSERT_EQ(zlt_decoder_read_s16(d, rest.data(), 1000), 1000);
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), loud.begin() + 700 * 2));
        zlt_decoder_close(d);
    }
}

// Reads may change form at any sample: 16-bit samples read after a float
// read of the same frame are those of a plain 16-bit decode, bit for bit
// (the float forms' sums may round the other way), and the level 0 set
// part-way gives silence from the next frame on.
TEST_F(Api, MixedReadFormsGiveAPlainDecodesSamples) {
    for (const Family& fam : families()) {
        SCOPED_TRACE(fam.name);
        const Pcm plain = decode_memory(fam.stream);
        int error = 0;
        zlt_decoder* d = zlt_decoder_open_memory(fam.stream.data(), fam.stream.size(), &error);
        ASSERT_NE(d, nullptr);
        zlt_info info;
        ASSERT_EQ(zlt_decoder_get_info(d, &info), ZLT_OK);
        const size_t ch = static_cast<size_t>(info.channels);
        std::mt19937_64 rng(test_seed());
        Pcm got;
        std::vector<float> f(3000 * ch);
        Pcm s(3000 * ch);
        for (int turn = 0;; ++turn) {
            const long want = 1 + static_cast<long>(rng() % 2500);
            if (turn % 2 == 0) {
                const int64_t n = zlt_decoder_read_float(d, f.data(), want);
                ASSERT_GE(n, 0);
                if (n == 0) break;
                // Stand-ins: the float samples are checked elsewhere.
                got.insert(got.end(), plain.begin() + static_cast<long>(got.size()),
                           plain.begin() + static_cast<long>(got.size() + n * ch));
            } else {
                const int64_t n = zlt_decoder_read_s16(d, s.data(), want);
                ASSERT_GE(n, 0);
                if (n == 0) break;
                ASSERT_TRUE(std::equal(s.begin(), s.begin() + static_cast<long>(n * ch),
                                       plain.begin() + static_cast<long>(got.size())))
                    << "at sample frame " << got.size() / ch;
                got.insert(got.end(), s.begin(), s.begin() + static_cast<long>(n * ch));
            }
        }
        EXPECT_EQ(got.size(), plain.size());
        zlt_decoder_close(d);

        // Silent from the frame after the level 0 on.
        d = zlt_decoder_open_memory(fam.stream.data(), fam.stream.size(), &error);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(zlt_decoder_read_s16(d, s.data(), 2000), 2000);
        ASSERT_EQ(zlt_decoder_set_gain(d, 0.0), ZLT_OK);
        const Pcm after = read_all(d, 700);
        const size_t next_frame = (2000 + 481 + 1151) / 1152 * 1152 - 481 - 2000;
        ASSERT_GT(after.size(), next_frame * ch);
        for (size_t i = next_frame * ch; i < after.size(); ++i) ASSERT_EQ(after[i], 0) << i;
        zlt_decoder_close(d);
    }
}

// A length set before the start is a promise about the input: writes
// beyond it are refused (a short count, then ZLT_ERR_STATE) instead of
// being taken and dropped, and the stream holds exactly that length. The
// "dur" option's limit still takes and drops.
TEST_F(Api, WritesBeyondTheSetLengthAreRefused) {
    const Pcm pcm = test_signal(10000, 2, 5);
    int error = 0;
    zlt_encoder* e = zlt_encoder_create(44100, 2, &error);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(zlt_encoder_set_length(e, 6000), ZLT_OK);
    MemorySink sink;
    ASSERT_EQ(zlt_encoder_start_callbacks(e, &SEEKABLE_SINK, &sink), ZLT_OK);
    EXPECT_EQ(zlt_encoder_write_s16(e, pcm.data(), 4000), 4000);
    EXPECT_EQ(zlt_encoder_write_s16(e, pcm.data() + 8000, 4000), 2000);
    EXPECT_EQ(zlt_encoder_write_s16(e, pcm.data() + 12000, 10), ZLT_ERR_STATE);
    EXPECT_EQ(zlt_encoder_write_s16(e, pcm.data(), 0), 0);
    zlt_encoder_stats stats;
    ASSERT_EQ(zlt_encoder_get_stats(e, &stats), ZLT_OK);
    EXPECT_EQ(stats.frames_in, 6000);
    ASSERT_EQ(zlt_encoder_finish(e), ZLT_OK);
    zlt_encoder_destroy(e);
    EXPECT_EQ(decode_memory(sink.bytes).size(), 6000u * 2);

    e = zlt_encoder_create(44100, 2, &error);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(zlt_encoder_set_option(e, "dur", "0.1"), ZLT_OK);
    MemorySink cut;
    ASSERT_EQ(zlt_encoder_start_callbacks(e, &SEEKABLE_SINK, &cut), ZLT_OK);
    EXPECT_EQ(zlt_encoder_write_s16(e, pcm.data(), 10000), 10000);
    ASSERT_EQ(zlt_encoder_finish(e), ZLT_OK);
    zlt_encoder_destroy(e);
    EXPECT_EQ(decode_memory(cut.bytes).size(), 4410u * 2);
}

// An output that can seek has promised the header's rewrite: when it fails
// after the output went to the header (a write there, or the seek back to
// the end), zlt_encoder_finish says so, and the tag is not written into the
// middle of the stream. An output that refuses the first seek keeps the
// header as a pipe does, without an error.
TEST_F(Api, FinishReportsAFailedHeaderRewrite) {
    struct FlakySink {
        MemorySink sink;
        int seeks_ok = 1000;  // seeks that succeed before they fail
        bool writes_fail_after_seek = false;
        bool sought = false;
    };
    const zlt_io flaky{nullptr,
                       [](void* user, const void* data, size_t size) -> int64_t {
                           auto* f = static_cast<FlakySink*>(user);
                           if (f->sought && f->writes_fail_after_seek) return -1;
                           return sink_write(&f->sink, data, size);
                       },
                       [](void* user, int64_t offset, int whence) {
                           auto* f = static_cast<FlakySink*>(user);
                           if (f->seeks_ok-- <= 0) return -1;
                           f->sought = true;
                           return sink_seek(&f->sink, offset, whence);
                       },
                       [](void* user) { return sink_tell(&static_cast<FlakySink*>(user)->sink); }};
    struct Case {
        const char* name;
        int seeks_ok;
        bool writes_fail;
        int finish;
        bool tag_written;
    };
    const Case cases[] = {
        {"seek back fails", 2, false, ZLT_ERR_IO, false},
        {"second seek fails", 1, false, ZLT_ERR_IO, false},
        {"write at the header fails", 1000, true, ZLT_ERR_IO, false},
        {"first seek refused", 0, false, ZLT_OK, true},
        {"all well", 1000, false, ZLT_OK, true},
    };
    const Pcm pcm = test_signal(5000, 2, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int error = 0;
        zlt_encoder* e = zlt_encoder_create(44100, 2, &error);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(zlt_encoder_add_tag(e, "Title", "t"), ZLT_OK);
        FlakySink f;
        ASSERT_EQ(zlt_encoder_start_callbacks(e, &flaky, &f), ZLT_OK);
        ASSERT_EQ(zlt_encoder_write_s16(e, pcm.data(), 5000), 5000);
        f.seeks_ok = c.seeks_ok;
        f.writes_fail_after_seek = c.writes_fail;
        EXPECT_EQ(zlt_encoder_finish(e), c.finish);
        zlt_encoder_destroy(e);
        const Bytes& b = f.sink.bytes;
        ASSERT_GT(b.size(), 64u);
        const bool tag_at_end = std::memcmp(b.data() + b.size() - 32, "APETAGEX", 8) == 0;
        EXPECT_EQ(tag_at_end, c.tag_written);
        // The rewritten header gives the exact length; a kept one, whole
        // frames.
        if (c.tag_written) {
            EXPECT_EQ(decode_memory(b).size(), (c.seeks_ok > 0 ? 5000u : 5 * 1152u - 481) * 2);
        }
    }
}

// Float samples beyond -1..1 are coded as far as the format allows; from
// 1024 in magnitude on (after the "scale" option) they are clipped there,
// and NaN counts as 0: the stream of such input is the stream of the
// clipped input, with no undefined conversion on the way (the sanitizer
// builds check), mono and stereo, on one thread and three.
TEST_F(Api, ExtremeFloatSamplesAreClippedAtTheInputLimit) {
    const float extremes[] = {INFINITY, -INFINITY, NAN,      1e30f,   -1e30f, FLT_MAX,
                              -FLT_MAX, 2000.0f,   -1025.0f, 1024.0f, 700.0f, -3.5f};
    auto clipped = [](float v, float limit) {
        return std::isnan(v) ? 0.0f : std::max(-limit, std::min(limit, v));
    };
    for (const int channels : {1, 2}) {
        for (const int threads : {1, 3}) {
            for (const char* scale : {"1", "2"}) {
                SCOPED_TRACE(testing::Message()
                             << channels << " ch, " << threads << " threads, scale " << scale);
                const Pcm pcm = test_signal(20000, channels, 11);
                std::vector<float> wild(pcm.size());
                for (size_t i = 0; i < pcm.size(); ++i) wild[i] = pcm[i] / 32768.0f;
                // Runs of extreme samples, alone and in bursts, across frames.
                std::mt19937_64 rng(test_seed());
                for (int k = 0; k < 300; ++k) {
                    const size_t at = static_cast<size_t>(rng() % wild.size());
                    const size_t run = 1 + rng() % 40;
                    for (size_t j = at; j < std::min(wild.size(), at + run); ++j)
                        wild[j] = extremes[rng() % std::size(extremes)];
                }
                const float limit = 1024.0f / std::strtof(scale, nullptr);
                std::vector<float> tame(wild.size());
                for (size_t i = 0; i < wild.size(); ++i) tame[i] = clipped(wild[i], limit);
                auto encode = [&](const std::vector<float>& in) {
                    int error = 0;
                    zlt_encoder* e = zlt_encoder_create(44100, channels, &error);
                    EXPECT_NE(e, nullptr);
                    EXPECT_EQ(zlt_encoder_set_option(e, "scale", scale), ZLT_OK);
                    EXPECT_EQ(zlt_encoder_set_threads(e, threads), ZLT_OK);
                    MemorySink sink;
                    EXPECT_EQ(zlt_encoder_start_callbacks(e, &SEEKABLE_SINK, &sink), ZLT_OK);
                    EXPECT_EQ(zlt_encoder_write_float(e, in.data(), 20000), 20000);
                    EXPECT_EQ(zlt_encoder_finish(e), ZLT_OK);
                    zlt_encoder_destroy(e);
                    return sink.bytes;
                };
                const Bytes a = encode(wild);
                EXPECT_TRUE(a == encode(tame));
                EXPECT_EQ(decode_memory(a).size(), 20000u * 2);  // streams carry two channels
            }
        }
    }
}

}  // namespace

}  // namespace zlt
