// The real FFT's process-wide tables, shared by the forms of fft_kernels.inc
// (fft.cpp and the processor-specific signal_avx2.cpp), filled by
// fft_tables_init; and the hooks by which fft_select_form switches the FFT,
// the spectrum operations (spectrum_kernels.inc), the model's per-line
// kernel (psy_kernels.inc), the clear-voice detection
// (voice_detect_kernels.inc) and the analysis filterbank together.
#pragma once

#include <cstdint>

#include "encode/fft.h"
#include "runtime/zlt_assert.h"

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

// One form of the spectrum operations of spectrum.h.
struct AnalysisWindows;
struct SpectrumKernels {
    void (*s64)(const AnalysisWindows& w, const float* x, float* power);
    void (*s256)(const AnalysisWindows& w, const float* x, float* power);
    void (*s1024)(const AnalysisWindows& w, const float* x, float* power, float* phase);
    void (*mid_side)(const AnalysisWindows& w, const float* left, const float* right,
                     float* power_mid, float* power_side);
    void (*s2048)(const AnalysisWindows& w, const float* x, float* power);
    void (*cosine)(const float* v, int count, float* out);
};

// Makes the spectrum operations use the given form (Portable or Avx2, as
// fft_select_form decided).
void spectrum_select_form(FftForm form);

// The model's per-line kernel (psy_kernels.inc): the unpredictability of
// every line from the channel's history, and the line magnitudes.
struct PsyChannelState;
using UnpredictabilityFn = void (*)(PsyChannelState* st, const float* power, const float* phase,
                                    float* magnitude, float* c);

// out[i] = x[i]^y[i] for i < n (a multiple of 4), each x positive, normal
// and finite: the model's fast form of its powers, within one unit of
// std::pow (the plain form calls std::pow).
using PowLanesFn = void (*)(const float* x, const float* y, float* out, int n);

// Makes the model use the given form of its per-line kernel and powers.
void psy_select_form(FftForm form);

// The clear-voice detection (voice_detect_kernels.inc), as detect_voice.
struct VoiceResult;
using VoiceDetectFn = bool (*)(const AnalysisWindows& w, const float* buffer, int cvd,
                               uint8_t* marks, VoiceResult* info);

// Makes detect_voice use the given form.
void voice_select_form(FftForm form);

#if defined(ZLT_HAVE_AVX2_FFT)
// The AVX2 builds of the kernels (signal_avx2.cpp); use only where the
// processor has AVX2.
void real_fft_avx2_kernel(int n, float* a);
SpectrumKernels spectrum_avx2_kernels();
UnpredictabilityFn psy_avx2_unpredictability();
PowLanesFn psy_avx2_pow_lanes();
VoiceDetectFn voice_detect_avx2();
#endif
