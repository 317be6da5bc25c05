// Coprocess adapter for POSIX systems: posix_spawn with file actions, so no
// command interpreter ever sees the arguments, and the program is taken from
// absolute PATH directories only.
#include "platform/coprocess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace zlt {

namespace {

bool is_executable_file(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && ::access(path, X_OK) == 0;
}

// Moves fd above the standard descriptors (close-on-exec), so that dup2 onto
// 0 or 1 in the child never finds source and target equal.
int above_standard(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

void close_if_open(int fd) {
    if (fd >= 0) ::close(fd);
}

// Spawns path with the prepared descriptors. Returns the pid, or -1.
int spawn_one(const char* path, const char* const* argv, int stdin_fd, int stdout_fd) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    bool ok = posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0) == 0 &&
              posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1) == 0;
    // A broken pipe must end the child as it would end any program, even when
    // this process ignores SIGPIPE for its own outputs.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t empty;
    sigemptyset(&empty);
    ok = ok && posix_spawnattr_setsigdefault(&attr, &defaults) == 0 &&
         posix_spawnattr_setsigmask(&attr, &empty) == 0 &&
         posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
    pid_t pid = -1;
    if (ok) {
        // WATCHOUT: posix_spawn takes char* const[]; the strings are not
        // modified.
        const int rc =
            posix_spawn(&pid, path, &actions, &attr, const_cast<char* const*>(argv), environ);
        if (rc != 0) {
            pid = -1;
            errno = rc;  // posix_spawn reports its error by value
        }
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Calls try_candidate(path) for "<dir>/<program>" of every absolute PATH
// element, in order, whose candidate is a regular executable file, until it
// returns true. Empty and relative elements both mean the current directory
// (or a place relative to it) and are never searched. Returns true when a
// call returned true; path then holds that candidate.
template <typename F>
bool for_each_candidate(const char* program, char* path, size_t capacity, F try_candidate) {
    if (program == nullptr || program[0] == '\0' || std::strchr(program, '/') != nullptr)
        return false;
    const char* list = std::getenv("PATH");
    if (list == nullptr) return false;
    const size_t program_len = std::strlen(program);
    for (const char* p = list;;) {
        const char* end = std::strchr(p, ':');
        const size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        if (len > 0 && p[0] == '/' && len + 1 + program_len + 1 <= capacity) {
            std::memcpy(path, p, len);
            path[len] = '/';
            std::memcpy(path + len + 1, program, program_len + 1);
            if (is_executable_file(path) && try_candidate(path)) return true;
        }
        if (end == nullptr) return false;
        p = end + 1;
    }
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
    if (!coprocess_find_program(argv[0], probe, sizeof probe)) {
        errno = ENOENT;
        return -1;
    }

    const int in_fd = above_standard(
        ::open(stdin_path != nullptr ? stdin_path : "/dev/null", O_RDONLY | O_CLOEXEC));
    if (in_fd < 0) return -1;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        ::close(in_fd);
        return -1;
    }
    const int read_fd = above_standard(pipe_fds[0]);
    const int write_fd = above_standard(pipe_fds[1]);
    if (read_fd < 0 || write_fd < 0) {
        close_if_open(read_fd);
        close_if_open(write_fd);
        ::close(in_fd);
        return -1;
    }

    // Every candidate in PATH order until one starts (a candidate may exist
    // and still fail to run, e.g. a binary for another machine).
    char path[COPROCESS_PATH_BYTES];
    int pid = -1;
    int spawn_errno = ENOENT;  // kept from the last candidate that failed to start
    (void)for_each_candidate(argv[0], path, sizeof path, [&](const char* candidate) {
        pid = spawn_one(candidate, argv, in_fd, write_fd);
        if (pid <= 0) spawn_errno = errno;
        return pid > 0;
    });
    ::close(in_fd);
    ::close(write_fd);
    if (pid < 0) {
        ::close(read_fd);
        errno = spawn_errno;
        return -1;
    }
    *cp = Coprocess{pid, read_fd};
    return 0;
}

CoprocessExit coprocess_finish(Coprocess* cp, int* detail) {
    if (detail != nullptr) *detail = 0;
    close_if_open(cp->out_fd);
    const int pid = cp->pid;
    *cp = Coprocess{0, -1};
    if (pid <= 0) return CoprocessExit::not_waited;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got != pid) return CoprocessExit::not_waited;
    if (WIFEXITED(status)) {
        if (detail != nullptr) *detail = WEXITSTATUS(status);
        return WEXITSTATUS(status) == 0 ? CoprocessExit::success : CoprocessExit::failure;
    }
    if (detail != nullptr && WIFSIGNALED(status)) *detail = WTERMSIG(status);
    return CoprocessExit::signalled;
}

bool platform_can_open_read(const char* path) {
    // Non-blocking, so that a named pipe without a writer does not stall.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool platform_is_regular_file(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace zlt
