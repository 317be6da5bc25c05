// Arctangent and cosine by linear interpolation in tables of step 1/64,
// whose entries average the function over each step so that the absolute
// error stays near 1e-5. The psychoacoustic model's phases and
// unpredictability use these (its SMRs depend on their exact values). Owns
// two process-wide tables built once at start-up by init_fast_trig_tables.
#pragma once

namespace zlt {

inline constexpr int FAST_ATAN_HALF = 64;  // entries c = -64..64
inline constexpr int FAST_COS_HALF = 832;  // entries d = -832..832 (+-13 rad)

struct FastTrigEntry {
    float value;  // 1/2 f(c/64) + 1/4 (f((c - 1/2)/64) + f((c + 1/2)/64))
    float slope;  // f((c + 1/2)/64) - f((c - 1/2)/64), per unit of 64 x
};

// Indexed by c + FAST_ATAN_HALF and d + FAST_COS_HALF.
extern FastTrigEntry FAST_ATAN_TABLE[2 * FAST_ATAN_HALF + 1];
extern FastTrigEntry FAST_COS_TABLE[2 * FAST_COS_HALF + 1];

// Builds both tables (in double, stored as float). Call once at start-up.
void init_fast_trig_tables();

// Round to nearest, ties to even, for |t| < 2^22, without a library call.
// WATCHOUT: relies on the default rounding mode, on the compiler keeping
// (t + M) - M as written (no -ffast-math, which the build forbids), and on
// the sum being rounded to single precision (SSE, or x87 set to a 24-bit
// mantissa; x87 at extended precision would keep the fraction).
[[nodiscard]] inline float fast_trig_round(float t) {
    constexpr float MAGIC = 12582912.0f;  // 1.5 * 2^23
    const float shifted = t + MAGIC;
    return shifted - MAGIC;
}

// atan(x) for |x| <= 1: t = 64 x, c = round(t) (ties to even),
// value[c] + (t - c) slope[c]. Arguments beyond the range are clamped to it,
// and a NaN reads the first entry (never outside the table).
[[nodiscard]] inline float fast_atan(float x) {
    float t = 64.0f * x;
    // WATCHOUT: written so that a NaN also lands inside the table.
    t = t > -64.0f ? t : -64.0f;
    t = t < 64.0f ? t : 64.0f;
    const float c = fast_trig_round(t);
    const FastTrigEntry& e = FAST_ATAN_TABLE[static_cast<int>(c) + FAST_ATAN_HALF];
    return e.value + (t - c) * e.slope;
}

// cos(y) for |y| <= 13 radians, likewise with the cosine table; arguments
// beyond +-13 are clamped (the model never asks for them).
[[nodiscard]] inline float fast_cos(float y) {
    float t = 64.0f * y;
    t = t > -832.0f ? t : -832.0f;
    t = t < 832.0f ? t : 832.0f;
    const float c = fast_trig_round(t);
    const FastTrigEntry& e = FAST_COS_TABLE[static_cast<int>(c) + FAST_COS_HALF];
    return e.value + (t - c) * e.slope;
}

}  // namespace zlt
