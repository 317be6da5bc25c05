// Spectrum operations of the psychoacoustic model: window, real FFT, then
// power (a[2k]^2 + a[2k+1]^2, so power[0] = R[0]^2 + R[n/2]^2) and, for the
// long spectrum, phase; plus the even cosine transform used for cepstra.
// No state of their own: they read the windows they are given (windows.h) and
// the FFT tables; scratch lives on the stack. Callers: the model, the transient
// detectors, the mid/side thresholds and the clear-voice detection.
#pragma once

#include "encode/analysis_windows.h"

inline constexpr int SPECTRUM_COSINE_VALUES = 1025;  // input values of cosine_transform

// 64 samples through window64, 32 power values.
void spectrum64(const AnalysisWindows& w, const float* x, float* power);

// 256 samples through window256, 128 power values.
void spectrum256(const AnalysisWindows& w, const float* x, float* power);

// 1024 samples through window1024: 512 power values and 512 phases in
// radians, within (-5 pi/4, 3 pi/4] (plus-sine convention: the negative of
// the signal's phase).
void spectrum1024(const AnalysisWindows& w, const float* x, float* power, float* phase);

// 1024 samples of L and of R: window1024 on L+R and on L-R, 512 power values
// of each, multiplied by 0.5.
void spectrum_mid_side(const AnalysisWindows& w, const float* left, const float* right,
                       float* power_mid, float* power_side);

// 1792 samples through window1792, placed at offsets 128..1919 of 2048
// zeros: 1024 power values.
void spectrum2048(const AnalysisWindows& w, const float* x, float* power);

// Even cosine transform of v[0..1024]: the 2048-point real FFT of
// u[i] = v[i], u[2048 - i] = v[i], giving out[i] = R[i] * 2^-11 for
// i = 0..count (count 0..1024).
void cosine_transform(const float* v, int count, float* out);

// The phase of one packed pair (re, im) by the fast arctangent, as
// spectrum1024 computes it.
[[nodiscard]] float spectrum_phase(float re, float im);
