// Quality profiles: the table of tuning values for the whole qualities 0..10,
// apply_quality (interpolating between two rows for a fractional quality),
// the presets, and the per-file profile index derived from the settings in
// force. Stateless apart from the constant table; called by the option parser,
// the program entry (before help) and the encode driver.
#pragma once

#include <cstdint>

namespace zlt {

struct EncoderSettings;

inline constexpr int PROFILE_ROWS = 11;      // qualities 0..10
inline constexpr int PROFILE_INDEX_MIN = 5;  // profile index of quality 0
inline constexpr int PROFILE_NAME_COUNT = 16;

// One row of the profile table, in the widths the table stores.
struct ProfileRow {
    float shortthr[2];
    uint8_t minval;
    uint8_t ltq;
    int8_t ltq20;     // dB
    int8_t ltq_gain;  // dB
    float tmn;        // dB
    float nmt;        // dB
    int8_t minSMR;    // dB
    int8_t ltq_max;   // dB
    uint16_t bw;      // Hz
    uint8_t tmpMask;
    uint8_t cvd;
    float ltq_var;
    uint8_t ms;
    uint8_t newcomb;
    uint8_t ans;
    float pns;
    float transdetect[4];
};

// Row q of the table for the whole quality q (0..10).
[[nodiscard]] const ProfileRow& profile_row(int quality);

// Writes every profile-fed field of s and s->profile from quality q: q below 0
// or not a number is 0, above 10 is 10. r = integer part, t = q - r; the
// fields shortthr, ltq20, ltq_gain, ltq_max, tmn, nmt, bw, ltq_var, pns and
// transdetect are (1 - t) * row r + t * row r+1 in single precision; minval,
// ltq, minSMR, tmpMask, cvd, ms, newcomb and ans come from row r alone;
// profile = r + 5.
void apply_quality(EncoderSettings* s, float quality);

// The quality a preset option applies ("telephone" 2, "thumb" 3, "radio" 4,
// "standard"/"normal" 5, "xtreme"/"extreme" 6, "insane" 7, "braindead" 8),
// given the option name without its "--"; -1 when name is no preset.
[[nodiscard]] int preset_quality(const char* name);

// Per-file profile index: 5, raised to k + 5 for the highest row k whose
// values the settings in force meet or exceed in quality (see the row test
// in profiles.cpp). ltq20, ms, newcomb, ans and transdetect take no part.
// Writes s->profile and returns it.
int recompute_profile(EncoderSettings* s);

// Display name of a profile index 0..15 ("Standard" for 10); "???" outside.
[[nodiscard]] const char* encoder_profile_name(int index);

}  // namespace zlt
