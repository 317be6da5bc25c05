// The profile table and its two uses: apply_quality writes a (possibly
// interpolated) row into the settings; recompute_profile finds, after all of
// a file's options are known, the best row whose demands the settings in
// force still meet, and shows that as the file's profile.
#include "encode/profiles.h"

#include <cstring>

#include "encode/encoder_settings.h"

namespace zlt {

namespace {

// 1e9 switches the corresponding test off.
constexpr float OFF = 1e9f;

// clang-format off
constexpr ProfileRow PROFILE_TABLE[PROFILE_ROWS] = {
    // shortthr      mv ltq  l20  lgn  tmn   nmt  smr lmax   bw   tmp cvd var  ms  nc ans pns    transdetect
    {{OFF, OFF},      1, 3,  30,  30,  3,  -1.0f, 0, 106,  4820, 1, 1,  1.f,  3, 24, 6, 20.f,  {OFF, OFF, OFF, OFF}},
    {{80, OFF},       1, 3,  30,  24,  6,   0.5f, 0, 100,  7570, 1, 1,  1.f,  3, 20, 6,  8.f,  {500, 999, OFF, OFF}},
    {{40, 3.2f},      1, 4,  30,  18,  9,   2.0f, 0,  94, 10300, 1, 1,  1.f,  4, 18, 6,  3.f,  {250, 500, 441, 441}},
    {{20, 1.6f},      2, 4,  12,  12, 12,   3.5f, 0,  88, 13090, 1, 1,  1.f,  5, 15, 6,  1.f,  {167, 333, 196, 196}},
    {{10, 0.8f},      2, 4,   6,   6, 15,   5.0f, 0,  82, 15800, 1, 1,  1.f,  6, 10, 6, 0.25f, {125, 250, 110, 110}},
    {{5, 0.4f},       2, 5,   0,   0, 18,   6.5f, 1,  76, 22000, 1, 2,  1.f, 11,  9, 6,  0.f,  {100, 200, 71, 71}},
    {{4, 0.32f},      2, 5,  -6,  -6, 21,   8.0f, 2,  70, 24000, 1, 2,  1.f, 12,  7, 6,  0.f,  {83, 167, 49, 49}},
    {{3.2f, 0.25f},   2, 5, -12, -12, 24,   9.5f, 3,  64, 24000, 1, 2,  2.f, 13,  5, 6,  0.f,  {71, 143, 36, 36}},
    {{2.5f, 0.2f},    2, 5, -18, -18, 27,  11.0f, 4,  58, 24000, 1, 2,  4.f, 13,  4, 6,  0.f,  {63, 125, 28, 28}},
    {{2, 0.16f},      2, 5, -24, -24, 30,  12.5f, 5,  52, 24000, 1, 2,  8.f, 13,  4, 6,  0.f,  {55, 111, 21, 21}},
    {{1.6f, 0.12f},   2, 5, -30, -30, 33,  14.0f, 6,  46, 24000, 1, 2, 16.f, 15,  2, 6,  0.f,  {50, 100, 18, 18}},
};
// clang-format on

constexpr const char* PROFILE_NAMES[PROFILE_NAME_COUNT] = {
    "n.a",
    "Unstable/Experimental",
    "???",
    "???",
    "???",
    "below Telephone",
    "below Telephone",
    "Telephone",
    "Thumb",
    "Radio",
    "Standard",
    "Xtreme",
    "Insane",
    "BrainDead",
    "above BrainDead",
    "above BrainDead",
};

struct Preset {
    const char* name;
    int quality;
};

constexpr Preset PRESETS[] = {
    {"telephone", 2}, {"thumb", 3},   {"radio", 4},  {"standard", 5},  {"normal", 5},
    {"xtreme", 6},    {"extreme", 6}, {"insane", 7}, {"braindead", 8},
};

float blend(float a, float b, float u, float t) {
    return u * a + t * b;
}

// True when the settings in force demand at least as much as row r does:
// thresholds and limits where lower is better must not exceed the row's,
// those where higher is better must reach it. ltq, tmpMask and cvd compare
// as unsigned, so a negative value never fails them.
bool row_qualifies(const EncoderSettings& s, const ProfileRow& r) {
    return s.shortthr[0] <= r.shortthr[0] && s.shortthr[1] <= r.shortthr[1] &&
           s.minval >= static_cast<int>(r.minval) &&
           static_cast<unsigned>(s.ltq) >= static_cast<unsigned>(r.ltq) &&
           s.ltq_gain <= static_cast<float>(r.ltq_gain) &&
           s.ltq_max <= static_cast<float>(r.ltq_max) && s.tmn >= r.tmn && s.nmt >= r.nmt &&
           s.minSMR >= static_cast<float>(r.minSMR) && s.bw >= static_cast<float>(r.bw) &&
           static_cast<unsigned>(s.tmpMask) >= static_cast<unsigned>(r.tmpMask) &&
           static_cast<unsigned>(s.cvd) >= static_cast<unsigned>(r.cvd) && s.ltq_var <= r.ltq_var &&
           s.pns <= r.pns;
}

}  // namespace

const ProfileRow& profile_row(int quality) {
    if (quality < 0) quality = 0;
    if (quality >= PROFILE_ROWS) quality = PROFILE_ROWS - 1;
    return PROFILE_TABLE[quality];
}

void apply_quality(EncoderSettings* s, float quality) {
    // Written so that a NaN fails the first test and becomes 0.
    if (!(quality >= 0.0f)) quality = 0.0f;
    if (quality > 10.0f) quality = 10.0f;
    const int r = static_cast<int>(quality);
    const float t = quality - static_cast<float>(r);
    const float u = 1.0f - t;
    const ProfileRow& a = PROFILE_TABLE[r];
    // At quality 10 t is 0 and row A alone counts; B only stands in.
    const ProfileRow& b = PROFILE_TABLE[r + 1 < PROFILE_ROWS ? r + 1 : r];

    s->profile = r + PROFILE_INDEX_MIN;
    for (int i = 0; i < 2; ++i) s->shortthr[i] = blend(a.shortthr[i], b.shortthr[i], u, t);
    s->ltq20 = blend(a.ltq20, b.ltq20, u, t);
    s->ltq_gain = blend(a.ltq_gain, b.ltq_gain, u, t);
    s->ltq_max = blend(a.ltq_max, b.ltq_max, u, t);
    s->tmn = blend(a.tmn, b.tmn, u, t);
    s->nmt = blend(a.nmt, b.nmt, u, t);
    s->bw = blend(a.bw, b.bw, u, t);
    s->ltq_var = blend(a.ltq_var, b.ltq_var, u, t);
    s->pns = blend(a.pns, b.pns, u, t);
    for (int i = 0; i < 4; ++i) s->transdetect[i] = blend(a.transdetect[i], b.transdetect[i], u, t);

    s->minval = a.minval;
    s->ltq = a.ltq;
    s->minSMR = a.minSMR;
    s->tmpMask = a.tmpMask;
    s->cvd = a.cvd;
    s->ms = a.ms;
    s->newcomb = a.newcomb;
    s->ans = a.ans;
}

int preset_quality(const char* name) {
    for (const Preset& p : PRESETS)
        if (std::strcmp(name, p.name) == 0) return p.quality;
    return -1;
}

int recompute_profile(EncoderSettings* s) {
    s->profile = PROFILE_INDEX_MIN;
    for (int k = 0; k < PROFILE_ROWS; ++k)
        if (row_qualifies(*s, PROFILE_TABLE[k])) s->profile = k + PROFILE_INDEX_MIN;
    return s->profile;
}

const char* encoder_profile_name(int index) {
    if (index < 0 || index >= PROFILE_NAME_COUNT) return "???";
    return PROFILE_NAMES[index];
}

}  // namespace zlt
