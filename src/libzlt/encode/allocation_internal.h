// The allocation's batched noise estimates, shared with its tests: several
// tries of the resolution search or of the scalefactor tuning at once, each
// bit-identical to noise_to_signal.
#pragma once

namespace zlt {

inline constexpr int CLASS_TRIES = 8;  // classes per pass of the search
inline constexpr int RAISE_TRIES = 4;  // raises per pass of the tuning

// Noise-to-signal ratios of the 36 samples at v for classes
// first..first+7 (classes above 21 count as 21):
// out[j] = noise_to_signal(v, first + j, transient, correction).
void class_ratios(const float* v, int first, bool transient, const float* correction,
                  float out[CLASS_TRIES]);

// Noise-to-signal ratios at class r (no transient) of the samples after
// j + 1 scalefactor raises, out[j] for j = 0..3: each raise multiplies every
// sample by 2^(-1/4) (0.8408964) once more.
void raise_ratios(const float* v, int r, const float* correction, float out[RAISE_TRIES]);

}  // namespace zlt
