// The encoder's kernel records: the portable form's kernels, or the AVX2
// form's where this build has them and the processor runs them.
#include "encode/signal_kernels.h"

#include "encode/signal_forms.h"
#include "runtime/cpu_features.h"

namespace zlt {

SignalKernels signal_kernels(SignalForm form) {
    switch (form) {
        case SignalForm::portable: {
            SignalKernels k{};
            k.real_fft = signal_portable::real_fft_kernel;
            k.spectrum64 = signal_portable::spectrum64;
            k.spectrum256 = signal_portable::spectrum256;
            k.spectrum1024 = signal_portable::spectrum1024;
            k.spectrum_mid_side = signal_portable::spectrum_mid_side;
            k.spectrum2048 = signal_portable::spectrum2048;
            k.cosine_transform = signal_portable::cosine_transform;
            k.unpredictability = signal_portable::unpredictability;
            k.pow_lanes = nullptr;  // std::pow, value by value
            k.detect_voice = signal_portable::detect_voice_kernel;
            k.analysis_filterbank = filterbank_portable::analysis_filterbank_kernel;
            return k;
        }
        case SignalForm::avx2:
#if defined(ZLT_HAVE_AVX2_FFT)
            if (cpu_features().avx2) return signal_avx2_kernels();
#endif
            break;
    }
    return SignalKernels{};
}

SignalForm select_signal_form(bool portable_only) {
    if (!portable_only && signal_kernels(SignalForm::avx2).real_fft != nullptr)
        return SignalForm::avx2;
    return SignalForm::portable;
}

}  // namespace zlt
