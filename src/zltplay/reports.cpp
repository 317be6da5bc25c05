// Analysis reports (see reports.h). Each file keeps a count of the bytes it
// holds (its length when opened plus everything written since), so the size
// limit costs no seek per frame. The texts are laid out for reading side by
// side with other tools' dumps: fixed columns per band, one entry per frame
// labelled with the run-wide frame counter.
#include "reports.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zlt {

namespace {

constexpr const char* REPORT_NAMES[REPORT_FILES] = {
    "report-maxband.txt", "report-msbits.txt", "report-resol.txt", "report-scf.txt",
    "report-quant.txt",   "report-rate.txt",   "report-usage.txt", "report-requant.txt",
};

// Where the rate report counts from at the first frame of a file.
constexpr uint64_t RATE_START_POSITION = 200;
// Bits per frame to kbit/s at 44100 Hz: 44100 / 1152 / 1000.
constexpr double KBPS_PER_FRAME_BIT = 0.03828125;
constexpr int SUBBANDS = ZLTP_BANDS;
constexpr int SUBBAND_SAMPLES = ZLTP_BAND_SAMPLES;
constexpr int SCF_PER_BAND = ZLTP_SCF_PER_BAND;
constexpr int MAX_CHANNELS = ZLT_MAX_CHANNELS;
constexpr uint8_t STREAM_TYPE_255 = 255;

struct ReportFile {
    std::FILE* file;  // nullptr: not opened, or dropped at the size limit
    int64_t bytes;    // the file's length
};

struct Reports {
    bool opened;
    ReportFile files[REPORT_FILES];
    unsigned long frame_counter;
    uint64_t previous_position;  // of the last rate entry
};

constexpr uint64_t NO_POSITION = ~uint64_t{0};

Reports g_reports = {false, {}, 0, NO_POSITION};

void open_all() {
    g_reports.opened = true;
    for (int i = 0; i < REPORT_FILES; ++i) {
        ReportFile& r = g_reports.files[i];
        r.file = std::fopen(REPORT_NAMES[i], "a");
        r.bytes = 0;
        if (r.file == nullptr) continue;
        // Appending continues an existing file: its length counts.
        if (std::fseek(r.file, 0, SEEK_END) == 0) {
            const long length = std::ftell(r.file);
            r.bytes = length > 0 ? length : 0;
        }
    }
}

__attribute__((format(printf, 2, 3))) void put(ReportFile* r, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vfprintf(r->file, format, args);
    va_end(args);
    if (n > 0) r->bytes += n;
}

// Characters of n in decimal, its sign included.
int decimal_width(int32_t n) {
    int width = n < 0 ? 2 : 1;
    uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    while (m >= 10) {
        m /= 10;
        ++width;
    }
    return width;
}

bool coded(const FrameReport& r, int b) {
    for (int c = 0; c < r.channels; ++c) {
        if (r.frame->res[c][b] != 0) return true;
    }
    return false;
}

void write_maxband(ReportFile* out, const FrameReport& r, unsigned long f) {
    put(out, "%4lu\t%2d\n", f, r.max_band);
}

void write_msbits(ReportFile* out, const FrameReport& r, unsigned long f) {
    put(out, "%4lu\t%2d\t", f, r.max_band);
    for (int b = 0; b <= r.max_band; ++b) {
        put(out, "%s", !coded(r, b) ? " " : r.frame->ms[b] != 0 ? "#" : ".");
    }
    put(out, "\n");
}

void write_resol(ReportFile* out, const FrameReport& r, unsigned long f) {
    put(out, "--- %4lu ---\n", f);
    for (int c = 0; c < r.channels; ++c) {
        for (int b = 0; b <= r.max_band; ++b) {
            const int res = r.frame->res[c][b];
            if (res != 0) {
                put(out, " %2d", res);
            } else {
                put(out, "   ");
            }
        }
        put(out, "\n");
    }
    for (int b = 0; b <= r.max_band; ++b) {
        if (coded(r, b)) {
            put(out, "  %c", r.frame->ms[b] != 0 ? '#' : '.');
        } else {
            put(out, "   ");
        }
    }
    put(out, "\n\n");
}

void write_scf(ReportFile* out, const FrameReport& r, unsigned long f) {
    put(out, "--- %4lu --- (SV%u.%u) ---\n", f, r.version_mark & 15u,
        unsigned{r.version_mark} >> 4);
    // The older families count scalefactor indices downwards from 63.
    const bool descending = r.version_mark < 8;
    for (int c = 0; c < r.channels; ++c) {
        for (int t = 0; t < SCF_PER_BAND; ++t) {
            for (int b = 0; b <= r.max_band; ++b) {
                if (r.frame->res[c][b] != 0) {
                    const int index = r.frame->scf[c][b][t];
                    put(out, " %3d", descending ? 63 - index : index);
                } else {
                    put(out, "    ");
                }
            }
            put(out, "\n");
        }
    }
    put(out, "\n");
}

void write_quant(ReportFile* out, const FrameReport& r, unsigned long f) {
    put(out, "--- %4lu ---\n", f);
    // One width for the whole entry: band 0's samples as they are, the
    // other bands' with one more for the space between columns. Samples of
    // bands that are not coded count too.
    int width = 0;
    for (int c = 0; c < r.channels; ++c) {
        for (int b = 0; b <= r.max_band; ++b) {
            for (int k = 0; k < SUBBAND_SAMPLES; ++k) {
                const int w = decimal_width(r.frame->q[c][b][k]) + (b > 0 ? 1 : 0);
                if (w > width) width = w;
            }
        }
    }
    for (int c = 0; c < r.channels; ++c) {
        for (int k = 0; k < SUBBAND_SAMPLES; ++k) {
            for (int b = 0; b <= r.max_band; ++b) {
                if (r.frame->res[c][b] != 0) {
                    put(out, "%*d", width, static_cast<int>(r.frame->q[c][b][k]));
                } else {
                    put(out, "%*s", width, "");
                }
            }
            put(out, "\n");
        }
        put(out, "\n");
    }
    put(out, "\n\n");
}

void write_rate(ReportFile* out, const FrameReport& r, unsigned long f) {
    if (r.position < g_reports.previous_position) g_reports.previous_position = RATE_START_POSITION;
    // WATCHOUT: a frame that ends before bit 200 (a tiny damaged one) would
    // wrap the unsigned difference.
    const uint64_t bits_used =
        r.position > g_reports.previous_position ? r.position - g_reports.previous_position : 0;
    g_reports.previous_position = r.position;
    put(out, "%4lu\t%5u bit\t%5.1f kbps\n", f, static_cast<unsigned>(bits_used),
        static_cast<double>(bits_used) * KBPS_PER_FRAME_BIT);
}

void write_usage(ReportFile* out, const FrameReport& r, unsigned long f) {
    unsigned long section[REPORT_MARKS - 1];
    for (int i = 0; i + 1 < REPORT_MARKS; ++i) {
        const uint64_t a = r.marks[i];
        const uint64_t b = r.marks[i + 1];
        section[i] = static_cast<unsigned long>(b > a ? b - a : 0);
    }
    put(out, "%4lu %4lu%5lu%5lu%6lu\n", f, section[0], section[1], section[2], section[3]);
}

void write_requant(ReportFile* out, const FrameReport& r, unsigned long f) {
    put(out, "--- %4lu ---\n", f);
    for (int c = 0; c < r.channels; ++c) {
        for (int k = 0; k < SUBBAND_SAMPLES; ++k) {
            for (int b = 0; b <= r.max_band; ++b)
                put(out, "%9.1f", static_cast<double>(r.frame->requant[c][b][k]));
            put(out, "\n");
        }
        put(out, "\n");
    }
}

using ReportWriter = void (*)(ReportFile*, const FrameReport&, unsigned long);

// By bit of dump_select, as REPORT_NAMES.
constexpr ReportWriter WRITERS[REPORT_FILES] = {
    write_maxband, write_msbits, write_resol, write_scf,
    write_quant,   write_rate,   write_usage, write_requant,
};

}  // namespace

void write_frame_reports(int dump_select, const FrameReport& report) {
    if (!g_reports.opened) open_all();
    for (ReportFile& r : g_reports.files) {
        if (r.file != nullptr && r.bytes > REPORT_SIZE_LIMIT_BYTES) {
            std::fclose(r.file);
            r.file = nullptr;
        }
    }
    FrameReport r = report;
    if (r.max_band < -1) r.max_band = -1;
    if (r.max_band >= SUBBANDS) r.max_band = SUBBANDS - 1;
    if (r.channels > MAX_CHANNELS) r.channels = MAX_CHANNELS;
    const unsigned long f = g_reports.frame_counter;
    for (int i = 0; i < REPORT_FILES; ++i) {
        ReportFile* out = &g_reports.files[i];
        if ((dump_select & (1 << i)) == 0 || out->file == nullptr) continue;
        WRITERS[i](out, r, f);
    }
    ++g_reports.frame_counter;
}

FrameReport frame_report_of(const zltp_frame& f) {
    FrameReport r{};
    r.frame = &f;
    r.position = f.position_bits;
    for (int i = 0; i < REPORT_MARKS; ++i) r.marks[i] = f.section_bits[i];
    if (f.stream_version == STREAM_TYPE_255) {
        r.version_mark = REPORT_MARK_255;
        r.max_band = f.max_band;
        r.channels = f.channels;
        return r;
    }
    r.version_mark = f.stream_version <= 6 ? REPORT_MARK_V4_TO_6 : REPORT_MARK_V7;
    r.channels = MAX_CHANNELS;
    r.max_band = -1;
    for (int b = 0; b < SUBBANDS; ++b) {
        if (f.res[0][b] != 0 || f.res[1][b] != 0) r.max_band = b;
    }
    return r;
}

void reports_reset() {
    for (ReportFile& r : g_reports.files) {
        if (r.file != nullptr) std::fclose(r.file);
        r = ReportFile{nullptr, 0};
    }
    g_reports.opened = false;
    g_reports.frame_counter = 0;
    g_reports.previous_position = NO_POSITION;
}

}  // namespace zlt
