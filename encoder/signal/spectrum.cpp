// Spectrum operations: window, packed real FFT, power per bin (bin 0 carries
// both R[0] and the Nyquist term R[n/2], which the packed layout keeps in
// a[0] and a[1]), and the phase of the long spectrum by the fast arctangent.
#include "encoder/signal/spectrum.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/zlt_assert.h"
#include "encoder/signal/fast_trig.h"
#include "encoder/signal/fft.h"
#include "encoder/signal/windows.h"

namespace {

constexpr float PI_F = 3.14159265358979323846f;
constexpr float HALF_PI_F = 1.57079632679489661923f;

// a[2k]^2 + a[2k+1]^2 for k = 0..n/2-1.
void packed_power(const float* ZLT_RESTRICT a, int n, float* ZLT_RESTRICT power) {
    for (int k = 0; k < n / 2; ++k) power[k] = a[2 * k] * a[2 * k] + a[2 * k + 1] * a[2 * k + 1];
}

template <int N>
void windowed(const float* ZLT_RESTRICT x, const float* ZLT_RESTRICT w, float* ZLT_RESTRICT a) {
    for (int j = 0; j < N; ++j) a[j] = x[j] * w[j];
}

// All ones when c holds, else zero.
inline uint32_t mask_if(bool c) {
    return 0u - static_cast<uint32_t>(c);
}

// mask ? a : b for a mask from mask_if, by bits.
inline float pick(uint32_t mask, float a, float b) {
    uint32_t ua, ub;
    std::memcpy(&ua, &a, sizeof ua);
    std::memcpy(&ub, &b, sizeof ub);
    const uint32_t r = (ua & mask) | (ub & ~mask);
    float out;
    std::memcpy(&out, &r, sizeof out);
    return out;
}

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

void spectrum64(const float* x, float* power) {
    float a[64];
    windowed<64>(x, analysis_windows().w64, a);
    real_fft(64, a);
    packed_power(a, 64, power);
}

void spectrum256(const float* x, float* power) {
    float a[256];
    windowed<256>(x, analysis_windows().w256, a);
    real_fft(256, a);
    packed_power(a, 256, power);
}

void spectrum1024(const float* x, float* power, float* phase) {
    float a[1024];
    windowed<1024>(x, analysis_windows().w1024, a);
    real_fft(1024, a);
    packed_power(a, 1024, power);
    // OPT: the quadrant choice of spectrum_phase as float selects, so that
    // this pass vectorizes and random phases cost no mispredicted branches;
    // the table look-up follows in a short scalar pass. The results equal
    // spectrum_phase (tested): the same single division is made, and
    // phi = base + s at with s = -1 (-pi/2 - at, pi/2 - at), +1 (at - pi,
    // and at itself with base 0) or 0 (the all-zero pair), which rounds
    // exactly as the direct forms.
    float ratio[512];
    float base[512];
    float sign[512];
    // WATCHOUT: the selects are bit masks: with trapping floating-point
    // comparisons the compiler will not turn ?: on floats into vector blends.
    for (int k = 0; k < 512; ++k) {
        const float re = a[2 * k];
        const float im = a[2 * k + 1];
        const uint32_t steep = mask_if(std::fabs(im) >= std::fabs(re));
        const uint32_t im_zero = mask_if(im == 0.0f);
        const uint32_t im_negative = mask_if(im < 0.0f);
        const uint32_t re_negative = mask_if(re < 0.0f);
        const float num = pick(steep, re, im);
        const float den = pick(steep, im, re);
        ratio[k] = num / pick(mask_if(den == 0.0f), 1.0f, den);
        const float steep_base = pick(im_zero, 0.0f, pick(im_negative, -HALF_PI_F, HALF_PI_F));
        const float flat_base = pick(re_negative, -PI_F, 0.0f);
        base[k] = pick(steep, steep_base, flat_base);
        sign[k] = pick(steep, pick(im_zero, 0.0f, -1.0f), 1.0f);
    }
    for (int k = 0; k < 512; ++k) phase[k] = base[k] + sign[k] * fast_atan(ratio[k]);
}

void spectrum_mid_side(const float* left, const float* right, float* power_mid, float* power_side) {
    const float* ZLT_RESTRICT w = analysis_windows().w1024;
    float mid[1024];
    float side[1024];
    for (int j = 0; j < 1024; ++j) {
        mid[j] = (left[j] + right[j]) * w[j];
        side[j] = (left[j] - right[j]) * w[j];
    }
    real_fft(1024, mid);
    real_fft(1024, side);
    for (int k = 0; k < 512; ++k) {
        power_mid[k] = (mid[2 * k] * mid[2 * k] + mid[2 * k + 1] * mid[2 * k + 1]) * 0.5f;
        power_side[k] = (side[2 * k] * side[2 * k] + side[2 * k + 1] * side[2 * k + 1]) * 0.5f;
    }
}

void spectrum2048(const float* x, float* power) {
    float a[2048];
    for (int j = 0; j < 128; ++j) a[j] = 0.0f;
    windowed<1792>(x, analysis_windows().w1792, a + 128);
    for (int j = 1920; j < 2048; ++j) a[j] = 0.0f;
    real_fft(2048, a);
    packed_power(a, 2048, power);
}

void cosine_transform(const float* v, int count, float* out) {
    float u[2048];
    for (int i = 0; i <= 1024; ++i) u[i] = v[i];
    for (int i = 1; i < 1024; ++i) u[2048 - i] = v[i];
    real_fft(2048, u);
    constexpr float SCALE = 1.0f / 2048.0f;  // 2^-11
    if (count > 1024) count = 1024;
    for (int i = 0; i <= count; ++i) {
        const float r = i == 0 ? u[0] : (i == 1024 ? u[1] : u[2 * i]);
        out[i] = r * SCALE;
    }
}
