// Threshold in quiet (the level below which nothing is audible) per spectral
// line and per partition, from one of six models; the loudness weights and the
// per-sub-block gain of the adaptive threshold in quiet; and the highest coded
// subband from the bandwidth. Owns no running state: the per-file results are
// a plain ThresholdQuiet record, the smoothed loudness lives in the caller's
// channel state. Called once per file by the encode driver (setup_thresholds)
// and per sub-block by the psychoacoustic model (ltq_gain_for_block).
#pragma once

#include <type_traits>

#include "encode/signal_params.h"

namespace zlt {

struct PsyModel;

inline constexpr int LTQ_LINES = 512;      // power lines of the 1024-point spectrum
inline constexpr int LTQ_PARTITIONS = 60;  // the model's partitions
inline constexpr int LTQ_MODELS = 6;       // models 0..5; other numbers act as 1
inline constexpr int TOVIK_ENTRIES = 140;  // 10 Hz .. ~29.9 kHz, 40 per decade

// The Tovik curve, 0.01 dB units; entry i belongs to 10 * 10^(i / 40) Hz.
extern const short TOVIK_TABLE[TOVIK_ENTRIES];

// Per-file results of the threshold-in-quiet set-up.
struct ThresholdQuiet {
    float ath[LTQ_LINES];                   // per line, linear power in the model's units
    float athp[LTQ_PARTITIONS];             // smallest ath of each partition
    float inv_athp[LTQ_PARTITIONS];         // 1 / athp
    float loudness_weight[LTQ_PARTITIONS];  // W[b], peaks near 3.2 kHz
    int max_band;                           // highest coded subband 1..31
};
static_assert(std::is_trivially_copyable_v<ThresholdQuiet>);

// The Tovik curve at hz (clamped to 10..29853 Hz), linearly interpolated
// between the table's entries on the logarithmic frequency axis; dB.
[[nodiscard]] double tovik_level(double hz);

// Threshold in quiet in dB of model ltq at f_khz (> 0), before the ltq20
// offset, the ltq_max ceiling and ltq_gain. ltq_max is only read by model 2.
[[nodiscard]] double ltq_model_db(int ltq, double f_khz, float ltq_max);

// Highest subband to code for a bandwidth of bw Hz at fs Hz: trunc(bw * 64 / fs)
// limited to 1..31 (subbands 0..n cover up to (n + 1) * fs / 64 >= bw).
[[nodiscard]] int highest_subband(float bw, float fs);

// Fills every field of t from the settings (sampleRate, ltq, ltq_gain,
// ltq_max, ltq20, bw); needs no model state. (The transient detectors scale
// their own slew rates to the rate, in transient_setup.)
void ltq_compute(ThresholdQuiet* t, const SignalParams& p);

// Per-file set-up of the model: psy_setup (hop 384, minval, fs, tmn, nmt),
// ltq_compute into t, copies ath, athp and inv_athp into the model's
// constants, then build_spreading_matrix. Returns the highest coded subband
// (1..31), which the driver stores as maxBand.
[[nodiscard]] int setup_thresholds(PsyModel* m, ThresholdQuiet* t, const SignalParams& p);

// Adaptive threshold in quiet for one channel and sub-block: from the
// partition energies eb, S = sum W[b] * eb[b]; *loudness += (S - *loudness) *
// a98; returns g = 1 + ltq_var * 5.023772e-8 * *loudness (>= 1 for eb >= 0).
// With ltq_var <= 0 returns exactly 1 and leaves *loudness alone.
[[nodiscard]] float ltq_gain_for_block(const float loudness_weight[LTQ_PARTITIONS], float ltq_var,
                                       float a98, const float eb[LTQ_PARTITIONS], float* loudness);

}  // namespace zlt
