// The player's messages about what the library reports of a stream: a
// refused header, a damaged frame, the overdrive summary, and the encoder
// version's text on the summary line. Owns nothing; the file driver and the
// program entry call them.
#pragma once

#include <cstdint>

namespace zlt {

// Prints the message for a header the library refused, by the kind it
// reported (ZLT_REPORT_UNSUPPORTED_VERSION, ZLT_REPORT_NOT_ZLT,
// ZLT_REPORT_BAD_BLOCK_SIZE) and the version it found: the two messages of
// the magic cases through console_printf, the block-size message straight
// to the C standard error stream. Nothing for any other kind.
void report_header_refusal(int report_kind, unsigned version);

// Prints "\n%5lu Overdrive%s, maximum level %lu, rerun with --scale %.5f\n"
// through console_printf when anything was clipped (the suggested scale is
// 32767 / (maximum level + 1) - 0.000005). Prints nothing when count is 0.
void report_overdrive(uint32_t count, int32_t max_level);

// The message of a damaged frame, by the kind the library reported
// (ZLT_REPORT_BROKEN_FRAME: frame number counting from 0, frame count,
// decoded bits, length-field bits; ZLT_REPORT_UNEXPECTED_END: "unexpected
// end of file after frame"), through console_printf. Nothing for any other
// kind.
void report_frame_damage(int report_kind, uint64_t decoded_bits, uint64_t length_bits,
                         uint64_t frame_number, uint64_t frame_count);

// " (Release 1.9)", " (--Alpha-- 1.95)", " (Beta 1.96)", or "" for 0: the
// encoder version of a stream's header as the summary line shows it.
struct EncoderVersionText {
    char text[24];
};
[[nodiscard]] EncoderVersionText encoder_version_text(uint8_t encoder_version);

}  // namespace zlt
