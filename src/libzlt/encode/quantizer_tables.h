// The quantizers of the resolution classes: levels, step sizes, offsets and
// the resolution correction, indexed by resolution 0..21. Classes 3..21 are
// quantizers; 0 (not coded), 1 (noise) and 2 (never used by the encoder) have
// placeholder entries. Built once at start-up by quantizer_tables_init; read
// by the allocation's noise estimate and by the quantizer.
#pragma once

#include <cstdint>

namespace zlt {

inline constexpr int QUANT_RES_COUNT = 22;
inline constexpr int QUANT_RES_MIN = 3;  // first quantizer class
inline constexpr int QUANT_RES_MAX = 21;

struct QuantizerTables {
    float step[QUANT_RES_COUNT];          // 65536 / levels, single precision
    float inverse_step[QUANT_RES_COUNT];  // levels / 65536
    int32_t min[QUANT_RES_COUNT];         // smallest quantizer integer A
    int32_t max[QUANT_RES_COUNT];         // largest A
    int32_t range[QUANT_RES_COUNT];       // max - min: largest stored offset
};

// Levels of class r: 3, 5, 7, 9, 11, 15, 21, 31, 63, 127, ... 65535 for
// r = 3..21 (0 below 3).
[[nodiscard]] int32_t quantizer_levels(int r);

// The tables, valid after quantizer_tables_init.
[[nodiscard]] const QuantizerTables& quantizer_tables();

// The resolution correction: multiplies a normalised sample before the
// quantizer of its class; 1 from class 12 on. "--noco" codes with
// NO_RESOLUTION_CORRECTION, every entry 1.0, instead.
inline constexpr float RESOLUTION_CORRECTION[QUANT_RES_COUNT] = {
    1.0f,         1.0f,         1.0f,         0.884621024f, 0.935711026f, 0.97082901f,
    0.987941027f, 0.991128027f, 0.994315028f, 0.996070504f, 0.99782598f,  0.999743998f,
    1.0f,         1.0f,         1.0f,         1.0f,         1.0f,         1.0f,
    1.0f,         1.0f,         1.0f,         1.0f};
inline constexpr float NO_RESOLUTION_CORRECTION[QUANT_RES_COUNT] = {
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

// Builds the step tables (once, before the first stream).
void quantizer_tables_init();

// Round to nearest, ties to even, on a single-precision value below 2^22 in
// magnitude: the add-and-subtract of 1.5 * 2^23 that the quantizer and the
// noise estimate share, bit for bit.
[[nodiscard]] inline int32_t round_to_int(float x) {
    // Without -ffast-math the compiler keeps the pair (it is not an identity
    // in floating point); x86-64 evaluates floats in single precision.
    const float y = (x + 12582912.0f) - 12582912.0f;
    return static_cast<int32_t>(y);
}

}  // namespace zlt
