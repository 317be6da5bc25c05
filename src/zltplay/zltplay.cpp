// zltplay's entry and file loop. The last argument names the output (a file,
// a directory, standard output, the null device or the sound device) unless
// it is an input or an option; every other argument, left to right, is an
// option changing the settings for the inputs after it, or an input decoded
// into that output. At the end the output's header is rewritten with the
// true length where the output can be positioned back to its start.
#include "zltplay.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "decode_file.h"
#include "input_names.h"
#include "net_input.h"
#include "options.h"
#include "pcm_sink.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sound_out.h"
#include "playlist.h"
#include "share/console_writer.h"
#include "share/program_env.h"
#include "zlt/zlt.h"

namespace zlt {

namespace {

constexpr const char* VERSION = "1.95d67";
// The banner line, with VERSION.
constexpr const char* BANNER_FORMAT = "ZLT Decoder  %s  3DNow/SSE   (C) the ZLT developers";

constexpr const char* SOUND_DEVICE_PATH = "/dev/audio";
constexpr const char* NULL_DEVICE_PATH = "/dev/null";
constexpr const char* NULL_DEVICE_SUFFIX = " (Null Device)";

constexpr int OUTPUT_BITS = 16;
constexpr uint32_t DEFAULT_RATE_HZ = 44100;
// Bytes read from the front of an input to learn its sampling rate.
constexpr int RATE_PEEK_BYTES = 32;

// Exit codes.
constexpr int EXIT_OK = 0;
constexpr int EXIT_USAGE = 1;  // also: option value missing, input not openable
constexpr int EXIT_TERMINAL_INPUT = 2;
constexpr int EXIT_OUTPUT = 3;
constexpr int EXIT_NAME_TOO_LONG = 4;
constexpr int EXIT_INPUT_FAILED =
    5;  // the run went to its end, but an input was refused or damaged
constexpr int EXIT_SIGNAL_BASE = 128;  // + the number of the interrupting signal
constexpr int CONTINUE = -1;
constexpr int INTERRUPTED = -2;  // the loop stops; the interrupt decides the exit code

// Modes only move forward: a file or standard output gets its header at the
// first input; the sound device is opened at the first input.
enum class OutputMode : int8_t {
    directory,
    single_file,
    single_file_started,
    std_out,
    std_out_started,
    null_device,
    sound_device,
    sound_device_open,
};

struct FileLoop {
    OutputMode mode;
    int descriptor;      // file descriptor, 1, or a reserved descriptor
    std::string path;    // output file, directory, or device path
    const char* suffix;  // shown after the path on the destination line
    bool created;        // single file: this run created it
    uint64_t total;      // sample frames written to the current output
    // The header writer, rate and channel count the current output was
    // started with. The final rewrite uses them, not what is in force at the
    // end: a format option after the last input must not put a second header
    // family over the first one, and a later input of another rate is not
    // in this output.
    PcmHeaderWriter started_writer;
    uint32_t started_rate_hz;
    int started_channels;
    // The byte order of the samples in the current output: a format option
    // between two inputs into one output changes neither its header nor the
    // samples it already holds.
    bool started_big_endian;
    // Directory mode: the name of the current input's output file, created
    // when the input turns out to be a stream, and its descriptor (-1 until
    // then).
    std::string input_output_name;
    int input_output;
    int end_code;  // CONTINUE, or the exit code an output start ended the run with
    LoopSettings settings;
};

void print_usage() {
    console_printf(
        "\n"
        "\033[1m\rusage:\n"
        "\033[0m\r  zltplay [--options] <Input_File> <Output_File>\n"
        "  zltplay [--options] <List_of_Input_Files> <Output_File>\n"
        "  zltplay [--options] <List_of_Input_Files> <Output_Directory>\n"
        "\n"
        "\033[1m\roptions:\n"
        "\033[0m\r  --start x   start decoding at x sec (x>0) or at |x|%% of the file (x<0)\n"
        "  --dur x     decode a sequence of x sec duration (dflt: 100%%)\n"
        "  --prev      activate clipping prevention (gain=0,2:title based; 1,3:album based)\n"
        "  --noprev    deactivate clipping prevention (dflt)\n"
        "  --scale x   additional scale signal by x (dflt: 1)\n"
        "  --gain x    replay gain control (0,1:off (dflt), 2:title, 3:album)\n"
        "  --silent    no messages to the terminal\n"
        "  --priority x set priority to x (0: idle, 100: realtime)\n"
        "  --wav       write Microsoft's WAVE file (dflt)\n"
        "  --aiff      write Apple's AIFF file\n"
        "  --raw       write RAW file in native byte order\n"
        "  --raw-le    write RAW file in little endian byte order\n"
        "  --raw-be    write RAW file in big endian byte order\n"
        "  --random    random play order (don't use options after this one)\n"
        "  --sort      sort play order (don't use options after this one)\n"
        "\n"
        "\033[1m\rspecial files:\n"
        "\033[0m\r  -           standard input or standard output\n"
        "  /dev/null   device null, the trash can\n"
        "  /dev/audio  use %s\n"
        "  protocol://[username[:password]@]servername[:port]/directories/file\n"
        "              file addressed via URL; username, password and port are optional,\n"
        "              protocol can be ftp, http, rtp. servername can be DNS, IP4 or IP6\n"
        "\n"
        "\033[1m\rexamples:\n"
        "\033[0m\r  zltplay *.zlt /dev/audio\n"
        "  zltplay --gain 2 --prev --random C:\\AUDIO\\ D:\\AUDIO\\  /dev/audio\n"
        "  zltplay playlist.m3u  /dev/audio\n"
        "\n"
        "For further information see the file \"MANUAL.TXT\".\n",
        sound_device_description());
}

// Shown after the device path on the destination line: " (ALSA Audio)".
const std::string& sound_device_suffix() {
    static const std::string suffix = std::string(" (") + sound_device_description() + ")";
    return suffix;
}

// Writes text to a standard descriptor, bypassing the message writer.
void write_raw(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const int64_t put =
            platform_write(fd, text.data() + done, static_cast<int64_t>(text.size() - done));
        if (put <= 0) return;
        done += static_cast<size_t>(put);
    }
}

// The sampling rate of the stream in the file `name`, from its first bytes
// (DEFAULT_RATE_HZ for anything that is not a ZLT stream, whose bytes do not
// say, or that cannot be read), and the channel count of a stream whose
// header carries one: the type-255 layout, a type byte with bit 7 set (0
// when the bytes do not say).
uint32_t peek_rate(const char* name, int* channels) {
    uint8_t head[RATE_PEEK_BYTES] = {};
    const int64_t got = platform_peek_file(name, head, RATE_PEEK_BYTES);
    const size_t size = got > 0 ? static_cast<size_t>(got) : 0;
    *channels = 0;
    zlt_probe_info probe;
    if (zlt_probe(head, size, &probe) != ZLT_PROBE_STREAM) return DEFAULT_RATE_HZ;
    if ((probe.stream_version & 0x80) != 0) *channels = probe.channels;
    return probe.sample_rate >= 0 ? static_cast<uint32_t>(probe.sample_rate) : DEFAULT_RATE_HZ;
}

void set_output(FileLoop* loop, OutputMode mode, int descriptor, const std::string& path,
                const char* suffix) {
    loop->mode = mode;
    loop->descriptor = descriptor;
    loop->path = path;
    loop->suffix = suffix;
}

void set_default_output(FileLoop* loop) {
    if (platform_is_terminal(1)) {
        set_output(loop, OutputMode::sound_device, SOUND_DEVICE_DESCRIPTOR, SOUND_DEVICE_PATH,
                   sound_device_suffix().c_str());
    } else {
        set_output(loop, OutputMode::std_out, 1, "/dev/stdout", "");
    }
}

// Decides the output from the last argument, removing it from the list when
// it names the output (output_directory: it is a directory that receives the
// outputs, decided before the arguments were expanded). Returns CONTINUE or
// an exit code.
int choose_output(ArgumentList* args, bool output_directory, FileLoop* loop) {
    std::vector<std::string>& items = args->items;
    const std::string last = items.back();
    const size_t count = items.size() - 1;
    if (output_directory) {
        set_output(loop, OutputMode::directory, -1, last, "");
        items.pop_back();
        return CONTINUE;
    }
    // An option is never an output; it is left for the option parser, which
    // also reports a value option that has no value after it.
    if (match_option(last.c_str()) != OptionId::none) {
        set_default_output(loop);
        return CONTINUE;
    }
    if (last == "-" || last == "/dev/stdout") {
        if (count > 1 || platform_is_terminal(0)) items.pop_back();
        set_default_output(loop);
        return CONTINUE;
    }
    if (last == NULL_DEVICE_PATH) {
        set_output(loop, OutputMode::null_device, NULL_DEVICE_DESCRIPTOR, last, NULL_DEVICE_SUFFIX);
        items.pop_back();
        return CONTINUE;
    }
    if (last == SOUND_DEVICE_PATH) {
        set_output(loop, OutputMode::sound_device, SOUND_DEVICE_DESCRIPTOR, last,
                   sound_device_suffix().c_str());
        items.pop_back();
        return CONTINUE;
    }
    if (looks_like_input(last.c_str())) {
        set_default_output(loop);
        return CONTINUE;
    }
    // The file is opened without truncating it: its old content is discarded
    // only when the first input turns out to be a stream to decode into it,
    // so a run that decodes nothing into it (no inputs, only refused ones, a
    // missing input, a bad option) loses nothing; a file this run created is
    // removed again then.
    bool created = false;
    const int fd = platform_open_write_noting(last.c_str(), &created);
    if (fd >= 0) {
        set_output(loop, OutputMode::single_file, fd, last, "");
        loop->created = created;
        items.pop_back();
        return CONTINUE;
    }
    const std::string reason = platform_error_text();
    if (platform_is_directory(last.c_str())) {
        set_output(loop, OutputMode::directory, -1, last, "");
        items.pop_back();
        return CONTINUE;
    }
    console_printf("\nzltplay: Can't create output file '%s': %s\n", last.c_str(), reason.c_str());
    return EXIT_OUTPUT;
}

void print_rate_and_channels(uint32_t rate_hz, int channels) {
    if (rate_hz == DEFAULT_RATE_HZ) {
        if (channels != 2) console_printf(" (%d Channels)", channels);
    } else if (channels == 2) {
        console_printf(" (%g kHz)", rate_hz * 0.001);
    } else {
        console_printf(" (%g kHz, %d Channels)", rate_hz * 0.001, channels);
    }
}

// Opens the input and prints its decoding line. Returns CONTINUE with *input
// set, or an exit code.
int open_input(const std::string& name, int* input) {
    if (name == "-" || name == "/dev/stdin") {
        platform_set_binary_mode(0);
        if (platform_is_terminal(0)) {
            console_printf("\nzltplay: Can't decode data from a terminal\n");
            return EXIT_TERMINAL_INPUT;
        }
        platform_set_console_title("<stdin>");
        decode_set_current_rate(DEFAULT_RATE_HZ);
        console_printf("\ndecoding of <stdin>\n");
        *input = 0;
        return CONTINUE;
    }
    bool from_network = false;
    int fd = platform_open_read(name.c_str());
    if (fd < 0) {
        const std::string reason = platform_error_text();
        // A name tried as a URL failed for the network's reason, not the
        // file's.
        std::string failure;
        fd = open_url(name.c_str(), &failure);
        if (fd < 0 && platform_interrupt_signal() != 0) return INTERRUPTED;
        if (fd < 0) {
            console_printf("\nzltplay: Can't open input file '%s': %s\n",
                           masked_name(name.c_str()).c_str(),
                           (failure.empty() ? reason : failure).c_str());
            return EXIT_USAGE;
        }
        from_network = true;
    }
    const std::string shown =
        from_network || is_url_name(name.c_str()) ? masked_name(name.c_str()) : name;
    console_printf("\ndecoding of file '");
    if (!console_is_silent()) write_raw(2, display_name(shown.c_str()));
    console_printf("'");
    platform_set_console_title(shown.c_str());
    int channels = 0;
    decode_set_current_rate(from_network ? DEFAULT_RATE_HZ : peek_rate(name.c_str(), &channels));
    print_rate_and_channels(decode_current_rate(), decode_current_channels());
    console_printf("\n");
    // The line above shows the previous file's channel count; an output set
    // up at this input (a file's header, the sound device) takes the
    // stream's own where its header tells it, or a mono first input would
    // play at twice its speed.
    if (channels != 0) decode_set_current_channels(channels);
    *input = fd;
    return CONTINUE;
}

// Starts an output: writes the header of the format in force with the
// placeholder length, and remembers the writer, rate and channel count for
// the final rewrite.
void start_output(FileLoop* loop, int descriptor, uint32_t rate_hz, int channels) {
    loop->started_writer = loop->settings.format.write_header;
    loop->started_rate_hz = rate_hz;
    loop->started_channels = channels;
    loop->started_big_endian = decoder_settings()->big_endian_output;
    (void)loop->started_writer(descriptor, OUTPUT_BITS, rate_hz, channels,
                               PLACEHOLDER_SAMPLE_FRAMES);
}

// Rewrites the header of a finished output with its true length (the
// sample frames written to it), when the output can be positioned back to
// its start and is not empty: after an interrupt, and after a write that
// failed for good (a full disk), as at the end of a run, since a file that
// keeps the placeholder sizes claims data it does not hold.
void rewrite_header(const FileLoop* loop, int descriptor) {
    if (platform_seek(descriptor, 0, SeekOrigin::start) != 0 ||
        platform_file_size(descriptor) <= 0) {
        return;
    }
    if (pcm_output_failed()) {
        (void)pcm_rewrite_header(loop->started_writer, descriptor, OUTPUT_BITS,
                                 loop->started_rate_hz, loop->started_channels, loop->total);
    } else {
        (void)loop->started_writer(descriptor, OUTPUT_BITS, loop->started_rate_hz,
                                   loop->started_channels, loop->total);
    }
}

// Prepares the output for one input and prints the destination line: the
// sound device is opened at the first input; files and standard output are
// started only when the input has opened as a stream (start_for_input).
// Returns CONTINUE or an exit code.
int prepare_output(FileLoop* loop, const std::string& input_name) {
    switch (loop->mode) {
        case OutputMode::directory: {
            std::string name;
            if (!build_output_name(loop->path.c_str(), input_name.c_str(),
                                   loop->settings.format.extension, &name)) {
                console_printf(
                    "zltplay:\tTarget buffer for new file name too short,\n"
                    "\tincrease PATHLEN_MAX and recompile.\n\a");
                return EXIT_NAME_TOO_LONG;
            }
            console_printf("         to file '%s'\n", name.c_str());
            loop->input_output_name = name;
            break;
        }
        case OutputMode::single_file_started:
            decoder_settings()->big_endian_output = loop->started_big_endian;
            [[fallthrough]];
        case OutputMode::single_file:
            console_printf("         to file '%s'\n", loop->path.c_str());
            break;
        case OutputMode::std_out_started:
            decoder_settings()->big_endian_output = loop->started_big_endian;
            [[fallthrough]];
        case OutputMode::std_out:
            console_printf("         to <stdout>%s\n", loop->suffix);
            break;
        case OutputMode::null_device:
            console_printf("         to device %s%s\n", loop->path.c_str(), loop->suffix);
            break;
        case OutputMode::sound_device:
            decoder_settings()->big_endian_output = false;
            if (open_sound_device(OUTPUT_BITS, decode_current_rate(), decode_current_channels()) !=
                0) {
                console_printf("\nzltplay: Can't access %s: %s\n", sound_device_service_name(),
                               sound_device_error_text());
                return EXIT_OUTPUT;
            }
            loop->mode = OutputMode::sound_device_open;
            [[fallthrough]];
        case OutputMode::sound_device_open:
            console_printf("         to device %s%s\n", loop->path.c_str(), loop->suffix);
            break;
    }
    return CONTINUE;
}

// The output start of decode_input: creates the directory-mode file, or
// starts the single file or standard output with the stream's rate and
// channel count. An input that does not match an output already started
// with another rate or channel count is skipped, so that the header
// describes all of the data.
OutputStart start_for_input(void* context, uint32_t rate_hz, int channels, int* output) {
    auto* loop = static_cast<FileLoop*>(context);
    switch (loop->mode) {
        case OutputMode::directory: {
            const int fd = platform_create(loop->input_output_name.c_str());
            if (fd < 0) {
                console_printf("\nzltplay: Can't create output file '%s': %s\n",
                               loop->input_output_name.c_str(), platform_error_text());
                loop->end_code = EXIT_OUTPUT;
                return OutputStart::end_run;
            }
            loop->total = 0;
            loop->input_output = fd;
            start_output(loop, fd, rate_hz, channels);
            *output = fd;
            return OutputStart::started;
        }
        case OutputMode::single_file:
            (void)platform_truncate(loop->descriptor);
            start_output(loop, loop->descriptor, rate_hz, channels);
            loop->mode = OutputMode::single_file_started;
            break;
        case OutputMode::std_out:
            platform_set_binary_mode(1);
            start_output(loop, loop->descriptor, rate_hz, channels);
            loop->mode = OutputMode::std_out_started;
            break;
        case OutputMode::single_file_started:
        case OutputMode::std_out_started:
            if (rate_hz != loop->started_rate_hz || channels != loop->started_channels) {
                console_printf(
                    "\nzltplay: %u Hz with %d channels does not match the output's %u Hz with %d "
                    "channels, file skipped\n",
                    static_cast<unsigned>(rate_hz), channels,
                    static_cast<unsigned>(loop->started_rate_hz), loop->started_channels);
                return OutputStart::skip_input;
            }
            break;
        case OutputMode::null_device:
        case OutputMode::sound_device:
        case OutputMode::sound_device_open:
            break;
    }
    *output = loop->descriptor;
    return OutputStart::started;
}

int process_input(FileLoop* loop, const std::string& name) {
    int input = -1;
    int code = open_input(name, &input);
    if (code != CONTINUE) return code;
    code = prepare_output(loop, name);
    if (code != CONTINUE) {
        platform_close_input(input);
        return code;
    }
    loop->input_output = -1;
    // The start of a directory-mode file resets the total: add after it.
    const uint64_t frames = decode_input(OutputStarter{start_for_input, loop}, input,
                                         loop->settings.start_s, loop->settings.duration_s);
    loop->total += frames;
    // An output that failed for good (its message is out) ends the run, with
    // the header of what it holds.
    const bool output_failed = pcm_output_failed();
    if (loop->input_output >= 0) {
        rewrite_header(loop, loop->input_output);
        platform_close(loop->input_output);
        loop->input_output = -1;
    }
    platform_close_input(input);
    if (loop->end_code != CONTINUE) return loop->end_code;
    if (output_failed) return EXIT_OUTPUT;
    return platform_interrupt_signal() != 0 ? INTERRUPTED : CONTINUE;
}

// Finishes the output, however the loop ended: a started file or standard
// output gets its true length (also when writing to it failed for good); a
// file no input was decoded into is left as it was, or removed when this
// run created it; the sound device plays out what it holds, or after an
// interrupt drops it.
void finish_output(FileLoop* loop) {
    switch (loop->mode) {
        case OutputMode::single_file_started:
        case OutputMode::std_out_started:
            rewrite_header(loop, loop->descriptor);
            platform_close(loop->descriptor);
            break;
        case OutputMode::single_file:
            platform_close(loop->descriptor);
            if (loop->created) (void)std::remove(loop->path.c_str());
            break;
        case OutputMode::sound_device_open:
            if (platform_interrupt_signal() != 0) {
                abort_sound_device();
            } else {
                platform_set_console_title("Flushing and Closing audio device");
                close_sound_device();
            }
            break;
        default:
            break;
    }
}

// Walks the options and inputs; returns CONTINUE when all were taken, else
// the exit code that ended the walk (or INTERRUPTED).
int walk_arguments(ArgumentList* args, FileLoop* loop) {
    DecoderSettings* settings = decoder_settings();
    for (size_t i = 1; i < args->items.size(); ++i) {
        if (platform_interrupt_signal() != 0) return INTERRUPTED;
        const OptionStatus status = apply_option(args, &i, settings, &loop->settings);
        if (status == OptionStatus::value_missing) return EXIT_USAGE;
        if (status == OptionStatus::applied) continue;
        const int code = process_input(loop, args->items[i]);
        if (code != CONTINUE) return code;
    }
    return CONTINUE;
}

int run_file_loop(ArgumentList* args, bool output_directory) {
    FileLoop loop{};
    loop.input_output = -1;
    loop.end_code = CONTINUE;
    loop_settings_reset(&loop.settings);
    const int chosen = choose_output(args, output_directory, &loop);
    if (chosen != CONTINUE) return chosen;
    const int code = walk_arguments(args, &loop);
    finish_output(&loop);
    platform_set_console_title("");
    return code == CONTINUE ? EXIT_OK : code;
}

// True when the last of the program's arguments names an existing directory
// and an input comes before it: the directory then receives the outputs,
// whether or not its name ends with the path separator (a lone directory is
// an input, expanded into the streams it holds).
bool last_is_output_directory(int argc, char** argv) {
    if (argc < 3 || !platform_is_directory(argv[argc - 1])) return false;
    for (int i = 1; i < argc - 1; ++i) {
        const OptionId id = match_option(argv[i]);
        if (id == OptionId::none) return true;
        if (option_takes_value(id)) ++i;
    }
    return false;
}

}  // namespace

int zltplay_main(int argc, char** argv) {
    if (argc >= 2 && argv[1] != nullptr && std::strcmp(argv[1], "--version") == 0) {
        write_raw(1, std::string("zltplay ") + VERSION + " (libzlt " + zlt_version() + ")\n");
        return EXIT_OK;
    }
    // Before the first handle, which makes the library's choice.
    (void)zlt_use_portable_code(program_wants_portable_kernels() ? 1 : 0);
    // Process-wide state starts afresh, so a test can drive several runs.
    decoder_settings_reset(decoder_settings());
    pcm_reset_output_failure();
    console_set_silent(false);
    platform_note_interrupt(0);
    // The first interrupt ends the run with good files; a second one ends
    // the process.
    platform_catch_interrupts();
    // A reader that goes away must show up as a write error, not end us.
    platform_ignore_broken_pipe();
    const bool output_directory = last_is_output_directory(argc, argv);
    ArgumentList args;
    expand_arguments(output_directory ? argc - 1 : argc, argv, &args);
    if (output_directory) {
        std::string directory = argv[argc - 1];
        while (directory.size() > 1 && directory.back() == PLATFORM_PATH_SEPARATOR)
            directory.pop_back();
        args.items.push_back(directory);
    }
    if (args.items.empty()) args.items.emplace_back("zltplay");
    const size_t count = args.items.size() - 1;
    const std::string first = count > 0 ? args.items[1] : std::string();
    const bool silent_first = first == "--silent" || first == "--quiet";

    if (count > 0 && silent_first) {
        // Silent from the start: the messages of choosing the output too.
        console_set_silent(true);
    } else {
        char banner[128];
        std::snprintf(banner, sizeof banner, BANNER_FORMAT, VERSION);
        console_printf("\r\033[1m\r%s\n\033[0m\r     \r", banner);
    }
    if (count == 0 || first == "-h" || first == "-?" || first == "--help") {
        print_usage();
        return EXIT_USAGE;
    }

    decode_init();

    const int code = run_file_loop(&args, output_directory);
    const int signal_number = platform_interrupt_signal();
    if (signal_number != 0) {
        console_printf("\n*** Interrupted ***\n");
        return EXIT_SIGNAL_BASE + signal_number;
    }
    if (code == EXIT_NAME_TOO_LONG) return code;  // ends the run on the spot

    decode_report_overdrive();

    const uint32_t damaged = decode_damaged_file_count();
    if (damaged == 1) {
        console_printf("\n*** 1 decoded file has errors ***\a\n\n");
    } else if (damaged > 1) {
        console_printf("\n*** %u decoded files have errors ***\a\n\n", damaged);
    }
    if (code == EXIT_OK && decode_failed_input_count() > 0) return EXIT_INPUT_FAILED;
    return code;
}

}  // namespace zlt
