// Helpers shared by the frame decoders of versions 4..6 and 7 (both read
// little-endian words and fill the record alike). Internal to the decoder
// core; not for the driver.
#pragma once

#include <cstdint>

#include "decode/frame_decoder.h"
#include "format/bit_reader.h"
#include "format/frame_format.h"

namespace zlt {

namespace legacy_frame {

// Valid resolutions and scalefactor indices of versions 4..7: -2 (silence /
// copy), -1 (noise), 0..17; the scalefactor table has entries for -8..127.
inline constexpr int RES_MIN = -2;
inline constexpr int RES_MAX = 17;
inline constexpr int RES_FIRST_RAW = 8;
inline constexpr int SCF_MIN = -8;
inline constexpr int SCF_MAX_INDEX = 127;

inline bool res_valid(int res) {
    return res >= RES_MIN && res <= RES_MAX;
}
inline bool scf_valid(int s) {
    return s >= SCF_MIN && s <= SCF_MAX_INDEX;
}

// A raw class r (8..17) stores r - 1 bits u per sample, sample u - L with
// L = 2^(r - 2) - 1 (63 for class 8 ... 32767 for class 17).
inline int32_t raw_offset(int res) {
    return (int32_t{1} << (res - 2)) - 1;
}

inline int32_t raw_sample(BitReader* r, int res) {
    return static_cast<int32_t>(bits(r, static_cast<uint32_t>(res - 1))) - raw_offset(res);
}

// Highest band 0..m whose resolutions are not both 0; -1 if none.
inline int highest_coded_band(const SubbandFrame& f, int m) {
    int n = -1;
    for (int b = 0; b <= m; ++b) {
        if (f.Res[0][b] != 0 || f.Res[1][b] != 0) n = b;
    }
    return n;
}

// The three scalefactors of a band by its SCFI kind (0: three sent; 1: the
// first, then one for the second and third; 2: one for the first and
// second, then the third; 3: one for all three). read(reference) returns a
// transmitted index given its reference: the band's held third scalefactor
// for the first, the one sent just before for the others. Returns false on
// an index outside -8..127 (scf then keeps its old values).
template <class ReadFn>
inline bool read_scalefactors(int kind, int8_t* scf, ReadFn read) {
    const int s0 = read(scf[2]);
    if (!scf_valid(s0)) return false;
    int s1 = s0;
    int s2;
    switch (kind) {
        case 0:
            s1 = read(s0);
            if (!scf_valid(s1)) return false;
            s2 = read(s1);
            break;
        case 1:
            s1 = read(s0);
            s2 = s1;
            break;
        case 2:
            s2 = read(s0);
            break;
        default:
            s2 = s0;
            break;
    }
    if (!scf_valid(s1) || !scf_valid(s2)) return false;
    scf[0] = static_cast<int8_t>(s0);
    scf[1] = static_cast<int8_t>(s1);
    scf[2] = static_cast<int8_t>(s2);
    return true;
}

// A noise band: 36 samples of the generator, in order.
inline void noise_band(FrameDecoder* d, int32_t* q) {
    for (int i = 0; i < SUBBAND_SAMPLES; ++i) q[i] = noise_sample(d);
}

inline int invalid_frame(FrameDecoder* d) {
    d->invalid = true;
    return -1;
}

}  // namespace legacy_frame

}  // namespace zlt
