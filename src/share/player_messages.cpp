// The decoder's messages about streams, spoken by the front end: refused
// headers and the overdrive summary.
#include "share/player_messages.h"

#include <cstdio>

#include "share/console_writer.h"

#ifndef ZLT_HOME_PAGE
#error "ZLT_HOME_PAGE (the project's home page address) must be defined by the build"
#endif

void report_header_failure(HeaderStatus status, const StreamHeader& header) {
    switch (status) {
        case HeaderStatus::ok:
            break;
        case HeaderStatus::unsupported_version:
            console_printf(
                "\nzltplay: Input File seems to be a ZLT file StreamVersion %u.%u\n"
                "Visit %s and update your software.\n\n",
                unsigned{header.RejectedVersion} & 15u,
                (unsigned{header.RejectedVersion} >> 4) & 15u, ZLT_HOME_PAGE);
            break;
        case HeaderStatus::not_zlt:
            console_printf(
                "\nzltplay: Input File is not a ZLT file, neither SV 4...6 nor SV 7 (SV %u)\n",
                unsigned{header.RejectedVersion});
            break;
        case HeaderStatus::bad_block_size:
            std::fputs("Blocksize of != 1 is not supported any longer\n", stderr);
            break;
    }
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

void report_frame_damage(const FrameCheckResult& r, uint64_t frame_number, uint64_t frame_count) {
    if (r.status == FrameCheck::broken) {
        console_printf(
            "\n\nzltplay: broken frame %lu/%lu (decoded size=%lu, size in stream=%lu)\a\n\n",
            static_cast<unsigned long>(frame_number), static_cast<unsigned long>(frame_count),
            static_cast<unsigned long>(r.decoded_bits), static_cast<unsigned long>(r.length_bits));
    } else if (r.status == FrameCheck::unexpected_end) {
        console_printf("\n\nzltplay: unexpected end of file after frame %lu/%lu\a\n\n",
                       static_cast<unsigned long>(frame_number),
                       static_cast<unsigned long>(frame_count));
    }
}

int decode_and_check_frame(FrameDecoder* d, BitReader* r, uint32_t frame_number,
                           uint32_t frame_count, bool last_unchecked) {
    const FrameCheckResult result = check_frame(d, r, last_unchecked);
    report_frame_damage(result, frame_number, frame_count);
    return result.status == FrameCheck::ok ? 0 : -1;
}
