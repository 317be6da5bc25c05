// The per-file walk of zltcoder. For each group of options and the file that
// follows it: names, input, format checks, output under the overwrite
// policy, then a library encoder with the file's settings and tags, fed with
// the input's reads as it asks for them (the skip, then a frame at a time),
// with the settings report and the progress line; then the end of the
// stream, the deletion of the input and the table report.
#include "encode_driver.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ape_tag.h"
#include "audio_source.h"
#include "options.h"
#include "output_sink.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "private/programs.h"
#include "progress.h"
#include "share/console_writer.h"
#include "share/program_env.h"
#include "share/table_report.h"
#include "zlt/zlt.h"

namespace zlt {

namespace {

// What the run carries from file to file. Large (the source's buffers and
// the table counts), so it lives here and not on the stack.
struct DriverRun {
    AudioSource source;
    // One read of the input: a row of AUDIO_ROW_STRIDE floats per channel.
    float rows[ZLT_MAX_CHANNELS * AUDIO_ROW_STRIDE];
    // The digital-silence marks of the last block read and the one before;
    // the previous block counts as not silent at the start of the run.
    bool current_silent;
    bool previous_silent;
    // The code tables' counts of every file so far, for the table report.
    TableCounts counts;
};
DriverRun g_run;

bool equals_ignoring_case(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        char x = *a;
        char y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return *a == *b;
}

bool is_special_output(const char* name) {
    return std::strcmp(name, "/dev/null") == 0 || std::strcmp(name, "/dev/stdout") == 0 ||
           std::strcmp(name, "-") == 0;
}

const char* ms_name(int ms) {
    switch (ms) {
        case 0:
            return "Simple uncoupled Stereo";
        case 1:
            return "Mid/Side Stereo + Intensity Stereo 2 bit";
        case 2:
            return "Mid/Side Stereo + Intensity Stereo 4 bit";
        case 3:
            return "Mid/Side Stereo, destroyed imaging (unusable)";
        case 4:
            return "Mid/Side Stereo, much reduced imaging";
        case 5:
            return "Mid/Side Stereo, reduced imaging (-3 dB)";
        case 6:
            return "Mid/Side Stereo when superior";
        case 10:
            return "Mid/Side Stereo when superior + enhanced (1.5/3 dB)";
        case 11:
            return "Mid/Side Stereo when superior + enhanced (2/6 dB)";
        case 12:
            return "Mid/Side Stereo when superior + enhanced (2.5/9 dB)";
        case 13:
            return "Mid/Side Stereo when superior + enhanced (3/12 dB)";
        case 15:
            return "Mid/Side Stereo when superior + enhanced (3/oo dB)";
        default:
            return "???";
    }
}

const char* ans_name(int ans) {
    static const char* const names[7] = {"no", "1st", "2nd", "3rd", "4th", "5th", "6th"};
    return ans >= 0 && ans <= 6 ? names[ans] : "???";
}

const char* cvd_name(int cvd) {
    static const char* const names[3] = {"Disabled", "Enabled", "Dual"};
    return cvd >= 0 && cvd <= 2 ? names[cvd] : "???";
}

const char* ltq_name(int ltq) {
    static const char* const names[6] = {"ISO (bad!!!)", "Ard",           "Quenby",
                                         "Tovik",        "Ard/Tovik Mix", "min(Ard,Tovik)"};
    return ltq >= 0 && ltq <= 5 ? names[ltq] : "???";
}

// The settings report of a file: the coder's settings as its encoder uses
// them, the program's delete policy.
void print_settings_report(const zlt_encoder* enc, const ProgramSettings& program) {
    const unsigned v = program.verbose;
    const double fadein = coder_value(enc, ZLT_PARAM_FADEIN);
    const double fadeout = coder_value(enc, ZLT_PARAM_FADEOUT);
    double scale[2];
    coder_values(enc, ZLT_PARAM_SCALE, scale, 2);
    const double nmt = coder_value(enc, ZLT_PARAM_NMT);
    const double tmn = coder_value(enc, ZLT_PARAM_TMN);
    const double pns = coder_value(enc, ZLT_PARAM_PNS);
    const double min_smr = coder_value(enc, ZLT_PARAM_MIN_SMR);
    const int ltq = coder_int(enc, ZLT_PARAM_LTQ);
    zlt_encoder_stats stats{};
    (void)zlt_encoder_get_stats(enc, &stats);
    console_printf("\n");
    if (fadein != 0.0 || fadeout != 0.0 || v >= 2) {
        console_printf(" PCM fader                : fade-in: %.2f s, fade-out: %.2f s, shape: %g\n",
                       fadein, fadeout, coder_value(enc, ZLT_PARAM_FADESHAPE));
    }
    if (scale[0] != 1.0 || scale[1] != 1.0 || v >= 2) {
        console_printf(" Scaling input by         : left %.5f, right: %.5f\n", scale[0], scale[1]);
    }
    console_printf(" Maximum encoded bandwidth: %4.1f kHz\n", stats.bandwidth_hz / 1000.0);
    console_printf(" Adaptive Noise Shaping   : max. %s order\n",
                   ans_name(coder_int(enc, ZLT_PARAM_ANS)));
    console_printf(" Clear Voice Detection    : %s\n", cvd_name(coder_int(enc, ZLT_PARAM_CVD)));
    console_printf(" Mid/Side Stereo          : %s\n", ms_name(coder_int(enc, ZLT_PARAM_MS)));
    console_printf(
        " Threshold of Hearing     : Model: %s (%u), Max ATH: %2.0f dB, Offset: %+1.0f dB, "
        "+Offset@20kHz:%1.0f dB\n",
        ltq_name(ltq), static_cast<unsigned>(ltq), coder_value(enc, ZLT_PARAM_LTQ_MAX),
        coder_value(enc, ZLT_PARAM_LTQ_GAIN), coder_value(enc, ZLT_PARAM_LTQ20));
    if (nmt != 6.5 || v >= 2) {
        console_printf(" Noise masks Tone Ratio   : %4.1f dB\n", nmt);
    }
    if (tmn != 18.0 || v >= 2) {
        console_printf(" Tone masks Noise Ratio   : %4.1f dB\n", tmn);
    }
    if (pns > 0.0) {
        console_printf(" PNS Threshold            : %4.2f\n", pns);
    }
    if (coder_int(enc, ZLT_PARAM_TMP_MASK) == 0) {
        console_printf(" No exploitation of temporal post masking\n");
    } else if (v >= 2) {
        console_printf(" Exploitation of temporal post masking\n");
    }
    if (min_smr > 0.0) {
        console_printf(" Minimum Signal-to-Mask   : %4.1f dB\n", min_smr);
    } else if (v >= 2) {
        console_printf(" No minimum SMR (psycho model controlled filtering)\n");
    }
    if (program.delete_input) {
        console_printf(" Deleting input file after encoding\n");
    } else if (v >= 2) {
        console_printf(" No deleting of input file after encoding\n");
    }
}

enum class OutputOpen : int8_t { ok, failed };

// Opens the output by name and overwrite policy; *fd is the descriptor and
// *owned whether it is closed at the end (standard output is not).
OutputOpen open_output(const char* name, int overwrite_mode, int* fd, bool* owned) {
    *owned = true;
    if (std::strcmp(name, "/dev/null") == 0) {
        *fd = platform_create("/dev/null");
    } else if (std::strcmp(name, "-") == 0 || std::strcmp(name, "/dev/stdout") == 0) {
        std::fflush(stdout);
        platform_set_binary_mode(1);
        *fd = 1;
        *owned = false;
        return OutputOpen::ok;
    } else {
        if (overwrite_mode == 1 || overwrite_mode == 2) {
            const int probe = platform_open_read(name);
            if (probe >= 0) {
                platform_close(probe);
                if (overwrite_mode == 1) {
                    console_printf("ERROR: Output file '%s' already exists\n", name);
                    console_printf("ERROR: Could not create output file '%s'\n", name);
                    return OutputOpen::failed;
                }
                console_printf("\nzltcoder: Output file '%s' already exists, overwrite (Y/n)? \a",
                               name);
                std::fflush(stdout);
                if (!platform_ask_yes_no()) {
                    console_printf("No!!!\n\n*** Canceled overwrite ***\n");
                    console_printf("ERROR: Could not create output file '%s'\n", name);
                    return OutputOpen::failed;
                }
                console_printf("YES\n");
            }
        }
        *fd = platform_create(name);
    }
    if (*fd < 0) {
        console_printf("ERROR: Could not create output file '%s': %s\n", name,
                       platform_error_text());
        return OutputOpen::failed;
    }
    return OutputOpen::ok;
}

// The threads an encoder may use, its caller's included: 1..3 of the budget.
int encoder_threads() {
    const int threads = program_thread_budget();
    return threads > 3 ? 3 : threads;
}

// What the library left to say after a step: the lines of an unknown
// stereo mode and the table choices out of range.
void speak_notes(zlt_encoder* enc) {
    zltp_encoder_notes notes;
    zltp_encoder_take_notes(enc, &notes);
    for (uint64_t n = notes.unknown_stereo; n > 0; --n) std::fputs("Unknown stereo mode\n", stderr);
    const uint32_t kept =
        notes.choice_count < ZLTP_CHOICE_NOTES ? notes.choice_count : ZLTP_CHOICE_NOTES;
    for (uint32_t i = 0; i < kept; ++i) {
        const zltp_choice_note& c = notes.choices[i];
        std::fprintf(stderr, "Bitadvance may be out of range: 1.=%u 2.=%u (table %s)\n", c.first,
                     c.second, c.table);
    }
}

// The progress line, redrawn after a coded frame once per update time.
struct ProgressLine {
    ProgressDisplay display;
    uint64_t update_ms;
    uint64_t next_ms;
};

void show_progress(void* user, const zlt_encoder_stats* stats) {
    auto* p = static_cast<ProgressLine*>(user);
    const uint64_t now = platform_clock_ms();
    if (now < p->next_ms) return;
    p->next_ms += p->update_ms;
    progress_update(&p->display, static_cast<uint64_t>(stats->frames_coded) * ZLT_FRAME_SAMPLES,
                    static_cast<uint64_t>(stats->length),
                    static_cast<uint64_t>(stats->bytes_written));
}

bool interrupted() {
    return platform_interrupt_signal() != 0;
}

// How one file went: encoded, failed (counted), or never begun because an
// interrupt came before its output was opened (not counted: nothing was
// attempted that could fail).
enum class FileResult : int8_t { done, failed, not_begun };

// Adds the counts of encoder's stream to *total (the tables' names and
// value ranges come along; the counts wrap as the encoder's own do).
void add_table_counts(TableCounts* total, const zlt_encoder* encoder) {
    zltp_code_table more;
    for (int i = 0; i < ZLTP_CODE_TABLES; ++i) {
        if (zltp_encoder_code_table(encoder, i, &more) != ZLT_OK) continue;
        zltp_code_table& t = total->tables[i];
        t.name = more.name;
        t.min_value = more.min_value;
        t.max_value = more.max_value;
        t.symbols = more.symbols;
        for (int s = 0; s < ZLTP_CODE_SYMBOLS; ++s) t.uses[s] += more.uses[s];
        t.chosen_bits += more.chosen_bits;
        t.next_best_bits += more.next_best_bits;
        t.choices += more.choices;
    }
}

// The header's length check of a frame's read: an input shorter than its
// header said.
void report_early_end(const AudioSource& src, double rate) {
    console_printf("WAVE file has incorrect header: header: %.3f s, contents: %.3f s    \n",
                   static_cast<double>(src.total_frames) / rate,
                   static_cast<double>(src.frames_read) / rate);
}

// One file on its way through the driver: its names, its input and output,
// its encoder, and what the steps hand on to each other.
struct FileRun {
    ZltcoderSettings* settings;
    const char* input;
    const char* output;
    AudioSource* src;
    TagItems* tags;
    // The items the options gave: an input's own items belong to its file
    // only, so a failed file puts the list back to these.
    std::vector<TagItem> option_items;
    double rate;
    int fd;
    bool owned;  // the output is closed at the end (standard output is not)
    StreamOutput out;
    zlt_encoder* enc;
    bool measured;  // ZLT_CODING_STATS=1: the coding noise is counted
    ProgressLine progress;
};

// Ends a file that failed after its input was opened.
FileResult fail_after_open(FileRun* f) {
    f->tags->items = f->option_items;
    close_audio_source(f->src);
    return FileResult::failed;
}

// Opens the input, names it in the console title and imports its tags.
// Returns done, failed (with the message) when it cannot be opened, or
// not_begun when an interrupt came first.
FileResult open_input(FileRun* f) {
    if (open_audio_source(f->src, f->input) != 0) {
        if (interrupted()) return FileResult::not_begun;
        if (f->src->failure_reason[0] != '\0') {
            console_printf("ERROR: Unable to read or decode: '%s': %s\n", f->input,
                           f->src->failure_reason);
        } else {
            console_printf("ERROR: Unable to read or decode: '%s'\n", f->input);
        }
        return FileResult::failed;
    }
    platform_set_console_title(f->input);
    f->option_items = f->tags->items;
    (void)import_input_tags(f->tags, f->input);
    f->rate = f->src->sample_rate;
    return FileResult::done;
}

// Checks the input's rate, bits and channels, and shortens fades longer than
// the part of the input that is encoded (for later files too). Returns false
// (with the messages) for an input that cannot be encoded.
bool check_input_format(FileRun* f) {
    zlt_encoder* coder = f->settings->coder;
    const double rate = f->rate;
    uint64_t total = f->src->total_frames;
    const double limit =
        (coder_value(coder, ZLT_PARAM_SKIP) + coder_value(coder, ZLT_PARAM_DUR)) * rate;
    if (static_cast<double>(total) >= limit) total = limit > 0.0 ? static_cast<uint64_t>(limit) : 0;

    if (!(rate >= 16000.0 && rate <= 64000.0)) {
        console_printf("ERROR: Sampling frequency of %g kHz is not supported!\n\n", rate / 1000.0);
        return false;
    }
    if (static_cast<double>(total) / rate <
        coder_value(coder, ZLT_PARAM_FADEIN) + coder_value(coder, ZLT_PARAM_FADEOUT)) {
        console_printf("WARNING: Duration of fade in + out exceeds file length!\n");
        const double half = static_cast<double>(total) / (2.0 * rate);
        (void)zlt_encoder_set_param(coder, ZLT_PARAM_FADEIN, half);
        (void)zlt_encoder_set_param(coder, ZLT_PARAM_FADEOUT, half);
    }
    bool format_ok = true;
    if (f->src->bits_per_sample < 8 || f->src->bits_per_sample > 32) {
        console_printf("ERROR: %d bits per sample are not supported!\n\n", f->src->bits_per_sample);
        format_ok = false;
    }
    if (f->src->channels <= 0 || f->src->channels > ZLT_MAX_CHANNELS) {
        console_printf("ERROR: %d channels are not supported!\n\n", f->src->channels);
        format_ok = false;
    }
    return format_ok;
}

// Creates the file's encoder with the coder's settings, the input's length
// and tags and the silence marks carried from the last file, and starts its
// stream on the output. Returns the start's status; f->enc stays null (and
// the message is out) when no encoder could be made.
int start_encoder(FileRun* f) {
    f->enc = zlt_encoder_create(static_cast<int32_t>(f->rate), f->src->channels, nullptr);
    if (f->enc == nullptr) {
        console_printf_even_silent("\nERROR: Could not write output file '%s': %s\n", f->output,
                                   "out of memory");
        return ZLT_ERR_MEMORY;
    }
    zlt_encoder* enc = f->enc;
    (void)zlt_encoder_copy_settings(enc, f->settings->coder);
    (void)zlt_encoder_set_length(enc, static_cast<int64_t>(f->src->total_frames));
    (void)zlt_encoder_set_threads(enc, encoder_threads());
    zltp_encoder_set_silence(enc, g_run.current_silent, g_run.previous_silent);
    const char* coding_stats = std::getenv("ZLT_CODING_STATS");
    f->measured = coding_stats != nullptr && std::strcmp(coding_stats, "1") == 0;
    (void)zlt_encoder_set_param(enc, ZLT_PARAM_NOISE_STATS, f->measured ? 1.0 : 0.0);
    for (const TagItem& item : f->tags->items) {
        (void)zlt_encoder_add_tag_item(enc, item.key.c_str(), item.value.data(), item.value.size(),
                                       item.flags);
    }
    // The header is rewritten where the output lets us write over it: a
    // named file, or standard output when it is a regular file (not
    // appending). The library rewrites it at the position where it wrote
    // it, so each of several streams into one file gets its own counts.
    const zlt_io io = stream_output_io(platform_can_rewrite(f->fd));
    return zlt_encoder_start_callbacks(enc, &io, &f->out);
}

// The file's lines before its frames (names, profile, the settings report),
// the front end's notice and the progress line's start.
void announce(FileRun* f) {
    const ProgramSettings& program = f->settings->program;
    // The file's profile and bandwidth, as the encoder derived them.
    zlt_encoder_stats st{};
    (void)zlt_encoder_get_stats(f->enc, &st);
    console_printf("\n encoding file '%s'\n       to file '%s'\n\n SV %u.%u, Profile '%s'\n",
                   f->input, f->output, 15u, 15u, st.profile_name);
    if (program.verbose >= 1) print_settings_report(f->enc, program);
    console_printf("\n");
    if (frontend_present()) notify_profile(st.profile);

    ProgressLine* progress = &f->progress;
    progress_start(&progress->display, static_cast<float>(f->rate), program.display_update_time);
    progress->update_ms =
        1000u * static_cast<uint64_t>(std::abs(static_cast<int64_t>(program.display_update_time)));
    progress->next_ms = platform_clock_ms();
    (void)zlt_encoder_set_progress(f->enc, show_progress, progress);
}

// Feeds the input to the encoder as its loop asks for it, then ends the
// input; carries the silence marks and the table counts on to the next
// file. Returns false when the output failed.
bool feed_input(FileRun* f, bool write_ok) {
    zlt_encoder* enc = f->enc;
    AudioSource* src = f->src;
    // The reads take the input's scale, as the encoder's settings give it.
    double gains[2];
    coder_values(enc, ZLT_PARAM_SCALE, gains, 2);
    const float scale[2] = {static_cast<float>(gains[0]), static_cast<float>(gains[1])};
    bool early_end_reported = false;
    zltp_encoder_loop loop{};
    for (zltp_encoder_loop_state(enc, &loop); write_ok && loop.wanted > 0;
         zltp_encoder_loop_state(enc, &loop)) {
        // An interrupt ends the input here: the end of the input below
        // codes what was read, with the codec delay's frames, and the
        // header is rewritten with what the stream holds.
        if (interrupted()) break;
        int silent = 0;
        int got = read_audio_source(src, loop.wanted, g_run.rows, scale, &silent);
        if (got < 0) got = 0;
        // A frame's read (not the skip's) reports an input shorter than its
        // header said, once, before the frame is coded.
        if (src->eof && !src->interrupted && !early_end_reported && loop.coding != 0) {
            report_early_end(*src, f->rate);
            early_end_reported = true;
        }
        write_ok = zltp_encoder_feed(enc, g_run.rows, AUDIO_ROW_STRIDE, got, silent) == ZLT_OK;
        speak_notes(enc);
    }
    if (write_ok) {
        zltp_encoder_loop_state(enc, &loop);
        if (src->eof && !src->interrupted && !early_end_reported && loop.frames_left != 0)
            report_early_end(*src, f->rate);
        write_ok = zltp_encoder_end_input(enc) == ZLT_OK;
        speak_notes(enc);
    }
    zltp_encoder_loop_state(enc, &loop);
    g_run.current_silent = loop.current_silent != 0;
    g_run.previous_silent = loop.previous_silent != 0;
    add_table_counts(&g_run.counts, enc);
    return write_ok;
}

// What the end of a stream leaves to report.
struct StreamEnd {
    bool ok;
    uint64_t coded_blocks;
    uint64_t noisy_blocks;
};

// Ends the stream (the last progress line, the long-tag warning, the header
// rewrite and the tag), frees the encoder and closes output and input;
// ok is false when a write, the close or the input's decoder failed.
StreamEnd finish_stream(FileRun* f) {
    zlt_encoder_stats st{};
    (void)zlt_encoder_get_stats(f->enc, &st);
    const uint64_t total_coded = static_cast<uint64_t>(st.length);
    progress_update(&f->progress.display, total_coded, total_coded,
                    static_cast<uint64_t>(st.bytes_written));

    if (st.tag_bytes > APE_TAG_WARN_BYTES) {
        console_printf(
            "\nTag is %.1f Kbyte long. This is longer than the maximum recommended 8 KByte.\n\a",
            static_cast<double>(st.tag_bytes) / 1024.0);
    }
    StreamEnd end{zlt_encoder_finish(f->enc) == ZLT_OK, 0, 0};
    if (!end.ok && f->out.failed) {
        console_printf_even_silent("\nERROR: Could not write output file '%s': %s\n", f->output,
                                   stream_output_error(&f->out));
    } else if (!end.ok) {
        console_printf("\nError writing APE tag.\n");
    }
    f->tags->items.clear();
    (void)zlt_encoder_get_stats(f->enc, &st);
    end.coded_blocks = static_cast<uint64_t>(st.coded_blocks);
    end.noisy_blocks = static_cast<uint64_t>(st.noisy_blocks);
    zlt_encoder_destroy(f->enc);
    if (f->owned && platform_close(f->fd) != 0) {
        console_printf_even_silent("\nERROR: Could not write output file '%s': %s\n", f->output,
                                   platform_error_text());
        end.ok = false;
    }
    close_audio_source(f->src);
    char decoder_failure[SOURCE_REASON_BYTES];
    if (audio_source_decoder_failed(f->src, decoder_failure, sizeof decoder_failure)) {
        // The stream stands, but it ends where the decoder gave up.
        console_printf("\nERROR: Unable to read or decode all of '%s': %s\n", f->input,
                       decoder_failure);
        end.ok = false;
    }
    return end;
}

// Deletes the input when asked, unless that could lose audio that did not
// make it into the stream.
void delete_input_if_asked(const FileRun& f, bool ok) {
    if (!f.settings->program.delete_input) return;
    if (interrupted()) {
        console_printf("\n\nWARNING: Input file '%s' kept: the run was interrupted\n", f.input);
    } else if (!ok || !audio_source_input_deletable(f.src)) {
        console_printf("\n\nWARNING: Input file '%s' kept: it was not read completely\n", f.input);
    } else if (std::remove(f.input) != 0) {
        console_printf("\n\nERROR: Could not delete input file '%s'\n", f.input);
    }
}

// The lines after a file: the front end's notice, the coding noise (when
// counted) and the table report of every file so far.
void report_file_end(const FileRun& f, const StreamEnd& end) {
    if (frontend_present()) notify_end();
    console_printf("\n");
    if (f.measured && end.coded_blocks > 0) {
        console_printf(
            " Coding noise above the model's allowance: %llu of %llu subband blocks "
            "(%.2f %%)\n",
            static_cast<unsigned long long>(end.noisy_blocks),
            static_cast<unsigned long long>(end.coded_blocks),
            100.0 * static_cast<double>(end.noisy_blocks) / static_cast<double>(end.coded_blocks));
    }
    // The counts of every file so far, replaced after each file.
    (void)write_table_report(TABLE_REPORT_NAME, g_run.counts);
}

// Encodes one file whose names are taken, with the coder's settings of
// `settings` (which a fade longer than the file shortens for later files
// too): the file's flow.
FileResult encode_one(ZltcoderSettings* settings, const char* input, const char* output) {
    FileRun f{};
    f.settings = settings;
    f.input = input;
    f.output = output;
    f.src = &g_run.source;
    f.tags = encoder_tag_items();
    f.fd = -1;

    const FileResult opened = open_input(&f);
    if (opened != FileResult::done) return opened;
    if (!check_input_format(&f)) return fail_after_open(&f);
    if (open_output(output, settings->program.overwrite_mode, &f.fd, &f.owned) != OutputOpen::ok) {
        // A prompt given up for an interrupt is no failure of the file.
        const FileResult failed = fail_after_open(&f);
        return interrupted() ? FileResult::not_begun : failed;
    }
    stream_output_init(&f.out, f.fd);

    const int started = start_encoder(&f);
    if (f.enc == nullptr) {
        if (f.owned) platform_close(f.fd);
        return fail_after_open(&f);
    }
    announce(&f);
    if (!feed_input(&f, started == ZLT_OK)) {
        console_printf_even_silent("\nERROR: Could not write output file '%s': %s\n", output,
                                   stream_output_error(&f.out));
        zlt_encoder_destroy(f.enc);
        if (f.owned) platform_close(f.fd);
        return fail_after_open(&f);
    }
    const StreamEnd end = finish_stream(&f);
    delete_input_if_asked(f, end.ok);
    report_file_end(f, end);
    return end.ok ? FileResult::done : FileResult::failed;
}

}  // namespace

bool is_stream_output_name(const char* name) {
    if (is_special_output(name)) return true;
    const size_t n = std::strlen(name);
    if (n < 4) return false;
    const char* ext = name + n - 4;
    return equals_ignoring_case(ext, ".zlt") || equals_ignoring_case(ext, ".zlx") ||
           equals_ignoring_case(ext, ".zlq");
}

std::string generated_output_name(const char* input, const char* output_directory) {
    if (output_directory != nullptr && is_stream_output_name(output_directory)) {
        return output_directory;
    }
    std::string name;
    if (output_directory != nullptr && output_directory[0] != '\0') {
        name = output_directory;
        if (name.back() != PLATFORM_PATH_SEPARATOR) name += PLATFORM_PATH_SEPARATOR;
    }
    name += input;
    if (name.size() > 4 && name[name.size() - 4] == '.') name.resize(name.size() - 4);
    name += ".zlt";
    return name;
}

void encoder_tables_init() {
    g_run.current_silent = false;
    g_run.previous_silent = false;
    g_run.counts = TableCounts{};
}

unsigned encode_files(int count, char** args, const char* output_directory) {
    ZltcoderSettings* s = zltcoder_settings();
    (void)zlt_encoder_set_quality(s->coder, 5.0);
    (void)zlt_encoder_set_param(s->coder, ZLT_PARAM_SCALE, 1.0);
    unsigned errors = 0;
    if (count <= 0) return 0;

    OptionContext context{};
    context.coder = s->coder;
    context.program = &s->program;
    context.tags = encoder_tag_items();
    context.read_key = platform_read_key;

    // Hann windows for each file unless its own options set --kbd.
    const double hann[3] = {-1.0, -1.0, -1.0};
    int position = 0;
    // An interrupt ends the walk after the file at hand.
    while (position < count && !interrupted()) {
        (void)zlt_encoder_set_params(s->coder, ZLT_PARAM_KBD, hann, 3);
        position = parse_options(context, count, args, position);
        if (position == PARSE_FAILED) {
            console_printf("ERROR: Unable to parse parameters correctly.\n");
            return errors + 1;
        }
        if (position >= count) {
            // Options after the last input name: nothing they could apply to.
            console_printf("ERROR: Unable to parse file names correctly.\n");
            return errors + 1;
        }
        const char* input = args[position];
        std::string output;
        if (position + 1 < count && is_stream_output_name(args[position + 1])) {
            output = args[position + 1];
            position += 2;
        } else {
            output = generated_output_name(input, output_directory);
            position += 1;
        }
        if (encode_one(s, input, output.c_str()) == FileResult::failed) ++errors;
    }
    return errors;
}

}  // namespace zlt
