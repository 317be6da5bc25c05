// Psychoacoustic model: per frame of 1152 samples and for each of its three
// 384-sample sub-blocks, the signal-to-mask ratio of every subband for L, R
// and (with mid/side analysis) M, S, plus short-window transient flags and,
// for noise shaping, the masking threshold of spectral lines 0..255.
// Owns the per-file constants (PsyConfig, set by psy_setup,
// build_spreading_matrix and the threshold-in-quiet set-up) and the state
// that runs across sub-blocks and frames (PsyState). Called by the encode
// driver once per frame after the analysis filterbank.
#pragma once

#include <cstdint>
#include <type_traits>

#include "encode/analysis_windows.h"
#include "encode/signal_kernels.h"
#include "encode/signal_params.h"
#include "encode/threshold_quiet.h"
#include "encode/transient_detect.h"

namespace zlt {

inline constexpr int PSY_LINES = 512;      // power lines of the 1024-point spectrum
inline constexpr int PSY_PARTITIONS = 60;  // groups of lines
inline constexpr int PSY_SUBBLOCKS = 3;    // 384-sample sub-blocks per frame
inline constexpr int PSY_SIGNALS = 4;      // L, R, M, S
inline constexpr int PSY_CHANNELS = 2;     // L, R: the model always analyses two
inline constexpr int PSY_SUBBANDS = 32;
inline constexpr int PSY_ANS_LINES = 256;        // lines handed to noise shaping
inline constexpr int PSY_BUFFER_SAMPLES = 1792;  // 640 previous + 1152 current
inline constexpr int PSY_SUBBLOCK_HOP = 384;
inline constexpr int PSY_SPREAD_TAPS_MAX = 80;  // D + U up to 8 kHz
inline constexpr int PSY_SPREAD_LANES = 64;     // the partitions, padded
inline constexpr int PSY_LONG_FFT = 1024;
inline constexpr int PSY_BANDS256 = 20;      // 256-point detector bands, 1..19 used
inline constexpr int PSY_BANDS64 = 10;       // 64-point detector bands, 3..9 used
inline constexpr int PSY_VOICE_MARKS = 304;  // clear-voice mark bytes per channel
inline constexpr int PSY_L = 0, PSY_R = 1, PSY_M = 2, PSY_S = 3;

// Partition b covers lines PSY_PARTITION_START[b]..PSY_PARTITION_END[b]
// inclusive; the table is the same at every sample rate.
extern const int16_t PSY_PARTITION_START[PSY_PARTITIONS];
extern const int16_t PSY_PARTITION_END[PSY_PARTITIONS];

// Edge-term weights of the subband energies (transition band of the
// filterbank), and their reciprocals used by the subband-edge limit.
inline constexpr float PSY_EDGE_T[7] = {0.5f,    0.2776f,   0.1176f,   0.0361f,
                                        0.0075f, 0.000948f, 0.0000598f};
inline constexpr float PSY_EDGE_R[7] = {2.0f,    3.6023f,   8.5034f,   27.701f,
                                        133.33f, 1054.852f, 16722.408f};

// One frame's results. smr is a linear power ratio (not dB). Note the index
// order: smr and lineThreshold are sub-block first, the flags channel first.
struct PsyResult {
    float smr[PSY_SUBBLOCKS][PSY_SIGNALS][PSY_SUBBANDS];  // M, S written only when ms != 0
    int transient256[PSY_CHANNELS][PSY_SUBBLOCKS][PSY_BANDS256];
    int transient64[PSY_CHANNELS][PSY_SUBBLOCKS][PSY_BANDS64];
    float lineThreshold[PSY_SUBBLOCKS][PSY_SIGNALS][PSY_ANS_LINES];  // only when ans > 0
    // Partitions whose mid/side thresholds came from an unknown mode, for
    // the front end's "Unknown stereo mode" lines (0 unless ms is unknown).
    int unknown_stereo_mode;
};
static_assert(std::is_trivially_copyable_v<PsyResult>);

// Per-file constants. psy_init sets the kernels once, psy_setup fills the
// rate-dependent model constants, build_spreading_matrix fills spreading, the
// threshold-in-quiet set-up fills ath, athp, inv_athp, psy_reset derives
// root_ath from ath and sets Hann windows, which psy_set_windows may then
// replace.
struct PsyConfig {
    SignalKernels kernels;            // of the encoder that owns the model
    AnalysisWindows windows;          // of every spectrum the model and its detectors take
    float fs;                         // Hz
    int n_am;                         // partitions 26..n_am-1 use the amplitude mean
    int spread_down;                  // D: partitions reached below the source
    int spread_up;                    // U: targets below j + U (exclusive)
    float weight[PSY_PARTITIONS];     // 1 / line count
    float centre_hz[PSY_PARTITIONS];  // (start + end) * fs / 2048
    float tonal;                      // Ft = 10^(-tmn/10)
    float noise;                      // Fn = 10^(-nmt/10)
    float lo, hi;                     // tonality ratio bounds
    float exponent, multiplier;       // f = multiplier * ratio^exponent between the bounds
    float minval[PSY_PARTITIONS];     // per-partition minimum factor 10^(-v/10)
    float a50, a85, a98;              // smoothing coefficients per sub-block
    float kv;                         // clear-voice scale of the marks
    float spreading[PSY_PARTITIONS][PSY_PARTITIONS];  // [source j][target i], columns sum to 1
    // The same weights tap by tap for the spreading product: spread_tap[t][i]
    // weighs source i - U + 1 + t at target i (0 outside the reach and the
    // partitions); spread_taps = D + U, or 0 when above PSY_SPREAD_TAPS_MAX.
    int spread_taps;
    float spread_tap[PSY_SPREAD_TAPS_MAX][PSY_SPREAD_LANES];
    float ath[PSY_LINES];        // threshold in quiet per line, linear power
    float athp[PSY_PARTITIONS];  // min of ath over the partition
    float inv_athp[PSY_PARTITIONS];
    float root_ath[PSY_LINES];  // sqrt(ath), derived by psy_reset
};

// Per-channel history, reset per file by psy_reset.
struct PsyChannelState {
    float magnitude[2][PSY_LINES];    // sqrt of power of the two previous sub-blocks
    float phase[2][PSY_LINES];        // radians, same slots
    int newest;                       // slot of the previous sub-block (0 or 1)
    float prev_thr[PSY_PARTITIONS];   // pre-echo limit: last threshold before its limit
    float post_fast[PSY_PARTITIONS];  // temporal post-masking: fast average A
    float post_slow[PSY_PARTITIONS];  //   slow average B
    float post_exp[PSY_PARTITIONS];   //   decay exponent C (0: no post-masking yet)
    float post_prev[PSY_PARTITIONS];  //   previous post-masked threshold D
    float loudness;                   // smoothed loudness of the adaptive threshold in quiet
};

// What one sub-block leaves for the later stages of the same sub-block (the
// mid/side thresholds read it). Scratch: rewritten every sub-block.
struct PsySubblock {
    float power[PSY_SIGNALS][PSY_LINES];      // 1024-point power lines
    float phase[PSY_LINES];                   // phases of the channel at hand
    float energy[PSY_SIGNALS][PSY_SUBBANDS];  // subband energies E
    float eb[PSY_SIGNALS][PSY_PARTITIONS];    // partition energies
    float thr[PSY_SIGNALS]
             [PSY_PARTITIONS];  // partition thresholds (L, R: after the pre-echo limit)
    float line_thr[PSY_SIGNALS][PSY_LINES];  // final line thresholds
    float gain[PSY_CHANNELS];                // threshold-in-quiet gains g_L, g_R
};

// What a frame's detectors found: the clear-voice marks of each channel
// (read only where has_voice_marks) and the transient flags and estimates of
// each sub-block and channel.
struct PsyDetections {
    uint8_t voice_marks[PSY_CHANNELS][PSY_VOICE_MARKS];
    bool has_voice_marks[PSY_CHANNELS];
    TransientResult transients[PSY_SUBBLOCKS][PSY_CHANNELS];
};
static_assert(std::is_trivially_copyable_v<PsyDetections>);

// The model's whole state: constants, histories, and scratch so that a frame
// allocates nothing. ltq is filled by setup_thresholds, transient by
// transient_setup (both per file, before psy_reset).
struct PsyModel {
    PsyConfig cfg;
    ThresholdQuiet ltq;
    TransientConfig transient;
    PsyChannelState ch[PSY_CHANNELS];
    TransientChannelState detector[PSY_CHANNELS];
    PsyDetections detections;  // of the frame psy_analyse_frame works on
    PsySubblock sub;
};
static_assert(std::is_trivially_copyable_v<PsyModel>);

// Once per model: the kernels every spectrum, the per-line kernel, the powers
// and the clear-voice detection of the model run with (a copy of the record).
void psy_init(PsyModel* m, const SignalKernels& kernels);

// Per-file set-up, from the block hop (384), minval, fs in Hz, tmn and nmt in
// dB: fills every PsyConfig field except the kernels, spreading and the ath
// arrays.
void psy_setup(PsyModel* m, int hop, int minval, float fs, float tmn, float nmt);

// Bark-scale spreading matrix for the rate fs (Hz); needs psy_setup first.
void build_spreading_matrix(PsyModel* m, float fs);

// Bark value of a frequency in Hz (the scale the spreading works on).
[[nodiscard]] float psy_bark(float hz);

// The required per-partition signal-to-noise ratio in dB behind MinVal, for a
// partition centre at centre_hz.
[[nodiscard]] float psy_minval_db(float centre_hz, int minval, float tmn, float nmt);

// Start-of-file reset: Hann windows, histories, pre-echo and post-masking
// starts from this file's threshold in quiet, detector states, loudness.
// Also derives root_ath from this file's ath.
// Run after the threshold-in-quiet set-up of the file.
void psy_reset(PsyModel* m);

// The window shapes of the file (after psy_reset): 64-, 256-, 1024- and
// 1792-point, as set_windows takes them.
void psy_set_windows(PsyModel* m, float v64, float v256, float v1024, float v1792);

// Analyses one frame. buffer: two channels of PSY_BUFFER_SAMPLES floats, the
// right channel at buffer + PSY_BUFFER_SAMPLES (640 samples of the previous
// frame, then the frame's 1152). last_subband: 31. Reads tmpMask, cvd, ms
// and ltq_var from params, and ans as given (the transient detectors' rates
// and scales come from transient_setup). Fills smr of L and R (and of M and
// S when ms != 0), both flag arrays, and lineThreshold of L and R (M and S
// when ms != 0) when ans > 0. Needs psy_reset for the file. The same as
// psy_detect_frame into m->detections, then psy_analyse_detected with them.
void psy_analyse_frame(PsyModel* m, const SignalParams& params, const float* buffer,
                       int last_subband, int ans, PsyResult* out);

// The first part of a frame's analysis: the clear-voice detection of each
// channel (when params.cvd != 0) and the transient detection of the three
// sub-blocks of each channel. Of the model it reads the kernels, the windows
// and the transient configuration and updates only the transient detectors
// (m->detector), so that it may run for one frame on one thread while
// psy_analyse_detected runs for an earlier frame on another.
void psy_detect_frame(PsyModel* m, const SignalParams& params, const float* buffer,
                      PsyDetections* out);

// Its parts: the clear-voice detection of both channels (no state but the
// model's kernels and windows), and the transient detection of the three
// sub-blocks of one channel (that channel's detector state). Each channel's
// detections, run frame by frame, may run on a thread of their own.
void psy_detect_voice(const PsyConfig& cfg, const SignalParams& params, const float* buffer,
                      PsyDetections* out);
void psy_detect_transients(PsyModel* m, const float* buffer, int ch, PsyDetections* out);

// The rest of a frame's analysis, from its detections: everything of the
// model but the transient detectors. Fills out as psy_analyse_frame does.
void psy_analyse_detected(PsyModel* m, const SignalParams& params, const float* buffer,
                          int last_subband, int ans, const PsyDetections& detections,
                          PsyResult* out);

// One sub-block k (0..2) of a frame: its transient detection into
// m->detections, then the work of psy_analyse_detected for it, with the voice
// marks already in m->detections. Results go to sub-block k of out; m->sub
// keeps the sub-block's intermediate values.
void psy_analyse_subblock(PsyModel* m, const SignalParams& params, const float* buffer, int k,
                          int last_subband, int ans, PsyResult* out);

// Building blocks shared with the mid/side thresholds.

// Subband energies E[sb] with the transition-band edge terms, from 512
// power lines.
void psy_subband_energies(const float power[PSY_LINES], float energy[PSY_SUBBANDS]);

// Partition energies: plain sums of the lines, or for partitions 26..n_am-1
// the squared sum of the square roots times the partition weight.
void psy_partition_energies(const PsyConfig& cfg, const float power[PSY_LINES],
                            float eb[PSY_PARTITIONS]);

// Line thresholds L[k] = (sqrt(thr[b]) + sqrt(gain * ath[k]))^2 for every line
// k of partition b, then the subband-edge limit.
void psy_line_thresholds(const PsyConfig& cfg, const float thr[PSY_PARTITIONS], float gain,
                         float line_thr[PSY_LINES]);

// Subband-edge limit in place: each line near a subband border is at most its
// mirror line across the border times the inverse edge weight.
void psy_limit_at_subband_edges(float line_thr[PSY_LINES]);
// Its plain form (the same results), kept as the reference of the tests.
void psy_limit_at_subband_edges_plain(float line_thr[PSY_LINES]);

// Spreading of the partition energies eb and weighted unpredictabilities
// cb over the Bark scale (the model's step), in the fast form, and in the
// plain form it is tested against.
void psy_spread(const PsyConfig& cfg, const float eb[PSY_PARTITIONS],
                const float cb[PSY_PARTITIONS], float ecb[PSY_PARTITIONS],
                float ct[PSY_PARTITIONS]);
void psy_spread_plain(const PsyConfig& cfg, const float eb[PSY_PARTITIONS],
                      const float cb[PSY_PARTITIONS], float ecb[PSY_PARTITIONS],
                      float ct[PSY_PARTITIONS]);

// smr[sb] = E[sb] * 0.09007622 / min of the subband's 16 line thresholds, for
// sb = 0..last_subband.
void psy_subband_smr(const float energy[PSY_SUBBANDS], const float line_thr[PSY_LINES],
                     int last_subband, float smr[PSY_SUBBANDS]);

}  // namespace zlt
