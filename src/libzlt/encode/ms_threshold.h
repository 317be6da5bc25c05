// Mid/side thresholds: per sub-block, spectra of M = L + R and S = L - R,
// their partition thresholds derived from the left/right thresholds and
// adjusted per mid/side mode, and the resulting line thresholds and SMRs.
// No state of its own; works on the model's sub-block scratch (PsySubblock).
// Called by the psychoacoustic model after both channels of a sub-block.
#pragma once

#include "encode/psy_model.h"

namespace zlt {

// A threshold so high that the SMRs of the partition's subbands vanish.
inline constexpr float MS_BIG = 1e18f;

// Partition thresholds of M and S for mode ms (non-zero; modes 3, 4, 5, 6,
// 10, 11, 12, 13, 15, 22; any other non-zero value acts as 10, and the front
// end reports "Unknown stereo mode\n" once per partition). Inputs: partition
// weights (1 / line count), energies eb of L, R, M, S and the L, R
// thresholds after the pre-echo limit. Outputs thr_m, thr_s (60 each).
// Returns the partitions computed under an unknown mode: 60, or 0.
int ms_partition_thresholds(int ms, const float weight[PSY_PARTITIONS],
                            const float eb_l[PSY_PARTITIONS], const float eb_r[PSY_PARTITIONS],
                            const float eb_m[PSY_PARTITIONS], const float eb_s[PSY_PARTITIONS],
                            const float thr_l[PSY_PARTITIONS], const float thr_r[PSY_PARTITIONS],
                            float thr_m[PSY_PARTITIONS], float thr_s[PSY_PARTITIONS]);

// The whole mid/side pass of one sub-block. left, right: the sub-block's 1024
// samples of each channel. Reads sub->eb, sub->thr and sub->gain of L and R;
// writes sub->power, energy, eb, thr and line_thr of M and S, and the SMRs of
// subbands 0..last_subband to smr_m and smr_s (linear power ratios).
// Returns the partitions computed under an unknown mode (ms_partition_thresholds).
int ms_analyse_subblock(const PsyConfig& cfg, int ms, const float* left, const float* right,
                        int last_subband, PsySubblock* sub, float smr_m[PSY_SUBBANDS],
                        float smr_s[PSY_SUBBANDS]);

}  // namespace zlt
