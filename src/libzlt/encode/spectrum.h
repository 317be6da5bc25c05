// Spectrum operations of the psychoacoustic model: window, real FFT, then
// power (a[2k]^2 + a[2k+1]^2, so power[0] = R[0]^2 + R[n/2]^2) and, for the
// long spectrum, phase; plus the even cosine transform used for cepstra.
// No state of their own: they read the windows they are given
// (analysis_windows.h) and the FFT tables; scratch lives on the stack. Callers: the model, the
// transient detectors, the mid/side thresholds and the clear-voice detection.
#pragma once

#include "encode/analysis_windows.h"

namespace zlt {

inline constexpr int SPECTRUM_COSINE_VALUES = 1025;  // input values of cosine_transform

// The operations themselves are kernels, one per form, called through an
// encoder's record (SignalKernels::spectrum64 and the others):
//
// spectrum64(w, x, power): 64 samples through window64, 32 power values.
//
// spectrum256(w, x, power): 256 samples through window256, 128 power values.
//
// spectrum1024(w, x, power, phase): 1024 samples through window1024: 512
// power values and 512 phases in radians, within (-5 pi/4, 3 pi/4]
// (plus-sine convention: the negative of the signal's phase).
//
// spectrum_mid_side(w, left, right, power_mid, power_side): 1024 samples of L
// and of R: window1024 on L+R and on L-R, 512 power values of each,
// multiplied by 0.5.
//
// spectrum2048(w, x, power): 1792 samples through window1792, placed at
// offsets 128..1919 of 2048 zeros: 1024 power values.
//
// cosine_transform(v, count, out): even cosine transform of v[0..1024]: the
// 2048-point real FFT of u[i] = v[i], u[2048 - i] = v[i], giving
// out[i] = R[i] * 2^-11 for i = 0..count (count 0..1024).

// The phase of one packed pair (re, im) by the fast arctangent, as
// spectrum1024 computes it.
[[nodiscard]] float spectrum_phase(float re, float im);

}  // namespace zlt
