// Short-window transient detection. For every detector band the energy of
// each short window is compared, in time order, with the energy of the
// window before it (last) and the one before that (beforeLast). A window
// whose energy rises by more than the slew rate s_a over one hop, or by more
// than s_b over two hops, flags the band for the sub-block. The band's
// estimate is the smallest energy among the previous sub-block's last window
// and the windows that did not rise, times a fixed per-band weight (roughly
// one over the band's line count, but fixed as listed) and the shortthr
// scale; the model limits the partition thresholds of flagged bands to it.
#include "encode/transient_detect.h"

#include <algorithm>

#include "encode/signal_kernels.h"
#include "runtime/zlt_assert.h"

#ifdef __FAST_MATH__
#error "the signal path depends on IEEE single-precision rounding"
#endif

namespace zlt {

// Line ranges over the 128 lines of the 256-point spectrum (line l at
// l*fs/256; subband sb spans lines 4sb..4sb+3). The weights are fixed
// constants, not derived from the widths.
const TransientBand TRANSIENT_BANDS_256[TRANSIENT_BANDS256] = {
    {0, -1, 0.0f},       {0, 2, 1.0f / 2},    {1, 3, 1.0f / 3},    {2, 4, 1.0f / 3},
    {3, 5, 1.0f / 3},    {4, 7, 1.0f / 3},    {6, 8, 1.0f / 4},    {7, 9, 1.0f / 3},
    {9, 11, 1.0f / 3},   {11, 13, 1.0f / 3},  {13, 15, 1.0f / 3},  {16, 19, 1.0f / 3},
    {19, 23, 1.0f / 4},  {24, 29, 1.0f / 5},  {30, 37, 1.0f / 6},  {37, 47, 1.0f / 8},
    {47, 59, 1.0f / 11}, {59, 75, 1.0f / 13}, {75, 96, 1.0f / 17}, {96, 127, 1.0f / 22},
};

// Line ranges over the 32 lines of the 64-point spectrum (line l lies in
// subband l).
const TransientBand TRANSIENT_BANDS_64[TRANSIENT_BANDS64] = {
    {0, -1, 0.0f},    {0, -1, 0.0f},    {0, -1, 0.0f},     {1, 3, 1.0f},       {2, 4, 1.0f / 2},
    {3, 5, 1.0f / 3}, {5, 7, 1.0f / 3}, {7, 11, 1.0f / 3}, {11, 18, 1.0f / 3}, {18, 31, 1.0f / 3},
};

namespace {

// 1/44100 as the single-precision constant the slew-rate scaling uses.
constexpr float INV_44100 = 2.2675736545352265e-05f;

// One detector's layout: its band table with the used indices first..count-1,
// and its short spectra, `windows` of `lines` lines each.
struct DetectorLayout {
    const TransientBand* bands;
    int first;
    int count;
    int windows;
    int lines;
};
constexpr DetectorLayout LAYOUT256{TRANSIENT_BANDS_256, TRANSIENT_FIRST256, TRANSIENT_BANDS256,
                                   TRANSIENT_WINDOWS256, TRANSIENT_LINES256};
constexpr DetectorLayout LAYOUT64{TRANSIENT_BANDS_64, TRANSIENT_FIRST64, TRANSIENT_BANDS64,
                                  TRANSIENT_WINDOWS64, TRANSIENT_LINES64};

// What a pass runs with: the detector's layout and the file's rates.
struct DetectorPass {
    DetectorLayout layout;
    TransientRates rates;
};

// The state a pass carries on (one detector's band histories of a channel)
// and the results it writes, per band index.
struct DetectorState {
    float* last;
    float* before_last;
};
struct DetectorResult {
    int* flags;
    float* estimate;
};

DetectorState state256(TransientChannelState* st) {
    return {st->last256, st->before_last256};
}
DetectorState state64(TransientChannelState* st) {
    return {st->last64, st->before_last64};
}
DetectorResult result256(TransientResult* out) {
    return {out->flags256, out->estimate256};
}
DetectorResult result64(TransientResult* out) {
    return {out->flags64, out->estimate64};
}

// The generic pass over the detector's spectra.
// OPT: whether a window rose is data (noise rises about half the time), so
// the flag and the estimate are updated by selects instead of branches; the
// comparisons and the minimum are those of detect_plain, which gives the
// same bits (tested).
void detect(const DetectorPass& p, const float* ZLT_RESTRICT power, DetectorState st,
            DetectorResult out) {
    const TransientBand* bands = p.layout.bands;
    const int windows = p.layout.windows;
    const int lines = p.layout.lines;
    const float s_a = p.rates.s_a;
    const float s_b = p.rates.s_b;
    const float scale = p.rates.scale;
    float* ZLT_RESTRICT last = st.last;
    float* ZLT_RESTRICT before_last = st.before_last;
    int* ZLT_RESTRICT flags = out.flags;
    float* ZLT_RESTRICT estimate = out.estimate;
    for (int i = 0; i < p.layout.first; ++i) {
        flags[i] = 0;
        estimate[i] = 0.0f;
    }
    for (int i = p.layout.first; i < p.layout.count; ++i) {
        const int start = bands[i].start;
        const int end = bands[i].end;
        int flag = 0;
        float q = last[i];
        float l = last[i];
        float bl = before_last[i];
        for (int j = 0; j < windows; ++j) {
            const float* w = power + j * lines;
            float e = 0.0f;
            for (int n = start; n <= end; ++n) e += w[n];
            const bool rose = e > l;
            flag |= static_cast<int>(rose & ((e > s_a * l) | (e > s_b * bl)));
            const float lower = std::min(q, e);
            q = rose ? q : lower;
            bl = l;
            l = e;
        }
        last[i] = l;
        before_last[i] = bl;
        flags[i] = flag;
        estimate[i] = q * bands[i].weight * scale;
    }
}

// The plain form: a branch on every window's rise.
void detect_plain(const DetectorPass& p, const float* ZLT_RESTRICT power, DetectorState st,
                  DetectorResult out) {
    const DetectorLayout& d = p.layout;
    for (int i = 0; i < d.first; ++i) {
        out.flags[i] = 0;
        out.estimate[i] = 0.0f;
    }
    for (int i = d.first; i < d.count; ++i) {
        const int start = d.bands[i].start;
        const int end = d.bands[i].end;
        int flag = 0;
        float q = st.last[i];
        float l = st.last[i];
        float bl = st.before_last[i];
        for (int j = 0; j < d.windows; ++j) {
            const float* w = power + j * d.lines;
            float e = 0.0f;
            for (int n = start; n <= end; ++n) e += w[n];
            if (e > l) {
                if (e > p.rates.s_a * l || e > p.rates.s_b * bl) flag = 1;
            } else {
                q = std::min(q, e);
            }
            bl = l;
            l = e;
        }
        st.last[i] = l;
        st.before_last[i] = bl;
        out.flags[i] = flag;
        out.estimate[i] = q * d.bands[i].weight * p.rates.scale;
    }
}

}  // namespace

void transient_setup(TransientConfig* cfg, const SignalParams& params) {
    const float* transdetect = params.transdetect;
    const float fs = params.sampleRate;
    // WATCHOUT: x * fs * (1/44100) in this order, as single precision, so the
    // rates match those of other builds bit for bit.
    cfg->rates256 = {transdetect[0] * fs * INV_44100, transdetect[1] * fs * INV_44100,
                     params.shortthr[0]};
    cfg->rates64 = {transdetect[2] * fs * INV_44100, transdetect[3] * fs * INV_44100,
                    params.shortthr[1]};
    // Outside these ranges a window of the first or last sub-block would leave
    // the analysis buffer; the offsets are experimental, so they are clamped.
    cfg->offset256 = std::clamp(params.aux[0], TRANSIENT_OFFSET256_MIN, TRANSIENT_OFFSET256_MAX);
    cfg->offset64 = std::clamp(params.aux[1], TRANSIENT_OFFSET64_MIN, TRANSIENT_OFFSET64_MAX);
}

void transient_reset(TransientChannelState* st, const float athp[TRANSIENT_PARTITIONS]) {
    *st = {};
    // Band i of the 256-point detector covers partitions 3i..3i+2, band i of
    // the 64-point detector partitions 6i..6i+5: start from the quietest
    // per-line threshold in quiet there, summed over the band's lines.
    for (int i = TRANSIENT_FIRST256; i < TRANSIENT_BANDS256; ++i) {
        float m = athp[3 * i];
        for (int b = 3 * i + 1; b < 3 * i + 3; ++b) m = std::min(m, athp[b]);
        const float e =
            m * static_cast<float>(TRANSIENT_BANDS_256[i].end - TRANSIENT_BANDS_256[i].start + 1);
        st->last256[i] = e;
        st->before_last256[i] = e;
    }
    for (int i = TRANSIENT_FIRST64; i < TRANSIENT_BANDS64; ++i) {
        float m = athp[6 * i];
        for (int b = 6 * i + 1; b < 6 * i + 6; ++b) m = std::min(m, athp[b]);
        const float e =
            m * static_cast<float>(TRANSIENT_BANDS_64[i].end - TRANSIENT_BANDS_64[i].start + 1);
        st->last64[i] = e;
        st->before_last64[i] = e;
    }
}

void detect_transients(const float power[TRANSIENT_WINDOWS256][TRANSIENT_LINES256],
                       const TransientRates& rates, TransientChannelState* st,
                       TransientResult* out) {
    detect({LAYOUT256, rates}, &power[0][0], state256(st), result256(out));
}

void detect_transients(const float power[TRANSIENT_WINDOWS64][TRANSIENT_LINES64],
                       const TransientRates& rates, TransientChannelState* st,
                       TransientResult* out) {
    detect({LAYOUT64, rates}, &power[0][0], state64(st), result64(out));
}

void detect_transients_plain(const float power[TRANSIENT_WINDOWS256][TRANSIENT_LINES256],
                             const TransientRates& rates, TransientChannelState* st,
                             TransientResult* out) {
    detect_plain({LAYOUT256, rates}, &power[0][0], state256(st), result256(out));
}

void detect_transients_plain(const float power[TRANSIENT_WINDOWS64][TRANSIENT_LINES64],
                             const TransientRates& rates, TransientChannelState* st,
                             TransientResult* out) {
    detect_plain({LAYOUT64, rates}, &power[0][0], state64(st), result64(out));
}

void transient_analyse(const TransientConfig& cfg, const SignalKernels& kernels,
                       const AnalysisWindows& w, TransientChannelState* st, const float* buffer,
                       int k, TransientResult* out) {
    ZLT_ASSERT(k >= 0 && k < 3);
    float p256[TRANSIENT_WINDOWS256][TRANSIENT_LINES256];
    float p64[TRANSIENT_WINDOWS64][TRANSIENT_LINES64];
    const float* base256 = buffer + 384 * k + TRANSIENT_BASE256 + cfg.offset256;
    for (int j = 0; j < TRANSIENT_WINDOWS256; ++j)
        kernels.spectrum256(w, base256 + 128 * j, p256[j]);
    const float* base64 = buffer + 384 * k + TRANSIENT_BASE64 + cfg.offset64;
    for (int j = 0; j < TRANSIENT_WINDOWS64; ++j) kernels.spectrum64(w, base64 + 32 * j, p64[j]);
    detect_transients(p256, cfg.rates256, st, out);
    detect_transients(p64, cfg.rates64, st, out);
}

void transient_limit(const TransientResult& r, float thr[TRANSIENT_PARTITIONS]) {
    for (int i = TRANSIENT_FIRST256; i < TRANSIENT_BANDS256; ++i) {
        if (!r.flags256[i]) continue;
        for (int b = 3 * i; b < 3 * i + 3; ++b) thr[b] = std::min(thr[b], r.estimate256[i]);
    }
    for (int i = TRANSIENT_FIRST64; i < TRANSIENT_BANDS64; ++i) {
        if (!r.flags64[i]) continue;
        for (int b = 6 * i; b < 6 * i + 6; ++b) thr[b] = std::min(thr[b], r.estimate64[i]);
    }
}

}  // namespace zlt
