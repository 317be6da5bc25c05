// The encoder's processor-specific kernels as one plain record of function
// pointers: the real FFT, the spectrum operations, the model's per-line
// kernel and powers, the clear-voice detection and the analysis filterbank.
// The library's one-time set-up chooses the record once (runtime/codec_init.h);
// every encoder copies it into its handle and hands it down to the signal
// path, so nothing in the process switches kernels under a running encoder.
// Tests and benchmarks build the record of the form they want.
#pragma once

#include <cstdint>

namespace zlt {

struct AnalysisWindows;
struct FilterbankState;
struct PsyChannelState;
struct VoiceResult;

// The forms of the kernels: the portable one (every processor) and, on
// x86-64 processors with AVX2, the same kernels built for AVX2 (the same
// bits: no fused multiply-adds).
enum class SignalForm : uint8_t { portable, avx2 };

struct SignalKernels {
    // The packed real FFT in place (fft.h: real_fft_reference gives the same
    // transform): n a power of two, FFT_MIN_SIZE..FFT_MAX_SIZE; other sizes
    // leave a as it is.
    void (*real_fft)(int n, float* a);

    // The spectrum operations (their contracts in spectrum.h).
    void (*spectrum64)(const AnalysisWindows& w, const float* x, float* power);
    void (*spectrum256)(const AnalysisWindows& w, const float* x, float* power);
    void (*spectrum1024)(const AnalysisWindows& w, const float* x, float* power, float* phase);
    void (*spectrum_mid_side)(const AnalysisWindows& w, const float* left, const float* right,
                              float* power_mid, float* power_side);
    void (*spectrum2048)(const AnalysisWindows& w, const float* x, float* power);
    void (*cosine_transform)(const float* v, int count, float* out);

    // The model's per-line kernel (psy_model.h): the unpredictability c of
    // every line from the channel's history, which moves on by one sub-block,
    // and the line magnitudes sqrt(power).
    void (*unpredictability)(PsyChannelState* st, const float* power, const float* phase,
                             float* magnitude, float* c);
    // The model's fast powers: out[i] = x[i]^y[i] for i < n (a multiple of 4),
    // each x positive, normal and finite, within one unit of std::pow. Null in
    // the portable form, where the model calls std::pow value by value.
    void (*pow_lanes)(const float* x, const float* y, float* out, int n);

    // The clear-voice detection (voice_detect.h), with the spectra of the
    // same form.
    bool (*detect_voice)(const AnalysisWindows& w, const float* buffer, int cvd, uint8_t* marks,
                         VoiceResult* info);

    // The analysis filterbank of one channel and frame (analysis_filterbank.h).
    void (*analysis_filterbank)(int maxBand, const float* input, FilterbankState* state,
                                float* output);
};

// The kernels of `form` when this build has it and the processor can run it
// (cpu_features), else a record of null pointers (real_fft null). The FFT
// tables and the fast trigonometric tables must be built before they run.
[[nodiscard]] SignalKernels signal_kernels(SignalForm form);

// The form for this processor: AVX2 where it runs, else the portable one; the
// portable one when portable_only.
[[nodiscard]] SignalForm select_signal_form(bool portable_only);

}  // namespace zlt
