// The decoder's messages about streams, spoken by the front end: refused
// headers, damaged frames, the overdrive summary, the encoder version.
#include "share/player_messages.h"

#include <cstdio>

#include "share/console_writer.h"
#include "zlt/zlt.h"

#ifndef ZLT_HOME_PAGE
#error "ZLT_HOME_PAGE (the project's home page address) must be defined by the build"
#endif

namespace zlt {

// Kinds without a case here print nothing.
void report_header_refusal(int report_kind, unsigned version) {
    switch (report_kind) {
        case ZLT_REPORT_UNSUPPORTED_VERSION:
            // The low four bits are printed as the major version and the next four as the minor,
            // so 0x17 shows as 7.1.
            console_printf(
                "\nzltplay: Input File seems to be a ZLT file StreamVersion %u.%u\n"
                "Visit %s and update your software.\n\n",
                version & 15u, (version >> 4) & 15u, ZLT_HOME_PAGE);
            break;
        case ZLT_REPORT_NOT_ZLT:
            console_printf(
                "\nzltplay: Input File is not a ZLT file, neither SV 4...6 nor SV 7 (SV %u)\n",
                version);
            break;
        case ZLT_REPORT_BAD_BLOCK_SIZE:
            // Written straight to stderr, so unlike the console_printf messages it still appears
            // in silent mode.
            std::fputs("Blocksize of != 1 is not supported any longer\n", stderr);
            break;
        default:
            break;
    }
}

void report_overdrive(uint32_t count, int32_t max_level) {
    if (count == 0) return;
    // Converted to double before the 1 is added below, so the largest int32_t level cannot
    // overflow.
    const double level = max_level;
    // Subtracting half of the fifth decimal turns the rounding of %.5f into rounding down, so the
    // suggested scale is not rounded up past the limit: level 32999 gives 32767/33000 = 0.992939,
    // printed as 0.99293 and not 0.99294.
    console_printf("\n%5lu Overdrive%s, maximum level %lu, rerun with --scale %.5f\n",
                   static_cast<unsigned long>(count), count == 1 ? "" : "s",
                   static_cast<unsigned long>(max_level), 32767.0 / (level + 1.0) - 0.000005);
}

// Both sizes are in bits and are printed for a broken frame only; a kind other than the two tested
// prints nothing.
void report_frame_damage(int report_kind, uint64_t decoded_bits, uint64_t length_bits,
                         uint64_t frame_number, uint64_t frame_count) {
    if (report_kind == ZLT_REPORT_BROKEN_FRAME) {
        console_printf(
            "\n\nzltplay: broken frame %lu/%lu (decoded size=%lu, size in stream=%lu)\a\n\n",
            static_cast<unsigned long>(frame_number), static_cast<unsigned long>(frame_count),
            static_cast<unsigned long>(decoded_bits), static_cast<unsigned long>(length_bits));
    } else if (report_kind == ZLT_REPORT_UNEXPECTED_END) {
        console_printf("\n\nzltplay: unexpected end of file after frame %lu/%lu\a\n\n",
                       static_cast<unsigned long>(frame_number),
                       static_cast<unsigned long>(frame_count));
    }
}

// Returned by value, zeroed first, so version 0 yields an empty string.
EncoderVersionText encoder_version_text(uint8_t encoder_version) {
    EncoderVersionText t = {};
    const unsigned v = encoder_version;
    // Three digits: hundreds = major, tens and units = minor. Multiples of 10
    // are releases (shown with one minor digit), odd numbers alpha builds,
    // other even numbers betas.
    if (v == 0) {
        // unknown: no text
    } else if (v % 10 == 0) {
        // 120 gives "1.2"; this test precedes the odd/even one because multiples of 10 are even
        // too.
        std::snprintf(t.text, sizeof t.text, " (Release %u.%u)", v / 100, (v / 10) % 10);
    } else if (v % 2 == 1) {
        // %02u keeps the leading zero: 105 gives "1.05".
        std::snprintf(t.text, sizeof t.text, " (--Alpha-- %u.%02u)", v / 100, v % 100);
    } else {
        std::snprintf(t.text, sizeof t.text, " (Beta %u.%02u)", v / 100, v % 100);
    }
    return t;
}

}  // namespace zlt
