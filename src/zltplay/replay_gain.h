// Replay gain and clipping prevention: turns the gain and peak values of a
// stream header (as the library's zlt_info gives them) into the gain factor the "--gain" mode
// selects and, with
// "--prev", the damping factor that keeps the loudest sample below full
// scale. Prints its part of the summary line. Owns no state; the file driver
// calls it once per input.
#pragma once

#include <cstdint>

#include "zlt/zlt.h"

namespace zlt {

struct DecoderSettings;

struct ReplayGain {
    double gain;     // 10^(G / 2000), G in hundredths of a decibel; 1 without gain
    double damping;  // 1 unless clipping prevention lowers the level
};

// What gain_mode takes from the header: 0 no gain and the title peak, 1 no
// gain and the album peak, 3 the album gain and peak, 2 and every other
// value the title gain and peak.
struct GainSelection {
    int16_t gain;   // hundredths of a decibel
    uint16_t peak;  // 16-bit magnitude, 0 = unknown
};
[[nodiscard]] GainSelection select_gain(int gain_mode, const zlt_info& info);

// The factors for the settings' scale, gain mode and clipping prevention,
// printing through console_printf ", ClipDamp " and the damping text when
// clipping prevention is on ("1 ???" for an unknown peak, "1" when the level
// stays below the limit 32767 / (peak + 1), else ".%04d" of the damping in
// ten-thousandths; "?" after the last two when the peak is only an
// estimate), then ", Gain %.4f" when the gain factor is not exactly 1.
[[nodiscard]] ReplayGain compute_replay_gain(const DecoderSettings& settings, const zlt_info& info);

// The decoder's overall level: scale x damping x gain, as the float the
// requantizer's tables are built with.
[[nodiscard]] float replay_gain_total_scale(float scale, const ReplayGain& rg);

}  // namespace zlt
