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
#include "encode/encoder_stream.h"
#include "encode/profiles.h"
#include "format/frame_format.h"
#include "format/huffman_tables.h"
#include "options.h"
#include "output_sink.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "private/programs.h"
#include "progress.h"
#include "runtime/codec_init.h"
#include "share/console_writer.h"
#include "share/program_env.h"
#include "share/table_report.h"
#include "zlt/zlt.h"

namespace {

// What the run carries from file to file. Large (the source's buffers), so
// it lives here and not on the stack.
struct DriverRun {
    AudioSource source;
    // One read of the input: two rows of ENCODER_ROW_STRIDE floats.
    float rows[MAX_CHANNELS * ENCODER_ROW_STRIDE];
    // The digital-silence marks of the last block read and the one before;
    // the previous block counts as not silent at the start of the run.
    bool current_silent;
    bool previous_silent;
    // The code tables' counts of every file so far, for the table report.
    CodeUsage usage;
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

void print_settings_report(const EncoderSettings& s) {
    const unsigned v = s.verbose;
    console_printf("\n");
    if (s.fadein != 0.0f || s.fadeout != 0.0f || v >= 2) {
        console_printf(" PCM fader                : fade-in: %.2f s, fade-out: %.2f s, shape: %g\n",
                       static_cast<double>(s.fadein), static_cast<double>(s.fadeout),
                       static_cast<double>(s.fadeshape));
    }
    if (s.scale[0] != 1.0f || s.scale[1] != 1.0f || v >= 2) {
        console_printf(" Scaling input by         : left %.5f, right: %.5f\n",
                       static_cast<double>(s.scale[0]), static_cast<double>(s.scale[1]));
    }
    console_printf(" Maximum encoded bandwidth: %4.1f kHz\n",
                   static_cast<double>(s.sampleRate) * (s.maxBand + 1) / 64000.0);
    console_printf(" Adaptive Noise Shaping   : max. %s order\n", ans_name(s.ans));
    console_printf(" Clear Voice Detection    : %s\n", cvd_name(s.cvd));
    console_printf(" Mid/Side Stereo          : %s\n", ms_name(s.ms));
    console_printf(
        " Threshold of Hearing     : Model: %s (%u), Max ATH: %2.0f dB, Offset: %+1.0f dB, "
        "+Offset@20kHz:%1.0f dB\n",
        ltq_name(s.ltq), static_cast<unsigned>(s.ltq), static_cast<double>(s.ltq_max),
        static_cast<double>(s.ltq_gain), static_cast<double>(s.ltq20));
    if (s.nmt != 6.5f || v >= 2) {
        console_printf(" Noise masks Tone Ratio   : %4.1f dB\n", static_cast<double>(s.nmt));
    }
    if (s.tmn != 18.0f || v >= 2) {
        console_printf(" Tone masks Noise Ratio   : %4.1f dB\n", static_cast<double>(s.tmn));
    }
    if (s.pns > 0.0f) {
        console_printf(" PNS Threshold            : %4.2f\n", static_cast<double>(s.pns));
    }
    if (s.tmpMask == 0) {
        console_printf(" No exploitation of temporal post masking\n");
    } else if (v >= 2) {
        console_printf(" Exploitation of temporal post masking\n");
    }
    if (s.minSMR > 0.0f) {
        console_printf(" Minimum Signal-to-Mask   : %4.1f dB\n", static_cast<double>(s.minSMR));
    } else if (v >= 2) {
        console_printf(" No minimum SMR (psycho model controlled filtering)\n");
    }
    if (s.deleteInput) {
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
    for (uint64_t n = frontend_encoder_take_unknown_stereo(enc); n > 0; --n)
        std::fputs("Unknown stereo mode\n", stderr);
    code_usage_report_notes(frontend_encoder_usage(enc), stderr);
}

// The progress line, redrawn after a coded frame once per update time.
struct ProgressLine {
    ProgressDisplay display;
    uint64_t update_ms;
    uint64_t next_ms;
    const zlt_encoder* encoder;
};

void show_progress(void* user, uint64_t frames_coded, uint64_t bytes_written) {
    auto* p = static_cast<ProgressLine*>(user);
    const uint64_t now = platform_clock_ms();
    if (now < p->next_ms) return;
    p->next_ms += p->update_ms;
    progress_update(&p->display, frames_coded * FRAME_SAMPLES, frontend_encoder_total(p->encoder),
                    bytes_written);
}

bool interrupted() {
    return platform_interrupt_signal() != 0;
}

// How one file went: encoded, failed (counted), or never begun because an
// interrupt came before its output was opened (not counted: nothing was
// attempted that could fail).
enum class FileResult : int8_t { done, failed, not_begun };

// One file from its input to its table report: the names, the input and its
// tags, the output, the library encoder and its progress line.
struct FileRun {
    EncoderSettings* s;
    const char* input;
    const char* output;
    AudioSource* src;
    TagItems* tags;
    // The tag items the options gave, before the input's own were added.
    std::vector<TagItem> option_items;
    int fd;
    bool owned;  // the output is closed at the end (standard output is not)
    StreamOutput out;
    zlt_encoder* enc;
    bool measure_noise;  // ZLT_CODING_STATS=1
    ProgressLine progress;
};

// The input opened and named on the console. A failure is told (unless an
// interrupt caused it: then the file was never begun).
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
    // Items the input brings along belong to this file only; should it fail
    // before its tag is written, the list goes back to the items the options
    // gave, which then go to the next file as they would have.
    f->option_items = f->tags->items;
    (void)import_input_tags(f->tags, f->input);
    return FileResult::done;
}

// A file that fails after its input was opened: the options' tag items
// back, the input closed.
FileResult give_up(FileRun* f) {
    f->tags->items = f->option_items;
    close_audio_source(f->src);
    return FileResult::failed;
}

// Whether the encoder takes the input's rate, bits and channels, each
// refusal told; shortens fades that together exceed the file (with a
// warning). Sets the settings' rate.
bool input_format_ok(EncoderSettings* s, const AudioSource& src) {
    const double rate = src.sample_rate;
    s->sampleRate = static_cast<float>(rate);
    uint64_t total = src.total_frames;
    const double limit = (static_cast<double>(s->skip) + s->dur) * rate;
    if (static_cast<double>(total) >= limit) total = limit > 0.0 ? static_cast<uint64_t>(limit) : 0;

    if (!(rate >= 16000.0 && rate <= 64000.0)) {
        console_printf("ERROR: Sampling frequency of %g kHz is not supported!\n\n", rate / 1000.0);
        return false;
    }
    if (static_cast<double>(total) / rate <
        static_cast<double>(s->fadein) + static_cast<double>(s->fadeout)) {
        console_printf("WARNING: Duration of fade in + out exceeds file length!\n");
        s->fadein = s->fadeout = static_cast<float>(static_cast<double>(total) / (2.0 * rate));
    }
    bool format_ok = true;
    if (src.bits_per_sample < 8 || src.bits_per_sample > 32) {
        console_printf("ERROR: %d bits per sample are not supported!\n\n", src.bits_per_sample);
        format_ok = false;
    }
    if (src.channels <= 0 || src.channels > MAX_CHANNELS) {
        console_printf("ERROR: %d channels are not supported!\n\n", src.channels);
        format_ok = false;
    }
    return format_ok;
}

// A library encoder with the file's settings, length, threads, silence
// marks and tag items, started on the output; the file's profile and
// bandwidth as it derived them go back into the settings. Returns the
// start's result (ZLT_OK, or ZLT_ERR_IO when the header could not be written).
int start_encoder(FileRun* f) {
    EncoderSettings* s = f->s;
    const AudioSource* src = f->src;
    f->enc = zlt_encoder_create(static_cast<long>(src->sample_rate), src->channels, nullptr);
    zlt_encoder* enc = f->enc;
    frontend_encoder_use_settings(enc, *s);
    (void)zlt_encoder_set_length(enc, static_cast<int64_t>(src->total_frames));
    (void)zlt_encoder_set_threads(enc, encoder_threads());
    frontend_encoder_set_silence(enc, g_run.current_silent, g_run.previous_silent);
    const char* stats = std::getenv("ZLT_CODING_STATS");
    f->measure_noise = stats != nullptr && std::strcmp(stats, "1") == 0;
    frontend_encoder_measure_noise(enc, f->measure_noise);
    for (const TagItem& item : f->tags->items) {
        (void)zlt_encoder_add_tag_item(enc, item.key.c_str(), item.value.data(), item.value.size(),
                                       item.flags);
    }
    // The header is rewritten where the output lets us write over it: a
    // named file, or standard output when it is a regular file (not
    // appending). The library rewrites it at the position where it wrote
    // it, so each of several streams into one file gets its own counts.
    const zlt_io io = stream_output_io(platform_can_rewrite(f->fd));
    const int started = zlt_encoder_start_callbacks(enc, &io, &f->out);
    // The file's profile and bandwidth, as the encoder derived them.
    const EncoderSettings& derived = frontend_encoder_settings(enc);
    s->profile = derived.profile;
    s->maxBand = derived.maxBand;
    return started;
}

// The file's names and profile, the settings report, the front end's
// notice, then the progress line's start.
void announce_file(FileRun* f) {
    const EncoderSettings& s = *f->s;
    console_printf("\n encoding file '%s'\n       to file '%s'\n\n SV %u.%u, Profile '%s'\n",
                   f->input, f->output, 15u, 15u,
                   encoder_profile_name(static_cast<int>(s.profile)));
    if (s.verbose >= 1) print_settings_report(s);
    console_printf("\n");
    if (frontend_present()) notify_profile(static_cast<int>(s.profile));

    ProgressLine* progress = &f->progress;
    progress_start(&progress->display, s.sampleRate, s.displayupdatetime);
    progress->update_ms =
        1000u * static_cast<uint64_t>(std::abs(static_cast<int64_t>(s.displayupdatetime)));
    progress->next_ms = platform_clock_ms();
    progress->encoder = f->enc;
    frontend_encoder_set_frame_observer(f->enc, show_progress, progress);
}

// An input shorter than its header said, told once.
void report_early_end(const AudioSource& src) {
    const double rate = src.sample_rate;
    console_printf("WAVE file has incorrect header: header: %.3f s, contents: %.3f s    \n",
                   static_cast<double>(src.total_frames) / rate,
                   static_cast<double>(src.frames_read) / rate);
}

// The input's reads fed to the encoder as it asks for them, then the end of
// the stream. Returns whether the output took everything.
bool code_input(FileRun* f) {
    zlt_encoder* enc = f->enc;
    AudioSource* src = f->src;
    bool write_ok = true;
    bool early_end_reported = false;
    for (int want; write_ok && (want = frontend_encoder_wanted(enc)) > 0;) {
        // An interrupt ends the input here: the flush below codes what was
        // read, with the codec delay's frames, and the header is rewritten
        // with what the stream holds.
        if (interrupted()) break;
        int silent = 0;
        int got = read_audio_source(src, want, g_run.rows, f->s->scale, &silent);
        if (got < 0) got = 0;
        // A frame's read (not the skip's) reports an input shorter than its
        // header said, once, before the frame is coded.
        if (src->eof && !src->interrupted && !early_end_reported && frontend_encoder_coding(enc)) {
            report_early_end(*src);
            early_end_reported = true;
        }
        write_ok =
            frontend_encoder_feed(enc, g_run.rows, ENCODER_ROW_STRIDE, got, silent != 0) == ZLT_OK;
        speak_notes(enc);
    }
    if (!write_ok) return false;
    if (src->eof && !src->interrupted && !early_end_reported && frontend_encoder_frames_left(enc))
        report_early_end(*src);
    write_ok = frontend_encoder_flush(enc) == ZLT_OK;
    speak_notes(enc);
    return write_ok;
}

void report_write_failure(const FileRun& f, const char* reason) {
    console_printf_even_silent("\nERROR: Could not write output file '%s': %s\n", f.output, reason);
}

// After the stream's frames: the last progress line, the tag's size
// warning, the header's rewrite and the tag. Returns whether they were
// written.
bool finish_stream(FileRun* f) {
    zlt_encoder* enc = f->enc;
    const uint64_t total_coded = frontend_encoder_total(enc);
    zlt_encoder_stats st{};
    (void)zlt_encoder_get_stats(enc, &st);
    progress_update(&f->progress.display, total_coded, total_coded,
                    static_cast<uint64_t>(st.bytes_written));

    const uint32_t tag_bytes = frontend_encoder_tag_bytes(enc);
    if (tag_bytes > APE_TAG_WARN_BYTES) {
        console_printf(
            "\nTag is %.1f Kbyte long. This is longer than the maximum recommended 8 KByte.\n\a",
            tag_bytes / 1024.0);
    }
    const bool ok = zlt_encoder_finish(enc) == ZLT_OK;
    if (!ok && f->out.failed) {
        report_write_failure(*f, stream_output_error(&f->out));
    } else if (!ok) {
        console_printf("\nError writing APE tag.\n");
    }
    return ok;
}

// The encoder, the output and the input closed, each failure told. Returns
// whether the output closed and the input was decoded to its end.
bool close_file(FileRun* f) {
    bool ok = true;
    zlt_encoder_destroy(f->enc);
    if (f->owned && platform_close(f->fd) != 0) {
        report_write_failure(*f, platform_error_text());
        ok = false;
    }
    close_audio_source(f->src);
    char decoder_failure[SOURCE_REASON_BYTES];
    if (audio_source_decoder_failed(f->src, decoder_failure, sizeof decoder_failure)) {
        // The stream stands, but it ends where the decoder gave up.
        console_printf("\nERROR: Unable to read or decode all of '%s': %s\n", f->input,
                       decoder_failure);
        ok = false;
    }
    return ok;
}

// The deletion of the input when asked; it must never lose the only copy
// of audio that did not make it into the stream.
void delete_input_if_asked(const FileRun& f, bool ok) {
    if (!f.s->deleteInput) return;
    if (interrupted()) {
        console_printf("\n\nWARNING: Input file '%s' kept: the run was interrupted\n", f.input);
    } else if (!ok || !audio_source_input_deletable(f.src)) {
        console_printf("\n\nWARNING: Input file '%s' kept: it was not read completely\n", f.input);
    } else if (std::remove(f.input) != 0) {
        console_printf("\n\nERROR: Could not delete input file '%s'\n", f.input);
    }
}

void report_coding_noise(uint64_t coded_blocks, uint64_t noisy_blocks) {
    console_printf(
        " Coding noise above the model's allowance: %llu of %llu subband blocks "
        "(%.2f %%)\n",
        static_cast<unsigned long long>(noisy_blocks),
        static_cast<unsigned long long>(coded_blocks),
        100.0 * static_cast<double>(noisy_blocks) / static_cast<double>(coded_blocks));
}

// Encodes one file whose names are taken: the file's flow.
FileResult encode_one(EncoderSettings* s, const char* input, const char* output) {
    FileRun f{};
    f.s = s;
    f.input = input;
    f.output = output;
    f.src = &g_run.source;
    f.tags = encoder_tag_items();

    const FileResult opened = open_input(&f);
    if (opened != FileResult::done) return opened;
    if (!input_format_ok(s, *f.src)) return give_up(&f);
    if (open_output(output, s->overwriteMode, &f.fd, &f.owned) != OutputOpen::ok) {
        // A prompt given up for an interrupt is no failure of the file.
        if (interrupted()) {
            (void)give_up(&f);
            return FileResult::not_begun;
        }
        return give_up(&f);
    }
    stream_output_init(&f.out, f.fd);

    const int started = start_encoder(&f);
    announce_file(&f);
    const bool write_ok = started == ZLT_OK && code_input(&f);
    // What the next file carries on: the silence marks, the table counts.
    frontend_encoder_silence(f.enc, &g_run.current_silent, &g_run.previous_silent);
    code_usage_add(&g_run.usage, *frontend_encoder_usage(f.enc));
    if (!write_ok) {
        report_write_failure(f, stream_output_error(&f.out));
        zlt_encoder_destroy(f.enc);
        if (f.owned) platform_close(f.fd);
        return give_up(&f);
    }

    bool ok = finish_stream(&f);
    f.tags->items.clear();
    uint64_t coded_blocks = 0;
    uint64_t noisy_blocks = 0;
    frontend_encoder_noise_counts(f.enc, &coded_blocks, &noisy_blocks);
    ok = close_file(&f) && ok;
    delete_input_if_asked(f, ok);
    if (frontend_present()) notify_end();
    console_printf("\n");
    if (f.measure_noise && coded_blocks > 0) report_coding_noise(coded_blocks, noisy_blocks);
    // The counts of every file so far, replaced after each file.
    (void)write_table_report(TABLE_REPORT_NAME, g_run.usage);
    return ok ? FileResult::done : FileResult::failed;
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
    codec_init();
    g_run.current_silent = false;
    g_run.previous_silent = false;
    g_run.usage = CodeUsage{};
}

unsigned encode_files(int count, char** args, const char* output_directory) {
    EncoderSettings* s = encoder_settings();
    apply_quality(s, 5.0f);
    s->scale[0] = s->scale[1] = 1.0f;
    unsigned errors = 0;
    if (count <= 0) return 0;

    OptionContext context{};
    context.settings = s;
    context.tags = encoder_tag_items();
    context.read_key = platform_read_key;

    int position = 0;
    // An interrupt ends the walk after the file at hand.
    while (position < count && !interrupted()) {
        encoder_reset_window_shapes(s);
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
