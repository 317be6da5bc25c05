// The plain type-255 frame decoder, the fast one's reference: every field
// read in layout order with the word-by-word reader, every code with a plain
// decode of its table's own form (lookup, lookup then search, search), every
// sample written as it is decoded. Kept simple on purpose; speed is the fast
// decoder's business (frame_decoder_255.cpp).
#include <cstring>

#include "decode/frame_decoder.h"
#include "format/huffman_tables.h"
#include "runtime/zlt_assert.h"

namespace zlt {

namespace {

int decode(BitReader* r, HuffTable id) {
    return huff_decode(r, huff_reader(id), huff_decode_form(id));
}

HuffTable table_at(HuffTable first, int index) {
    return static_cast<HuffTable>(static_cast<int>(first) + index);
}

// Resolutions of channel c, bands 0..n: HDR0, then DHDR1 (5 = escape: 5 bits
// v, resolution v - 8), then DHDR (8 = escape); 23 ends the list, repeating
// the previous band up to n. False on a resolution outside -8..21 (22
// included) or a copy from before channel 0.
bool read_resolutions(BitReader* r, int8_t* res, int n, int c) {
    int prev = decode(r, HuffTable::HDR0);
    if (c + prev < 0) return false;
    res[0] = static_cast<int8_t>(prev);
    for (int b = 1; b <= n; ++b) {
        int v;
        if (b == 1) {
            const int d = decode(r, HuffTable::DHDR1);
            v = d == 5 ? static_cast<int>(bits_be(r, 5)) - 8 : prev + d;
        } else {
            const int d = decode(r, HuffTable::DHDR);
            v = d == 8 ? static_cast<int>(bits_be(r, 5)) - 8 : prev + d;
        }
        if (v == RES_END_MARKER) {
            for (; b <= n; ++b) res[b] = static_cast<int8_t>(prev);
            return true;
        }
        if (v < RES_MIN_COPY || v > RES_MAX_255 || c + v < 0) return false;
        res[b] = static_cast<int8_t>(v);
        prev = v;
    }
    return true;
}

// One scalefactor: DSCF difference to reference, or 11 = escape followed by
// the index in 7 bits. False when it lies outside -6..127.
bool read_scf(BitReader* r, int reference, int* s) {
    const int d = decode(r, HuffTable::DSCF);
    *s = d == 11 ? static_cast<int>(bits_be(r, 7)) : reference + d;
    return *s >= SCF_MIN_255 && *s <= SCF_MAX;
}

// SCFI and the band's scalefactors (the first against the band's held third
// one); SCF is written only when all of them are valid.
bool read_scalefactors(BitReader* r, uint8_t* scfi_out, int8_t* scf) {
    const int scfi = decode(r, HuffTable::SCFI);
    *scfi_out = static_cast<uint8_t>(scfi);
    int s0;
    if (!read_scf(r, scf[2], &s0)) return false;
    int s1 = s0;
    if ((scfi & 2) == 0 && !read_scf(r, s0, &s1)) return false;
    int s2 = s1;
    if ((scfi & 1) == 0 && !read_scf(r, s1, &s2)) return false;
    scf[0] = static_cast<int8_t>(s0);
    scf[1] = static_cast<int8_t>(s1);
    scf[2] = static_cast<int8_t>(s2);
    return true;
}

// Classes 3..8: Count samples per code, symbol s = sum over i of (x_i + m)
// (2m + 1)^i.
void read_groups(BitReader* r, HuffTable table, int count, int m, int32_t* q) {
    const int base = 2 * m + 1;
    for (int i = 0; i < SUBBAND_SAMPLES; i += count) {
        int s = decode(r, table);
        for (int k = 0; k < count - 1; ++k) {
            q[i + k] = s % base - m;
            s /= base;
        }
        q[i + count - 1] = s - m;
    }
}

// Class r = 12..21, h = r - 11: BIGT picks the coding. False on a BIGV class
// with fewer than 0 raw bits.
bool read_big(BitReader* r, int res, int32_t* q) {
    const int h = res - 11;
    const int t = decode(r, HuffTable::BIGT);
    if (t <= 1) {
        const HuffTable table = t == 0 ? HuffTable::BIG1 : HuffTable::BIG2;
        for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
            const int v = decode(r, table);
            q[i] = v * (1 << h) + static_cast<int32_t>(bits_be(r, static_cast<uint32_t>(h)));
        }
        return true;
    }
    if (t <= 3) {
        const HuffTable table = t == 2 ? HuffTable::BIG3 : HuffTable::BIG4;
        const uint32_t low = static_cast<uint32_t>(h + 2);
        for (int i = 0; i < SUBBAND_SAMPLES; i += 2) {
            const int s = decode(r, table);
            q[i] = ((s >> 4) - 8) * (1 << low) + static_cast<int32_t>(bits_be(r, low));
            q[i + 1] = ((s & 15) - 8) * (1 << low) + static_cast<int32_t>(bits_be(r, low));
        }
        return true;
    }
    const HuffTable table = table_at(HuffTable::BIGV1, t - 4);
    for (int i = 0; i < SUBBAND_SAMPLES; i += 3) {
        const int s = decode(r, table);
        int classes[3];
        if (s < 216) {
            classes[0] = s % 6;
            classes[1] = s / 6 % 6;
            classes[2] = s / 36;
        } else {
            classes[0] = classes[1] = classes[2] = s - 210;
        }
        for (int j = 0; j < 3; ++j) {
            const int k = classes[j];
            const int raw_bits = k <= 4 ? h + 4 - k : h + 5 - k;
            if (raw_bits < 0) return false;
            const int32_t base = k <= 4 ? (16 >> k) << h : 0;
            const int32_t v =
                base + static_cast<int32_t>(bits_be(r, static_cast<uint32_t>(raw_bits)));
            q[i + j] = bits_be(r, 1) != 0 ? -v - 1 : v;
        }
    }
    return true;
}

// The samples of one band of class res (2..21). False on a BIGV class the
// class cannot have.
bool read_band(BitReader* r, int res, int32_t* q) {
    switch (res) {
        case 2:
            for (int i = 0; i < SUBBAND_SAMPLES; ++i) q[i] = bits_be(r, 1) != 0 ? 1 : -1;
            return true;
        case 3:
            read_groups(r, table_at(HuffTable::Q11, decode(r, HuffTable::Q1)), 4, 1, q);
            return true;
        case 4:
            read_groups(r, table_at(HuffTable::Q21, decode(r, HuffTable::Q2)), 3, 2, q);
            return true;
        case 5:
            read_groups(r, table_at(HuffTable::Q31, decode(r, HuffTable::Q3)), 2, 3, q);
            return true;
        case 6:
            read_groups(r, table_at(HuffTable::Q41, static_cast<int>(bits_be(r, 1))), 2, 4, q);
            return true;
        case 7:
            read_groups(r, table_at(HuffTable::Q51, static_cast<int>(bits_be(r, 1))), 2, 5, q);
            return true;
        case 8:
            read_groups(r, table_at(HuffTable::Q71, static_cast<int>(bits_be(r, 1))), 2, 7, q);
            return true;
        case 9:
        case 10:
        case 11: {
            const HuffTable first = res == 9    ? HuffTable::Q101
                                    : res == 10 ? HuffTable::Q151
                                                : HuffTable::Q311;
            const HuffTable table = table_at(first, static_cast<int>(bits_be(r, 1)));
            for (int i = 0; i < SUBBAND_SAMPLES; ++i) q[i] = decode(r, table);
            return true;
        }
        default:
            return read_big(r, res, q);
    }
}

int invalid(FrameDecoder* d) {
    d->invalid = true;
    return -1;
}

}  // namespace

int decode_frame_255_reference(FrameDecoder* d, BitReader* r) {
    SubbandFrame* f = &d->frame;
    const int channels = d->channels;
    const int n = decode(r, HuffTable::MAXSUB);  // -1..31
    f->max_band = n;
    std::memset(f->Res, 0, sizeof f->Res);
    std::memset(f->SCFI, 0, sizeof f->SCFI);
    d->section_marks[0] = reader_position(r);

    for (int c = 0; c < channels && n >= 0; ++c) {
        if (!read_resolutions(r, f->Res[c], n, c)) return invalid(d);
    }

    // Mid/side: w bits for every band where either channel is coded (channel
    // 1 is all 0 in mono); wider fields saturate in the byte.
    std::memset(f->MS, 0, sizeof f->MS);
    const uint32_t w = d->ms_field;
    for (int b = 0; w > 0 && b <= n; ++b) {
        if (f->Res[0][b] == 0 && f->Res[1][b] == 0) continue;
        const uint32_t flag = bits_be(r, w);
        f->MS[b] = static_cast<uint8_t>(flag > 255 ? 255 : flag);
    }
    d->section_marks[1] = d->section_marks[2] = reader_position(r);

    for (int c = 0; c < channels; ++c) {
        for (int b = 0; b <= n; ++b) {
            if (f->Res[c][b] == 0) continue;
            if (!read_scalefactors(r, &f->SCFI[c][b], f->SCF[c][b])) return invalid(d);
        }
    }
    d->section_marks[3] = reader_position(r);

    for (int c = 0; c < channels; ++c) {
        for (int b = 0; b <= n; ++b) {
            const int res = f->Res[c][b];
            int32_t* q = f->Q[c][b];
            if (res == 0) continue;  // Q keeps its old content
            if (res == 1) {
                for (int i = 0; i < SUBBAND_SAMPLES; ++i) q[i] = noise_sample(d);
            } else if (res < 0) {
                std::memcpy(q, f->Q[c + res][b], sizeof f->Q[c][b]);
            } else if (!read_band(r, res, q)) {
                return invalid(d);
            }
        }
    }
    d->section_marks[4] = reader_position(r);

    // Frames end on a byte boundary of the stream; the reader's position
    // counts from the first byte it was filled with.
    const uint32_t pad = static_cast<uint32_t>(-reader_position(r) & 7);
    skip_be(r, pad);
    d->section_marks[5] = reader_position(r);
    return n;
}

}  // namespace zlt
