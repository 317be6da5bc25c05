// Short-window transient detection: per sub-block and channel, three
// overlapping 256-point and twelve overlapping 64-point windows; a band whose
// energy rises faster than a slew-rate limit is flagged, and its partitions'
// thresholds are later limited to an estimate from the band's quietest window.
// State: per channel the energies of the last two short windows of every band
// (TransientChannelState), kept by the psychoacoustic model across sub-blocks
// and frames. Called by the model once per sub-block for L, then R.
#pragma once

#include <cstdint>
#include <type_traits>

#include "encode/analysis_windows.h"
#include "encode/signal_kernels.h"
#include "encode/signal_params.h"

namespace zlt {

inline constexpr int TRANSIENT_BANDS256 = 20;  // band indices 1..19 are used
inline constexpr int TRANSIENT_BANDS64 = 10;   // band indices 3..9 are used
inline constexpr int TRANSIENT_FIRST256 = 1;
inline constexpr int TRANSIENT_FIRST64 = 3;
inline constexpr int TRANSIENT_WINDOWS256 = 3;  // 256-point windows per sub-block, hop 128
inline constexpr int TRANSIENT_LINES256 = 128;
inline constexpr int TRANSIENT_WINDOWS64 = 12;  // 64-point windows per sub-block, hop 32
inline constexpr int TRANSIENT_LINES64 = 32;
inline constexpr int TRANSIENT_BUFFER_SAMPLES = 1792;  // analysis buffer of one channel
inline constexpr int TRANSIENT_PARTITIONS = 60;

// Window placement in the analysis buffer: window j of sub-block k starts at
// 384k + BASE + offset + hop*j. The offsets come from aux[0] (256-point) and
// aux[1] (64-point) and are clamped to the ranges that keep every window of
// every sub-block inside the 1792-sample buffer.
inline constexpr int TRANSIENT_BASE256 = 360;
inline constexpr int TRANSIENT_BASE64 = 408;
inline constexpr int TRANSIENT_OFFSET256_MIN = -360, TRANSIENT_OFFSET256_MAX = 152;
inline constexpr int TRANSIENT_OFFSET64_MIN = -408, TRANSIENT_OFFSET64_MAX = 200;

// A detector band: the lines start..end (inclusive) of the short spectrum it
// sums, and the weight that turns its smallest energy into a per-line
// estimate. Unused indices hold {0, -1, 0}.
struct TransientBand {
    int16_t start;
    int16_t end;
    float weight;
};
extern const TransientBand TRANSIENT_BANDS_256[TRANSIENT_BANDS256];
extern const TransientBand TRANSIENT_BANDS_64[TRANSIENT_BANDS64];

// The parameters of one detector's passes: a window whose energy e exceeds
// last and also s_a * last or s_b * beforeLast flags its band; the band's
// estimate is scaled by scale.
struct TransientRates {
    float s_a;    // slew rate over one hop, against last
    float s_b;    // slew rate over two hops, against beforeLast
    float scale;  // the detector's shortthr
};

// Per-file constants.
struct TransientConfig {
    TransientRates rates256;  // transdetect x1, x2 scaled to fs; shortthr[0]
    TransientRates rates64;   // transdetect y1, y2 scaled to fs; shortthr[1]
    int offset256;  // aux[0] clamped to [TRANSIENT_OFFSET256_MIN, TRANSIENT_OFFSET256_MAX]
    int offset64;   // aux[1] clamped to [TRANSIENT_OFFSET64_MIN, TRANSIENT_OFFSET64_MAX]
};
static_assert(std::is_trivially_copyable_v<TransientConfig>);

// Per-channel detector state (energies of the latest short window and of the
// one before, per band index; unused indices stay 0).
struct TransientChannelState {
    float last256[TRANSIENT_BANDS256];
    float before_last256[TRANSIENT_BANDS256];
    float last64[TRANSIENT_BANDS64];
    float before_last64[TRANSIENT_BANDS64];
};
static_assert(std::is_trivially_copyable_v<TransientChannelState>);

// One sub-block's results for one channel: flags (0/1) and estimates per band
// index (unused indices: flag 0, estimate 0).
struct TransientResult {
    int flags256[TRANSIENT_BANDS256];
    int flags64[TRANSIENT_BANDS64];
    float estimate256[TRANSIENT_BANDS256];
    float estimate64[TRANSIENT_BANDS64];
};

// Per-file set-up from the file's parameters: the slew rates transdetect
// (x1, x2, y1, y2 at 44.1 kHz) scaled by sampleRate/44100, the scales
// shortthr, and the window offsets from aux[0] and aux[1], clamped.
void transient_setup(TransientConfig* cfg, const SignalParams& params);

// Start-of-file state: last and beforeLast of every band set to the threshold
// in quiet of the band's partitions (athp: per-line minimum of each of the 60
// partitions, linear power) times the band's line count.
void transient_reset(TransientChannelState* st, const float athp[TRANSIENT_PARTITIONS]);

// One detector pass, overloaded on the shape of the spectra: 3 x 128 for
// the 256-point detector, 12 x 32 for the 64-point one, in time order. For
// every used band index i: flag 1 when some window's energy e exceeds last
// and also s_a * last or s_b * beforeLast; estimate weight * scale *
// (smallest energy among the previous last and the windows that did not
// rise). Writes that detector's flags and estimates of *out (unused indices
// get flag 0 and estimate 0) and updates the channel's last and beforeLast
// of that detector.
void detect_transients(const float power[TRANSIENT_WINDOWS256][TRANSIENT_LINES256],
                       const TransientRates& rates, TransientChannelState* st,
                       TransientResult* out);
void detect_transients(const float power[TRANSIENT_WINDOWS64][TRANSIENT_LINES64],
                       const TransientRates& rates, TransientChannelState* st,
                       TransientResult* out);
// The plain form of both passes (a branch per window), kept to test the
// fast one against.
void detect_transients_plain(const float power[TRANSIENT_WINDOWS256][TRANSIENT_LINES256],
                             const TransientRates& rates, TransientChannelState* st,
                             TransientResult* out);
void detect_transients_plain(const float power[TRANSIENT_WINDOWS64][TRANSIENT_LINES64],
                             const TransientRates& rates, TransientChannelState* st,
                             TransientResult* out);

// Both detectors for sub-block k (0..2) of one channel: the short spectra
// (the kernels' spectrum256 and spectrum64 through the windows w) of the
// channel's analysis buffer (TRANSIENT_BUFFER_SAMPLES floats), then the two
// passes with the rates of cfg.
void transient_analyse(const TransientConfig& cfg, const SignalKernels& kernels,
                       const AnalysisWindows& w, TransientChannelState* st, const float* buffer,
                       int k, TransientResult* out);

// Threshold limit for the flagged bands: a flagged 256-point band i limits
// partitions 3i..3i+2, a flagged 64-point band i partitions 6i..6i+5, to
// min(thr, estimate[i]). thr: the channel's 60 partition thresholds.
void transient_limit(const TransientResult& r, float thr[TRANSIENT_PARTITIONS]);

}  // namespace zlt
