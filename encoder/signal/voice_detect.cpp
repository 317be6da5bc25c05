// Clear-voice detection by the cepstrum. The log power of the Hann-windowed
// 2048-point spectrum (lines 0..255 as they are, 256..511 tapered by a
// quarter cosine squared, the rest zero) goes through an even cosine
// transform; a voice with a period of q samples leaves a peak at quefrency q.
// Each quefrency n is scored by how well the nine values around it match the
// shape of such a peak (a normalised correlation N[n] in 0..1, squared
// filter output over energy), and the strongest well-shaped positive local
// maximum between 50 and 900 is the first voice. Its period is refined by a
// centroid over seven values. For the second voice, the scores and cepstrum
// at quefrencies 12..52 are added with half weight onto twice those
// quefrencies, 100 down to 26 are searched the same way, and half the refined
// peak position is the second period. The harmonics i * 1024 / q of each
// period up to line 300 of the 1024-point spectrum are marked, two lines each.
#include "encoder/signal/voice_detect.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "common/zlt_assert.h"
#include "encoder/signal/fft_internal.h"
#include "encoder/signal/spectrum.h"

#ifdef __FAST_MATH__
#error "the signal path depends on IEEE single-precision rounding: build without -ffast-math"
#endif

namespace voice_portable {
#include "encoder/signal/voice_detect_kernels.inc"
}  // namespace voice_portable

namespace {

VoiceDetectFn g_detect = voice_portable::detect_voice_kernel;

}  // namespace

void voice_select_form(FftForm form) {
#if defined(ZLT_HAVE_AVX2_FFT)
    if (form == FftForm::Avx2) {
        g_detect = voice_detect_avx2();
        return;
    }
#endif
    (void)form;
    g_detect = voice_portable::detect_voice_kernel;
}

bool detect_voice(const float buffer[VOICE_BUFFER_SAMPLES], int cvd,
                  uint8_t marks[VOICE_MARK_BYTES], VoiceResult* info) {
    return g_detect(buffer, cvd, marks, info);
}
