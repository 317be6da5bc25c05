// The encoder's settings: the EncoderSettings record (every field named
// after the option that sets it), its start values, and what the coding
// takes from it (the signal path's parameters, the fade curve, the frame
// count of a stream). Owns nothing; each encoder holds its record. The
// settings of the zltcoder program itself (overwriting, deleting, verbosity,
// its progress display) are the program's, not these.
#pragma once

#include <cstdint>

#include "encode/signal_params.h"

namespace zlt {

inline constexpr int AUX_COUNT = 10;
inline constexpr int WINDOW_COUNT = 4;  // analysis windows of the psychoacoustic model
inline constexpr float DEFAULT_WINDOW_SHAPE = -1.0f;

struct EncoderSettings {
    // Profile-fed fields (written by apply_quality, then by their options).
    float shortthr[2];     // short-FFT thresholds
    int minval;            // MinVal calculation (1 Ardley, 2/3 Tovik)
    int ltq;               // threshold-in-quiet model 0..5
    float ltq20;           // dB offset at 20 kHz
    float ltq_gain;        // dB offset of the threshold in quiet
    float tmn;             // tone masks noise, dB
    float nmt;             // noise masks tone, dB
    float minSMR;          // dB minimum SMR over the coded bandwidth
    float ltq_max;         // dB ceiling of the threshold in quiet
    float bw;              // Hz maximum bandwidth
    int tmpMask;           // temporal post-masking 0/1
    int cvd;               // clear-voice detection 0 off, 1 on, 2 dual
    float ltq_var;         // adaptive threshold in quiet, 0 off
    int ms;                // mid/side mode 0..15
    int newcomb;           // combination setting of the model
    int ans;               // noise-shaping order 0..6
    float pns;             // PNS threshold
    float transdetect[4];  // x1, x2, y1, y2 slew rates of the transient detector

    int profile;    // 5..15: quality row + 5; recomputed per file
    float quality;  // the quality a preset or "--quality" applied last (5 at the start)

    float kbd[3];                       // "--kbd" window shape values
    float window_shapes[WINDOW_COUNT];  // shapes in force for the stream's analysis
                                        // (the psychoacoustic model reads them when it starts;
                                        // zltcoder sets "kbd" to -1,-1,-1, all four -1, before
                                        // each file's options, so "--kbd" acts on one file)
    bool resolution_correction_off;     // "--noco": the quantizer's resolution correction
                                        // table becomes all 1.0 (read by the coding stage)
    int aux[AUX_COUNT];                 // experimental parameters
    bool optimize;                      // "--optimize": each frame coded by the search of
                                        // optimize.h instead of the described allocation
    float bitrate;                      // "--bitrate": average kbit/s aimed at, 0 = none

    float skip;       // seconds skipped at the start of each input
    double dur;       // seconds encoded at most; 1e99 = no limit
    float fadein;     // seconds, >= 0
    float fadeout;    // seconds, >= 0
    float fadeshape;  // 0.001..1000
    float fadeFloor;  // start of the fade curve, derived from fadeshape
    float scale[2];   // linear gain per channel

    int apeVersion;  // 1000 or 2000
    int predict;     // stored only; values above 31 become 32

    float sampleRate;  // Hz, set by the driver per file
    int maxBand;       // highest coded subband 0..31, set by the driver per file
};

// Fills s with the values in force before the first option: the quality-5
// profile, profile 10, scale 1/1, kbd 4,2,-1, window shapes -1, and the other
// start values of the fields' comments (dur 1e99, fadeshape 1 with its floor
// 0.0407906, apeVersion 2000, rest 0).
void encoder_settings_init(EncoderSettings* s);

// Sets every analysis window shape to DEFAULT_WINDOW_SHAPE.
void encoder_reset_window_shapes(EncoderSettings* s);

// 1 - sqrt(1 - 1 / (1 - ln(0.00001) / shape)): the fade position at which the
// fade gain is 0.00001 (-100 dB). 0.0407906 for shape 1.
[[nodiscard]] float fade_floor_for_shape(float shape);

// The signal path's view of the settings: every field of SignalParams copied
// from the field of the same name. Taken once per file, after the options
// and the sample rate are known.
[[nodiscard]] SignalParams encoder_signal_params(const EncoderSettings& s);

// Frames the stream holds for total input sample frames: enough to cover
// total + 481 samples (the codec delay), none for an empty input.
[[nodiscard]] uint64_t stream_frames_for(uint64_t total_samples);

// The fade gain for position x in 0..1 of the fade: 0 at or below 0, 1 at or
// above 1, else e^(shape * (1 - 1 / (x * (2 - x)))).
[[nodiscard]] float fade_gain(float x, float shape);

// The gain n samples into a fade of fade_samples (n counts from the start
// of a fade-in, or down to the end of the input for a fade-out):
// fade_gain(floor + (1 - floor) * n / fade_samples, shape). With the floor
// that belongs to the shape, the gain is 0.00001 (-100 dB) at n = 0 and 1 from
// n = fade_samples on.
[[nodiscard]] float fade_gain_at(double n, double fade_samples, float floor, float shape);

}  // namespace zlt
