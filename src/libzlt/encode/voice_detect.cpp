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
#include "encode/voice_detect.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "encode/signal_forms.h"
#include "encode/spectrum.h"
#include "runtime/zlt_assert.h"

#ifdef __FAST_MATH__
#error "the signal path depends on IEEE single-precision rounding: build without -ffast-math"
#endif

namespace zlt {

namespace {

constexpr float PEAK_SHAPE_MIN = 0.85f;  // a peak must match the shape this well
constexpr int PEAK_SPAN_MAX = 1024;      // longest search range

}  // namespace

// OPT: the conditions of every n are formed in one branch-free pass, which
// vectorizes; the scan that follows compares only the qualifying values, and
// its branch is rarely taken. A strict comparison in the same downward order
// keeps the plain form's choice on ties (tested).
int voice_find_peak(const float* score, const float* cep, int high, int low, int fallback) {
    ZLT_ASSERT(low >= 2 && high >= low && high - low < PEAK_SPAN_MAX);
    float value[PEAK_SPAN_MAX];
    const int count = high - low + 1;
    const float* ZLT_RESTRICT sc = score + low;
    const float* ZLT_RESTRICT c = cep + low;
    // Every condition as an all-ones or all-zero lane mask.
    auto mask = [](bool b) { return 0u - static_cast<uint32_t>(b); };
    for (int j = 0; j < count; ++j) {
        const float s = c[j] * c[j] * sc[j];
        const uint32_t ok = mask(sc[j] > PEAK_SHAPE_MIN) & mask(c[j] > 0.0f) &
                            mask(sc[j] >= sc[j + 1]) & mask(sc[j] >= sc[j - 1]) &
                            mask(sc[j + 1] >= sc[j + 2]) & mask(sc[j - 1] >= sc[j - 2]);
        // Not qualifying: +0, which never beats the starting best of 0.
        uint32_t bits;
        std::memcpy(&bits, &s, sizeof bits);
        bits &= ok;
        std::memcpy(&value[j], &bits, sizeof bits);
    }
    int found = fallback;
    float best = 0.0f;
    for (int j = count - 1; j >= 0; --j) {
        if (value[j] > best) {
            found = low + j;
            best = value[j];
        }
    }
    return found;
}

int voice_find_peak_plain(const float* score, const float* cep, int high, int low, int fallback) {
    int found = fallback;
    float best = 0.0f;
    for (int n = high; n >= low; --n) {
        const float s = cep[n] * cep[n] * score[n];
        if (s > best && score[n] > PEAK_SHAPE_MIN && cep[n] > 0.0f && score[n] >= score[n + 1] &&
            score[n] >= score[n - 1] && score[n + 1] >= score[n + 2] &&
            score[n - 1] >= score[n - 2]) {
            found = n;
            best = s;
        }
    }
    return found;
}

// The portable form of the kernel, with the portable spectra.
namespace signal_portable {
#include "encode/voice_detect_kernels.inc"
}  // namespace signal_portable

}  // namespace zlt
