// Polyphase analysis filterbank. For output sample i of a frame the 512 most
// recent samples X (X[0] newest) are windowed, Z = C X, and folded into
// Y[j] = sum_{m=0..7} Z[j + 64 m], j = 0..63; then
//   S[k] = sum_{j=0..63} cos((2k+1)(j - 16) pi/64) Y[j].
// The cosine is even in (j - 16), zero at j = 48, and changes sign between
// j - 16 = n and 64 - n, so Y folds into 32 values:
//   y[0] = Y[16], y[n] = Y[16 + n] + Y[16 - n] (n = 1..15),
//   y[16] = Y[32] + Y[0], y[n] = Y[16 + n] - Y[80 - n] (n = 17..31),
// and S[k] = sum_{n=0..31} y[n] cos((2k+1) n pi/64), the matrixing table.
// Row 31 - k of that table is row k with the odd columns negated
// ((63 - 2k) n pi/64 = n pi - (2k+1) n pi/64), so with the even-column sum
// E[k] and the odd-column sum O[k] of row k, S[k] = E[k] + O[k] and
// S[31 - k] = E[k] - O[k]: 16 rows do the work of 32.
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

constexpr int BLOCKS = 8;  // 64-tap blocks of the window
constexpr int FOLD = 64;   // Y values per output sample
constexpr int HALF = 32;   // folded values y
constexpr int BUF = FILTERBANK_STATE_SAMPLES + FILTERBANK_INPUT_SAMPLES;  // 1632

// WINDOW_REV[m][q] = C[63 - q + 64 m]: block m of the window, reversed.
float g_window_rev[BLOCKS][FOLD];
// The matrixing table cos((((2k+1) n) mod 128) pi/64), row k = 0..31,
// column n = 0..31.
float g_matrix[FILTERBANK_SUBBANDS][HALF];
// Its rows 0..15 split by column parity and transposed so that k runs
// innermost: EVEN_T[c][k] = matrix[k][2c], ODD_T[c][k] = matrix[k][2c + 1].
constexpr int PAIRS = FILTERBANK_SUBBANDS / 2;
float g_even_t[HALF / 2][PAIRS];
float g_odd_t[HALF / 2][PAIRS];

}  // namespace

void init_filterbank_tables() {
    constexpr double PI = 3.14159265358979323846;
    for (int k = 0; k < FILTERBANK_SUBBANDS; ++k)
        for (int n = 0; n < HALF; ++n)
            g_matrix[k][n] = static_cast<float>(std::cos(((2 * k + 1) * n % 128) * PI / 64.0));
    for (int c = 0; c < HALF / 2; ++c) {
        for (int k = 0; k < PAIRS; ++k) {
            g_even_t[c][k] = g_matrix[k][2 * c];
            g_odd_t[c][k] = g_matrix[k][2 * c + 1];
        }
    }
    for (int m = 0; m < BLOCKS; ++m)
        for (int q = 0; q < FOLD; ++q)
            g_window_rev[m][q] =
                static_cast<float>(ANALYSIS_WINDOW_FIXED[63 - q + 64 * m]) * ANALYSIS_WINDOW_SCALE;
}

void filterbank_reset(FilterbankState* state) {
    *state = FilterbankState{};
}

void analysis_filterbank(int maxBand, const float* input, FilterbankState* state, float* output) {
    ZLT_ASSERT(input != nullptr && state != nullptr && output != nullptr);
    const int top =
        maxBand < 0 ? 0 : (maxBand > FILTERBANK_SUBBANDS - 1 ? FILTERBANK_SUBBANDS - 1 : maxBand);
    float buf[BUF];
    std::memcpy(buf, state->x, sizeof state->x);
    std::memcpy(buf + FILTERBANK_STATE_SAMPLES, input, FILTERBANK_INPUT_SAMPLES * sizeof(float));

    for (int i = 0; i < FILTERBANK_SUBBAND_SAMPLES; ++i) {
        // Yr[q] = Y[63 - q] = sum_m C[63 - q + 64 m] X[63 - q + 64 m], and
        // X[j] = buf[480 + 32 i + 31 - j], so X[63 - q + 64 m] =
        // buf[448 + 32 i - 64 m + q].
        float yr[FOLD];
        {
            // OPT: the eight products of each q summed in registers (m in
            // order 0..7), one pass over yr instead of eight.
            const float* ZLT_RESTRICT x0 = buf + 448 + 32 * i;
            const float(*ZLT_RESTRICT w)[FOLD] = g_window_rev;
            for (int q = 0; q < FOLD; ++q) {
                float acc = w[0][q] * x0[q];
                acc += w[1][q] * x0[q - 64];
                acc += w[2][q] * x0[q - 128];
                acc += w[3][q] * x0[q - 192];
                acc += w[4][q] * x0[q - 256];
                acc += w[5][q] * x0[q - 320];
                acc += w[6][q] * x0[q - 384];
                acc += w[7][q] * x0[q - 448];
                yr[q] = acc;
            }
        }
        // Fold Y (Y[j] = yr[63 - j]) into y[0..31].
        float y[HALF];
        y[0] = yr[63 - 16];
        for (int n = 1; n < 16; ++n) y[n] = yr[63 - (16 + n)] + yr[63 - (16 - n)];
        y[16] = yr[63 - 32] + yr[63];
        for (int n = 17; n < HALF; ++n) y[n] = yr[63 - (16 + n)] - yr[63 - (80 - n)];

        // Rows 0..pairs-1 are needed: all 16 once the top band reaches the
        // upper half, else only those up to the top band.
        const int pairs = top >= PAIRS ? PAIRS : top + 1;
        float even[PAIRS];
        float odd[PAIRS];
        for (int k = 0; k < pairs; ++k) {
            even[k] = g_even_t[0][k] * y[0];
            odd[k] = g_odd_t[0][k] * y[1];
        }
        for (int c = 1; c < HALF / 2; ++c) {
            const float* ZLT_RESTRICT er = g_even_t[c];
            const float* ZLT_RESTRICT od = g_odd_t[c];
            const float ye = y[2 * c];
            const float yo = y[2 * c + 1];
            for (int k = 0; k < pairs; ++k) {
                even[k] += er[k] * ye;
                odd[k] += od[k] * yo;
            }
        }
        float* ZLT_RESTRICT col = output + i;
        for (int k = 0; k < pairs; ++k) col[k * FILTERBANK_SUBBAND_SAMPLES] = even[k] + odd[k];
        for (int k = FILTERBANK_SUBBANDS - 1 - top; k < PAIRS; ++k)
            col[(FILTERBANK_SUBBANDS - 1 - k) * FILTERBANK_SUBBAND_SAMPLES] = even[k] - odd[k];
    }
    std::memcpy(state->x, buf + FILTERBANK_INPUT_SAMPLES, sizeof state->x);
}
