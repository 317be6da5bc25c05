// Reference writer of type-255 streams. Every field is emitted in layout
// order with plain loops; nothing here is tuned, since its job is to be
// obviously right. Symbol mappings (what the decoder inverts):
//   Res 3:  s = (x0+1) + 3(x1+1) + 9(x2+1) + 27(x3+1)   Q1 selector, Q11..Q14
//   Res 4:  s = (x0+2) + 5(x1+2) + 25(x2+2)              Q2 selector, Q21..Q24
//   Res 5:  s = (x0+3) + 7(x1+3)                         Q3 selector, Q31..Q34
//   Res 6..8: s = (x0+m) + (2m+1)(x1+m), m = 4, 5, 7      1 bit, Q41/Q42 ...
//   Res 9..11: the sample value itself                   1 bit, Q101/Q102 ...
//   Res 12..21 (h = Res - 11): BIGT, then BIG1/BIG2 (high part, h raw bits),
//   BIG3/BIG4 (two 4-bit high parts, 2 x (h+2) raw bits) or BIGV1..BIGV3
//   (three magnitude classes, raw bits and a sign bit per sample).
#include "tools/stream_builder.h"

#include <cstring>

#include "format/huffman_tables.h"
#include "format/stream_header.h"
#include "runtime/zlt_assert.h"

namespace zlt {

namespace {

// Adds an offset to an enumerator, so tables reached this way must stay consecutive in HuffTable:
// Q11..Q14, Q21..Q24, Q31..Q34, the pairs from Q41 and from Q101, and BIGV1..BIGV3. Reordering
// them would silently select other tables.
HuffTable table_at(HuffTable first, int index) {
    return static_cast<HuffTable>(static_cast<int>(first) + index);
}

void code(BitWriter* w, HuffTable t, int value) {
    write_code(w, huff_writer(t), nullptr, value);
}

// Appends n bits (n may be 0, unlike put_bits).
void raw(BitWriter* w, uint32_t value, int n) {
    if (n > 0) put_bits(w, value, static_cast<uint32_t>(n));
}

// Position of the highest set bit counted from 1, and 0 for m = 0: 5 (binary 101) gives 3.
int bit_length(uint32_t m) {
    int n = 0;
    while (m != 0) {
        ++n;
        m >>= 1;
    }
    return n;
}

// Lowest band a >= 1 such that bands a - 1..n all equal res[n]; n + 1 when
// band n - 1 already differs (no marker possible).
int lowest_marker_band(const int8_t* res, int n) {
    // Walks down while the band below still equals the top one, and leaves bands a..n equal. For
    // res = 3, 5, 5, 5 and n = 3 it stops at a = 1, and the result is 2: bands 1..3 are equal, so
    // band 1 is coded and the marker can stand at band 2. With n = 0 the result is 1, again n + 1.
    int a = n;
    while (a >= 1 && res[a - 1] == res[n]) --a;
    return a + 1;
}

// Codes band 0 directly and each later band as the difference from the band below, up to n or the
// end marker. Bands from the marker on get no bits, since they repeat the last coded value.
void write_resolutions(BitWriter* w, const int8_t* res, int n, int8_t marker_choice,
                       uint32_t escape_mask) {
    // Works as "none" because the band loop starts at 1 and so never meets it.
    int marker = 0;  // 0: none
    if (marker_choice == END_MARKER_AUTO) {
        bool all_zero = true;
        for (int b = 0; b <= n; ++b) all_zero = all_zero && res[b] == 0;
        const int a = lowest_marker_band(res, n);
        // Bands a - 1..n are equal, so this asks for at least eight equal bands: with n = 7 only a
        // = 1 passes. The all-zero case below therefore matters only for n = 1..6; longer all-zero
        // channels already get a = 1 here.
        if (n > 6 && a <= n - 6)
            marker = a;
        else if (all_zero && n >= 1)
            marker = 1;
    } else if (marker_choice > 0) {
        marker = marker_choice;
        // A marker above the lowest possible band is valid too: the equal bands before it are then
        // coded one by one with difference 0.
        ZLT_ASSERT(marker <= n && lowest_marker_band(res, n) <= marker);
    }
    code(w, HuffTable::HDR0, res[0]);
    for (int b = 1; b <= n; ++b) {
        const bool first = b == 1;
        const HuffTable t = first ? HuffTable::DHDR1 : HuffTable::DHDR;
        // Each escape symbol lies one above the largest codable difference of its table: 4 for
        // DHDR1, 7 for DHDR.
        const int escape = first ? 5 : 8;
        if (b == marker) {
            code(w, t, escape);
            // The marker travels in the same 5-bit field as an escaped resolution, so
            // RES_END_MARKER must differ from every real one.
            raw(w, RES_END_MARKER + 8, 5);
            return;
        }
        const int d = res[b] - res[b - 1];
        const bool codable = first ? (d >= -12 && d <= 4) : (d >= -7 && d <= 7);
        // Going from 0 in band 0 to 5 in band 1 has no code (5 is the escape), so the escape and
        // then 5 + 8 = 13 are written. The offset 8 maps -8..21 to 0..29. Bit 0 of the mask has no
        // effect.
        if (codable && (escape_mask >> b & 1u) == 0) {
            code(w, t, d);
        } else {
            code(w, t, escape);
            raw(w, static_cast<uint32_t>(res[b] + 8), 5);
        }
    }
}

// Sends one to three values, each relative to the value sent before it and the first relative to
// *ref. Afterwards *ref holds s2 even when s2 itself was not sent, because the next coded frame of
// this band starts from it.
void write_scalefactors(BitWriter* w, int8_t* ref, const int8_t* scf, uint8_t given_scfi,
                        bool explicit_scfi, uint8_t escape_mask) {
    const int s0 = scf[0], s1 = scf[1], s2 = scf[2];
    // Bit 1 says s1 repeats s0, bit 0 says s2 repeats s1. For 20, 20, 25 this gives 2, and only 20
    // and 25 are sent.
    int scfi = 2 * (s1 == s0) + (s2 == s1);
    if (explicit_scfi) {
        ZLT_ASSERT(given_scfi <= 3);
        // A set bit drops a value from the stream, so the equality it claims must hold. A clear
        // bit is valid even for equal values, which are then sent again.
        ZLT_ASSERT((given_scfi & 2) == 0 || s1 == s0);
        ZLT_ASSERT((given_scfi & 1) == 0 || s2 == s1);
        scfi = given_scfi;
    }
    code(w, HuffTable::SCFI, scfi);
    int sent[3];
    int count = 0;
    sent[count++] = s0;
    if (scfi == 0 || scfi == 1) sent[count++] = s1;
    if (scfi == 0 || scfi == 2) sent[count++] = s2;
    int reference = *ref;
    // Index i counts transmitted values, not s0..s2: with scfi 2, bit 1 of escape_mask applies to
    // s2.
    for (int i = 0; i < count; ++i) {
        const int s = sent[i];
        ZLT_ASSERT(s >= SCF_MIN_255 && s <= SCF_MAX);
        const int d = s - reference;
        if ((escape_mask >> i & 1u) != 0 || d < -10 || d > 10) {
            // The escape field has 7 unsigned bits, so a negative scalefactor can be sent only as
            // a difference of at most 10.
            ZLT_ASSERT(s >= 0 && s <= 127);
            code(w, HuffTable::DSCF, 11);
            raw(w, static_cast<uint32_t>(s), 7);
        } else {
            code(w, HuffTable::DSCF, d);
        }
        reference = s;
    }
    *ref = static_cast<int8_t>(s2);
}

// Three samples of a BIGV triple, per the encoder's class rule.
void write_bigv_triple(BitWriter* w, HuffTable t, const int32_t* a, int h) {
    uint32_t m[3];
    int e[3];
    for (int i = 0; i < 3; ++i) {
        // Negative values are stored as -a - 1, so -1 has magnitude 0 and -5 has 4. With the sign
        // bit, k magnitude bits cover -2^k..2^k - 1.
        m[i] = a[i] >= 0 ? static_cast<uint32_t>(a[i]) : static_cast<uint32_t>(-a[i] - 1);
        e[i] = bit_length(m[i]) - h;
    }
    // All three magnitudes fit in fewer than h bits, so they share the width of the longest. With
    // h = 3 and samples 1, -2, 0 the magnitudes are 1, 1, 0, big is -2, the symbol is 217, and
    // each sample takes one raw bit and a sign. When all magnitudes are 0 the width is 0, which
    // raw accepts.
    if (e[0] < 0 && e[1] < 0 && e[2] < 0) {
        int big = e[0];
        if (e[1] > big) big = e[1];
        if (e[2] > big) big = e[2];
        code(w, t, 215 - big);  // uniform class 5 - big, h + big raw bits each
        for (int i = 0; i < 3; ++i) {
            raw(w, m[i], h + big);
            put_bit(w, a[i] < 0);
        }
        return;
    }
    for (int& x : e) x = x < 0 ? 0 : x;
    // The same as (5 - e0) + 6(5 - e1) + 36(5 - e2), so these symbols fill 0..215 and the uniform
    // ones start at 216. With h = 3, samples 20, -3, 6 have magnitudes 20, 2, 6 and excess lengths
    // 2, 0, 0: symbol 213.
    code(w, t, 215 - e[0] - 6 * e[1] - 36 * e[2]);
    for (int i = 0; i < 3; ++i) {
        // Class 5 - e: a magnitude of h + e bits whose leading one is implied
        // (e > 0), or any h-bit magnitude (e = 0).
        const int n = e[i] > 0 ? h + e[i] - 1 : h;
        // The mask removes the implied leading one: 20 (binary 10100) with h = 3 is sent as the
        // four bits 0100.
        raw(w, m[i] & ((1u << n) - 1), n);
        put_bit(w, a[i] < 0);
    }
}

// Writes one band's samples with the coding that class r prescribes; t is the caller's table
// choice. The group loops need SUBBAND_SAMPLES to be a multiple of 2, 3 and 4, or they would read
// past q.
void write_samples(BitWriter* w, int r, int t, const int32_t* q) {
    if (r <= 1) return;  // copy, not coded, noise: no sample bits
    if (r == 2) {
        for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
            // One bit per sample leaves no code for 0.
            ZLT_ASSERT(q[i] == 1 || q[i] == -1);
            put_bit(w, q[i] > 0);
        }
        return;
    }
    if (r <= 5) {
        // Groups of g samples in -m..m, base 2m + 1.
        static constexpr int GROUP[3] = {4, 3, 2};
        static constexpr HuffTable SELECTOR[3] = {HuffTable::Q1, HuffTable::Q2, HuffTable::Q3};
        static constexpr HuffTable FIRST[3] = {HuffTable::Q11, HuffTable::Q21, HuffTable::Q31};
        const int k = r - 3;
        const int m = r - 2;
        ZLT_ASSERT(t >= 0 && t <= 3);
        code(w, SELECTOR[k], t);
        const HuffTable table = table_at(FIRST[k], t);
        for (int i = 0; i < SUBBAND_SAMPLES; i += GROUP[k]) {
            int s = 0;
            // Runs from the last sample to the first so that the first ends with weight 1. For r =
            // 4 (m = 2), samples 1, -2, 0 become digits 3, 0, 2 and s = 2, then 10, then 53.
            for (int j = GROUP[k] - 1; j >= 0; --j) {
                ZLT_ASSERT(q[i + j] >= -m && q[i + j] <= m);
                s = s * (2 * m + 1) + (q[i + j] + m);
            }
            code(w, table, s);
        }
        return;
    }
    if (r <= 8) {
        static constexpr int M[3] = {4, 5, 7};
        const int m = M[r - 6];
        ZLT_ASSERT(t == 0 || t == 1);
        put_bit(w, static_cast<uint32_t>(t));
        const HuffTable table = table_at(HuffTable::Q41, 2 * (r - 6) + t);
        for (int i = 0; i < SUBBAND_SAMPLES; i += 2) {
            ZLT_ASSERT(q[i] >= -m && q[i] <= m && q[i + 1] >= -m && q[i + 1] <= m);
            // For r = 6 (m = 4), the pair -1, 2 gives 3 + 9 * 6 = 57.
            code(w, table, (q[i] + m) + (2 * m + 1) * (q[i + 1] + m));
        }
        return;
    }
    if (r <= 11) {
        ZLT_ASSERT(t == 0 || t == 1);
        put_bit(w, static_cast<uint32_t>(t));
        const HuffTable table = table_at(HuffTable::Q101, 2 * (r - 9) + t);
        for (int i = 0; i < SUBBAND_SAMPLES; ++i) code(w, table, q[i]);
        return;
    }
    ZLT_ASSERT(r <= RES_MAX_255);
    ZLT_ASSERT(t >= 0 && t <= 6);
    const int h = r - 11;
    // With this limit q >> h lies in -32..31, q >> (h + 2) in -8..7, and BIGV magnitudes have at
    // most h + 5 bits, so each of the seven codings can hold every sample.
    const int32_t limit = int32_t{1} << (h + 5);
    for (int i = 0; i < SUBBAND_SAMPLES; ++i) ZLT_ASSERT(q[i] >= -limit && q[i] < limit);
    (void)limit;
    code(w, HuffTable::BIGT, t);
    if (t <= 1) {
        const HuffTable table = t == 0 ? HuffTable::BIG1 : HuffTable::BIG2;
        for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
            // Because the shift rounds down, the low bits are a plain non-negative remainder: with
            // h = 1, -5 splits into -3 and 1, and -3 * 2 + 1 = -5.
            code(w, table, q[i] >> h);  // floor division by 2^h
            raw(w, static_cast<uint32_t>(q[i]) & ((1u << h) - 1), h);
        }
    } else if (t <= 3) {
        const HuffTable table = t == 2 ? HuffTable::BIG3 : HuffTable::BIG4;
        const int low = h + 2;
        for (int i = 0; i < SUBBAND_SAMPLES; i += 2) {
            const int hi0 = (q[i] >> low) + 8;
            const int hi1 = (q[i + 1] >> low) + 8;
            // Here the first sample takes the high digit, unlike in the smaller classes. With h =
            // 1 (low = 3), -20 and 13 give 5 and 9, so the symbol is 89, followed by the raw
            // values 4 and 5.
            code(w, table, 16 * hi0 + hi1);
            raw(w, static_cast<uint32_t>(q[i]) & ((1u << low) - 1), low);
            raw(w, static_cast<uint32_t>(q[i + 1]) & ((1u << low) - 1), low);
        }
    } else {
        const HuffTable table = table_at(HuffTable::BIGV1, t - 4);
        for (int i = 0; i < SUBBAND_SAMPLES; i += 3) write_bigv_triple(w, table, q + i, h);
    }
}

void put_be16(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back(static_cast<uint8_t>(v >> 8));
    out->push_back(static_cast<uint8_t>(v));
}

void put_be32(std::vector<uint8_t>* out, uint32_t v) {
    put_be16(out, v >> 16);
    put_be16(out, v & 0xFFFF);
}

}  // namespace

StreamHeaderFields default_header_fields() {
    StreamHeaderFields f{};
    f.header_size = 26;
    f.profile = 10;
    f.encoder_version = 195;
    f.frame_count = 1;
    f.max_band = 31;
    f.ms_field = 1;
    f.last_frame_length = 1152;
    f.channels = 2;
    f.sample_rate = 44100;
    return f;
}

void build_header_255(std::vector<uint8_t>* out, const StreamHeaderFields& f) {
    // Keeps the two packed fields apart: max_band fills bits 10..15 and ms_field bits 6..9. The
    // defaults 31 and 1 give 0x7C40.
    ZLT_ASSERT(f.max_band < 64 && f.ms_field < 16);
    out->push_back('Z');
    out->push_back('L');
    out->push_back('Q');
    out->push_back(0xFF);
    put_be16(out, f.header_size);
    out->push_back(f.profile);
    out->push_back(f.encoder_version);
    put_be32(out, f.frame_count);
    put_be16(out, f.title_peak);
    // The cast keeps the two's complement bits of a negative gain: -150 is written as 0xFF6A.
    put_be16(out, static_cast<uint16_t>(f.title_gain));
    put_be16(out, f.album_peak);
    put_be16(out, static_cast<uint16_t>(f.album_gain));
    put_be16(out, uint32_t{f.max_band} << 10 | uint32_t{f.ms_field} << 6);
    put_be16(out, f.last_frame_length);
    out->push_back(f.channels);
    for (int i = 0; i < 3; ++i) out->push_back(0);
    put_be16(out, f.sample_rate);
    put_be16(out, 0);
    for (int i = HEADER_255_FIXED_BYTES; i < f.header_size; ++i) out->push_back(0);
}

// Needed before the first frame of each stream; otherwise its first differences would refer to
// scalefactors of the stream before. The writer alone is also reset by each frame.
void stream_builder_reset(StreamBuilder* b) {
    std::memset(b->scf_ref, 0, sizeof b->scf_ref);
    bitwriter_reset(&b->writer);
}

void frame_begin_255(BitWriter* w) {
    bitwriter_reset(w);
    // Reserves the first two buffer bytes, which frame_end_255 overwrites once the length is
    // known.
    put_bits(w, 0, 16);
}

uint32_t frame_end_255(BitWriter* w, std::vector<uint8_t>* out, bool override_length,
                       uint16_t length_field) {
    // Taken before the writer is completed, since padding would count as body. A body of 13 bits
    // occupies two bytes after the length field: the length is 2 and the result 13.
    const uint32_t body_bits = bitwriter_bits(w) - 16;
    const uint32_t bytes = bitwriter_complete(w);
    ZLT_ASSERT(bytes - 2 <= 0xFFFF);
    const uint32_t length = override_length ? length_field : bytes - 2;
    w->buffer[0] = static_cast<uint8_t>(length >> 8);
    w->buffer[1] = static_cast<uint8_t>(length);
    out->insert(out->end(), w->buffer, w->buffer + bytes);
    return body_bits;
}

void build_raw_frame_255(std::vector<uint8_t>* out, uint16_t length_field, const uint8_t* body,
                         size_t size) {
    put_be16(out, length_field);
    out->insert(out->end(), body, body + size);
}

// Writes the highest band, then all resolutions, the mid/side flags, all scalefactors and all
// samples. Resolutions come first because they decide which of the later fields exist. Frames of a
// stream must be built in order with the same b, as scf_ref carries over.
uint32_t build_frame_255(StreamBuilder* b, std::vector<uint8_t>* out, const SubbandFrame& f,
                         const FrameChoices& choices, int channels, int ms_field) {
    ZLT_ASSERT(channels == 1 || channels == 2);
    ZLT_ASSERT(ms_field >= 0 && ms_field <= 15);
    const int n = f.max_band;
    ZLT_ASSERT(n >= -1 && n < SUBBANDS);
    for (int c = 0; c < channels; ++c) {
        for (int band = 0; band < SUBBANDS; ++band) {
            const int r = f.Res[c][band];
            ZLT_ASSERT(band <= n || r == 0);
            // A negative resolution names the source channel as c + r, so channel 1 can copy
            // channel 0 with -1 and channel 0 can copy nothing.
            ZLT_ASSERT(r >= RES_MIN_COPY && r <= RES_MAX_255 && c + r >= 0);
            (void)r;
        }
    }
    BitWriter* w = &b->writer;
    frame_begin_255(w);
    // With n = -1 this symbol is the whole body, and scf_ref stays as it was.
    code(w, HuffTable::MAXSUB, n);
    if (n >= 0) {
        for (int c = 0; c < channels; ++c) {
            write_resolutions(w, f.Res[c], n, choices.end_marker[c], choices.res_escape[c]);
        }
        if (ms_field > 0) {
            for (int band = 0; band <= n; ++band) {
                // A band gets one flag field for both channels if either is coded; in mono channel
                // 1 is not consulted.
                if (f.Res[0][band] == 0 && (channels < 2 || f.Res[1][band] == 0)) continue;
                ZLT_ASSERT(ms_field >= 8 || f.MS[band] >> ms_field == 0);
                raw(w, f.MS[band], ms_field);
            }
        }
        for (int c = 0; c < channels; ++c) {
            for (int band = 0; band <= n; ++band) {
                // Copy and noise bands do send scalefactors, though they have no sample bits. A
                // skipped band keeps its reference, so when it returns it is coded against its
                // last coded frame.
                if (f.Res[c][band] == 0) continue;
                write_scalefactors(w, &b->scf_ref[c][band], f.SCF[c][band], f.SCFI[c][band],
                                   choices.explicit_scfi, choices.scf_escape[c][band]);
            }
        }
        for (int c = 0; c < channels; ++c) {
            for (int band = 0; band <= n; ++band) {
                write_samples(w, f.Res[c][band], choices.table[c][band], f.Q[c][band]);
            }
        }
    }
    return frame_end_255(w, out, choices.override_length, choices.length_field);
}

// ---- Random content ------------------------------------------------------------

uint64_t builder_random(uint64_t* state) {
    // Zero is a fixed point of these shifts and xors: a state of 0 would return 0 forever.
    uint64_t x = *state;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    *state = x;
    // The product is only the output; the state keeps the unmultiplied value.
    return x * 0x2545F4914F6CDD1DULL;
}

namespace {

// Uniform in lo..hi.
int rand_in(uint64_t* state, int lo, int hi) {
    // The + 1 makes hi itself reachable, so hi must not be below lo.
    const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
    return lo + static_cast<int>((builder_random(state) >> 11) % span);
}

// A scalefactor reachable from reference: a difference, or an escape value.
int random_scf(uint64_t* state, int reference) {
    // One call in four takes a value the escape can hold. The others stay within 10 of the
    // reference, and clamping only moves them closer to it, so write_scalefactors can code either
    // kind.
    if (rand_in(state, 0, 3) == 0) return rand_in(state, 0, 127);
    int s = reference + rand_in(state, -10, 10);
    if (s < SCF_MIN_255) s = SCF_MIN_255;
    if (s > SCF_MAX) s = SCF_MAX;
    return s;
}

// A sample of class r (2..21) with varied magnitudes.
int32_t random_sample(uint64_t* state, int r) {
    if (r == 2) return rand_in(state, 0, 1) != 0 ? 1 : -1;
    if (r <= 8) {
        static constexpr int M[6] = {1, 2, 3, 4, 5, 7};
        return rand_in(state, -M[r - 3], M[r - 3]);
    }
    if (r <= 11) {
        static constexpr int M[3] = {10, 15, 31};
        return rand_in(state, -M[r - 9], M[r - 9]);
    }
    // Magnitude of a random bit length 0..h+5, so every BIGV class shows up.
    const int bits = rand_in(state, 0, r - 6);
    // Setting the top bit makes the length exactly bits: for 3 the result is 4..7. Zero is handled
    // apart because the shift count would be -1.
    const int32_t m = bits == 0 ? 0 : rand_in(state, 0, (1 << bits) - 1) | (1 << (bits - 1));
    return rand_in(state, 0, 1) != 0 ? m : -m - 1;
}

}  // namespace

// SCF is read and updated in place, so f must be kept from frame to frame and match the scf_ref of
// the builder that codes it; both start at 0.
void random_frame_content(SubbandFrame* f, FrameChoices* choices, uint64_t* state, int channels,
                          int ms_field) {
    ZLT_ASSERT(channels == 1 || channels == 2);
    *choices = FrameChoices{};
    // Clears bands above n and, in mono, channel 1, which the later tests read as uncoded.
    std::memset(f->Res, 0, sizeof f->Res);
    std::memset(f->MS, 0, sizeof f->MS);
    std::memset(f->SCFI, 0, sizeof f->SCFI);
    const int n = rand_in(state, 0, 9) == 0 ? -1 : rand_in(state, 0, SUBBANDS - 1);
    f->max_band = n;
    if (n < 0) return;

    for (int c = 0; c < channels; ++c) {
        const int lowest = channels == 2 && c == 1 ? -1 : 0;
        for (int b = 0; b <= n; ++b) {
            const int kind = rand_in(state, 0, 7);
            f->Res[c][b] = static_cast<int8_t>(kind == 0 ? 0 : rand_in(state, lowest, RES_MAX_255));
        }
        // An equal tail now and then, for the end marker.
        if (rand_in(state, 0, 2) == 0) {
            const int from = rand_in(state, 0, n);
            // Bands from..n become equal, so a marker is possible from band from + 1 on; from = n
            // changes nothing.
            for (int b = from; b <= n; ++b) f->Res[c][b] = f->Res[c][from];
        }
        const int marker = rand_in(state, 0, 2);
        if (marker == 1) {
            choices->end_marker[c] = END_MARKER_AUTO;
        } else if (marker == 2) {
            const int a = lowest_marker_band(f->Res[c], n);
            // When no marker fits, a is n + 1 and the choice stays 0, every band explicit.
            if (a <= n) choices->end_marker[c] = static_cast<int8_t>(rand_in(state, a, n));
        }
        for (int b = 1; b <= n; ++b) {
            if (rand_in(state, 0, 15) == 0) choices->res_escape[c] |= 1u << b;
        }
    }

    choices->explicit_scfi = rand_in(state, 0, 1) != 0;
    for (int c = 0; c < channels; ++c) {
        for (int b = 0; b <= n; ++b) {
            const int r = f->Res[c][b];
            if (r == 0) continue;
            int8_t* scf = f->SCF[c][b];
            // Starts from the third value of the band's last coded frame, so it must be read
            // before scf is overwritten below.
            const int s0 = random_scf(state, scf[2]);
            const int s1 = rand_in(state, 0, 1) != 0 ? s0 : random_scf(state, s0);
            const int s2 = rand_in(state, 0, 1) != 0 ? s1 : random_scf(state, s1);
            scf[0] = static_cast<int8_t>(s0);
            scf[1] = static_cast<int8_t>(s1);
            scf[2] = static_cast<int8_t>(s2);
            // Explicit SCFI may leave out any of the equalities it could use.
            const int derived = 2 * (s1 == s0) + (s2 == s1);
            // The mask can only clear bits, so the asserts on explicit SCFI hold. For three equal
            // values derived is 3 and any of 0..3 may result.
            f->SCFI[c][b] = static_cast<uint8_t>(derived & rand_in(state, 0, 3));
            // A forced escape of the first value (the only one whose place
            // does not depend on the SCFI), when the 7 bits can hold it.
            if (s0 >= 0 && rand_in(state, 0, 7) == 0) choices->scf_escape[c][b] = 1;
            if (r >= 3) {
                const int tables = r <= 5 ? 4 : r <= 11 ? 2 : 7;
                choices->table[c][b] = static_cast<uint8_t>(rand_in(state, 0, tables - 1));
            }
            if (r >= 2) {
                for (int i = 0; i < SUBBAND_SAMPLES; ++i) f->Q[c][b][i] = random_sample(state, r);
            } else if (r < 0) {
                // Channel 0's samples for this frame are already in place, because the outer loop
                // finishes that channel first.
                std::memcpy(f->Q[c][b], f->Q[c + r][b], sizeof f->Q[c][b]);
            }
        }
    }
    if (ms_field > 0) {
        // A flag is stored in one byte, so for ms_field above 8 the upper bits are written as
        // zeros.
        const int bits = ms_field < 8 ? ms_field : 8;
        for (int b = 0; b <= n; ++b) {
            if (f->Res[0][b] != 0 || f->Res[1][b] != 0) {
                f->MS[b] = static_cast<uint8_t>(rand_in(state, 0, (1 << bits) - 1));
            }
        }
    }
}

}  // namespace zlt
