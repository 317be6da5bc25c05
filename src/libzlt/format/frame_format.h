// Codec constants shared by the encoder and the decoder: frame geometry,
// delay and the stream-version-7 sampling rates.
#pragma once

#include <cstdint>
#include <type_traits>

#ifdef __FAST_MATH__
#error "ZLT must not be built with -ffast-math: results depend on single-precision rounding"
#endif

namespace zlt {

inline constexpr int FRAME_SAMPLES = 1152;  // samples per channel and frame
inline constexpr int SUBBANDS = 32;
inline constexpr int SUBBAND_SAMPLES = 36;  // samples per subband and frame
inline constexpr int SCF_PER_BAND = 3;      // one scalefactor per 12 samples
inline constexpr int MAX_CHANNELS = 2;
inline constexpr int CODEC_DELAY_SAMPLES = 481;
inline constexpr int ANALYSIS_BUFFER_SAMPLES = 1792;  // 640 of the previous frame + 1152

// Sampling rates of stream version 7, by the header's 2-bit index.
inline constexpr uint32_t SV7_SAMPLE_RATES[4] = {44100, 48000, 37800, 32000};

// Resolution (quantizer class) limits of type-255 frames.
inline constexpr int RES_MIN_COPY = -8;  // -8..-1: copy channel c + Res
inline constexpr int RES_MAX_255 = 21;
inline constexpr int RES_END_MARKER = 23;  // "same as the previous band up to n"
// Scalefactor index range of type-255 streams (the mid/side entry of -6 is
// the lowest table entry).
inline constexpr int SCF_MIN_255 = -6;
inline constexpr int SCF_MAX = 127;

// The coded content of one frame for up to two channels and 32 subbands.
// The decoder fills it from a stream; the encoder's coding stages fill it and
// the frame writer emits it. SCF is memory: it survives from frame to frame
// within a stream (a band that is not coded keeps its last scalefactors).
struct SubbandFrame {
    int max_band;                                      // -1..31, -1 = nothing coded
    int8_t Res[MAX_CHANNELS][SUBBANDS];                // 0 = band not coded
    uint8_t MS[SUBBANDS];                              // nonzero: mid/side pair
    uint8_t SCFI[MAX_CHANNELS][SUBBANDS];              // 0..3
    int8_t SCF[MAX_CHANNELS][SUBBANDS][SCF_PER_BAND];  // scalefactor indices
    int32_t Q[MAX_CHANNELS][SUBBANDS][SUBBAND_SAMPLES];
};
static_assert(std::is_trivially_copyable_v<SubbandFrame>);

}  // namespace zlt
