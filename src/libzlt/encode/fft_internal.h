// The real FFT's process-wide tables, shared by the forms of fft_kernels.inc
// (fft.cpp and the processor-specific signal_avx2.cpp), filled by
// fft_tables_init.
#pragma once

#include <cstdint>

#include "encode/fft.h"
#include "runtime/zlt_assert.h"

namespace zlt {

namespace fft_tables {

inline constexpr int MAX_HALF = FFT_MAX_SIZE / 2;  // largest complex size
inline constexpr int MAX_LOG2_HALF = 10;

// Twiddle row of span h starts at index h - 1 (h = 1, 2, 4, ..., 1024).
extern float twiddle_re[2 * MAX_HALF];
extern float twiddle_im[2 * MAX_HALF];
// Bit reversal of 0..1023 over 10 bits; a size 2^b uses rev >> (10 - b).
extern uint16_t bitrev[MAX_HALF];

inline int log2_of(int n) {
    int b = 0;
    while ((1 << b) < n) ++b;
    return b;
}

}  // namespace fft_tables

}  // namespace zlt
