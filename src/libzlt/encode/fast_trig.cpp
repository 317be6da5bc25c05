// Interpolation tables of the fast arctangent and cosine. Each entry is the
// function at the grid point c/64 blended with its values half a step either
// side (1/2 centre + 1/4 each neighbour) and the slope across the step, so
// that linear interpolation from the nearest grid point stays within about
// 1e-5 of the function. Built in double, stored as float.
#include "encode/fast_trig.h"

#include <cmath>

namespace zlt {

FastTrigEntry FAST_ATAN_TABLE[2 * FAST_ATAN_HALF + 1];
FastTrigEntry FAST_COS_TABLE[2 * FAST_COS_HALF + 1];

namespace {

template <typename F>
void fill_table(FastTrigEntry* table, int half, F f) {
    for (int c = -half; c <= half; ++c) {
        const double lo = f((c - 0.5) / 64.0);
        const double mid = f(c / 64.0);
        const double hi = f((c + 0.5) / 64.0);
        table[c + half].value = static_cast<float>(0.5 * mid + 0.25 * (lo + hi));
        table[c + half].slope = static_cast<float>(hi - lo);
    }
}

}  // namespace

void init_fast_trig_tables() {
    fill_table(FAST_ATAN_TABLE, FAST_ATAN_HALF, [](double x) { return std::atan(x); });
    fill_table(FAST_COS_TABLE, FAST_COS_HALF, [](double x) { return std::cos(x); });
}

}  // namespace zlt
