// Analysis reports: the content of every decoded frame written as text into
// up to eight files "report-*.txt" in the current directory, chosen by the
// bits of "--dumpselect". Owns the process-wide report files, the frame
// counter and the rate position, which run on across the files of a run.
// The file driver calls it after each frame it decodes when any report is
// selected, with the frames the library's frame observer hands it.
#pragma once

#include <cstdint>

#include "private/programs.h"

namespace zlt {

// The bits of dump_select and the file each one selects, in this order.
inline constexpr int REPORT_FILES = 8;
inline constexpr int REPORT_MAXBAND = 1;  // "report-maxband.txt": maximum band
inline constexpr int REPORT_MSBITS = 2;   // "report-msbits.txt": mid/side flag per band
inline constexpr int REPORT_RESOL = 4;    // "report-resol.txt": resolutions, mid/side line
inline constexpr int REPORT_SCF = 8;      // "report-scf.txt": scalefactors
inline constexpr int REPORT_QUANT = 16;   // "report-quant.txt": quantized samples
inline constexpr int REPORT_RATE = 32;    // "report-rate.txt": bits and bit rate per frame
inline constexpr int REPORT_USAGE = 64;   // "report-usage.txt": bits per section
// "report-requant.txt": per band, coded or not, scalefactor x coefficient x
// sample as the decoder holds them (an uncoded band: what the frame that
// last coded it left, at resolution 0's coefficient).
inline constexpr int REPORT_REQUANT = 128;

// A report stops for the rest of the run once its file is longer than this.
inline constexpr int64_t REPORT_SIZE_LIMIT_BYTES = 409'600'000;

// Section marks a report takes: start of the resolutions, after the
// resolutions and mid/side flags, after the SCFI section, after the
// scalefactors, after the samples (reader positions in bits).
inline constexpr int REPORT_MARKS = ZLTP_SECTION_MARKS;

// Version marks: what the scalefactor report shows as "SV%u.%u" (low, high
// nibble) and what tells the families apart.
inline constexpr uint8_t REPORT_MARK_V4_TO_6 = 6;
inline constexpr uint8_t REPORT_MARK_V7 = 7;
inline constexpr uint8_t REPORT_MARK_255 = 247;

// One decoded frame as the reports see it: the frame with its contents
// (its resolutions, flags, scalefactors, samples and requantized values at
// the level the stream is decoded with) and what the reports make of it.
struct FrameReport {
    const zltp_frame* frame;
    int max_band;          // -1..31 (bands above are not shown)
    int channels;          // 1 or 2
    uint8_t version_mark;  // REPORT_MARK_*
    uint64_t marks[REPORT_MARKS];
    uint64_t position;  // reader position at the end of the frame, in bits
};

// Writes the selected reports of one frame. The first call of a run opens
// all eight files for appending, whatever the selection (a file that cannot
// be opened is left out silently). Every call advances the frame counter
// by one. The rate report counts the bits since the previous rate entry;
// when the position is below that (the first frame of a run or of a new
// file) it counts from bit 200.
void write_frame_reports(int dump_select, const FrameReport& report);

// The report of a frame the decoder has just decoded (with its contents):
// the version mark of its stream type, the maximum band (versions 4..7: the
// highest band with a resolution in either channel; they are always shown
// as two channels), the section marks and the reader's position.
[[nodiscard]] FrameReport frame_report_of(const zltp_frame& frame);

// Closes the report files and starts the frame counter and the rate
// position afresh, as at program start (for tests; a run never closes them).
void reports_reset();

}  // namespace zlt
