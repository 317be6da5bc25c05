// The forms of the encoder's kernels that signal_kernels gathers into its
// record. The portable form lives in namespace signal_portable, spread over
// the modules that own each kernel (fft.cpp, spectrum.cpp, psy_model.cpp,
// voice_detect.cpp; the filterbank's in filterbank_portable) and built from
// their *_kernels.inc sources; the AVX2 form
// is the same sources built for AVX2 in signal_avx2.cpp (x86-64 only). Within
// a form the kernels call each other directly (the spectra their own FFT,
// the clear-voice detection its own spectra). Called only through
// signal_kernels, which checks the processor first.
#pragma once

#include <cstdint>

#include "encode/signal_kernels.h"

namespace zlt {

namespace signal_portable {

// fft_kernels.inc, built in fft.cpp.
void real_fft_kernel(int n, float* a);

// spectrum_kernels.inc, built in spectrum.cpp.
void spectrum64(const AnalysisWindows& w, const float* x, float* power);
void spectrum256(const AnalysisWindows& w, const float* x, float* power);
void spectrum1024(const AnalysisWindows& w, const float* x, float* power, float* phase);
void spectrum_mid_side(const AnalysisWindows& w, const float* left, const float* right,
                       float* power_mid, float* power_side);
void spectrum2048(const AnalysisWindows& w, const float* x, float* power);
void cosine_transform(const float* v, int count, float* out);

// psy_kernels.inc, built in psy_model.cpp.
void unpredictability(PsyChannelState* st, const float* power, const float* phase, float* magnitude,
                      float* c);

// voice_detect_kernels.inc, built in voice_detect.cpp.
bool detect_voice_kernel(const AnalysisWindows& w, const float* buffer, int cvd, uint8_t* marks,
                         VoiceResult* info);

}  // namespace signal_portable

// analysis_filterbank_kernels.inc, built in analysis_filterbank.cpp (in a
// namespace of its own, with the filterbank's tables in use).
namespace filterbank_portable {
void analysis_filterbank_kernel(int maxBand, const float* input, FilterbankState* state,
                                float* output);
}  // namespace filterbank_portable

#if defined(ZLT_HAVE_AVX2_FFT)
// Every kernel built for AVX2 (signal_avx2.cpp); use only where the
// processor has AVX2.
[[nodiscard]] SignalKernels signal_avx2_kernels();
#endif

}  // namespace zlt
