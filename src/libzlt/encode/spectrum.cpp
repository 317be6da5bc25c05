// Spectrum operations: window, packed real FFT, power per bin (bin 0 carries
// both R[0] and the Nyquist term R[n/2], which the packed layout keeps in
// a[0] and a[1]), and the phase of the long spectrum by the fast arctangent.
// The kernels live in spectrum_kernels.inc, built here for the baseline (the
// portable form) and in signal_avx2.cpp for AVX2.
#include "encode/spectrum.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "encode/analysis_windows.h"
#include "encode/fast_trig.h"
#include "encode/fft.h"
#include "encode/signal_forms.h"
#include "runtime/zlt_assert.h"

namespace zlt {

namespace signal_portable {

void phase_pass(const float* ZLT_RESTRICT base, const float* ZLT_RESTRICT sign,
                const float* ZLT_RESTRICT ratio, float* ZLT_RESTRICT phase) {
    for (int k = 0; k < 512; ++k) phase[k] = base[k] + sign[k] * fast_atan(ratio[k]);
}

#include "encode/spectrum_kernels.inc"

}  // namespace signal_portable

namespace {

constexpr float PI_F = 3.14159265358979323846f;
constexpr float HALF_PI_F = 1.57079632679489661923f;

}  // namespace

float spectrum_phase(float re, float im) {
    const float abs_re = re < 0.0f ? -re : re;
    const float abs_im = im < 0.0f ? -im : im;
    if (abs_im >= abs_re) {
        if (im < 0.0f) return -HALF_PI_F - fast_atan(re / im);
        if (im > 0.0f) return HALF_PI_F - fast_atan(re / im);
        return 0.0f;  // then re = 0 too
    }
    const float phi = fast_atan(im / re);
    return re < 0.0f ? phi - PI_F : phi;
}

}  // namespace zlt
