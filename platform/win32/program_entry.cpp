// Program entry on Windows. The arguments come from the wide command line,
// split by the C runtime's rules and made UTF-8, so that every name reaches
// the program as it is whatever the code page; wildcard patterns are
// expanded (wildcard.h), quoted ones too: a folder name with a space needs
// its quotes, and no file name can hold "*" or "?". Before the program runs: the x87 unit is set to
// a 24-bit mantissa (the signal path computes on SSE2; whatever still runs
// on the x87 unit rounds as single precision does) and the standard
// descriptors are made binary (the programs write "\r\n" themselves and
// their PCM must pass unchanged).
#include "platform/program_entry.h"

#include <windows.h>
#include <fcntl.h>
#include <float.h>
#include <io.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "wide.h"
#include "wildcard.h"

namespace zlt {

namespace {

std::vector<std::string> wide_arguments() {
    std::vector<std::string> args;
    const wchar_t* cursor = GetCommandLineW();
    WidePath arg("");
    std::string utf8;
    bool first = true;
    for (;;) {
        if (!command_line_next_argument(&cursor, first, arg.data(), WIDE_PATH_CHARS)) break;
        const int n = WideCharToMultiByte(CP_UTF8, 0, arg.get(), -1, nullptr, 0, nullptr, nullptr);
        utf8.assign(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
        if (n > 1) {
            (void)WideCharToMultiByte(CP_UTF8, 0, arg.get(), -1, utf8.data(), n, nullptr, nullptr);
        }
        if (!first && wildcard_is_pattern(utf8)) {
            (void)wildcard_expand(utf8, &args);
        } else {
            args.push_back(utf8);
        }
        first = false;
    }
    return args;
}

}  // namespace

int platform_run_program(int /*argc*/, char** /*argv*/, ProgramMain program) {
    (void)_controlfp(_PC_24, _MCW_PC);
    (void)_setmode(0, _O_BINARY);
    (void)_setmode(1, _O_BINARY);
    (void)_setmode(2, _O_BINARY);

    std::vector<std::string> args = wide_arguments();
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return program(static_cast<int>(args.size()), argv.data());
}

}  // namespace zlt
