// zltcoder's entry. Only the first argument is looked at for the banner and
// help switches; everything else belongs to the encode driver, which reads
// the options and file names group by group. The last argument is taken off
// the list when it names an output directory (or the null device), so that
// every generated output name lands there.
#include "zltcoder.h"

#include <cstdio>
#include <cstring>

#include "encode_driver.h"
#include "help.h"
#include "options.h"
#include "platform/files.h"
#include "platform/process.h"
#include "progress.h"
#include "share/console_writer.h"
#include "share/program_env.h"
#include "zlt/zlt.h"

namespace zlt {

namespace {

constexpr const char* BANNER = "ZLT Encoder 1.95d67 --Alpha--  (C) the ZLT developers";
constexpr const char* PROGRAM_VERSION = "1.95d67";

// Exit codes wrap above 255 on this system; more failures still show as 255.
constexpr unsigned EXIT_CODE_MAX = 255;
constexpr int EXIT_HELP = 1;
// After an interrupt: 128 + the signal's number, as a shell reports a
// process the signal ended.
constexpr int EXIT_SIGNAL_BASE = 128;

bool is(const char* arg, const char* text) {
    return std::strcmp(arg, text) == 0;
}

}  // namespace

const char* take_output_directory(int* count, char* const* args) {
    // A lone directory is an input (which then fails as one), not an output
    // for no input at all.
    if (*count <= 1) return nullptr;
    const char* last = args[*count - 1];
    if (!is(last, "/dev/null") && !platform_is_directory(last)) return nullptr;
    --*count;
    return last;
}

int zltcoder_main(int argc, char** argv) {
    // Before the first handle, which makes the library's choice.
    (void)zlt_use_portable_code(program_wants_portable_kernels() ? 1 : 0);
    ZltcoderSettings* settings = zltcoder_settings();
    // A run starts audible, whatever an earlier run in this process did.
    console_set_silent(false);

    int count = argc > 1 ? argc - 1 : 0;
    char** args = argv + 1;
    const char* first = count > 0 ? args[0] : "";

    if (count > 0 && is(first, "--version")) {
        std::printf("zltcoder %s (libzlt %s)\n", PROGRAM_VERSION, zlt_version());
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (!zltcoder_settings_reset(settings)) {
        std::fputs("zltcoder: out of memory\n", stderr);
        return EXIT_CODE_MAX;
    }

    // A front end listening beside us hears of the run before anything else.
    if (find_frontend()) notify_start(FRONTEND_ENCODER_ID);

    const bool short_help = count == 0 || is(first, "-h") || is(first, "-?") || is(first, "--help");
    const bool long_help = count > 0 && (is(first, "--longhelp") || is(first, "-??"));
    if (short_help || long_help) {
        // Help shows the standard profile's defaults and goes to standard
        // output: standard error becomes a copy of it before anything is
        // printed, the banner included.
        (void)zlt_encoder_set_quality(settings->coder, 5.0);
        platform_stderr_to_stdout();
    }
    if (count == 0 || !(is(first, "--silent") || is(first, "--quiet")))
        console_printf("\r\033[1m\r%s\n\033[0m\r     \r", BANNER);
    if (short_help) {
        print_short_help();
        return EXIT_HELP;
    }
    if (long_help) {
        print_long_help(settings->coder);
        return EXIT_HELP;
    }

    encoder_tables_init();

    // A closed pipe on standard output must come back as a write error the
    // driver reports, not end the process silently.
    platform_ignore_broken_pipe();
    // The first interrupt ends the input of the file at hand, which is then
    // finished as a good, shorter stream; a second one ends the process.
    platform_catch_interrupts();

    const char* output_directory = take_output_directory(&count, args);
    const unsigned errors = encode_files(count, args, output_directory);
    if (errors != 0) console_printf("%u errors occured.\n\a", errors);
    if (const int signal_number = platform_interrupt_signal(); signal_number != 0) {
        console_printf("\n*** Interrupted ***\n");
        return EXIT_SIGNAL_BASE + signal_number;
    }
    return static_cast<int>(errors > EXIT_CODE_MAX ? EXIT_CODE_MAX : errors);
}

}  // namespace zlt
