// Polyphase analysis filterbank. For output sample i of a frame the 512 most
// recent samples X (X[0] newest) are windowed, Z = C X, and folded into
// Y[j] = sum_{m=0..7} Z[j + 64 m], j = 0..63; then
//   S[k] = sum_{j=0..63} cos((2k+1)(j - 16) pi/64) Y[j].
// The cosine is even in (j - 16), zero at j = 48, and changes sign between
// j - 16 = n and 64 - n, so Y folds into 32 values:
//   y[0] = Y[16], y[n] = Y[16 + n] + Y[16 - n] (n = 1..15),
//   y[16] = Y[32] + Y[0], y[n] = Y[16 + n] - Y[80 - n] (n = 17..31),
// and S[k] = sum_{n=0..31} y[n] cos((2k+1) n pi/64), the matrixing table.
//
// OPT: the input is laid out in time order (state then the new frame), so
// X[j] = buf[t - j] for the newest sample t. The window is stored reversed
// per 64-tap block, so the partial sums run forwards over both arrays and
// vectorize; the matrixing runs with the subband index innermost (table
// transposed) for the same reason, and stops at maxBand.
#include "encoder/signal/analysis_filterbank.h"

#include <cmath>
#include <cstring>

#include "common/zlt_assert.h"

namespace {

constexpr int BLOCKS = 8;   // 64-tap blocks of the window
constexpr int FOLD = 64;    // Y values per output sample
constexpr int HALF = 32;    // folded values y
constexpr int BUF = FILTERBANK_STATE_SAMPLES + FILTERBANK_INPUT_SAMPLES;  // 1632

// WINDOW_REV[m][q] = C[63 - q + 64 m]: block m of the window, reversed.
float g_window_rev[BLOCKS][FOLD];
// MATRIX_T[n][k] = cos((((2k+1) n) mod 128) pi/64): the matrixing table,
// column-major so that k runs innermost.
float g_matrix_t[HALF][FILTERBANK_SUBBANDS];

}  // namespace

void init_filterbank_tables() {
    constexpr double PI = 3.14159265358979323846;
    for (int k = 0; k < FILTERBANK_SUBBANDS; ++k)
        for (int n = 0; n < HALF; ++n)
            g_matrix_t[n][k] = static_cast<float>(std::cos(((2 * k + 1) * n % 128) * PI / 64.0));
    for (int m = 0; m < BLOCKS; ++m)
        for (int q = 0; q < FOLD; ++q)
            g_window_rev[m][q] =
                static_cast<float>(ANALYSIS_WINDOW_FIXED[63 - q + 64 * m]) * ANALYSIS_WINDOW_SCALE;
}

void filterbank_reset(FilterbankState* state) { *state = FilterbankState{}; }

void analysis_filterbank(int maxBand, const float* input, FilterbankState* state,
                         float* output) {
    ZLT_ASSERT(input != nullptr && state != nullptr && output != nullptr);
    const int top = maxBand < 0 ? 0 : (maxBand > FILTERBANK_SUBBANDS - 1 ? FILTERBANK_SUBBANDS - 1
                                                                          : maxBand);
    float buf[BUF];
    std::memcpy(buf, state->x, sizeof state->x);
    std::memcpy(buf + FILTERBANK_STATE_SAMPLES, input, FILTERBANK_INPUT_SAMPLES * sizeof(float));

    for (int i = 0; i < FILTERBANK_SUBBAND_SAMPLES; ++i) {
        // Yr[q] = Y[63 - q] = sum_m C[63 - q + 64 m] X[63 - q + 64 m], and
        // X[j] = buf[480 + 32 i + 31 - j], so X[63 - q + 64 m] =
        // buf[448 + 32 i - 64 m + q].
        float yr[FOLD];
        {
            const float* ZLT_RESTRICT x0 = buf + 448 + 32 * i;
            const float* ZLT_RESTRICT w0 = g_window_rev[0];
            for (int q = 0; q < FOLD; ++q) yr[q] = w0[q] * x0[q];
        }
        for (int m = 1; m < BLOCKS; ++m) {
            const float* ZLT_RESTRICT xm = buf + 448 + 32 * i - 64 * m;
            const float* ZLT_RESTRICT wm = g_window_rev[m];
            for (int q = 0; q < FOLD; ++q) yr[q] += wm[q] * xm[q];
        }
        // Fold Y (Y[j] = yr[63 - j]) into y[0..31].
        float y[HALF];
        y[0] = yr[63 - 16];
        for (int n = 1; n < 16; ++n) y[n] = yr[63 - (16 + n)] + yr[63 - (16 - n)];
        y[16] = yr[63 - 32] + yr[63];
        for (int n = 17; n < HALF; ++n) y[n] = yr[63 - (16 + n)] - yr[63 - (80 - n)];

        float s[FILTERBANK_SUBBANDS];
        for (int k = 0; k <= top; ++k) s[k] = g_matrix_t[0][k] * y[0];
        for (int n = 1; n < HALF; ++n) {
            const float* ZLT_RESTRICT row = g_matrix_t[n];
            const float yn = y[n];
            for (int k = 0; k <= top; ++k) s[k] += row[k] * yn;
        }
        for (int k = 0; k <= top; ++k) output[k * FILTERBANK_SUBBAND_SAMPLES + i] = s[k];
    }
    std::memcpy(state->x, buf + FILTERBANK_INPUT_SAMPLES, sizeof state->x);
}
