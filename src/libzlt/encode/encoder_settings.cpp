/*
 * Gives an EncoderSettings record its start values and derives signal parameters, frame counts and
 * fade gains for the coding. fade_floor_for_shape inverts the curve of fade_gain at the start
 * gain, so a change to one formula needs the matching change in the other. fade_gain_at joins them
 * by mapping a sample position onto the curve above the floor.
 */
#include "encode/encoder_settings.h"

#include <cmath>

#include "encode/profiles.h"
#include "format/frame_format.h"

namespace zlt {

namespace {

// Fade gain at the start of every fade: -100 dB.
constexpr double FADE_START_GAIN = 0.00001;

}  // namespace

void encoder_settings_init(EncoderSettings* s) {
    *s = {};
    apply_quality(s, 5.0f);
    // Set beside the profile so that a later ZLT_PARAM_OPTIMIZE without a bit rate reapplies
    // quality 5.
    s->quality = 5.0f;
    s->kbd[0] = 4.0f;
    s->kbd[1] = 2.0f;
    s->kbd[2] = -1.0f;
    encoder_reset_window_shapes(s);
    s->dur = 1e99;
    s->fadeshape = 1.0f;
    s->fadeFloor = fade_floor_for_shape(1.0f);
    s->scale[0] = s->scale[1] = 1.0f;
    s->apeVersion = 2000;
}

void encoder_reset_window_shapes(EncoderSettings* s) {
    for (float& w : s->window_shapes) w = DEFAULT_WINDOW_SHAPE;
}

float fade_floor_for_shape(float shape) {
    const double q = 1.0 - std::log(FADE_START_GAIN) / static_cast<double>(shape);
    // Solves q = 1 / (x * (2 - x)) for the root below 1. For shape 1, q is about 12.51 and x about
    // 0.0408.
    return static_cast<float>(1.0 - std::sqrt(1.0 - 1.0 / q));
}

SignalParams encoder_signal_params(const EncoderSettings& s) {
    SignalParams p{};
    p.sampleRate = s.sampleRate;
    p.maxBand = s.maxBand;
    p.ltq = s.ltq;
    p.ltq20 = s.ltq20;
    p.ltq_gain = s.ltq_gain;
    p.ltq_max = s.ltq_max;
    p.ltq_var = s.ltq_var;
    p.bw = s.bw;
    p.tmn = s.tmn;
    p.nmt = s.nmt;
    p.minval = s.minval;
    p.minSMR = s.minSMR;
    p.tmpMask = s.tmpMask;
    p.cvd = s.cvd;
    p.ms = s.ms;
    p.ans = s.ans;
    p.newcomb = s.newcomb;
    p.pns = s.pns;
    for (int i = 0; i < 2; ++i) p.shortthr[i] = s.shortthr[i];
    for (int i = 0; i < 4; ++i) p.transdetect[i] = s.transdetect[i];
    static_assert(SIGNAL_AUX_COUNT == AUX_COUNT);
    for (int i = 0; i < AUX_COUNT; ++i) p.aux[i] = s.aux[i];
    return p;
}

uint64_t stream_frames_for(uint64_t total_samples) {
    // Without this return the codec delay alone would give an empty input a frame.
    if (total_samples == 0) return 0;
    return (total_samples + CODEC_DELAY_SAMPLES + FRAME_SAMPLES - 1) / FRAME_SAMPLES;
}

float fade_gain(float x, float shape) {
    if (x <= 0.0f) return 0.0f;
    if (x >= 1.0f) return 1.0f;
    return std::exp(shape * (1.0f - 1.0f / (x * (2.0f - x))));
}

float fade_gain_at(double n, double fade_samples, float floor, float shape) {
    return fade_gain(static_cast<float>(floor + (1.0 - floor) * n / fade_samples), shape);
}

}  // namespace zlt
