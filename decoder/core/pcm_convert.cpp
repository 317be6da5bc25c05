// PCM conversion: the cold path for clipped samples and the end-of-run
// overdrive report.
#include "decoder/core/pcm_convert.h"

#include <cmath>

#include "common/console_writer.h"

int32_t pcm_level_from_offset_float(float offset_sum) {
    // In double the offset comes back out exactly for every float.
    const double level = std::nearbyint(static_cast<double>(offset_sum) - PCM_ROUND_OFFSET);
    if (level >= 2147483647.0) return INT32_MAX;
    if (level <= -2147483647.0) return -INT32_MAX;
    if (level != level) return INT32_MAX;  // NaN
    return static_cast<int32_t>(level);
}

void report_overdrive(OverdriveStats* stats) {
    if (stats->count != 0) {
        const double max_level = stats->max_level;
        console_printf("\n%5lu Overdrive%s, maximum level %lu, rerun with --scale %.5f\n",
                       static_cast<unsigned long>(stats->count), stats->count == 1 ? "" : "s",
                       static_cast<unsigned long>(stats->max_level),
                       32767.0 / (max_level + 1.0) - 0.000005);
    }
    *stats = OverdriveStats{};
}
