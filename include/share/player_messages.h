// The player's messages about what the library reports of a stream: a
// refused header and the overdrive summary. Owns nothing; the file driver
// and the program entry call them.
#pragma once

#include "decode/frame_decoder.h"
#include "decode/pcm_convert.h"
#include "format/stream_header.h"

// Prints the message for a refused header: the two messages of the magic
// cases through console_printf, the block-size message straight to the C
// standard error stream. Nothing for ok.
void report_header_failure(HeaderStatus status, const StreamHeader& header);

// Prints "\n%5lu Overdrive%s, maximum level %lu, rerun with --scale %.5f\n"
// through console_printf when anything was clipped (the suggested scale is
// 32767 / (maximum level + 1) - 0.000005), then zeroes the statistics. Prints
// nothing when the count is 0.
void report_overdrive(OverdriveStats* stats);

// The message of a failed frame check: "broken frame" (frame number counting
// from 0, frame count, decoded bits, length-field bits) or "unexpected end of
// file after frame", through console_printf. Nothing for a sound frame.
void report_frame_damage(const FrameCheckResult& r, uint64_t frame_number, uint64_t frame_count);

// check_frame, then report_frame_damage: returns 0, or -1 after the message.
[[nodiscard]] int decode_and_check_frame(FrameDecoder* d, BitReader* r, uint32_t frame_number,
                                         uint32_t frame_count, bool last_unchecked);
