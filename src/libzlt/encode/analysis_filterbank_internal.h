// The analysis filterbank's process-wide tables, shared by the forms of
// analysis_filterbank_kernels.inc (analysis_filterbank.cpp and the
// processor-specific signal_avx2.cpp). Filled by init_filterbank_tables.
#pragma once

#include "encode/analysis_filterbank.h"

namespace zlt {

namespace filterbank_tables {

inline constexpr int BLOCKS = 8;  // 64-tap blocks of the window
inline constexpr int FOLD = 64;   // Y values per output sample
inline constexpr int HALF = 32;   // folded values y
inline constexpr int BUF = FILTERBANK_STATE_SAMPLES + FILTERBANK_INPUT_SAMPLES;  // 1632
inline constexpr int PAIRS = FILTERBANK_SUBBANDS / 2;

// WINDOW_REV[m][q] = C[63 - q + 64 m]: block m of the window, reversed.
extern float window_rev[BLOCKS][FOLD];
// The matrixing table cos((((2k+1) n) mod 128) pi/64), row k = 0..31,
// column n = 0..31.
extern float matrix[FILTERBANK_SUBBANDS][HALF];
// Its rows 0..15 split by column parity and transposed so that k runs
// innermost: EVEN_T[c][k] = matrix[k][2c], ODD_T[c][k] = matrix[k][2c + 1].
extern float even_t[HALF / 2][PAIRS];
extern float odd_t[HALF / 2][PAIRS];

}  // namespace filterbank_tables

}  // namespace zlt
