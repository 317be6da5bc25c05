// Coding data of one frame, shared by the coding stages of the encoder: the
// stereo decision, scalefactors and allocation (allocation.h), noise shaping
// and quantization (quantize.h) and the frame writer (frame_writer.h). The
// encode driver owns one CodingFrame for the run and hands it to each stage
// in turn; every stage reads and writes only the fields its comment names.
#pragma once

#include <cstdint>
#include <type_traits>

#include "encode/quantizer_tables.h"
#include "format/frame_format.h"

namespace zlt {

inline constexpr int SHAPING_MAX_ORDER = 6;
// Subbands 0..15 may be shaped; from 16 on the maximum order is 0.
inline constexpr int SHAPING_SUBBANDS = 16;

// Noise-shaping filters of one channel, rebuilt in every analysed frame.
struct NoiseShaping {
    uint8_t order[SUBBANDS];                  // 0..6, 0 = no shaping
    float coef[SUBBANDS][SHAPING_MAX_ORDER];  // a_1..a_order, zero beyond
};

struct CodingFrame {
    // Subband samples per channel, subband-major: samples[c][k * 36 + i] is
    // sample i of subband k (the analysis filterbank's output layout). The
    // mid/side transform and the scalefactors rewrite them in place; after
    // the scalefactors they are normalised (below 2^15 in magnitude).
    float samples[MAX_CHANNELS][SUBBANDS * SUBBAND_SAMPLES];
    // Res, MS, SCF and Q of the frame; SCFI and max_band are the writer's.
    // SCF holds 0..127, or -64 for a third that quantized to all zeros.
    // Q holds the offsets A - min(r), 0..range(r).
    SubbandFrame frame;
    // Sum of squares of each third before normalisation.
    float energy[MAX_CHANNELS][SUBBANDS][SCF_PER_BAND];
    // Divides the SMR in the allocation: 1 when the scalefactors were not
    // combined; noise shaping multiplies in its gain.
    float scfCost[MAX_CHANNELS][SUBBANDS];
    // Nonzero: the subband holds a transient (common to both channels).
    int transient[SUBBANDS];
    NoiseShaping shaping[MAX_CHANNELS];
    // "--noco": the stream is coded with NO_RESOLUTION_CORRECTION instead of
    // RESOLUTION_CORRECTION (set per stream).
    bool resolution_correction_off;
};

// The resolution correction table f is coded with.
[[nodiscard]] inline const float* correction_table(const CodingFrame& f) {
    return f.resolution_correction_off ? NO_RESOLUTION_CORRECTION : RESOLUTION_CORRECTION;
}
static_assert(std::is_trivially_copyable_v<CodingFrame>);

}  // namespace zlt
