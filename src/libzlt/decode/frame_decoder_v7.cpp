// Version-7 frame decoder. A frame is bit-contiguous in little-endian words:
// resolutions band by band (band 0 as two 4-bit fields, the others as
// RESDIFF differences to the band below), each followed by its mid/side bit
// when a channel codes the band; then SCFI, scalefactors and samples for
// bands 0..n, n being the highest coded band. Every field goes straight into
// the frame record.
//
// Values the record or the tables cannot hold (a resolution outside -2..17,
// a scalefactor outside -8..127) mark the frame invalid and stop the read;
// check_frame reports such a frame as broken.
#include <cstring>

#include "decode/frame_decoder.h"
#include "decode/frame_decoder_legacy.h"
#include "decode/legacy_codes.h"
#include "format/bit_reader.h"
#include "format/frame_format.h"
#include "runtime/zlt_assert.h"

namespace zlt {

namespace {

using namespace legacy_frame;

constexpr int RESDIFF_ESCAPE = 4;
constexpr int DSCF_ESCAPE = 8;
constexpr uint32_t RES_FIELD_BITS = 4;
constexpr uint32_t SCF_FIELD_BITS = 6;

// A resolution against the band below: RESDIFF value, or the escape
// followed by the resolution itself in 4 bits.
inline int read_resolution(BitReader* r, const LegacyCodeTable* resdiff, int below) {
    const int d = legacy_decode(r, resdiff);
    return d == RESDIFF_ESCAPE ? static_cast<int>(bits(r, RES_FIELD_BITS)) : below + d;
}

// Class 1: a table bit, then 12 codes of three samples each,
// s = (x0 + 1) + 3 (x1 + 1) + 9 (x2 + 1).
void read_triples(BitReader* r, int32_t* q) {
    const LegacyCodeTable* t =
        legacy_table(bits(r, 1) != 0 ? LegacyCodeId::Q1B : LegacyCodeId::Q1A);
    for (int i = 0; i < SUBBAND_SAMPLES; i += 3) {
        const int s = legacy_decode(r, t);  // 0..26
        q[i] = s % 3 - 1;
        q[i + 1] = s / 3 % 3 - 1;
        q[i + 2] = s / 9 - 1;
    }
}

// Class 2: a table bit, then 18 codes of two samples, s = (x0 + 2) + 5 (x1 + 2).
void read_pairs(BitReader* r, int32_t* q) {
    const LegacyCodeTable* t =
        legacy_table(bits(r, 1) != 0 ? LegacyCodeId::Q2B : LegacyCodeId::Q2A);
    for (int i = 0; i < SUBBAND_SAMPLES; i += 2) {
        const int s = legacy_decode(r, t);  // 0..24
        q[i] = s % 5 - 2;
        q[i + 1] = s / 5 - 2;
    }
}

// Classes 3..7: a table bit, then one code per sample from the class's pair
// of tables (a, b).
void read_singles(BitReader* r, int res, int32_t* q) {
    ZLT_ASSERT(res >= 3 && res <= 7);
    const int a = static_cast<int>(LegacyCodeId::Q3A) + 2 * (res - 3);
    const LegacyCodeTable* t =
        legacy_table(static_cast<LegacyCodeId>(a + static_cast<int>(bits(r, 1))));
    for (int i = 0; i < SUBBAND_SAMPLES; ++i) q[i] = legacy_decode(r, t);
}

void read_raw(BitReader* r, int res, int32_t* q) {
    for (int i = 0; i < SUBBAND_SAMPLES; ++i) q[i] = raw_sample(r, res);
}

}  // namespace

int decode_frame_v7(FrameDecoder* d, BitReader* r) {
    SubbandFrame* f = &d->frame;
    const int m = d->max_band;
    const bool ms_flags = d->ms_field != 0;
    std::memset(f->Res, 0, sizeof f->Res);
    std::memset(f->MS, 0, sizeof f->MS);
    std::memset(f->SCFI, 0, sizeof f->SCFI);
    f->max_band = -1;
    d->section_marks[0] = reader_position(r);

    // Resolutions and mid/side flags, one band at a time.
    const LegacyCodeTable* resdiff = legacy_table(LegacyCodeId::RESDIFF);
    int r0 = 0;
    int r1 = 0;
    for (int b = 0; b <= m; ++b) {
        if (b == 0) {
            r0 = static_cast<int>(bits(r, RES_FIELD_BITS));
            r1 = static_cast<int>(bits(r, RES_FIELD_BITS));
        } else {
            r0 = read_resolution(r, resdiff, r0);
            if (!res_valid(r0)) return invalid_frame(d);
            r1 = read_resolution(r, resdiff, r1);
            if (!res_valid(r1)) return invalid_frame(d);
        }
        f->Res[0][b] = static_cast<int8_t>(r0);
        f->Res[1][b] = static_cast<int8_t>(r1);
        if (ms_flags && (r0 != 0 || r1 != 0)) f->MS[b] = static_cast<uint8_t>(bits(r, 1));
    }
    const int n = highest_coded_band(*f, m);
    f->max_band = n;
    d->section_marks[1] = reader_position(r);

    const LegacyCodeTable* scfi = legacy_table(LegacyCodeId::SCFI);
    for (int b = 0; b <= n; ++b) {
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            if (f->Res[c][b] != 0) f->SCFI[c][b] = static_cast<uint8_t>(legacy_decode(r, scfi));
        }
    }
    d->section_marks[2] = reader_position(r);

    const LegacyCodeTable* dscf = legacy_table(LegacyCodeId::DSCF);
    const auto read_scf = [r, dscf](int reference) {
        const int v = legacy_decode(r, dscf);
        return v == DSCF_ESCAPE ? static_cast<int>(bits(r, SCF_FIELD_BITS)) : reference + v;
    };
    for (int b = 0; b <= n; ++b) {
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            if (f->Res[c][b] == 0) continue;
            if (!read_scalefactors(f->SCFI[c][b], f->SCF[c][b], read_scf)) return invalid_frame(d);
        }
    }
    d->section_marks[3] = reader_position(r);

    for (int b = 0; b <= n; ++b) {
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            int32_t* q = f->Q[c][b];
            const int res = f->Res[c][b];
            switch (res) {
                case 0:
                    break;  // Q keeps its old content; the requantizer skips the band
                case -2:
                    // Channel 0: a band of zero samples; channel 1: channel
                    // 0's samples of this frame (its gain then uses channel
                    // 0's coefficient).
                    if (c == 0) {
                        std::memset(q, 0, sizeof f->Q[0][b]);
                    } else {
                        std::memcpy(q, f->Q[0][b], sizeof f->Q[0][b]);
                    }
                    break;
                case -1:
                    noise_band(d, q);
                    break;
                case 1:
                    read_triples(r, q);
                    break;
                case 2:
                    read_pairs(r, q);
                    break;
                default:
                    if (res < RES_FIRST_RAW) {
                        read_singles(r, res, q);
                    } else {
                        read_raw(r, res, q);
                    }
                    break;
            }
        }
    }
    d->section_marks[4] = reader_position(r);
    d->section_marks[5] = d->section_marks[4];  // no padding: frames are bit-contiguous
    return n;
}

}  // namespace zlt
