// The synthesis window reordered for the window sums, derived from the
// filterbank's exact integers at compile time.
#include "decode/synthesis_tables.h"

namespace zlt {

namespace {

constexpr SynthWindow make_synth_window() {
    SynthWindow w{};
    for (int m = 0; m < SYNTH_WINDOW_TERMS; ++m)
        for (int j = 0; j < SYNTH_SLOT_OUTPUTS; ++j)
            w.by_term[m][j] = static_cast<float>(SYNTH_WINDOW_FIXED[j + 32 * m]) / 65536.0f;
    return w;
}

}  // namespace

constexpr SynthWindow SYNTH_WINDOW = make_synth_window();

}  // namespace zlt
