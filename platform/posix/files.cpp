// POSIX file adapter. Descriptors are always binary on this system, so the
// binary-mode switch is a no-op; O_CLOEXEC keeps our files out of coprocesses.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/process.h"

namespace zlt {

namespace {

constexpr mode_t CREATE_MODE = 0644;

// read(2) and write(2) take size_t; keep every request within ssize_t.
constexpr int64_t MAX_IO_BYTES = int64_t{1} << 30;

// Caps a request at 1 GiB, so a 3 GiB read asks for 1073741824 bytes; callers of the wrappers must
// therefore expect a short count.
int64_t clamp_io(int64_t size) {
    return size > MAX_IO_BYTES ? MAX_IO_BYTES : size;
}

}  // namespace

int platform_open_read(const char* path) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Returns -1 only when the open fails; anything but a regular file gives 0 bytes, so peeking takes
// no data out of a pipe. O_NONBLOCK keeps the open of a named pipe without a writer from stalling.
int64_t platform_peek_file(const char* path, uint8_t* buffer, int64_t size) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    int64_t total = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) total = read_input(fd, buffer, size);
    ::close(fd);
    return total;
}

int platform_create(const char* path) {
    int fd;
    do {
        fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, CREATE_MODE);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int platform_open_write_noting(const char* path, bool* created) {
    *created = false;
    for (;;) {
        // A new file first, so that "created" is this call's doing; an
        // existing one (or one that appears between the two opens) is opened
        // as it is.
        int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, CREATE_MODE);
        if (fd >= 0) {
            *created = true;
            return fd;
        }
        if (errno == EINTR) continue;
        if (errno != EEXIST) return -1;
        // No O_TRUNC here: the old contents stay until the caller empties the file, for instance
        // with platform_truncate.
        fd = ::open(path, O_WRONLY | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != EINTR && errno != ENOENT) return -1;
    }
}

// Leaves the file offset where it was, so after earlier writes a seek to 0 is needed, or the next
// write leaves a gap of zeros in front.
bool platform_truncate(int fd) {
    int rc;
    do {
        rc = ::ftruncate(fd, 0);
    } while (rc < 0 && errno == EINTR);
    return rc == 0;
}

// An interrupted read is retried only while platform_interrupt_signal() gives 0; otherwise the
// caller gets -1 and can stop.
int64_t platform_read(int fd, void* buffer, int64_t size) {
    if (size <= 0) return 0;
    ssize_t got;
    do {
        got = ::read(fd, buffer, static_cast<size_t>(clamp_io(size)));
    } while (got < 0 && errno == EINTR && platform_interrupt_signal() == 0);
    return got;
}

int64_t platform_write(int fd, const void* buffer, int64_t size) {
    if (size <= 0) return 0;
    ssize_t put;
    do {
        put = ::write(fd, buffer, static_cast<size_t>(clamp_io(size)));
    } while (put < 0 && errno == EINTR);
    return put;
}

// Looks at errno, so it must be called straight after the failed write, before another call can
// change it.
bool platform_write_error_is_transient() {
    return errno == ENOSPC || errno == EDQUOT || errno == EAGAIN || errno == EWOULDBLOCK ||
           errno == EINTR;
}

bool platform_write_error_is_full() {
    return errno == ENOSPC || errno == EDQUOT;
}

// O_APPEND sends each write to the end whatever the seek position, so going back to patch earlier
// bytes would add a copy at the end instead.
bool platform_can_rewrite(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && (flags & O_APPEND) == 0;
}

int64_t platform_seek(int fd, int64_t offset, SeekOrigin origin) {
    int whence = SEEK_SET;
    if (origin == SeekOrigin::current) whence = SEEK_CUR;
    if (origin == SeekOrigin::end) whence = SEEK_END;
    const off_t pos = ::lseek(fd, static_cast<off_t>(offset), whence);
    return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

int64_t platform_file_size(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

int platform_close(int fd) {
    return ::close(fd) == 0 ? 0 : -1;
}

bool platform_is_directory(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool platform_check_readable(const char* path) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st;
    const bool directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    // A directory opens for reading without error, so it is refused by type. errno is set after
    // the close so that close cannot overwrite it.
    if (directory) errno = EISDIR;
    return !directory;
}

namespace {

// Creates a new file named prefix + a fresh suffix, written into name.
// O_EXCL refuses every existing entry, a planted link included, so a name
// somebody guessed costs a retry, never a file.
int create_beside(const char* prefix, char* name, size_t capacity) {
    static std::atomic<unsigned> serial{0};
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const unsigned n = serial.fetch_add(1, std::memory_order_relaxed);
        // For prefix out.dat, pid 1234, 255 nanoseconds and serial 0 the name is
        // out.dat.1234-ff-0.new. The new file sits in the target's directory, as rename cannot
        // cross file systems.
        const int length = std::snprintf(name, capacity, "%s.%ld-%lx-%u.new", prefix,
                                         static_cast<long>(::getpid()),
                                         static_cast<unsigned long>(now.tv_nsec), n);
        if (length < 0 || static_cast<size_t>(length) >= capacity) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd;
        do {
            fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, CREATE_MODE);
        } while (fd < 0 && errno == EINTR);
        // Only a name that is taken leads to another try, with the next serial; after 100 of them
        // errno is still EEXIST.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool write_whole(int fd, const uint8_t* p, int64_t size) {
    while (size > 0) {
        const int64_t put = platform_write(fd, p, size);
        if (put <= 0) {
            if (put == 0) errno = ENOSPC;
            return false;
        }
        p += put;
        size -= put;
    }
    return true;
}

}  // namespace

// Writes the data to a new file beside path and renames it over path, so a reader finds either the
// old contents or the whole new ones, and a failure before the rename leaves the old file as it
// was. A symbolic link at path is itself replaced; its target is not touched.
bool platform_replace_file(const char* path, const void* data, int64_t size) {
    struct stat st;
    if (::lstat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
        return false;
    }
    char name[4096];
    const int fd = create_beside(path, name, sizeof name);
    if (fd < 0) return false;
    bool ok = write_whole(fd, static_cast<const uint8_t*>(data), size);
    int saved = errno;
    // The close stands first in the condition so that it runs even after a failed write; its errno
    // counts only when no earlier error is held.
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && ::rename(name, path) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        (void)::unlink(name);
        errno = saved;
    }
    return ok;
}

bool platform_list_directory(const char* path,
                             void (*visit)(void* context, const char* name, DirEntryKind kind),
                             void* context) {
    DIR* dir = ::opendir(path);
    if (dir == nullptr) return false;
    const int dir_fd = ::dirfd(dir);
    // The name belongs to the directory stream and may be overwritten by the next readdir, so
    // visit must copy it to keep it.
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st;
        // Stays other when the stat fails and for a link to a directory, so a caller that descends
        // into directories is not led into loops by links.
        DirEntryKind kind = DirEntryKind::other;
        if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode)) {
                kind = DirEntryKind::directory;
            } else if (S_ISREG(st.st_mode)) {
                kind = DirEntryKind::regular_file;
            } else if (S_ISLNK(st.st_mode) && ::fstatat(dir_fd, e->d_name, &st, 0) == 0 &&
                       S_ISREG(st.st_mode)) {
                kind = DirEntryKind::regular_file;
            }
        }
        visit(context, e->d_name, kind);
    }
    ::closedir(dir);
    return true;
}

const char* platform_error_text() {
    return std::strerror(errno);
}

void platform_set_binary_mode(int /*fd*/) {}

namespace {

// Descriptors marked as sockets; -1 is a free slot. Atomic slots keep the
// table sound should handles be made on several threads.
static_assert(INPUT_SOCKETS_MAX == 16, "one -1 per slot below");
std::atomic<int> g_input_sockets[INPUT_SOCKETS_MAX] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                       -1, -1, -1, -1, -1, -1, -1, -1};

}  // namespace

// Marks the descriptor and returns the same number as the handle. Marking one twice in a row uses
// a single slot; when all 16 are taken the result is -1 and the socket stays open, still the
// caller's to close.
int platform_socket_input_handle(int socket_fd) {
    if (socket_fd < 0) return -1;
    if (platform_input_is_socket(socket_fd)) return socket_fd;
    for (std::atomic<int>& slot : g_input_sockets) {
        int expected = -1;
        if (slot.compare_exchange_strong(expected, socket_fd)) return socket_fd;
    }
    return -1;
}

bool platform_input_is_socket(int handle) {
    if (handle < 0) return false;
    for (const std::atomic<int>& slot : g_input_sockets) {
        if (slot.load(std::memory_order_relaxed) == handle) return true;
    }
    return false;
}

int64_t read_input_once(int handle, uint8_t* buffer, int64_t size) {
    if (size <= 0) return 0;
    const bool socket = platform_input_is_socket(handle);
    const size_t want = static_cast<size_t>(clamp_io(size));
    for (;;) {
        const ssize_t got = socket ? ::recv(handle, buffer, want, 0) : ::read(handle, buffer, want);
        if (got < 0 && errno == EINTR && platform_interrupt_signal() == 0) continue;
        return got < 0 ? -1 : got;
    }
}

// Keeps reading until size is reached, as pipes and sockets give short counts: for size 10, reads
// of 4, 4 and 0 return 8. An error also just ends the loop, so the result alone does not tell it
// from the end of input.
int64_t read_input(int handle, uint8_t* buffer, int64_t size) {
    int64_t total = 0;
    while (total < size) {
        const int64_t got = read_input_once(handle, buffer + total, size - total);
        if (got <= 0) break;
        total += got;
    }
    return total;
}

// The mark is cleared before the close: the system may give the number to the next file opened,
// which would then be read with recv and fail.
int platform_close_input(int handle) {
    if (handle < 0) return -1;
    for (std::atomic<int>& slot : g_input_sockets) {
        int expected = handle;
        (void)slot.compare_exchange_strong(expected, -1);
    }
    return platform_close(handle);
}

bool platform_redirect_stderr_append(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // Text still buffered goes to the old destination before descriptor 2 changes; flushed later,
    // it would land in the new file.
    std::fflush(stderr);
    const bool ok = ::dup2(fd, 2) == 2;
    ::close(fd);
    return ok;
}

void platform_stderr_to_stdout() {
    std::fflush(stderr);
    ::dup2(1, 2);
}

}  // namespace zlt
