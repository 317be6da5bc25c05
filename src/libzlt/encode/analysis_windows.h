// Analysis windows of the spectrum operations: 64, 256, 1024 and 1792
// points, each scaled by 0.25/sqrt(N), with a shape chosen by one number v
// (v >= 0 squared Kaiser-Bessel-derived with alpha = v, -1 <= v < 0 Hann,
// v < -1 sine of squared sine). Owns the process-wide Hann windows, built
// once at start-up; the windows of an encoder live in its model's
// configuration, set per file by the model's reset and by the window option.
#pragma once

namespace zlt {

inline constexpr int WINDOW64_SIZE = 64;
inline constexpr int WINDOW256_SIZE = 256;
inline constexpr int WINDOW1024_SIZE = 1024;
inline constexpr int WINDOW1792_SIZE = 1792;

// Shape values applied by the window option when it is not given: x1, x2, x3
// for the 64-, 256- and 1024-point windows.
inline constexpr float WINDOW_KBD_DEFAULTS[3] = {4.0f, 2.0f, -1.0f};

struct AnalysisWindows {
    float w64[WINDOW64_SIZE];
    float w256[WINDOW256_SIZE];
    float w1024[WINDOW1024_SIZE];
    float w1792[WINDOW1792_SIZE];
};

// Computes the four windows into *w from their shape values (64-, 256-,
// 1024- and 1792-point in that order). (-1, -1, -1, -1) gives Hann windows
// everywhere.
void set_windows(AnalysisWindows* w, float v64, float v256, float v1024, float v1792);

// Builds the Hann windows of hann_windows (codec_init's list, once per
// process).
void analysis_windows_init();

// Hann windows everywhere (the windows of every file that sets no other
// shape), valid after analysis_windows_init.
[[nodiscard]] const AnalysisWindows& hann_windows();

// One window of even length n (2..1792) and shape v into w[0..n-1], scaled by
// 0.25/sqrt(n). The building block of set_windows.
void make_window(int n, float v, float* w);

}  // namespace zlt
