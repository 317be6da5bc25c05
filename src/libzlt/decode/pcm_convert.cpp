// PCM conversion: the cold path for clipped samples.
#include "decode/pcm_convert.h"

#include <cmath>

namespace zlt {

int32_t pcm_level_from_offset_float(float offset_sum) {
    // In double the offset comes back out exactly for every float.
    const double level = std::nearbyint(static_cast<double>(offset_sum) - PCM_ROUND_OFFSET);
    if (level >= 2147483647.0) return INT32_MAX;
    if (level <= -2147483647.0) return -INT32_MAX;
    if (level != level) return INT32_MAX;  // NaN
    return static_cast<int32_t>(level);
}

}  // namespace zlt
