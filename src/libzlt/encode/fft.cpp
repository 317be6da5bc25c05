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
// I = -Im X (the plus-sine convention). The kernels live in fft_kernels.inc,
// built here for the baseline and in signal_avx2.cpp for AVX2; an encoder
// calls the form of its kernel record (signal_kernels.h).
#include "encode/fft.h"

#include <cmath>
#include <cstdint>

#include "encode/fft_internal.h"
#include "encode/signal_forms.h"
#include "runtime/zlt_assert.h"

namespace zlt {

namespace fft_tables {
float twiddle_re[2 * MAX_HALF];
float twiddle_im[2 * MAX_HALF];
uint16_t bitrev[MAX_HALF];
}  // namespace fft_tables

namespace signal_portable {
#include "encode/fft_kernels.inc"

void load_first_stages(const float* a, int m, int shift, float* re, float* im) {
    load_first_stages_plain(a, m, shift, re, im);
}
}  // namespace signal_portable

void fft_tables_init() {
    using namespace fft_tables;
    constexpr double PI = 3.14159265358979323846;
    for (int h = 1; h <= MAX_HALF; h *= 2) {
        for (int j = 0; j < h; ++j) {
            const double angle = -PI * j / h;
            twiddle_re[h - 1 + j] = static_cast<float>(std::cos(angle));
            twiddle_im[h - 1 + j] = static_cast<float>(std::sin(angle));
        }
    }
    for (int i = 0; i < MAX_HALF; ++i) {
        int r = 0;
        for (int b = 0; b < MAX_LOG2_HALF; ++b)
            if (i & (1 << b)) r |= 1 << (MAX_LOG2_HALF - 1 - b);
        bitrev[i] = static_cast<uint16_t>(r);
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

}  // namespace zlt
