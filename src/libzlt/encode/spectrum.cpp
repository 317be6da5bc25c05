// Spectrum operations: window, packed real FFT, power per bin (bin 0 carries
// both R[0] and the Nyquist term R[n/2], which the packed layout keeps in
// a[0] and a[1]), and the phase of the long spectrum by the fast arctangent.
#include "encode/spectrum.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "encode/analysis_windows.h"
#include "encode/fast_trig.h"
#include "encode/fft.h"
#include "encode/fft_internal.h"
#include "runtime/zlt_assert.h"

namespace spectrum_portable {

void real_fft_kernel(int n, float* a) {
    real_fft_portable(n, a);
}

void phase_pass(const float* ZLT_RESTRICT base, const float* ZLT_RESTRICT sign,
                const float* ZLT_RESTRICT ratio, float* ZLT_RESTRICT phase) {
    for (int k = 0; k < 512; ++k) phase[k] = base[k] + sign[k] * fast_atan(ratio[k]);
}

#include "encode/spectrum_kernels.inc"

}  // namespace spectrum_portable

namespace {

constexpr float PI_F = 3.14159265358979323846f;
constexpr float HALF_PI_F = 1.57079632679489661923f;

// The form in use; spectrum_select_form changes it.
SpectrumKernels g_kernels = {
    spectrum_portable::spectrum64,   spectrum_portable::spectrum256,
    spectrum_portable::spectrum1024, spectrum_portable::spectrum_mid_side,
    spectrum_portable::spectrum2048, spectrum_portable::cosine_transform,
};

}  // namespace

void spectrum_select_form(FftForm form) {
#if defined(ZLT_HAVE_AVX2_FFT)
    if (form == FftForm::Avx2) {
        g_kernels = spectrum_avx2_kernels();
        return;
    }
#endif
    (void)form;
    g_kernels = {
        spectrum_portable::spectrum64,   spectrum_portable::spectrum256,
        spectrum_portable::spectrum1024, spectrum_portable::spectrum_mid_side,
        spectrum_portable::spectrum2048, spectrum_portable::cosine_transform,
    };
}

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

void spectrum64(const AnalysisWindows& w, const float* x, float* power) {
    g_kernels.s64(w, x, power);
}

void spectrum256(const AnalysisWindows& w, const float* x, float* power) {
    g_kernels.s256(w, x, power);
}

void spectrum1024(const AnalysisWindows& w, const float* x, float* power, float* phase) {
    g_kernels.s1024(w, x, power, phase);
}

void spectrum_mid_side(const AnalysisWindows& w, const float* left, const float* right,
                       float* power_mid, float* power_side) {
    g_kernels.mid_side(w, left, right, power_mid, power_side);
}

void spectrum2048(const AnalysisWindows& w, const float* x, float* power) {
    g_kernels.s2048(w, x, power);
}

void cosine_transform(const float* v, int count, float* out) {
    g_kernels.cosine(v, count, out);
}
