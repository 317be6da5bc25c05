// zltcompare: compares a decoded 16-bit PCM WAVE file with the original. It
// prints both lengths, the signal-to-noise ratio over the whole file, the
// segmental SNR (the mean of per-block SNRs, silent blocks skipped) and the
// largest sample difference. The numbers are computed over the frames both
// files have; with --offset N, reference frame t is compared with test frame
// t + N.
//
// Exit status: 0 when both files have the same format and length, 1 when
// they differ in either, 2 when a file cannot be read or is no 16-bit PCM
// WAVE file, or on a usage error.
//
// usage: zltcompare [--offset N] [--block N] REFERENCE.wav TEST.wav

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "tools/cli_numbers.h"
#include "tools/pcm_compare.h"

namespace zlt {

namespace {

// Files above this size are refused rather than read into memory: a 16-bit
// WAVE file cannot describe more than 4 GiB of data.
constexpr uint64_t MAX_FILE_BYTES = uint64_t{4} << 30 | 4096;
constexpr int64_t READ_STEP_BYTES = 1 << 20;

struct Options {
    int64_t offset_frames = 0;
    int block_frames = SEG_BLOCK_FRAMES;
    const char* reference = nullptr;
    const char* test = nullptr;
};

void usage() {
    std::fprintf(stderr,
                 "usage: zltcompare [--offset N] [--block N] REFERENCE.wav TEST.wav\n"
                 "  compares two 16-bit PCM WAVE files: lengths, SNR, segmental SNR over\n"
                 "  blocks of N sample frames (default %d), peak difference; --offset N\n"
                 "  compares reference frame t with test frame t + N (default 0)\n",
                 SEG_BLOCK_FRAMES);
}

// Returns false after printing what was wrong.
bool parse_options(int argc, char** argv, Options* o) {
    const bool walked = walk_options(
        "zltcompare", argc, argv,
        [o](const char* name) {
            if (o->reference == nullptr) {
                o->reference = name;
            } else if (o->test == nullptr) {
                o->test = name;
            } else {
                std::fprintf(stderr, "zltcompare: more than two file names\n");
                return false;
            }
            return true;
        },
        [o](const char* a, const char* v) {
            if (std::strcmp(a, "--offset") == 0)
                return option_value(
                    parse_i64(v, -(int64_t{1} << 40), int64_t{1} << 40, &o->offset_frames));
            if (std::strcmp(a, "--block") == 0) {
                int64_t n = 0;
                const bool ok = parse_i64(v, 1, 1 << 24, &n);
                o->block_frames = static_cast<int>(n);
                return option_value(ok);
            }
            return OptionValue::unknown;
        });
    if (!walked) return false;
    if (o->test == nullptr) {
        std::fprintf(stderr, "zltcompare: two file names needed\n");
        return false;
    }
    return true;
}

// Reads the whole file (or pipe) at path. Returns false after printing why.
bool read_whole_file(const char* path, std::vector<uint8_t>* bytes) {
    const int fd = platform_open_read(path);
    if (fd < 0) {
        std::fprintf(stderr, "zltcompare: cannot open %s: %s\n", path, platform_error_text());
        return false;
    }
    bytes->clear();
    bool ok = true;
    for (;;) {
        const size_t have = bytes->size();
        if (have >= MAX_FILE_BYTES) {
            std::fprintf(stderr, "zltcompare: %s is larger than any WAVE file can be\n", path);
            ok = false;
            break;
        }
        bytes->resize(have + static_cast<size_t>(READ_STEP_BYTES));
        const int64_t n = platform_read(fd, bytes->data() + have, READ_STEP_BYTES);
        if (n < 0) {
            std::fprintf(stderr, "zltcompare: cannot read %s: %s\n", path, platform_error_text());
            ok = false;
            break;
        }
        bytes->resize(have + static_cast<size_t>(n));
        if (n == 0) break;
    }
    (void)platform_close(fd);
    return ok;
}

// Reads and parses one file. Returns false after printing why.
bool load_wave(const char* path, std::vector<uint8_t>* bytes, WaveData* w) {
    if (!read_whole_file(path, bytes)) return false;
    const WaveStatus s = wave_parse(bytes->data(), bytes->size(), w);
    if (s != WaveStatus::ok) {
        std::fprintf(stderr, "zltcompare: %s: %s; only 16-bit PCM WAVE files are compared\n", path,
                     wave_status_text(s));
        return false;
    }
    if (w->data_runs_past_end) {
        std::fprintf(stderr,
                     "zltcompare: %s: the data chunk is cut short; using the %llu frames present\n",
                     path, static_cast<unsigned long long>(w->frames));
    }
    return true;
}

bool all_zero(const WaveData& w) {
    const uint64_t bytes = 2 * w.frames * static_cast<uint64_t>(w.channels);
    for (uint64_t i = 0; i < bytes; ++i) {
        if (w.samples[i] != 0) return false;
    }
    return true;
}

void print_file(const char* role, const char* path, const WaveData& w) {
    std::printf("%-16s %s: %llu sample frames, %d ch, %u Hz, %.3f s%s\n", role, path,
                static_cast<unsigned long long>(w.frames), w.channels, w.sample_rate_hz,
                static_cast<double>(w.frames) / w.sample_rate_hz,
                w.frames > 0 && all_zero(w) ? ", digital silence" : "");
}

// One line for a level in dB, with a note after a finite value.
void print_db(const char* label, double db, const char* note) {
    if (std::isnan(db)) {
        std::printf("%-16s undefined (the reference is silent)\n", label);
    } else if (std::isinf(db)) {
        std::printf("%-16s infinite (the samples are identical)\n", label);
    } else {
        std::printf("%-16s %.2f dB%s\n", label, db, note);
    }
}

}  // namespace

int program_main(int argc, char** argv) {
    Options o;
    if (!parse_options(argc, argv, &o)) {
        usage();
        return 2;
    }
    std::vector<uint8_t> ref_bytes;
    std::vector<uint8_t> test_bytes;
    WaveData ref{};
    WaveData test{};
    if (!load_wave(o.reference, &ref_bytes, &ref) || !load_wave(o.test, &test_bytes, &test))
        return 2;

    print_file("reference", o.reference, ref);
    print_file("test", o.test, test);
    if (ref.channels != test.channels) {
        std::printf("%-16s DIFFER: %d and %d channels, nothing compared\n", "format", ref.channels,
                    test.channels);
        return 1;
    }
    int status = 0;
    if (ref.sample_rate_hz != test.sample_rate_hz) {
        std::printf("%-16s DIFFER: %u and %u Hz\n", "format", ref.sample_rate_hz,
                    test.sample_rate_hz);
        status = 1;
    }
    if (ref.frames == test.frames) {
        std::printf("%-16s equal\n", "lengths");
    } else {
        const bool longer = test.frames > ref.frames;
        std::printf("%-16s DIFFER: the test has %llu sample frames %s\n", "lengths",
                    static_cast<unsigned long long>(longer ? test.frames - ref.frames
                                                           : ref.frames - test.frames),
                    longer ? "more" : "fewer");
        status = 1;
    }

    CompareResult r{};
    pcm_compare(ref, test, o.offset_frames, o.block_frames, &r);
    if (o.offset_frames != 0) {
        std::printf("%-16s test frame t + %lld against reference frame t, %llu frames overlap\n",
                    "offset", static_cast<long long>(o.offset_frames),
                    static_cast<unsigned long long>(r.frames));
    }
    if (r.frames == 0) {
        std::printf("%-16s no sample frames overlap\n", "compared");
        return status;
    }
    print_db("SNR", r.snr_db, "");
    char note[160];
    std::snprintf(note, sizeof note,
                  " (%llu of %llu blocks of %d frames; below %.0f dBFS skipped, each within "
                  "%.0f..%.0f dB)",
                  static_cast<unsigned long long>(r.seg_blocks_used),
                  static_cast<unsigned long long>(r.seg_blocks), o.block_frames, SEG_SILENCE_DBFS,
                  SEG_SNR_MIN_DB, SEG_SNR_MAX_DB);
    print_db("segmental SNR", r.seg_snr_db, note);
    if (r.peak_diff == 0) {
        std::printf("%-16s 0\n", "peak difference");
    } else {
        std::printf("%-16s %d (%.1f dBFS) at frame %llu (%.3f s), channel %d\n", "peak difference",
                    r.peak_diff, 20.0 * std::log10(r.peak_diff / 32768.0),
                    static_cast<unsigned long long>(r.peak_frame),
                    static_cast<double>(r.peak_frame) / ref.sample_rate_hz, r.peak_channel + 1);
    }
    return status;
}

}  // namespace zlt

int main(int argc, char** argv) {
    return zlt::program_main(argc, argv);
}
