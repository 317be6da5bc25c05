// Coprocess adapter for Windows: CreateProcessW with a pipe on the child's
// standard output and no command interpreter; each argument quoted by the
// rules its C runtime splits the command line with (command_line.h). The
// program is looked up as "<name>.exe" in the current directory and then in
// every PATH element, as the system's own search would, and started by its
// short path name. The Coprocess's pid holds the process handle.
#include "platform/coprocess.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "command_line.h"
#include "wide.h"

namespace zlt {

namespace {

// Longest command line CreateProcessW takes, in UTF-16 units with the zero.
constexpr size_t COMMAND_LINE_CHARS = 32768;

bool has_exe_suffix(const char* name) {
    const size_t n = std::strlen(name);
    return n >= 4 && _stricmp(name + n - 4, ".exe") == 0;
}

bool can_open(const wchar_t* path) {
    const HANDLE h =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

// Writes "<dir>\<program>" for dir[0..len) into path; false when it does not fit.
bool join(const char* dir, size_t len, const char* program, char* path, size_t capacity) {
    const size_t program_len = std::strlen(program);
    const bool separator = len > 0 && dir[len - 1] != '\\' && dir[len - 1] != '/';
    if (len + (separator ? 1 : 0) + program_len + 1 > capacity) return false;
    std::memcpy(path, dir, len);
    if (separator) path[len++] = '\\';
    std::memcpy(path + len, program, program_len + 1);
    return true;
}

// Calls try_candidate(path) for "<dir>\<program>.exe" of ".", then of every
// PATH element (separated by ';', quotes removed), that exists, until it
// returns true. Returns true when a call returned true.
template <typename F>
bool for_each_candidate(const char* program, char* path, size_t capacity, F try_candidate) {
    if (program == nullptr || program[0] == '\0' || std::strpbrk(program, "/\\:") != nullptr) {
        return false;
    }
    char name[COPROCESS_PATH_BYTES];
    const size_t program_len = std::strlen(program);
    if (program_len + 5 > sizeof name) return false;
    std::memcpy(name, program, program_len + 1);
    if (!has_exe_suffix(name)) std::memcpy(name + program_len, ".exe", 5);

    auto try_dir = [&](const char* dir, size_t len) {
        if (!join(dir, len, name, path, capacity)) return false;
        WidePath wide(path);
        return wide.ok() && can_open(wide.get()) && try_candidate(path);
    };
    if (try_dir(".", 1)) return true;
    const char* list = std::getenv("PATH");
    if (list == nullptr) return false;
    char dir[COPROCESS_PATH_BYTES];
    for (const char* p = list;;) {
        const char* end = std::strchr(p, ';');
        const size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        size_t n = 0;
        for (size_t i = 0; i < len && n + 1 < sizeof dir; ++i) {
            if (p[i] != '"') dir[n++] = p[i];
        }
        dir[n] = '\0';
        if (n > 0 && try_dir(dir, n)) return true;
        if (end == nullptr) return false;
        p = end + 1;
    }
}

HANDLE inheritable_copy(HANDLE h) {
    HANDLE copy = nullptr;
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

void close_handle(HANDLE h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// Builds the command line: the program's short path, quoted, and every
// argument after argv[0] quoted for the child's runtime.
bool build_command_line(const wchar_t* program, const char* const* argv, wchar_t* line) {
    size_t len = 0;
    line[0] = L'\0';
    if (!command_line_append_program(program, line, COMMAND_LINE_CHARS, &len)) return false;
    for (int i = 1; argv[i] != nullptr; ++i) {
        WidePath arg(argv[i]);
        if (!arg.ok() || !command_line_append_argument(arg.get(), line, COMMAND_LINE_CHARS, &len)) {
            return false;
        }
    }
    return true;
}

// Starts one candidate. Returns the process handle, or nullptr.
HANDLE spawn_one(const char* path, const char* const* argv, HANDLE stdin_h, HANDLE stdout_h,
                 HANDLE stderr_h) {
    WidePath wide(path);
    if (!wide.ok()) return nullptr;
    // The short (8.3) form where the volume keeps one; the long name
    // otherwise.
    WidePath program("");
    const DWORD n = GetShortPathNameW(wide.get(), program.data(), WIDE_PATH_CHARS);
    if (n == 0 || n >= static_cast<DWORD>(WIDE_PATH_CHARS)) {
        std::wcscpy(program.data(), wide.get());
    }
    auto* line = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * COMMAND_LINE_CHARS));
    if (line == nullptr) return nullptr;
    HANDLE process = nullptr;
    if (build_command_line(program.get(), argv, line)) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = stdin_h;
        si.hStdOutput = stdout_h;
        si.hStdError = stderr_h;
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(program.get(), line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                           &pi)) {
            CloseHandle(pi.hThread);
            process = pi.hProcess;
        }
    }
    std::free(line);
    return process;
}

}  // namespace

bool coprocess_find_program(const char* program, char* path, int capacity) {
    if (capacity <= 0) return false;
    return for_each_candidate(program, path, static_cast<size_t>(capacity),
                              [](const char*) { return true; });
}

int coprocess_start(Coprocess* cp, const char* const* argv, const char* stdin_path) {
    *cp = Coprocess{0, -1};
    if (argv == nullptr || argv[0] == nullptr) return -1;
    char probe[COPROCESS_PATH_BYTES];
    if (!coprocess_find_program(argv[0], probe, sizeof probe)) return -1;

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE stdin_h;
    if (stdin_path != nullptr) {
        WidePath wide(stdin_path);
        if (!wide.ok()) return -1;
        stdin_h = CreateFileW(wide.get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    } else {
        // Never our own standard input, which may carry audio for a later input.
        stdin_h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (stdin_h == INVALID_HANDLE_VALUE) return -1;
    HANDLE read_h = nullptr;
    HANDLE write_h = nullptr;
    SECURITY_ATTRIBUTES no_inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    if (!CreatePipe(&read_h, &write_h, &no_inherit, 0)) {
        CloseHandle(stdin_h);
        return -1;
    }
    // Only the child's end is inherited.
    (void)SetHandleInformation(write_h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    const HANDLE stderr_h = inheritable_copy(GetStdHandle(STD_ERROR_HANDLE));

    char path[COPROCESS_PATH_BYTES];
    HANDLE process = nullptr;
    (void)for_each_candidate(argv[0], path, sizeof path, [&](const char* candidate) {
        process = spawn_one(candidate, argv, stdin_h, write_h, stderr_h);
        return process != nullptr;
    });
    CloseHandle(stdin_h);
    CloseHandle(write_h);
    close_handle(stderr_h);
    if (process == nullptr) {
        CloseHandle(read_h);
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(read_h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(read_h);
        TerminateProcess(process, 1);
        CloseHandle(process);
        return -1;
    }
    *cp = Coprocess{static_cast<int>(reinterpret_cast<intptr_t>(process)), fd};
    return 0;
}

CoprocessExit coprocess_finish(Coprocess* cp, int* detail) {
    if (detail != nullptr) *detail = 0;
    if (cp->out_fd >= 0) ::_close(cp->out_fd);
    const int pid = cp->pid;
    *cp = Coprocess{0, -1};
    if (pid <= 0) return CoprocessExit::not_waited;
    const HANDLE process = reinterpret_cast<HANDLE>(static_cast<intptr_t>(pid));
    DWORD code = 0;
    const bool waited = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 &&
                        GetExitCodeProcess(process, &code);
    CloseHandle(process);
    if (!waited) return CoprocessExit::not_waited;
    if (code == 0) return CoprocessExit::success;
    // An exception code (an access violation, a terminated process) is the
    // counterpart of a signal; its detail is the code (negative as an int).
    if (detail != nullptr) *detail = static_cast<int>(code);
    if (code >= 0xC0000000u) return CoprocessExit::signalled;
    return CoprocessExit::failure;
}

bool platform_can_open_read(const char* path) {
    WidePath wide(path);
    return wide.ok() && can_open(wide.get());
}

bool platform_is_regular_file(const char* path) {
    WidePath wide(path);
    if (!wide.ok()) return false;
    const DWORD attributes = GetFileAttributesW(wide.get());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

}  // namespace zlt
