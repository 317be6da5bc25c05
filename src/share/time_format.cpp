// Time texts: hundredths c split into h = c / 360000, m = c / 6000 % 60,
// s = c / 100 % 60, f = c % 100. The first part is six characters wide and
// right-aligns the marker against the leading number:
//   h >= 10: "%c%2u:%02u"   1..9 h: " %c%1u:%02u"
//   m >= 10: "   %c%2u"      m <= 9: "    %c%1u"
// followed by ":%02u.%02u" (s, f).
#include "share/time_format.h"

#include <cstdio>

namespace zlt {

namespace {

constexpr uint64_t HUNDREDTHS_PER_HOUR = 360000;
constexpr double SECONDS_IN_100_HOURS = 100.0 * 3600.0;

// Wide enough for a 20-digit hour count in the decoder form.
char g_time_text[40];

const char* render(char marker, uint64_t hundredths) {
    const unsigned long long h = hundredths / HUNDREDTHS_PER_HOUR;
    const unsigned m = static_cast<unsigned>(hundredths / 6000 % 60);
    const unsigned s = static_cast<unsigned>(hundredths / 100 % 60);
    const unsigned f = static_cast<unsigned>(hundredths % 100);
    char* out = g_time_text;
    const size_t cap = sizeof g_time_text;
    int n;
    if (h >= 10) {
        n = std::snprintf(out, cap, "%c%2llu:%02u", marker, h, m);
    } else if (h >= 1) {
        n = std::snprintf(out, cap, " %c%1llu:%02u", marker, h, m);
    } else if (m >= 10) {
        n = std::snprintf(out, cap, "   %c%2u", marker, m);
    } else {
        n = std::snprintf(out, cap, "    %c%1u", marker, m);
    }
    std::snprintf(out + n, cap - static_cast<size_t>(n), ":%02u.%02u", s, f);
    return g_time_text;
}

}  // namespace

const char* format_time(char marker, uint64_t sample_frames, uint32_t rate_hz) {
    if (rate_hz == 0) return render(marker, 0);
    // Rounded sample_frames * 100 / rate_hz without overflowing 64 bits:
    // whole seconds and the remainder (< rate_hz < 2^32, times 100 < 2^39)
    // are scaled separately. Saturates for counts no stream can hold.
    const uint64_t seconds = sample_frames / rate_hz;
    const uint64_t rest = sample_frames % rate_hz;
    const uint64_t rest_hundredths = (rest * 100 + rate_hz / 2) / rate_hz;
    const uint64_t limit = (UINT64_MAX - rest_hundredths) / 100;
    const uint64_t hundredths = seconds > limit ? UINT64_MAX : seconds * 100 + rest_hundredths;
    return render(marker, hundredths);
}

const char* format_time_encoder(char marker, uint64_t sample_frames, float rate_hz) {
    const double rate = rate_hz;
    const double frames = static_cast<double>(sample_frames);
    if (!(rate > 0.0) || frames >= rate * SECONDS_IN_100_HOURS) {
        return "            ";
    }
    return render(marker, static_cast<uint64_t>(frames * 100.0 / rate));
}

}  // namespace zlt
