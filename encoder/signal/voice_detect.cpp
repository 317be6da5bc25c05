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
#include "encoder/signal/spectrum.h"

#ifdef __FAST_MATH__
#error "the signal path depends on IEEE single-precision rounding: build without -ffast-math"
#endif

namespace {

constexpr int SPECTRUM_LINES = 1024;   // power lines of spectrum2048
constexpr int LOG_LINES = SPECTRUM_COSINE_VALUES;  // 1025 values into the cosine transform
constexpr int CEPSTRUM_VALUES = VOICE_CEPSTRUM_LAST + 1;
constexpr int SCORE_FIRST = 11, SCORE_LAST = 902;  // quefrencies with a nine-value score
constexpr int FIRST_HIGH = 900, FIRST_LOW = 50;    // first-voice search, downwards
constexpr int SECOND_HIGH = 100, SECOND_LOW = 26;  // second-voice search, downwards
constexpr int SECOND_DEFAULT = 13;
constexpr int FOLD_HIGH = 51, FOLD_LOW = 12;
constexpr float LOG_OF_ZERO = -88.6335f;           // ln of a zero or subnormal power
constexpr float SHAPE_MIN = 0.85f;                 // a peak must match the shape this well
constexpr float FIRST_CONFIDENCE = 0.015f;         // Q > this
constexpr float SECOND_CONFIDENCE = 0.1f;          // Q2 >= this
constexpr float MARK_LIMIT = 0.29296875f;          // 300 / 1024: marks up to line 300
// WATCHOUT: a period this long has its harmonics closer than a quarter line;
// only a degenerate centroid (a near-zero sum of the seven values) gets here,
// and counting its harmonics one by one would take unbounded time.
constexpr float PERIOD_MAX = 4096.0f;

constexpr float PEAK_SHAPE[9] = {-0.1067080870f, -0.0619898774f, 0.1800620556f,
                                 0.4954955280f,  0.6420125365f,  0.4954955280f,
                                 0.1800620556f,  -0.0619898774f, -0.1067080870f};

constexpr int TAPER_START = 256, TAPER_LINES = 256;  // log lines 256..511 fade out

// cos(x) for 0 <= x <= pi/2 by its Taylor series (terms shrink fast there),
// so that the taper is a compile-time table.
constexpr double cos_series(double x) {
    double term = 1.0, sum = 1.0;
    for (int n = 1; n < 24; ++n) {
        term *= -x * x / ((2 * n - 1) * (2 * n));
        sum += term;
    }
    return sum;
}

// TAPER[i] = cos^2(pi * i / 512): the weight of log line 256 + i.
constexpr std::array<float, TAPER_LINES> make_taper() {
    std::array<float, TAPER_LINES> t{};
    for (int i = 0; i < TAPER_LINES; ++i) {
        const double c = cos_series(3.14159265358979323846 * i / 512.0);
        t[i] = static_cast<float>(c * c);
    }
    return t;
}
constexpr std::array<float, TAPER_LINES> TAPER = make_taper();

// The strongest peak for n = high down to low: c[n]^2 * N[n] largest among
// the n whose score passes SHAPE_MIN, with c[n] > 0 and N a local maximum
// that falls off on both sides. Strict comparison keeps the higher n on ties.
int find_peak(const float* score, const float* cep, int high, int low, int fallback) {
    int found = fallback;
    float best = 0.0f;
    for (int n = high; n >= low; --n) {
        const float s = cep[n] * cep[n] * score[n];
        if (s > best && score[n] > SHAPE_MIN && cep[n] > 0.0f && score[n] >= score[n + 1] &&
            score[n] >= score[n - 1] && score[n + 1] >= score[n + 2] &&
            score[n - 1] >= score[n - 2]) {
            found = n;
            best = s;
        }
    }
    return found;
}

float confidence(const float* score, const float* cep, int n) {
    return score[n - 1] * cep[n - 1] * cep[n - 1] + score[n] * cep[n] * cep[n] +
           score[n + 1] * cep[n + 1] * cep[n + 1];
}

// Centroid of the seven cepstrum values around n, as a period in samples.
float refine_period(const float* cep, int n) {
    float w = 0.0f;
    for (int m = -3; m <= 3; ++m) w += cep[n + m];
    w += 1e-30f;
    const float moment = 3.0f * (cep[n + 3] - cep[n - 3]) + 2.0f * (cep[n + 2] - cep[n - 2]) +
                         (cep[n + 1] - cep[n - 1]);
    return (moment + static_cast<float>(n) * w + 1e-30f) / w;
}

void mark_harmonics(float period, uint8_t value, uint8_t* marks) {
    const int count = static_cast<int>(period * MARK_LIMIT);
    for (int i = 1; i <= count; ++i) {
        const int p = static_cast<int>(static_cast<float>(i) * 1024.0f / period);
        if (p + 1 >= VOICE_MARK_BYTES) break;  // unreachable for i <= count; keeps the writes inside
        marks[p] = value;
        marks[p + 1] = value;
    }
}

float usable_period(float q) { return (q > 0.0f && q < PERIOD_MAX) ? q : 0.0f; }

}  // namespace

bool detect_voice(const float buffer[VOICE_BUFFER_SAMPLES], int cvd,
                  uint8_t marks[VOICE_MARK_BYTES], VoiceResult* info) {
    float power[SPECTRUM_LINES];
    spectrum2048(buffer, power);

    float log_power[LOG_LINES];
    for (int k = 0; k < TAPER_START + TAPER_LINES; ++k) {
        const float p = power[k];
        log_power[k] = p >= FLT_MIN ? std::log(p) : LOG_OF_ZERO;
    }
    for (int i = 0; i < TAPER_LINES; ++i) log_power[TAPER_START + i] *= TAPER[i];
    for (int k = 512; k < LOG_LINES; ++k) log_power[k] = 0.0f;

    float cep[CEPSTRUM_VALUES];
    cosine_transform(log_power, VOICE_CEPSTRUM_LAST, cep);

    // OPT: tap-major loops over contiguous quefrencies vectorise; each n
    // still sums its nine taps in order, as the plain form
    //   for n: for i: filtered += h[i] * c[n - 4 + i]; energy += c[n - 4 + i]^2
    // does.
    constexpr int SCORED = SCORE_LAST - SCORE_FIRST + 1;
    float filtered[SCORED] = {}, energy[SCORED] = {};
    for (int i = 0; i < 9; ++i) {
        const float h = PEAK_SHAPE[i];
        const float* ZLT_RESTRICT x = cep + SCORE_FIRST - 4 + i;
        for (int j = 0; j < SCORED; ++j) {
            filtered[j] += h * x[j];
            energy[j] += x[j] * x[j];
        }
    }
    float score[CEPSTRUM_VALUES] = {};
    for (int j = 0; j < SCORED; ++j) {
        const float e = energy[j];
        const float ratio = filtered[j] * filtered[j] / (e > 0.0f ? e : 1.0f);
        score[SCORE_FIRST + j] = e > 0.0f ? ratio : 0.0f;
    }

    const int first = find_peak(score, cep, FIRST_HIGH, FIRST_LOW, FIRST_LOW);
    float q1 = 0.0f;
    if (confidence(score, cep, first) > FIRST_CONFIDENCE) q1 = usable_period(refine_period(cep, first));

    int second = 0;
    float q2 = 0.0f;
    if (cvd >= 2) {
        // Fold from copies, so every read sees the unfolded values.
        float score_half[FOLD_HIGH + 2], cep_half[FOLD_HIGH + 2];
        std::memcpy(score_half, score, sizeof score_half);
        std::memcpy(cep_half, cep, sizeof cep_half);
        for (int m = FOLD_HIGH; m >= FOLD_LOW; --m) {
            score[2 * m] += 0.5f * score_half[m];
            score[2 * m + 1] += 0.5f * (score_half[m] + score_half[m + 1]);
            cep[2 * m] += 0.5f * cep_half[m];
            cep[2 * m + 1] += 0.5f * (cep_half[m] + cep_half[m + 1]);
        }
        second = find_peak(score, cep, SECOND_HIGH, SECOND_LOW, SECOND_DEFAULT);
        if (confidence(score, cep, second) >= SECOND_CONFIDENCE)
            q2 = usable_period(0.5f * refine_period(cep, second));
    }

    if (info) *info = {first, q1, second, q2};
    if (q1 <= 0.0f && q2 <= 0.0f) return false;

    std::memset(marks, 0, VOICE_MARK_BYTES);
    if (q1 > 0.0f) mark_harmonics(q1, VOICE_MARK_FIRST, marks);
    if (q2 > 0.0f) mark_harmonics(q2, VOICE_MARK_SECOND, marks);
    return true;
}
