// Real FFT of power-of-two sizes 8..2048 with a packed, unnormalised result,
// in place. Owns process-wide twiddle and bit-reversal tables for the largest
// size (built by fft_tables_init), which every form of the transform reads.
// Used by the spectrum operations of the psychoacoustic model.
#pragma once

namespace zlt {

inline constexpr int FFT_MIN_SIZE = 8;
inline constexpr int FFT_MAX_SIZE = 2048;

// Builds the twiddle and bit-reversal tables for every size up to
// FFT_MAX_SIZE (codec_init's list, once per process).
void fft_tables_init();

// The transform itself is a kernel (SignalKernels::real_fft, one per form):
// it replaces the n samples of a (n a power of two,
// FFT_MIN_SIZE..FFT_MAX_SIZE) by their packed spectrum, with the plus-sine
// convention:
//   R[k] = sum_j a[j] cos(2 pi j k / n), 0 <= k <= n/2
//   I[k] = sum_j a[j] sin(2 pi j k / n), 0 <  k <  n/2
//   a[0] = R[0], a[1] = R[n/2], a[2k] = R[k], a[2k+1] = I[k] for 0 < k < n/2.
// I is the negated imaginary part of the usual e^(-i...) transform. Needs
// fft_tables_init first.

// The plain O(n^2) form of the same transform, accumulated in double; kept
// as the readable reference (tests and tools).
void real_fft_reference(int n, float* a);

}  // namespace zlt
