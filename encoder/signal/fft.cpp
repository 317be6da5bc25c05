// Real FFT by a half-size complex FFT. The n real samples are read as n/2
// complex values z[j] = a[2j] + i a[2j+1], transformed by an iterative
// radix-2 decimation-in-time FFT on split real/imaginary arrays (bit-reversed
// load, a fused first pair of stages, then the stages of span h with their
// own contiguous twiddle rows e^(-i pi j/h), j < h, two at a time as radix-4
// passes), and unpacked into the
// spectrum of the real sequence:
//   X[k] = (Z[k] + conj Z[M-k])/2 - i/2 e^(-i pi k/M) (Z[k] - conj Z[M-k]),
// M = n/2. The rows for spans 1..1024 serve every size, and the row of span
// M is also the unpacking twiddle. The packed result stores R = Re X and
// I = -Im X (the plus-sine convention).
#include "encoder/signal/fft.h"

#include <cmath>
#include <cstdint>

#include "common/zlt_assert.h"

namespace {

constexpr int MAX_HALF = FFT_MAX_SIZE / 2;  // largest complex size
constexpr int MAX_LOG2_HALF = 10;

// Twiddle row of span h starts at index h - 1 (h = 1, 2, 4, ..., 1024).
float g_twiddle_re[2 * MAX_HALF];
float g_twiddle_im[2 * MAX_HALF];
// Bit reversal of 0..1023 over 10 bits; a size 2^b uses rev >> (10 - b).
uint16_t g_bitrev[MAX_HALF];

int log2_of(int n) {
    int b = 0;
    while ((1 << b) < n) ++b;
    return b;
}

// One radix-2 stage of span h over m complex values.
void radix2_pass(float* ZLT_RESTRICT re, float* ZLT_RESTRICT im, int m, int h) {
    const float* ZLT_RESTRICT wr = g_twiddle_re + h - 1;
    const float* ZLT_RESTRICT wi = g_twiddle_im + h - 1;
    for (int base = 0; base < m; base += 2 * h) {
        float* ZLT_RESTRICT ar = re + base;
        float* ZLT_RESTRICT ai = im + base;
        float* ZLT_RESTRICT br = re + base + h;
        float* ZLT_RESTRICT bi = im + base + h;
        for (int j = 0; j < h; ++j) {
            const float tr = wr[j] * br[j] - wi[j] * bi[j];
            const float ti = wr[j] * bi[j] + wi[j] * br[j];
            br[j] = ar[j] - tr;
            bi[j] = ai[j] - ti;
            ar[j] = ar[j] + tr;
            ai[j] = ai[j] + ti;
        }
    }
}

// The stages of spans h and 2h in one pass over blocks of 4h values
// x0..x3 = block[j], [j + h], [j + 2h], [j + 3h]: with w = W_h^j and
// u = W_2h^j, a0,1 = x0 +- w x1, a2,3 = x2 +- w x3, then b0,2 = a0 +- u a2
// and b1,3 = a1 +- (-i u) a3, since W_2h^(j + h) = -i W_2h^j.
// OPT: half the loads and stores of two radix-2 stages. One block per call
// and not inlined, so that the compiler takes the eight quarter-block
// pointers as distinct and vectorizes over j without run-time alias checks.
[[gnu::noinline]] void radix4_block(float* ZLT_RESTRICT r0, float* ZLT_RESTRICT i0,
                                    float* ZLT_RESTRICT r1, float* ZLT_RESTRICT i1,
                                    float* ZLT_RESTRICT r2, float* ZLT_RESTRICT i2,
                                    float* ZLT_RESTRICT r3, float* ZLT_RESTRICT i3, int h,
                                    const float* ZLT_RESTRICT wr, const float* ZLT_RESTRICT wi,
                                    const float* ZLT_RESTRICT ur, const float* ZLT_RESTRICT ui) {
    for (int j = 0; j < h; ++j) {
        const float t1r = wr[j] * r1[j] - wi[j] * i1[j];
        const float t1i = wr[j] * i1[j] + wi[j] * r1[j];
        const float t3r = wr[j] * r3[j] - wi[j] * i3[j];
        const float t3i = wr[j] * i3[j] + wi[j] * r3[j];
        const float a0r = r0[j] + t1r, a0i = i0[j] + t1i;
        const float a1r = r0[j] - t1r, a1i = i0[j] - t1i;
        const float a2r = r2[j] + t3r, a2i = i2[j] + t3i;
        const float a3r = r2[j] - t3r, a3i = i2[j] - t3i;
        const float t2r = ur[j] * a2r - ui[j] * a2i;
        const float t2i = ur[j] * a2i + ui[j] * a2r;
        const float sr = ur[j] * a3r - ui[j] * a3i;  // u a3; -i u a3 = (si, -sr)
        const float si = ur[j] * a3i + ui[j] * a3r;
        r0[j] = a0r + t2r;
        i0[j] = a0i + t2i;
        r2[j] = a0r - t2r;
        i2[j] = a0i - t2i;
        r1[j] = a1r + si;
        i1[j] = a1i - sr;
        r3[j] = a1r - si;
        i3[j] = a1i + sr;
    }
}

void radix4_pass(float* re, float* im, int m, int h) {
    const float* wr = g_twiddle_re + h - 1;
    const float* wi = g_twiddle_im + h - 1;
    const float* ur = g_twiddle_re + 2 * h - 1;
    const float* ui = g_twiddle_im + 2 * h - 1;
    for (int base = 0; base < m; base += 4 * h) {
        float* r = re + base;
        float* i = im + base;
        radix4_block(r, i, r + h, i + h, r + 2 * h, i + 2 * h, r + 3 * h, i + 3 * h, h, wr, wi, ur,
                     ui);
    }
}

}  // namespace

void fft_tables_init() {
    constexpr double PI = 3.14159265358979323846;
    for (int h = 1; h <= MAX_HALF; h *= 2) {
        for (int j = 0; j < h; ++j) {
            const double angle = -PI * j / h;
            g_twiddle_re[h - 1 + j] = static_cast<float>(std::cos(angle));
            g_twiddle_im[h - 1 + j] = static_cast<float>(std::sin(angle));
        }
    }
    for (int i = 0; i < MAX_HALF; ++i) {
        int r = 0;
        for (int b = 0; b < MAX_LOG2_HALF; ++b)
            if (i & (1 << b)) r |= 1 << (MAX_LOG2_HALF - 1 - b);
        g_bitrev[i] = static_cast<uint16_t>(r);
    }
}

void real_fft(int n, float* a) {
    ZLT_ASSERT(n >= FFT_MIN_SIZE && n <= FFT_MAX_SIZE && (n & (n - 1)) == 0);
    if (n < FFT_MIN_SIZE || n > FFT_MAX_SIZE) return;  // never leave the work arrays
    const int m = n / 2;
    const int shift = MAX_LOG2_HALF - log2_of(m);
    float re_buf[MAX_HALF];
    float im_buf[MAX_HALF];
    float* ZLT_RESTRICT re = re_buf;
    float* ZLT_RESTRICT im = im_buf;

    // Bit-reversed load fused with the first two stages (spans 1 and 2):
    // a radix-4 butterfly on four loaded values.
    for (int j = 0; j < m; j += 4) {
        const int r0 = g_bitrev[j] >> shift;
        const int r1 = g_bitrev[j + 1] >> shift;
        const int r2 = g_bitrev[j + 2] >> shift;
        const int r3 = g_bitrev[j + 3] >> shift;
        const float x0r = a[2 * r0], x0i = a[2 * r0 + 1];
        const float x1r = a[2 * r1], x1i = a[2 * r1 + 1];
        const float x2r = a[2 * r2], x2i = a[2 * r2 + 1];
        const float x3r = a[2 * r3], x3i = a[2 * r3 + 1];
        // Span 1: (x0, x1) and (x2, x3).
        const float s0r = x0r + x1r, s0i = x0i + x1i;
        const float d0r = x0r - x1r, d0i = x0i - x1i;
        const float s1r = x2r + x3r, s1i = x2i + x3i;
        const float d1r = x2r - x3r, d1i = x2i - x3i;
        // Span 2: twiddles 1 and -i.
        re[j] = s0r + s1r;
        im[j] = s0i + s1i;
        re[j + 2] = s0r - s1r;
        im[j + 2] = s0i - s1i;
        re[j + 1] = d0r + d1i;  // d0 + (-i) d1
        im[j + 1] = d0i - d1r;
        re[j + 3] = d0r - d1i;
        im[j + 3] = d0i + d1r;
    }

    // Remaining spans two at a time (h and 2h over blocks of 4h), then a
    // last single span when the count is odd.
    int h = 4;
    for (; 2 * h < m; h *= 4) radix4_pass(re, im, m, h);
    if (h < m) radix2_pass(re, im, m, h);

    // Unpack, with E = (Z[k] + conj Z[m-k])/2 and O = (Z[k] - conj Z[m-k])/2:
    // X[k] = E - i W^k O, W = e^(-i pi/m). The packed form stores -Im X.
    // OPT: every k on its own (rather than k and m - k together from one E
    // and O) so that the loop vectorizes with reversed loads.
    a[0] = re[0] + im[0];
    a[1] = re[0] - im[0];
    const float* ZLT_RESTRICT wr = g_twiddle_re + m - 1;
    const float* ZLT_RESTRICT wi = g_twiddle_im + m - 1;
    float* ZLT_RESTRICT out = a;
    for (int k = 1; k < m; ++k) {
        const int q = m - k;
        const float er = 0.5f * (re[k] + re[q]);
        const float ei = 0.5f * (im[k] - im[q]);
        const float or_ = 0.5f * (re[k] - re[q]);
        const float oi = 0.5f * (im[k] + im[q]);
        // -i W O = -i (wr + i wi)(or + i oi) = (wr oi + wi or) + i (wi oi - wr or)
        const float tr = wr[k] * oi + wi[k] * or_;
        const float ti = wi[k] * oi - wr[k] * or_;
        out[2 * k] = er + tr;
        out[2 * k + 1] = -(ei + ti);
    }
}

void real_fft_reference(int n, float* a) {
    ZLT_ASSERT(n >= 2 && n <= FFT_MAX_SIZE && (n & (n - 1)) == 0);
    constexpr double PI = 3.14159265358979323846;
    double x[FFT_MAX_SIZE];
    for (int j = 0; j < n; ++j) x[j] = a[j];
    for (int k = 0; k <= n / 2; ++k) {
        double r = 0.0, s = 0.0;
        for (int j = 0; j < n; ++j) {
            // Reduce j k mod n so the angle stays exact for large products.
            const double angle =
                2.0 * PI * static_cast<double>((static_cast<int64_t>(j) * k) % n) / n;
            r += x[j] * std::cos(angle);
            s += x[j] * std::sin(angle);
        }
        if (k == 0) {
            a[0] = static_cast<float>(r);
        } else if (k == n / 2) {
            a[1] = static_cast<float>(r);
        } else {
            a[2 * k] = static_cast<float>(r);
            a[2 * k + 1] = static_cast<float>(s);
        }
    }
}
