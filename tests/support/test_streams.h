// Test helper: small type-255 streams laid out by the stream builder, and
// ID3v2 tags to put in front of them. The code tables must be built
// (build_code_tables) before a stream is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/frame_format.h"
#include "tools/stream_builder.h"

namespace zlt {

namespace test_streams {

inline constexpr int DELAY = CODEC_DELAY_SAMPLES;
inline constexpr int FRAME = FRAME_SAMPLES;

using Bytes = std::vector<uint8_t>;

struct StreamPlan {
    uint32_t frames;
    uint16_t last_length;
    int channels;
    uint16_t rate_hz;
};

// Sample frames a stream decodes to: (F - 1) * 1152 + L.
inline uint64_t expected_length(const StreamPlan& s) {
    return uint64_t{s.frames - 1} * FRAME + s.last_length;
}

// Frame content without noise bands (the noise generator runs on across
// decodes, so noise would differ between a decode and its reference):
// bands 0..4 at resolution 10 (samples -15..15), random samples.
inline SubbandFrame test_frame(int channels, uint64_t* seed) {
    SubbandFrame f{};
    f.max_band = 4;
    for (int c = 0; c < channels; ++c) {
        for (int b = 0; b <= f.max_band; ++b) {
            f.Res[c][b] = 10;
            for (int t = 0; t < SCF_PER_BAND; ++t) f.SCF[c][b][t] = static_cast<int8_t>(96 + b);
            for (int k = 0; k < SUBBAND_SAMPLES; ++k) {
                f.Q[c][b][k] = static_cast<int32_t>(builder_random(seed) % 31) - 15;
            }
        }
    }
    return f;
}

// A type-255 stream: the counted frames plus the tail frame when the last
// frame's valid samples, delayed by 481, run past its output block.
inline Bytes build_stream(const StreamPlan& s, uint64_t seed = 1) {
    StreamHeaderFields h = default_header_fields();
    h.frame_count = s.frames;
    h.last_frame_length = s.last_length;
    h.channels = static_cast<uint8_t>(s.channels);
    h.sample_rate = s.rate_hz;
    h.ms_field = 1;
    Bytes out;
    build_header_255(&out, h);
    StreamBuilder b;
    stream_builder_reset(&b);
    const uint32_t stored = s.frames + (s.last_length + DELAY > FRAME ? 1 : 0);
    for (uint32_t i = 0; i < stored; ++i) {
        const SubbandFrame f = test_frame(s.channels, &seed);
        (void)build_frame_255(&b, &out, f, FrameChoices{}, s.channels, 1);
    }
    return out;
}

// A type-255 stream of random frames (every class, noise bands, copies, up to
// 32 bands; the stream builder's random content), several hundred bytes a
// frame, plus the gapless tail frame when the last frame's samples, delayed,
// run past its block. frame_offsets finds its frames.
// random_stream_with takes the header's fields (gains, peaks, rate) as
// given.
inline Bytes random_stream_with(const StreamHeaderFields& h, uint64_t seed) {
    const uint32_t frames = h.frame_count;
    const uint16_t last_length = h.last_frame_length;
    const int channels = h.channels;
    Bytes out;
    build_header_255(&out, h);
    StreamBuilder b;
    stream_builder_reset(&b);
    SubbandFrame f{};
    FrameChoices choices{};
    const uint32_t stored = frames + (last_length + DELAY > FRAME ? 1 : 0);
    for (uint32_t i = 0; i < stored; ++i) {
        random_frame_content(&f, &choices, &seed, channels, 1);
        (void)build_frame_255(&b, &out, f, choices, channels, 1);
    }
    return out;
}

// The header random_stream gives its streams: the defaults with these
// lengths and channels, one bit per mid/side flag.
inline StreamHeaderFields random_stream_header(uint32_t frames, uint16_t last_length,
                                               int channels) {
    StreamHeaderFields h = default_header_fields();
    h.frame_count = frames;
    h.last_frame_length = last_length;
    h.channels = static_cast<uint8_t>(channels);
    h.ms_field = 1;
    return h;
}

inline Bytes random_stream(uint32_t frames, uint16_t last_length, int channels, uint64_t seed) {
    return random_stream_with(random_stream_header(frames, last_length, channels), seed);
}

// Byte offsets of the frames of a stream built by build_stream (each length
// field counts the bytes after it).
inline std::vector<size_t> frame_offsets(const Bytes& stream) {
    std::vector<size_t> offsets;
    for (size_t p = 32; p + 2 <= stream.size();) {
        offsets.push_back(p);
        p += 2 + (size_t{stream[p]} << 8 | stream[p + 1]);
    }
    return offsets;
}

// An ID3v2.4 tag with body_bytes of content (and the 10-byte footer).
inline Bytes id3v2_tag(uint32_t body_bytes, bool footer) {
    Bytes t = {'I', 'D', '3', 4, 0, static_cast<uint8_t>(footer ? 0x10 : 0)};
    for (int shift = 21; shift >= 0; shift -= 7) t.push_back((body_bytes >> shift) & 0x7F);
    t.resize(t.size() + body_bytes + (footer ? 10 : 0), 0x55);
    return t;
}

inline Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

}  // namespace test_streams

}  // namespace zlt
