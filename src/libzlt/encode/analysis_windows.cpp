// Analysis windows. All are symmetric and scaled by 0.25/sqrt(N), which keeps
// the power of the unnormalised FFT in the model's level scale.
//   v >= 0:       squared Kaiser-Bessel-derived window, alpha = v. With
//                 K[m] = I0(pi alpha sqrt(1 - (4m/N - 1)^2)), m = 0..N/2, and
//                 T = sum K: w[j] = (sum_{m<=j} K[m] / T) for j < N/2, mirrored.
//                 No square root is taken, so it is the square of the usual
//                 KBD window; alpha = 0 gives a triangle (j + 1)/(N/2 + 1).
//   -1 <= v < 0:  Hann, cos^2(pi (i + 0.5)/N) at N/2 + i and N/2 - 1 - i.
//   v < -1:       cos(pi/2 sin^2(pi (i + 0.5)/N)) at the same two samples.
// Computed in double, stored as float.
#include "encode/analysis_windows.h"

#include <cmath>

#include "runtime/zlt_assert.h"

namespace zlt {

namespace {

constexpr double PI = 3.14159265358979323846;

AnalysisWindows g_hann;  // analysis_windows_init

// Modified Bessel function of the first kind, order 0, by its power series
// sum ((x/2)^k / k!)^2; converges for every x, terms are summed until they
// no longer change the double result.
double bessel_i0(double x) {
    const double q = 0.25 * x * x;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 500; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

}  // namespace

void make_window(int n, float v, float* w) {
    ZLT_ASSERT(n >= 2 && n <= WINDOW1792_SIZE && n % 2 == 0);
    const int half = n / 2;
    const double scale = 0.25 / std::sqrt(static_cast<double>(n));
    if (v >= 0.0f) {
        // K[m] for m = 0..half; the largest window is 1792 points.
        double k[WINDOW1792_SIZE / 2 + 1];
        double total = 0.0;
        for (int m = 0; m <= half; ++m) {
            const double r = 4.0 * m / n - 1.0;
            const double arg = 1.0 - r * r;
            k[m] = bessel_i0(PI * v * std::sqrt(arg > 0.0 ? arg : 0.0));
            total += k[m];
        }
        double run = 0.0;
        for (int j = 0; j < half; ++j) {
            run += k[j];
            const float value = static_cast<float>(run / total * scale);
            w[j] = value;
            w[n - 1 - j] = value;
        }
    } else {
        const bool hann = v >= -1.0f;
        for (int i = 0; i < half; ++i) {
            const double c = std::cos(PI * (i + 0.5) / n);
            double value;
            if (hann) {
                value = c * c;
            } else {
                const double s = std::sin(PI * (i + 0.5) / n);
                value = std::cos(PI / 2.0 * s * s);
            }
            const float f = static_cast<float>(value * scale);
            w[half + i] = f;
            w[half - 1 - i] = f;
        }
    }
}

void set_windows(AnalysisWindows* w, float v64, float v256, float v1024, float v1792) {
    make_window(WINDOW64_SIZE, v64, w->w64);
    make_window(WINDOW256_SIZE, v256, w->w256);
    make_window(WINDOW1024_SIZE, v1024, w->w1024);
    make_window(WINDOW1792_SIZE, v1792, w->w1792);
}

void analysis_windows_init() {
    set_windows(&g_hann, -1.0f, -1.0f, -1.0f, -1.0f);
}

const AnalysisWindows& hann_windows() {
    return g_hann;
}

}  // namespace zlt
