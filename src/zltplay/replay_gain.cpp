// Replay gain and clipping prevention (see replay_gain.h). The gain factor
// is 10^(G / 2000), formed as 2^(log2(e) * G * ln(10) / 2000) as an
// exponential unit computes it; with clipping prevention the whole output
// level (scale times gain) is held at 32767 / (peak + 1), the level at which
// the loudest sample of the stream just reaches full scale.
#include "replay_gain.h"

#include <cmath>

#include "options.h"
#include "share/console_writer.h"

namespace zlt {

namespace {

constexpr double LOG2_E = 1.4426950408889634074;
constexpr double LN_10 = 2.3025850929940456840;
// Hundredths of a decibel to the exponent of a power of 10 in amplitude.
constexpr double GAIN_STEPS_PER_DECADE = 2000.0;
constexpr double FULL_SCALE = 32767.0;

}  // namespace

GainSelection select_gain(int gain_mode, const zlt_info& h) {
    // The header's 16-bit fields, as the library gives them.
    const auto gain = [](int g) { return static_cast<int16_t>(g); };
    const auto peak = [](int p) { return static_cast<uint16_t>(p); };
    switch (gain_mode) {
        case 0:
            return GainSelection{0, peak(h.title_peak)};
        case 1:
            return GainSelection{0, peak(h.album_peak)};
        case 3:
            return GainSelection{gain(h.album_gain), peak(h.album_peak)};
        default:
            return GainSelection{gain(h.title_gain), peak(h.title_peak)};
    }
}

ReplayGain compute_replay_gain(const DecoderSettings& s, const zlt_info& h) {
    const GainSelection sel = select_gain(s.gain_mode, h);
    ReplayGain rg{std::exp2(LOG2_E * sel.gain * LN_10 / GAIN_STEPS_PER_DECADE), 1.0};
    const double limit = FULL_SCALE / (static_cast<double>(sel.peak) + 1.0);
    const double level = static_cast<double>(s.scale) * rg.gain;
    if (s.clip_prevention) {
        console_printf(", ClipDamp ");
        const char* estimate = h.peak_known != 0 ? "" : "?";
        if (sel.peak == 0) {
            console_printf("1 ???");
        } else if (std::fabs(level) <= limit) {
            console_printf("1%s", estimate);
        } else {
            rg.damping = limit / level;
            // |level| > limit keeps the ten-thousandths within +-10000; only
            // a scale that is no number (NaN) fails the comparison above
            // without that bound, and must not reach the conversion.
            const double ten_thousandths = limit * 10000.0 / level + 0.5;
            console_printf(".%04d%s",
                           std::isnan(ten_thousandths) ? 0 : static_cast<int>(ten_thousandths),
                           estimate);
        }
    }
    if (rg.gain != 1.0) console_printf(", Gain %.4f", rg.gain);
    return rg;
}

float replay_gain_total_scale(float scale, const ReplayGain& rg) {
    return static_cast<float>(static_cast<double>(scale) * rg.damping * rg.gain);
}

}  // namespace zlt
