// Quantizer tables of the resolution classes.
#include "encode/quantizer_tables.h"

namespace zlt {

namespace {

constexpr int32_t LEVELS[QUANT_RES_COUNT] = {0,    0,    0,    3,     5,     7,    9,   11,
                                             15,   21,   31,   63,    127,   255,  511, 1023,
                                             2047, 4095, 8191, 16383, 32767, 65535};

QuantizerTables g_tables;

}  // namespace

int32_t quantizer_levels(int r) {
    return r >= 0 && r < QUANT_RES_COUNT ? LEVELS[r] : 0;
}

const QuantizerTables& quantizer_tables() {
    return g_tables;
}

void quantizer_tables_init() {
    for (int r = 0; r < QUANT_RES_COUNT; ++r) {
        const int32_t levels = LEVELS[r];
        if (levels == 0) {
            // Placeholders: class 0 steps by the whole range, class 1 (noise)
            // by a fifth of it, class 2 not at all.
            g_tables.step[r] = r == 0 ? 65536.0f : r == 1 ? 65536.0f / 5.0f : 0.0f;
            g_tables.inverse_step[r] = r == 1 ? 5.0f / 65536.0f : 0.0f;
            g_tables.min[r] = g_tables.max[r] = g_tables.range[r] = 0;
            continue;
        }
        g_tables.step[r] = 65536.0f / static_cast<float>(levels);
        g_tables.inverse_step[r] = static_cast<float>(levels) / 65536.0f;
        // Odd level counts: symmetric up to class 11, from class 12 on one
        // more negative value (min = -(max + 1)).
        g_tables.max[r] = (levels - 1) / 2;
        g_tables.min[r] = r >= 12 ? -(g_tables.max[r] + 1) : -g_tables.max[r];
        g_tables.range[r] = g_tables.max[r] - g_tables.min[r];
    }
}

}  // namespace zlt
