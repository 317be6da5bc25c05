// Codec constants shared by the encoder and the decoder: frame geometry,
// delay and the stream-version-7 sampling rates.
#pragma once

#include <cstdint>

#ifdef __FAST_MATH__
#error "ZLT must not be built with -ffast-math: results depend on single-precision rounding"
#endif

inline constexpr int FRAME_SAMPLES = 1152;     // samples per channel and frame
inline constexpr int SUBBANDS = 32;
inline constexpr int SUBBAND_SAMPLES = 36;     // samples per subband and frame
inline constexpr int SCF_PER_BAND = 3;         // one scalefactor per 12 samples
inline constexpr int MAX_CHANNELS = 2;
inline constexpr int CODEC_DELAY_SAMPLES = 481;
inline constexpr int ANALYSIS_BUFFER_SAMPLES = 1792;  // 640 of the previous frame + 1152

// Sampling rates of stream version 7, by the header's 2-bit index.
inline constexpr uint32_t SV7_SAMPLE_RATES[4] = {44100, 48000, 37800, 32000};
