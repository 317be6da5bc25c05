// Adaptive noise shaping and quantization of one frame. The shaping design
// fits, per low subband with equal scalefactors, a prediction filter whose
// error spectrum follows the masking threshold inside the subband and
// multiplies scfCost by its gain; the quantizer maps the normalised samples
// to the offsets the frame writer codes, feeding back past errors through
// that filter. Owns the cosine tables of the design (built once by
// noise_shaping_init); called by the encode driver per channel.
#pragma once

#include <cstdint>

#include "encode/coding_frame.h"
#include "encode/psy_model.h"

namespace zlt {

// Highest filter order tried per subband: 6, 5, 4, 3, 2 x 8, 1 x 4, then 0.
[[nodiscard]] int shaping_max_order(int subband);

// The design of one subband from its 16 threshold lines, already in the
// subband's frequency order (reversed for odd subbands), with the orders
// 1..max_order tried: returns the order chosen (0: none, always for an SMR
// below 1), its coefficients in coef[0..5] (zero beyond the order) and its
// gain in *gain (1 without a filter).
[[nodiscard]] int shaping_design_band(const float* lines, int max_order, float smr, float* coef,
                                      float* gain);

// Quantizes the 36 normalised samples x of one subband at class r (3..21)
// with the resolution correction corr, fed back through coef when order >
// 0, into q (offsets A - min(r)). Returns a bit per third that holds a
// nonzero integer. quantize_channel does the same band by band.
[[nodiscard]] int quantize_band(const float* x, int r, float corr, int order, const float* coef,
                                int32_t* q);

// Builds the cosine and sine tables of the design.
void noise_shaping_init();

// Designs the filters of channel c (0: L/M, 1: R/S). lr_threshold and
// ms_threshold are the 256 line thresholds of the channel's left/right and
// mid/side signal (lines 16k..16k+15 belong to subband k); lr_smr and ms_smr
// the channel's SMR arrays. Subbands with MS set use the mid/side pair.
// Clears f->shaping[c], then fills orders and coefficients and multiplies
// f->scfCost[c][k] by the gain of each chosen filter.
void noise_shaping_design(CodingFrame* f, int c, int maxBand, const float* lr_threshold,
                          const float* ms_threshold, const float* lr_smr, const float* ms_smr);

// Quantizes the subbands 0..maxBand of channel c whose Res is above 1 into
// f->frame.Q[c] (offsets A - min(r), clamped to 0..range(r)), with shaping
// where f->shaping[c] has an order and shaped is true (ans > 0). A third
// whose 12 integers are all 0 gets SCF -64; a subband with three such thirds
// gets Res 0.
void quantize_channel(CodingFrame* f, int c, int maxBand, bool shaped);

}  // namespace zlt
