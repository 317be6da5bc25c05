// Test helper: whole streams of versions 7 and 4..6 laid out by the test-side
// legacy writer, for the decoder's tests. The legacy code tables must be
// built (build_legacy_code_tables).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "decode/frame_decoder.h"
#include "format/frame_format.h"
#include "format/stream_header.h"
#include "tests/support/legacy_stream_writer.h"

namespace zlt {

namespace legacy_streams {

using Bytes = std::vector<uint8_t>;

struct LegacyPlan {
    uint8_t version;      // 4, 5, 6, 7 or 23
    uint32_t frames;      // counted frames
    uint16_t last;        // versions 6 and 7: valid samples of the last frame (0 = 1152)
    bool gapless = true;  // version 7
    bool intensity = false;
    uint16_t bitrate = 128;  // versions 4..6
    uint16_t max_level = 0;  // version 7: the header's peak level
};

// Content of frame k: bands 0..4, channel 0 class 5, channel 1 class 3.
inline SubbandFrame default_frame(uint32_t k) {
    SubbandFrame f{};
    for (int b = 0; b <= 4; ++b) {
        f.Res[0][b] = 5;
        f.Res[1][b] = 3;
        for (int t = 0; t < 3; ++t) f.SCF[0][b][t] = f.SCF[1][b][t] = static_cast<int8_t>(20 + b);
        for (int i = 0; i < 36; ++i) {
            f.Q[0][b][i] = static_cast<int32_t>((i * 5 + b + k) % 15) - 7;
            f.Q[1][b][i] = static_cast<int32_t>((i * 3 + b + 2 * k) % 7) - 3;
        }
    }
    return f;
}

using FrameMaker = SubbandFrame (*)(uint32_t k);

// A whole stream: header, counted frames, the 11-bit tail of versions 6 and
// 7 after the last counted frame, and for a gapless version-7 stream whose
// last samples (delayed by 481) run past the last frame the frame after it.
inline Bytes legacy_stream(const LegacyPlan& p, FrameMaker make = default_frame) {
    LegacyBits w;
    LegacyLayout layout;
    const bool v7 = p.version == 7 || p.version == 23;
    if (v7) {
        HeaderV7Fields h;
        h.type = p.version;
        h.frame_count = p.frames;
        h.intensity = p.intensity;
        h.true_gapless = p.gapless;
        h.last_frame_length = p.last;
        h.max_level = p.max_level;
        build_header_v7(&w, h);
        layout.max_band = 31;
        layout.intensity_start = p.intensity ? 4 : 32;
    } else {
        HeaderV4Fields h;
        h.version = p.version;
        h.bitrate = p.bitrate;
        h.intensity = p.intensity;
        h.frame_count = p.frames;
        build_header_v4(&w, h);
        StreamHeader sh{};
        sh.StreamVersion = p.version;
        sh.Bitrate = p.bitrate;
        sh.IntensityStereo = p.intensity;
        sh.MaxBand = max_band_from_bitrate(0, p.bitrate);
        layout.max_band = sh.MaxBand;
        layout.intensity_start = intensity_start_band(sh);
        layout.raw_index = p.bitrate > 128;
    }
    LegacyWriterState state{};
    const uint32_t valid = p.last == 0 ? 1152 : p.last;
    const bool extra = v7 && p.gapless && valid + 481 > 1152;
    for (uint32_t k = 0; k < p.frames + (extra ? 1 : 0); ++k) {
        SubbandFrame f = make(k);
        if (!v7) {
            for (int b = layout.intensity_start; b < SUBBANDS; ++b) f.Res[1][b] = 0;
        }
        LegacyFrameChoices ch{};
        std::memset(ch.scf_escape, 1, sizeof ch.scf_escape);  // 6-bit fields reach any index
        if (v7) {
            (void)build_frame_v7(&w, &state, f, ch, layout);
        } else {
            (void)build_frame_v4(&w, &state, f, ch, layout);
        }
        if (k + 1 == p.frames && (v7 || p.version == 6)) legacy_put(&w, p.last & 2047u, 11);
    }
    return legacy_bytes(w);
}

}  // namespace legacy_streams

}  // namespace zlt
