// The real FFT and the spectrum operations built for AVX2: this file alone
// gets -mavx2, and no fused multiply-adds, so its results are the portable
// form's bits while the radix-4 passes, the unpacking, the windows, powers
// and phases run eight lanes wide. fft_select_form chooses this form at
// start-up where the processor has AVX2.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "encoder/signal/fast_trig.h"
#include "encoder/signal/fft_internal.h"
#include "encoder/signal/spectrum.h"
#include "encoder/signal/windows.h"

namespace signal_avx2 {
#include "encoder/signal/fft_kernels.inc"
#include "encoder/signal/spectrum_kernels.inc"
}  // namespace signal_avx2

void real_fft_avx2_kernel(int n, float* a) {
    signal_avx2::real_fft_kernel(n, a);
}

SpectrumKernels spectrum_avx2_kernels() {
    return {signal_avx2::spectrum64,   signal_avx2::spectrum256,
            signal_avx2::spectrum1024, signal_avx2::spectrum_mid_side,
            signal_avx2::spectrum2048, signal_avx2::cosine_transform};
}
