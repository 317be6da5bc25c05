// Clear-voice detection: looks for one or two fundamental periods in the
// cepstrum of a channel's 1792-sample analysis buffer and marks the spectral
// lines of their harmonics up to line 300 of the 1024-point spectrum, so that
// the psychoacoustic model treats those lines as tonal. Owns no state; called
// by the model once per frame and channel when cvd >= 1, through its kernel
// record (SignalKernels::detect_voice, one form per processor).
#pragma once

#include <cstdint>

#include "encode/analysis_windows.h"

namespace zlt {

inline constexpr int VOICE_BUFFER_SAMPLES = 1792;  // the model's analysis buffer
inline constexpr int VOICE_MARK_BYTES = 304;       // marks per channel, 0..301 can be set
inline constexpr uint8_t VOICE_MARK_FIRST = 100;   // harmonic of the first voice
inline constexpr uint8_t VOICE_MARK_SECOND = 20;   // harmonic of the second voice
inline constexpr int VOICE_CEPSTRUM_LAST = 906;    // highest cepstrum index read

// What the detector found, for tests and diagnostics.
struct VoiceResult {
    int first_index;      // cepstrum index of the first-voice peak (50 when none qualified)
    float first_period;   // refined period q1 in samples, 0 when not confident
    int second_index;     // index of the second-voice peak (13 when none; 0 when cvd < 2)
    float second_period;  // q2 in samples, 0 when not confident or cvd < 2
};

// The detector, detect_voice(w, buffer, cvd, marks, info), runs on buffer
// (VOICE_BUFFER_SAMPLES samples of one channel). cvd: 1 one voice, >= 2 two
// voices (0 is treated as 1; the caller skips the call when off). It uses the
// 2048-point spectrum through the 1792-point window of w and the cosine
// transform of its own form, so the FFT tables must be built. Returns true
// and fills all VOICE_MARK_BYTES bytes of marks (0, 20 or 100) when a voice
// was found; returns false and leaves marks untouched otherwise. info, when
// not null, receives the detector's findings.

// The strongest peak for n = high down to low (1 <= low, high + 2 < the
// arrays' length): c[n]^2 * N[n] largest among the n whose score N passes
// 0.85, with c[n] > 0 and N a local maximum that falls off on both sides
// (N[n] >= N[n +- 1], N[n +- 1] >= N[n +- 2]); on ties the higher n.
// fallback when no n qualifies with a positive value.
int voice_find_peak(const float* score, const float* cep, int high, int low, int fallback);
// The plain form of the same search: one scan with every condition branched.
int voice_find_peak_plain(const float* score, const float* cep, int high, int low, int fallback);

}  // namespace zlt
