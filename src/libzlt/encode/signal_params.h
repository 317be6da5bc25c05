// The encoder settings that the signal path reads, as one plain record. The
// front end (encoder/) copies them from its EncoderSettings before each file;
// the signal path never includes encoder/ headers. Every field carries the
// name of the option that sets it; units are those of the option.
#pragma once

namespace zlt {

inline constexpr int SIGNAL_AUX_COUNT = 10;

struct SignalParams {
    float sampleRate;  // Hz of the file being encoded
    int maxBand;       // highest coded subband 1..31 (from the bandwidth)

    // Threshold in quiet.
    int ltq;         // model 0..5 (other values act as 1)
    float ltq20;     // dB offset reached at 20 kHz
    float ltq_gain;  // dB, used truncated to whole decibels
    float ltq_max;   // dB ceiling, used truncated to whole decibels
    float ltq_var;   // adaptive threshold-in-quiet strength, <= 0 off
    float bw;        // Hz maximum bandwidth

    // Masking model.
    float tmn;     // dB, tone masks noise
    float nmt;     // dB, noise masks tone
    int minval;    // per-partition minimum mode: <= 1 plain, 2 and 3 sloped
    float minSMR;  // dB minimum SMR over the coded bandwidth (coding stage)
    int tmpMask;   // temporal post-masking 0 off, otherwise on
    int cvd;       // clear-voice detection 0 off, 1 on, 2 dual
    int ms;        // mid/side analysis mode 0..15, 0 off
    int ans;       // noise-shaping order 0..6; > 0 asks for line thresholds

    // Coding stages.
    int newcomb;  // scalefactor combination threshold, <= 0 none
    float pns;    // noise substitution threshold, 0 off

    // Short-window transient detection.
    float shortthr[2];     // thresholds of the 256- and 64-point detectors
    float transdetect[4];  // x1, x2, y1, y2 slew rates at 44.1 kHz

    int aux[SIGNAL_AUX_COUNT];  // experimental parameters
};

}  // namespace zlt
