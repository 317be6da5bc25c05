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
#include "encode/analysis_filterbank.h"

#include <cmath>
#include <cstring>

#include "encode/analysis_filterbank_internal.h"
#include "encode/signal_forms.h"
#include "runtime/zlt_assert.h"

namespace zlt {

namespace filterbank_tables {
float window_rev[BLOCKS][FOLD];
float matrix[FILTERBANK_SUBBANDS][HALF];
float even_t[HALF / 2][PAIRS];
float odd_t[HALF / 2][PAIRS];
}  // namespace filterbank_tables

namespace filterbank_portable {
using namespace filterbank_tables;
#include "encode/analysis_filterbank_kernels.inc"
}  // namespace filterbank_portable

using namespace filterbank_tables;

void init_filterbank_tables() {
    constexpr double PI = 3.14159265358979323846;
    for (int k = 0; k < FILTERBANK_SUBBANDS; ++k)
        for (int n = 0; n < HALF; ++n)
            matrix[k][n] = static_cast<float>(std::cos(((2 * k + 1) * n % 128) * PI / 64.0));
    for (int c = 0; c < HALF / 2; ++c) {
        for (int k = 0; k < PAIRS; ++k) {
            even_t[c][k] = matrix[k][2 * c];
            odd_t[c][k] = matrix[k][2 * c + 1];
        }
    }
    for (int m = 0; m < BLOCKS; ++m)
        for (int q = 0; q < FOLD; ++q)
            window_rev[m][q] =
                static_cast<float>(ANALYSIS_WINDOW_FIXED[63 - q + 64 * m]) * ANALYSIS_WINDOW_SCALE;
}

void filterbank_reset(FilterbankState* state) {
    *state = FilterbankState{};
}

}  // namespace zlt
