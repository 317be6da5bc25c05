// Windows file adapter over the C runtime's descriptors (binary, never
// inherited by coprocesses), with UTF-8 names made wide at the system and
// 64-bit positions. Sockets are not descriptors of the runtime here: a
// marked socket gets a handle number of its own above every descriptor the
// runtime hands out, and the table maps it back to the socket.
#include "platform/files.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <winsock2.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console_out.h"
#include "platform/process.h"
#include "wide.h"

namespace zlt {

namespace {

// _read and _write take unsigned int counts.
constexpr int64_t MAX_IO_BYTES = int64_t{1} << 30;

unsigned clamp_io(int64_t size) {
    return static_cast<unsigned>(size > MAX_IO_BYTES ? MAX_IO_BYTES : size);
}

int open_wide(const char* path, int flags) {
    WidePath wide(path);
    if (!wide.ok()) {
        errno = ENOENT;
        return -1;
    }
    return ::_wopen(wide.get(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

bool is_disk_file(int fd) {
    const intptr_t h = ::_get_osfhandle(fd);
    return h != -1 && GetFileType(reinterpret_cast<HANDLE>(h)) == FILE_TYPE_DISK;
}

}  // namespace

int platform_open_read(const char* path) {
    const int fd = open_wide(path, _O_RDONLY);
    // A directory opens as nothing readable; say so as the POSIX open would.
    if (fd < 0 && errno == EACCES && platform_is_directory(path)) errno = EISDIR;
    return fd;
}

int64_t platform_peek_file(const char* path, uint8_t* buffer, int64_t size) {
    WidePath wide(path);
    if (!wide.ok()) return -1;
    // Shared for everything, so a file another program writes still opens;
    // only disk files are read (a pipe or device would lose the bytes taken).
    const HANDLE h = CreateFileW(wide.get(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    int64_t total = 0;
    if (GetFileType(h) == FILE_TYPE_DISK) {
        while (total < size) {
            DWORD got = 0;
            const DWORD want = clamp_io(size - total);
            if (!ReadFile(h, buffer + total, want, &got, nullptr) || got == 0) break;
            total += got;
        }
    }
    CloseHandle(h);
    return total;
}

int platform_create(const char* path) {
    return open_wide(path, _O_WRONLY | _O_CREAT | _O_TRUNC);
}

int platform_open_write_noting(const char* path, bool* created) {
    *created = false;
    for (int attempt = 0; attempt < 8; ++attempt) {
        // A new file first, so that "created" is this call's doing.
        int fd = open_wide(path, _O_WRONLY | _O_CREAT | _O_EXCL);
        if (fd >= 0) {
            *created = true;
            return fd;
        }
        if (errno != EEXIST) return -1;
        fd = open_wide(path, _O_WRONLY);
        if (fd >= 0 || errno != ENOENT) return fd;
        // Removed between the two opens: once more.
    }
    return -1;
}

bool platform_truncate(int fd) {
    return ::_chsize_s(fd, 0) == 0;
}

int64_t platform_read(int fd, void* buffer, int64_t size) {
    if (size <= 0) return 0;
    const int got = ::_read(fd, buffer, clamp_io(size));
    // A pipe whose writer has closed reads as its end.
    if (got < 0 && errno == EPIPE) return 0;
    return got;
}

int64_t platform_write(int fd, const void* buffer, int64_t size) {
    if (size <= 0) return 0;
    // Text for a console window goes in as UTF-16, so names show as they are.
    if (console_out_is_console(fd)) {
        return console_out_write(fd, static_cast<const char*>(buffer), size);
    }
    return ::_write(fd, buffer, clamp_io(size));
}

// The C runtime maps ERROR_DISK_FULL and ERROR_HANDLE_DISK_FULL to ENOSPC.
bool platform_write_error_is_full() {
    return errno == ENOSPC;
}

bool platform_write_error_is_transient() {
    return errno == ENOSPC || errno == EAGAIN || errno == EINTR;
}

int64_t platform_seek(int fd, int64_t offset, SeekOrigin origin) {
    // Only disk files have positions; the runtime would "seek" a pipe.
    if (!is_disk_file(fd)) {
        errno = ESPIPE;
        return -1;
    }
    int whence = SEEK_SET;
    if (origin == SeekOrigin::current) whence = SEEK_CUR;
    if (origin == SeekOrigin::end) whence = SEEK_END;
    const int64_t pos = ::_lseeki64(fd, offset, whence);
    return pos < 0 ? -1 : pos;
}

int64_t platform_file_size(int fd) {
    struct _stati64 st;
    if (::_fstati64(fd, &st) != 0) return -1;
    return (st.st_mode & _S_IFMT) == _S_IFREG ? static_cast<int64_t>(st.st_size) : 0;
}

int platform_close(int fd) {
    return ::_close(fd) == 0 ? 0 : -1;
}

bool platform_is_directory(const char* path) {
    WidePath wide(path);
    if (!wide.ok()) return false;
    const DWORD attributes = GetFileAttributesW(wide.get());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool platform_list_directory(const char* path,
                             void (*visit)(void* context, const char* name, DirEntryKind kind),
                             void* context) {
    WidePath pattern(path);
    if (!pattern.ok()) return false;
    wchar_t* p = pattern.data();
    size_t n = wcslen(p);
    if (n + 3 > static_cast<size_t>(WIDE_PATH_CHARS)) return false;
    if (n > 0 && p[n - 1] != L'\\' && p[n - 1] != L'/') p[n++] = L'\\';
    p[n++] = L'*';
    p[n] = L'\0';
    WIN32_FIND_DATAW found;
    const HANDLE h = FindFirstFileW(p, &found);
    if (h == INVALID_HANDLE_VALUE) {
        // An empty directory still lists "." and ".."; no match at all
        // means it is no directory.
        return false;
    }
    char name[MAX_PATH * 4];  // per call: a visit may list a subdirectory
    do {
        if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) {
            continue;
        }
        if (!wide_to_utf8(found.cFileName, name, sizeof name)) continue;
        DirEntryKind kind = DirEntryKind::regular_file;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            // A link or junction to a directory is not followed: a scan
            // cannot run in circles.
            kind = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                       ? DirEntryKind::other
                       : DirEntryKind::directory;
        } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
            kind = DirEntryKind::other;
        }
        visit(context, name, kind);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return true;
}

const char* platform_error_text() {
    return std::strerror(errno);
}

// A disk file. (The C runtime keeps its append mode to itself; outputs a
// shell redirects with >> are positioned at the end, not opened to append.)
bool platform_can_rewrite(int fd) {
    return is_disk_file(fd);
}

bool platform_check_readable(const char* path) {
    const int fd = platform_open_read(path);
    if (fd < 0) return false;
    (void)::_close(fd);
    return true;
}

namespace {

// errno for a failed Win32 call, for platform_error_text().
void keep_system_error() {
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            errno = ENOENT;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            errno = EACCES;
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            errno = ENOSPC;
            break;
        default:
            errno = EIO;
            break;
    }
}

}  // namespace

bool platform_replace_file(const char* path, const void* data, int64_t size) {
    WidePath wide(path);
    if (!wide.ok()) {
        errno = ENOENT;
        return false;
    }
    // Only a regular file (or a link, a reparse point) is replaced.
    const DWORD attributes = GetFileAttributesW(wide.get());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        errno = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : EINVAL;
        return false;
    }
    // The new file beside it, under a name of this process's own.
    char temporary[1024];
    const int n = std::snprintf(temporary, sizeof temporary, "%s.%lu.new", path,
                                static_cast<unsigned long>(GetCurrentProcessId()));
    if (n < 0 || n >= static_cast<int>(sizeof temporary)) {
        errno = ENAMETOOLONG;
        return false;
    }
    WidePath wide_temporary(temporary);
    if (!wide_temporary.ok()) {
        errno = ENOENT;
        return false;
    }
    const int fd = open_wide(temporary, _O_WRONLY | _O_CREAT | _O_EXCL);
    if (fd < 0) return false;
    const auto* bytes = static_cast<const char*>(data);
    int64_t done = 0;
    while (done < size) {
        const int put = ::_write(fd, bytes + done, clamp_io(size - done));
        if (put <= 0) break;
        done += put;
    }
    const int saved = errno;
    if (::_close(fd) != 0 || done < size) {
        if (done < size) errno = saved != 0 ? saved : ENOSPC;
        (void)DeleteFileW(wide_temporary.get());
        return false;
    }
    // MOVEFILE_REPLACE_EXISTING replaces a link at path itself.
    if (!MoveFileExW(wide_temporary.get(), wide.get(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        keep_system_error();
        const int kept = errno;
        (void)DeleteFileW(wide_temporary.get());
        errno = kept;
        return false;
    }
    return true;
}

void platform_set_binary_mode(int fd) {
    (void)::_setmode(fd, _O_BINARY);
}

namespace {

// Handles of marked sockets start here, above every descriptor of the C
// runtime (whose table ends far below).
constexpr int SOCKET_HANDLE_BASE = 1 << 24;

// The socket of each slot; -1 is a free slot. Atomic slots keep the table
// sound should handles be made on several threads.
static_assert(INPUT_SOCKETS_MAX == 16, "one -1 per slot below");
std::atomic<int> g_input_sockets[INPUT_SOCKETS_MAX] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                       -1, -1, -1, -1, -1, -1, -1, -1};

int slot_of(int handle) {
    const int slot = handle - SOCKET_HANDLE_BASE;
    if (slot < 0 || slot >= INPUT_SOCKETS_MAX) return -1;
    return g_input_sockets[slot].load(std::memory_order_relaxed) >= 0 ? slot : -1;
}

}  // namespace

int platform_socket_input_handle(int socket_fd) {
    if (socket_fd < 0) return -1;
    for (int slot = 0; slot < INPUT_SOCKETS_MAX; ++slot) {
        if (g_input_sockets[slot].load(std::memory_order_relaxed) == socket_fd) {
            return SOCKET_HANDLE_BASE + slot;
        }
    }
    for (int slot = 0; slot < INPUT_SOCKETS_MAX; ++slot) {
        int expected = -1;
        if (g_input_sockets[slot].compare_exchange_strong(expected, socket_fd)) {
            return SOCKET_HANDLE_BASE + slot;
        }
    }
    return -1;
}

bool platform_input_is_socket(int handle) {
    return slot_of(handle) >= 0;
}

int64_t read_input_once(int handle, uint8_t* buffer, int64_t size) {
    if (size <= 0) return 0;
    const int slot = slot_of(handle);
    const unsigned want = clamp_io(size);
    if (slot < 0) {
        const int got = ::_read(handle, buffer, want);
        return got < 0 ? -1 : got;
    }
    const SOCKET s = static_cast<SOCKET>(g_input_sockets[slot].load(std::memory_order_relaxed));
    for (;;) {
        const int got = ::recv(s, reinterpret_cast<char*>(buffer), static_cast<int>(want), 0);
        if (got == SOCKET_ERROR && WSAGetLastError() == WSAEINTR &&
            platform_interrupt_signal() == 0)
            continue;
        return got < 0 ? -1 : got;
    }
}

int64_t read_input(int handle, uint8_t* buffer, int64_t size) {
    int64_t total = 0;
    while (total < size) {
        const int64_t got = read_input_once(handle, buffer + total, size - total);
        if (got <= 0) break;
        total += got;
    }
    return total;
}

int platform_close_input(int handle) {
    if (handle < 0) return -1;
    const int slot = slot_of(handle);
    if (slot >= 0) {
        const int s = g_input_sockets[slot].exchange(-1);
        return ::closesocket(static_cast<SOCKET>(s)) == 0 ? 0 : -1;
    }
    return platform_close(handle);
}

bool platform_redirect_stderr_append(const char* path) {
    const int fd = open_wide(path, _O_WRONLY | _O_CREAT | _O_APPEND);
    if (fd < 0) return false;
    std::fflush(stderr);
    const bool ok = ::_dup2(fd, 2) == 0;
    ::_close(fd);
    return ok;
}

void platform_stderr_to_stdout() {
    std::fflush(stderr);
    (void)::_dup2(1, 2);
}

}  // namespace zlt
