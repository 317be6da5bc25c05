// Fuzz target: the library's public C API (include/zlt/zlt.h) on arbitrary
// bytes, as a player or plugin uses it. The first bytes pick the source (the
// memory opener, or callbacks without seek that hand the bytes over in
// pieces of fuzzed sizes, with or without a report callback) and a script
// of up to 24 calls: reads of 16-bit and float samples of fuzzed sizes,
// seeks to fuzzed positions (before the start, past the end, back and
// forth), tell, the info, the tag items, the damaged and clipping counts and
// levels (including ones that are no finite number or overflow single
// precision), and encodes (the stream's bytes taken as float samples, so
// that NaN, infinities and values far beyond full scale come in, with
// extremes mixed in, and a length set or not); the rest of the input is the
// stream. Checks the header's promises: no read returns more than it was
// asked for, tell follows reads and seeks, a source without seek refuses
// backward seeks and has no tags, tag pointers name terminated text, levels
// beyond 1e6 are refused, on a stream that decodes without damage a seek
// gives exactly the samples a decode from the start has there, in both
// sample forms and however they are mixed, and an encoder takes any float,
// no more than the length set, and writes a stream that decodes to what it
// took.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#define FUZZ_TARGET_NAME "capi_fuzz"
#include "fuzz/fuzz_support.h"
#include "zlt/zlt.h"

namespace zlt {

namespace {

constexpr size_t MAX_INPUT_BYTES = size_t{1} << 17;
constexpr int MAX_CALLS = 24;
constexpr long MAX_READ_FRAMES = 5000;

struct Pieces {
    const uint8_t* data;
    size_t size;
    size_t pos;
    uint32_t state;  // seeds the piece sizes
};

int64_t pieces_read(void* user, void* buffer, size_t size) {
    auto* p = static_cast<Pieces*>(user);
    if (p->pos == p->size) return 0;
    p->state = p->state * 1664525u + 1013904223u;
    size_t n = 1 + (p->state >> 20) % 3000;
    if (n > size) n = size;
    if (n > p->size - p->pos) n = p->size - p->pos;
    std::memcpy(buffer, p->data + p->pos, n);
    p->pos += n;
    return static_cast<int64_t>(n);
}

void count_report(void* user, const zlt_report* r) {
    FUZZ_REQUIRE(r->kind >= ZLT_REPORT_ID3V2_TAG && r->kind <= ZLT_REPORT_UNEXPECTED_END);
    if (r->text != nullptr) FUZZ_REQUIRE(std::strlen(r->text) < 4096);
    ++*static_cast<int*>(user);
}

// The stream decoded from the start, 16-bit, with its damaged-frame count;
// complete is false when a read failed for another reason.
struct Reference {
    std::vector<int16_t> pcm;
    int64_t damaged = 0;
    bool complete = true;
};

// An encoder's output in memory, seekable, so that the header gets the
// stream's true length.
struct Sink {
    std::vector<uint8_t> bytes;
    size_t at = 0;
};

long sink_write(void* user, const void* data, size_t size) {
    auto* s = static_cast<Sink*>(user);
    if (s->at + size > s->bytes.size()) s->bytes.resize(s->at + size);
    std::memcpy(s->bytes.data() + s->at, data, size);
    s->at += size;
    return static_cast<long>(size);
}

int sink_seek(void* user, int64_t offset, int whence) {
    auto* s = static_cast<Sink*>(user);
    const int64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? static_cast<int64_t>(s->at)
                                              : static_cast<int64_t>(s->bytes.size());
    if (base + offset < 0 || base + offset > static_cast<int64_t>(s->bytes.size())) return -1;
    s->at = static_cast<size_t>(base + offset);
    return 0;
}

int64_t sink_tell(void* user) {
    return static_cast<int64_t>(static_cast<Sink*>(user)->at);
}

// Encodes arg's share of float samples made of the bytes (their bit
// patterns, every seventh sample an extreme) and decodes the stream again.
// arg: bits 0..11 the sample frames - 1, bit 12 stereo, bit 13 two threads,
// bit 14 a length of half the frames set in advance.
void encode_floats(const uint8_t* bytes, size_t size, uint16_t arg) {
    static constexpr float EXTREMES[8] = {INFINITY, -INFINITY, NAN,   1e30f,
                                          -FLT_MAX, 1024.5f,   -3.0f, FLT_MIN};
    const long frames = (arg & 0x0FFF) + 1;
    const int channels = 1 + (arg >> 12 & 1);
    const bool length_set = (arg >> 14 & 1) != 0;
    std::vector<float> pcm(static_cast<size_t>(frames * channels));
    for (size_t i = 0; i < pcm.size(); ++i) {
        uint32_t bits = 0;
        for (size_t k = 0; k < 4 && size > 0; ++k) bits = bits << 8 | bytes[(4 * i + k) % size];
        std::memcpy(&pcm[i], &bits, sizeof bits);
        if (i % 7 == 3) pcm[i] = EXTREMES[bits & 7];
    }
    int error = 0;
    zlt_encoder* e = zlt_encoder_create(44100, channels, &error);
    FUZZ_REQUIRE(e != nullptr);
    FUZZ_REQUIRE(zlt_encoder_set_threads(e, 1 + (arg >> 13 & 1)) == ZLT_OK);
    const long length = length_set ? frames / 2 : frames;
    if (length_set) FUZZ_REQUIRE(zlt_encoder_set_length(e, length) == ZLT_OK);
    Sink sink;
    const zlt_io io{nullptr, sink_write, sink_seek, sink_tell};
    FUZZ_REQUIRE(zlt_encoder_start_callbacks(e, &io, &sink) == ZLT_OK);
    // Two writes: the second meets the length when one was set.
    const long first = frames / 3;
    long taken = 0;
    for (const long n : {first, frames - first}) {
        const long got = zlt_encoder_write_float(e, pcm.data() + taken * channels, n);
        const long room = length - taken;
        FUZZ_REQUIRE(got == (n > 0 && room == 0 ? ZLT_ERR_STATE : std::min(n, room)));
        if (got > 0) taken += got;
    }
    FUZZ_REQUIRE(zlt_encoder_finish(e) == ZLT_OK);
    zlt_encoder_destroy(e);
    zlt_decoder* d = zlt_decoder_open_memory(sink.bytes.data(), sink.bytes.size(), &error);
    FUZZ_REQUIRE(d != nullptr);
    std::vector<int16_t> out(4096 * 2);
    long decoded = 0;
    for (long n; (n = zlt_decoder_read_s16(d, out.data(), 4096)) != 0;) {
        FUZZ_REQUIRE(n > 0);
        decoded += n;
    }
    FUZZ_REQUIRE(decoded == taken);
    zlt_decoder_close(d);
}

Reference decode_all(const uint8_t* data, size_t size, int channels) {
    Reference ref;
    zlt_decoder* d = zlt_decoder_open_memory(data, size, nullptr);
    FUZZ_REQUIRE(d != nullptr);
    std::vector<int16_t> buffer(4096 * static_cast<size_t>(channels));
    for (;;) {
        const long got = zlt_decoder_read_s16(d, buffer.data(), 4096);
        if (got == ZLT_ERR_DAMAGED) continue;
        if (got < 0) ref.complete = false;
        if (got <= 0) break;
        ref.pcm.insert(ref.pcm.end(), buffer.begin(), buffer.begin() + got * channels);
    }
    ref.damaged = zlt_decoder_damaged_frames(d);
    zlt_decoder_close(d);
    return ref;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MAX_INPUT_BYTES) size = MAX_INPUT_BYTES;
    fuzz::Cursor in{data, size};
    const uint8_t setup = in.byte();
    const int calls = (setup & 0x3F) % (MAX_CALLS + 1);
    std::vector<uint8_t> script;
    for (int i = 0; i < 3 * calls; ++i) script.push_back(in.byte());
    const uint32_t piece_seed = in.u32();
    const uint8_t* stream = in.data;
    const size_t stream_size = in.size;

    const bool callbacks = (setup & 0x80) != 0;
    Pieces pieces{stream, stream_size, 0, piece_seed};
    int reports = 0;
    int error = 12345;
    zlt_decoder* d = nullptr;
    if (callbacks) {
        const zlt_io io{pieces_read, nullptr, nullptr, nullptr};
        d = (setup & 0x40) != 0
                ? zlt_decoder_open_callbacks(&io, &pieces, count_report, &reports, &error)
                : zlt_decoder_open_callbacks(&io, &pieces, nullptr, nullptr, &error);
    } else {
        d = zlt_decoder_open_memory(stream, stream_size, &error);
        if (d != nullptr && (setup & 0x40) != 0) {
            FUZZ_REQUIRE(zlt_decoder_set_report(d, count_report, &reports) == ZLT_OK);
        }
    }
    // The identification of the same bytes agrees with the open: a foreign
    // format is refused, a header it finds valid opens (without a tag in
    // front, which the pieces' source cannot skip).
    zlt_probe_info probe;
    const int kind = zlt_probe(stream, stream_size, &probe);
    FUZZ_REQUIRE(kind == probe.kind && kind >= ZLT_PROBE_UNKNOWN && kind <= ZLT_PROBE_FOREIGN);
    if (kind == ZLT_PROBE_FOREIGN) FUZZ_REQUIRE(d == nullptr && error == ZLT_ERR_NOT_ZLT);
    if (probe.header_valid != 0) FUZZ_REQUIRE(d != nullptr || error == ZLT_ERR_IO);
    if (d == nullptr) {
        FUZZ_REQUIRE(error == ZLT_ERR_NOT_ZLT || error == ZLT_ERR_VERSION ||
                     error == ZLT_ERR_DAMAGED || error == ZLT_ERR_IO);
        FUZZ_REQUIRE(std::strcmp(zlt_strerror(error), "unknown error") != 0);
        return 0;
    }
    FUZZ_REQUIRE(error == ZLT_OK);
    zlt_info info;
    FUZZ_REQUIRE(zlt_decoder_get_info(d, &info) == ZLT_OK);
    if (probe.header_valid != 0) {
        FUZZ_REQUIRE(probe.stream_version == info.stream_version);
        FUZZ_REQUIRE(probe.sample_rate == info.sample_rate && probe.channels == info.channels);
    }
    FUZZ_REQUIRE(info.channels == 1 || info.channels == 2);
    FUZZ_REQUIRE(info.sample_rate > 0 && info.profile_name != nullptr);
    const int channels = info.channels;

    // The oracle for seeks, where the stream decodes without damage (a
    // damaged frame is passed over differently by a read that meets it and
    // a seek that parses past it).
    const Reference ref = decode_all(stream, stream_size, channels);
    const bool exact = ref.complete && ref.damaged == 0;
    const int64_t total = static_cast<int64_t>(ref.pcm.size()) / channels;

    std::vector<int16_t> pcm16(static_cast<size_t>(MAX_READ_FRAMES) * 2);
    std::vector<float> pcmf(static_cast<size_t>(MAX_READ_FRAMES) * 2);
    int64_t position = 0;  // where the next read starts, as far as the script knows
    bool position_known = true;
    bool level_changed = false;
    bool decoded_any = false;  // a read met a frame: a source without seek cannot go back
    for (int i = 0; i < calls; ++i) {
        const uint8_t op = script[static_cast<size_t>(3 * i)];
        const uint16_t arg = static_cast<uint16_t>(script[static_cast<size_t>(3 * i + 1)] |
                                                   script[static_cast<size_t>(3 * i + 2)] << 8);
        switch (op % 9) {
            case 0:
            case 1: {  // reads
                const long want = arg % (MAX_READ_FRAMES + 1);
                const bool as_float = op % 9 == 1;
                const long got = as_float ? zlt_decoder_read_float(d, pcmf.data(), want)
                                          : zlt_decoder_read_s16(d, pcm16.data(), want);
                FUZZ_REQUIRE(got <= want);
                FUZZ_REQUIRE(got >= 0 || got == ZLT_ERR_DAMAGED || got == ZLT_ERR_IO);
                if (got > 0 && exact && position_known && !level_changed) {
                    FUZZ_REQUIRE(position + got <= total);
                    for (long k = 0; k < got * channels; ++k) {
                        const int16_t expected =
                            ref.pcm[static_cast<size_t>(position * channels + k)];
                        if (as_float) {
                            // The same sample before its rounding and clipping.
                            const float v = pcmf[static_cast<size_t>(k)] * 32768.0f;
                            FUZZ_REQUIRE(std::isfinite(v));
                            const float clipped = v > 32767.0f    ? 32767.0f
                                                  : v < -32768.0f ? -32768.0f
                                                                  : v;
                            // Half a unit of rounding, and one more where the
                            // 16-bit samples come from the AVX2 synthesis.
                            FUZZ_REQUIRE(std::fabs(clipped - static_cast<float>(expected)) <= 1.5f);
                        } else {
                            FUZZ_REQUIRE(pcm16[static_cast<size_t>(k)] == expected);
                        }
                    }
                }
                if (got != 0) decoded_any = true;
                if (got > 0) position += got;
                if (got == 0 && want > 0 && exact && position_known)
                    FUZZ_REQUIRE(position >= total);
                if (got < 0) position_known = false;
                break;
            }
            case 2:
            case 3: {  // seeks: within the stream, or anywhere
                int64_t target;
                if (op % 9 == 2) {
                    target = total > 0 ? arg % (total + 1) : 0;
                } else {
                    static constexpr int64_t FAR[4] = {-1, std::numeric_limits<int64_t>::max(),
                                                       std::numeric_limits<int64_t>::min(),
                                                       1 << 30};
                    target = (arg & 0x8000) != 0 ? FAR[arg & 3] : int64_t{arg} * 37;
                }
                const int rc = zlt_decoder_seek(d, target);
                if (target < 0) {
                    FUZZ_REQUIRE(rc == ZLT_ERR_ARGUMENT);
                    break;
                }
                // Before the first decoded frame a seek only moves the start.
                if (callbacks && position_known && target < position && decoded_any) {
                    FUZZ_REQUIRE(rc == ZLT_ERR_NOT_SEEKABLE);
                    break;
                }
                FUZZ_REQUIRE(rc == ZLT_OK || rc == ZLT_ERR_IO || rc == ZLT_ERR_NOT_SEEKABLE);
                if (rc == ZLT_OK) {
                    // A seek past the end may stop at the end.
                    const int64_t t = zlt_decoder_tell(d);
                    FUZZ_REQUIRE(t == target || (t < target && (!exact || t >= total)));
                    position = t;
                    position_known = true;
                } else {
                    position_known = false;
                }
                break;
            }
            case 4: {
                const int64_t t = zlt_decoder_tell(d);
                FUZZ_REQUIRE(t >= 0);
                if (position_known) FUZZ_REQUIRE(t == position);
                break;
            }
            case 5: {
                const int n = zlt_decoder_tag_count(d);
                FUZZ_REQUIRE(n >= 0);
                if (callbacks) FUZZ_REQUIRE(n == 0);
                for (int k = -1; k <= n; ++k) {
                    const char* key = nullptr;
                    const char* value = nullptr;
                    const int rc = zlt_decoder_tag(d, k, &key, &value);
                    if (k < 0 || k == n) {
                        FUZZ_REQUIRE(rc == ZLT_ERR_ARGUMENT);
                    } else {
                        FUZZ_REQUIRE(rc == ZLT_OK && key != nullptr && value != nullptr);
                        FUZZ_REQUIRE(std::strlen(key) < 1u << 20 && std::strlen(value) < 1u << 20);
                    }
                }
                break;
            }
            case 6: {
                int64_t clipped = -1;
                int32_t max_level = -1;
                FUZZ_REQUIRE(zlt_decoder_clipping(d, &clipped, &max_level) == ZLT_OK);
                FUZZ_REQUIRE(clipped >= 0 && max_level >= 0);
                FUZZ_REQUIRE(zlt_decoder_damaged_frames(d) >= 0);
                break;
            }
            case 7: {
                static constexpr double LEVELS[16] = {1.0,
                                                      0.0,
                                                      -1.0,
                                                      0.5,
                                                      1e30,
                                                      std::numeric_limits<double>::quiet_NaN(),
                                                      std::numeric_limits<double>::infinity(),
                                                      1e-40,
                                                      1e6,
                                                      -1e6,
                                                      1.0000001e6,
                                                      3e38,
                                                      -std::numeric_limits<double>::infinity(),
                                                      FLT_MAX,
                                                      DBL_MAX,
                                                      -1e-300};
                const double level = LEVELS[arg & 15];
                const int rc = zlt_decoder_set_gain(d, level);
                FUZZ_REQUIRE(std::fabs(level) <= 1e6 ? rc == ZLT_OK : rc == ZLT_ERR_ARGUMENT);
                if (rc == ZLT_OK && level != 1.0) level_changed = true;
                break;
            }
            default: {
                if ((arg & 0x8000) != 0) {
                    encode_floats(stream, stream_size, arg);
                    break;
                }
                zlt_info again;
                FUZZ_REQUIRE(zlt_decoder_get_info(d, &again) == ZLT_OK);
                FUZZ_REQUIRE(again.channels == info.channels &&
                             again.sample_rate == info.sample_rate);
                break;
            }
        }
    }
    zlt_decoder_close(d);
    return 0;
}

}  // namespace zlt
