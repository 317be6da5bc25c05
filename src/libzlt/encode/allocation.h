// Stereo decision, scalefactors, transient flags and resolution allocation of
// one frame. Works on the encoder's CodingFrame (coding_frame.h) and the
// per-subband SMRs of the psychoacoustic model (linear power ratios, the
// maximum over the three sub-blocks), for subbands 0..maxBand only. Owns the
// scalefactor gain tables (built once by allocation_tables_init); the encode
// driver calls the stages in the order listed.
#pragma once

#include <cstdint>

#include "encode/coding_frame.h"
#include "encode/psy_model.h"

namespace zlt {

// The SMR arrays the stages read and rewrite: [PSY_L], [PSY_R], [PSY_M],
// [PSY_S] of 32 each (sub-block 0 of PsyResult::smr).
using SmrArrays = float[PSY_SIGNALS][PSY_SUBBANDS];

// Builds gain(s) = 2^(30 - s/4) for s = 0..127 and the raise costs.
void allocation_tables_init();
[[nodiscard]] float scf_gain(int s);  // 2^(30 - s/4)

// Scalefactor index of an amplitude a >= 0: the upper byte of the IEEE bit
// pattern of a^8 / 32 (a^8 as ((a^2)^2)^2) as a signed number; 0 for 0, 127
// on overflow. 61 for a = 1; one step per factor 2^(1/4).
[[nodiscard]] int scf_index(float a);
// The same index from an energy E of 12 samples (noise substitution):
// the upper byte of (0.2802988 * E)^4 / 32.
[[nodiscard]] int scf_index_of_energy(float e);

// Combination cost D(d) of two indices d = first - second apart (0 for d = 0,
// 255 for d >= 12 and every negative d), and the cost C(k) of raising one
// third by k steps (0.33333334 * 1.4412196^k; k beyond the listed 0..9
// continues the ratio).
[[nodiscard]] int scf_combination_cost(int d);
[[nodiscard]] float scf_raise_cost(int k);

// Raises each of the L, M and R arrays (and S with half the limit) to the
// largest SMR at or above each subband, never above 10^(minSMR/10) and never
// lowering a value. Only called when minSMR > 0.
void apply_min_smr(SmrArrays smr, int maxBand, float minSMR);

// Per subband: mid/side when max(M,1)*max(S,1) < max(L,1)*max(R,1); then the
// 36 samples become (l+r)*0.70710677 and (l-r)*0.70710677 and the L and R SMRs
// take the M and S values. Clears MS[0..maxBand] first. Only when ms != 0.
void mid_side_decision(SmrArrays smr, int maxBand, CodingFrame* f);

// Scalefactors of channel c: per subband the index of each third's peak, the
// combination under newcomb (<= 0: none), scfCost, the part energies, and the
// samples multiplied by gain of their index.
void compute_scalefactors(CodingFrame* f, int c, int maxBand, int newcomb);

// Transient flags of subbands 0..31 from the detectors' band flags (either
// channel, any sub-block). A 256-point band covers subbands lo >> 2 .. hi >> 2;
// a 64-point band covers the subbands of its lines (one line, one subband).
void transient_flags(const PsyResult& psy, CodingFrame* f);

// Noise-to-signal ratio of the 36 normalised samples at resolution r (3..21)
// with the exact quantizer rounding and the resolution correction table
// correction (CodingFrame::correction); with transient set, the largest of
// the three thirds' ratios.
[[nodiscard]] float noise_to_signal(const float* samples, int r, bool transient,
                                    const float* correction);

// Resolution of every subband 0..maxBand of channel c from smr (the channel's
// L or R array after the stereo decision): none, noise substitution (pns > 0)
// or the first class whose noise fits under the mask, then the scalefactor
// tuning that uses up the margin.
void allocate_resolutions(CodingFrame* f, int c, int maxBand, const float smr[PSY_SUBBANDS],
                          float pns);

}  // namespace zlt
