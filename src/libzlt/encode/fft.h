// Real FFT of power-of-two sizes 64..2048 with a packed, unnormalised result,
// in place. Owns process-wide twiddle and bit-reversal tables for the largest
// size (built by fft_tables_init). Used by the
// spectrum operations of the psychoacoustic model.
#pragma once

inline constexpr int FFT_MIN_SIZE = 8;
inline constexpr int FFT_MAX_SIZE = 2048;

// The forms of the transform (and of the kernels chosen with it: the
// spectrum operations, the model's per-line kernel, the clear-voice
// detection and the analysis filterbank): the portable one and, on x86-64 processors with AVX2, the
// same kernels built for AVX2 (the same bits: no fused multiply-adds). Best
// is the fastest the processor runs.
enum class FftForm { Portable, Avx2, Best };

// Builds the twiddle and bit-reversal tables for every size up to
// FFT_MAX_SIZE, once per process (later calls, also from other threads, do
// nothing).
void fft_tables_init();

// Makes real_fft and the kernels chosen with it use the given form where the
// processor has it, else the portable one; returns the form in use. The
// forms are process-wide: the library chooses once, before its first
// encoder (runtime/codec_init.h); tests and benchmarks switch them while nothing
// else runs. Until then the portable form is in use.
FftForm fft_select_form(FftForm form);

// The form real_fft and the spectrum operations use now.
[[nodiscard]] FftForm fft_form_in_use();

// Replaces the n samples of a (n a power of two, FFT_MIN_SIZE..FFT_MAX_SIZE)
// by their packed spectrum, with the plus-sine convention:
//   R[k] = sum_j a[j] cos(2 pi j k / n), 0 <= k <= n/2
//   I[k] = sum_j a[j] sin(2 pi j k / n), 0 <  k <  n/2
//   a[0] = R[0], a[1] = R[n/2], a[2k] = R[k], a[2k+1] = I[k] for 0 < k < n/2.
// I is the negated imaginary part of the usual e^(-i...) transform. Needs
// fft_tables_init first.
void real_fft(int n, float* a);

// The portable form of real_fft, whichever form real_fft uses.
void real_fft_portable(int n, float* a);

// The plain O(n^2) form of the same transform, accumulated in double; kept
// as the readable reference (tests and tools).
void real_fft_reference(int n, float* a);
