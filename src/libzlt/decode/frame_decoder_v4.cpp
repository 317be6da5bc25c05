// Frame decoder of versions 4..6. A frame is bit-contiguous in little-endian
// words: per band the resolution index of channel 0, then (outside the
// intensity bands) the mid/side bit and channel 1's index; the scalefactor
// selections and scalefactors of bands 0..n; then per band the samples of
// the coded classes 1..7 interleaved by position, followed by those of the
// raw classes. The index of a band is a code of its band group's table up to
// 128 kbit/s and raw bits above; the group's class list turns it into a
// resolution.
//
// A scalefactor outside -8..127 marks the frame invalid and stops the read;
// every index a band group's table or raw field yields has a class.
#include <cstring>

#include "decode/frame_decoder.h"
#include "decode/frame_decoder_legacy.h"
#include "decode/legacy_codes.h"
#include "format/bit_reader.h"
#include "format/frame_format.h"
#include "format/stream_header.h"
#include "runtime/zlt_assert.h"

namespace zlt {

namespace {

using namespace legacy_frame;

constexpr uint32_t SCF_FIELD_BITS = 6;

// Band groups: bands 0..10, 11..22, 23..31.
struct BandGroup {
    int last_band;
    uint32_t index_bits;      // raw index width
    LegacyCodeId index_code;  // code of the index
    int8_t classes[16];       // class of index 0, 1, ... (2^index_bits entries)
};
constexpr BandGroup BAND_GROUPS[3] = {
    {10, 4, LegacyCodeId::B, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17}},
    {22, 3, LegacyCodeId::C, {0, 1, 2, 3, 4, 5, 6, 17}},
    {31, 2, LegacyCodeId::D, {0, 1, 2, 17}},
};

inline const BandGroup& band_group(int b) {
    return b <= BAND_GROUPS[0].last_band   ? BAND_GROUPS[0]
           : b <= BAND_GROUPS[1].last_band ? BAND_GROUPS[1]
                                           : BAND_GROUPS[2];
}

// The resolution of one band and channel from its index.
inline int read_resolution(BitReader* r, const BandGroup& g, bool raw) {
    const int index = raw ? static_cast<int>(bits(r, g.index_bits))
                          : legacy_decode(r, legacy_table(g.index_code));
    ZLT_ASSERT(index >= 0 && index < (1 << g.index_bits));
    return g.classes[index];
}

// The code table of a coded class 1..7.
inline const LegacyCodeTable* class_table(int res) {
    return legacy_table(static_cast<LegacyCodeId>(static_cast<int>(LegacyCodeId::V4Q3) + res - 1));
}

inline bool coded_class(int res) {
    return res >= 1 && res < RES_FIRST_RAW;
}

}  // namespace

int intensity_start_band(const StreamHeader& h) {
    const bool legacy = h.StreamVersion != STREAM_TYPE_255;
    if (!h.IntensityStereo || !legacy) return h.MaxBand + 1;
    int start = 4;
    if (h.Bitrate > 160) {
        start = 16;
    } else if (h.Bitrate > 112) {
        start = 12;
    } else if (h.Bitrate > 64) {
        start = 8;
    }
    return start < h.MaxBand ? start : h.MaxBand;
}

int decode_frame_v4(FrameDecoder* d, BitReader* r) {
    SubbandFrame* f = &d->frame;
    const int m = d->max_band;
    const int s = d->intensity_start;
    const bool ms_flags = d->ms_field != 0;
    const bool raw = d->raw_resolution_index;
    std::memset(f->Res, 0, sizeof f->Res);
    std::memset(f->MS, 0, sizeof f->MS);
    std::memset(f->SCFI, 0, sizeof f->SCFI);
    f->max_band = -1;
    d->section_marks[0] = reader_position(r);

    for (int b = 0; b <= m; ++b) {
        const BandGroup& g = band_group(b);
        f->Res[0][b] = static_cast<int8_t>(read_resolution(r, g, raw));
        if (b >= s) continue;  // intensity band: channel 1 has no resolution of its own
        if (ms_flags) f->MS[b] = static_cast<uint8_t>(bits(r, 1));
        f->Res[1][b] = static_cast<int8_t>(read_resolution(r, g, raw));
    }
    const int n = highest_coded_band(*f, m);
    f->max_band = n;
    d->section_marks[1] = reader_position(r);

    // Which channels carry scalefactors: the coded ones, and channel 1 of an
    // intensity band channel 0 codes (its level for the shared samples).
    const auto has_scf = [f, s](int c, int b) {
        if (f->Res[c][b] != 0) return true;
        return c == 1 && b >= s && f->Res[0][b] != 0;
    };

    // Selection v: bit 0 = differences (else raw indices), bits 2..1 = which
    // of the three scalefactors are sent (the SCFI kinds).
    uint8_t selection[MAX_CHANNELS][SUBBANDS] = {};
    const LegacyCodeTable* a = legacy_table(LegacyCodeId::A);
    for (int b = 0; b <= n; ++b) {
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            if (!has_scf(c, b)) continue;
            selection[c][b] = static_cast<uint8_t>(legacy_decode(r, a));
            f->SCFI[c][b] = static_cast<uint8_t>(selection[c][b] >> 1);
        }
    }
    d->section_marks[2] = reader_position(r);

    const LegacyCodeTable* e = legacy_table(LegacyCodeId::E);
    const auto read_difference = [r, e](int reference) { return reference + legacy_decode(r, e); };
    const auto read_raw_index = [r](int) { return static_cast<int>(bits(r, SCF_FIELD_BITS)); };
    for (int b = 0; b <= n; ++b) {
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            if (!has_scf(c, b)) continue;
            const int v = selection[c][b];
            const bool ok = (v & 1) != 0 ? read_scalefactors(v >> 1, f->SCF[c][b], read_difference)
                                         : read_scalefactors(v >> 1, f->SCF[c][b], read_raw_index);
            if (!ok) return invalid_frame(d);
        }
    }
    d->section_marks[3] = reader_position(r);

    for (int b = 0; b <= n; ++b) {
        const int r0 = f->Res[0][b];
        const int r1 = f->Res[1][b];
        int32_t* q0 = f->Q[0][b];
        int32_t* q1 = f->Q[1][b];
        if (coded_class(r0) || coded_class(r1)) {
            const LegacyCodeTable* t0 = coded_class(r0) ? class_table(r0) : nullptr;
            const LegacyCodeTable* t1 = coded_class(r1) ? class_table(r1) : nullptr;
            for (int k = 0; k < SUBBAND_SAMPLES; ++k) {
                if (t0 != nullptr) q0[k] = legacy_decode(r, t0);
                if (t1 != nullptr) q1[k] = legacy_decode(r, t1);
            }
        }
        if (r0 >= RES_FIRST_RAW || r1 >= RES_FIRST_RAW) {
            for (int k = 0; k < SUBBAND_SAMPLES; ++k) {
                if (r0 >= RES_FIRST_RAW) q0[k] = raw_sample(r, r0);
                if (r1 >= RES_FIRST_RAW) q1[k] = raw_sample(r, r1);
            }
        }
    }
    d->section_marks[4] = reader_position(r);
    d->section_marks[5] = d->section_marks[4];
    return n;
}

}  // namespace zlt
