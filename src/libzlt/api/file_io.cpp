/*
 * Wraps C streams and byte ranges as zlt_io callback tables, whose functions get their state
 * through an untyped user pointer. Three sets exist: one over a plain std::FILE*, one over a
 * SystemFile that calls the first set and records errno, and one over a MemoryRange that carries
 * its own offset. The callbacks cast the pointer unchecked, so a table must be paired with the
 * matching object. Failures come back as -1, and a read of 0 bytes means the end.
 */
#include "api/file_io.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>

#include <cwchar>
#include <vector>
#endif

namespace zlt {

namespace {

int64_t file_read(void* user, void* buffer, size_t size) {
    auto* f = static_cast<std::FILE*>(user);
    const size_t got = std::fread(buffer, 1, size, f);
    // Bytes that arrived before an error are still handed over; only a read that got nothing tells
    // an error (-1) from the end (0).
    if (got == 0 && std::ferror(f) != 0) return -1;
    return static_cast<int64_t>(got);
}

int64_t file_write(void* user, const void* data, size_t size) {
    auto* f = static_cast<std::FILE*>(user);
    const size_t put = std::fwrite(data, 1, size, f);
    if (put == 0 && size != 0) return -1;
    return static_cast<int64_t>(put);
}

int file_seek(void* user, int64_t offset, int whence) {
    auto* f = static_cast<std::FILE*>(user);
#if defined(_WIN32)
    return _fseeki64(f, offset, whence) == 0 ? 0 : -1;
#else
    return fseeko(f, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
#endif
}

int64_t file_tell(void* user) {
    auto* f = static_cast<std::FILE*>(user);
#if defined(_WIN32)
    return _ftelli64(f);
#else
    return static_cast<int64_t>(ftello(f));
#endif
}

// The SystemFile forms keep errno, which the next C library call may
// change, at the moment of the failure.
int64_t system_read(void* user, void* buffer, size_t size) {
    auto* f = static_cast<SystemFile*>(user);
    // Cleared first, so that a value left by an earlier call is not taken for this failure's
    // reason; EIO stands in when the library sets none.
    errno = 0;
    const int64_t got = file_read(f->stream, buffer, size);
    if (got < 0) f->error = errno != 0 ? errno : EIO;
    return got;
}

int system_seek(void* user, int64_t offset, int whence) {
    auto* f = static_cast<SystemFile*>(user);
    errno = 0;
    const int status = file_seek(f->stream, offset, whence);
    if (status != 0) f->error = errno != 0 ? errno : EIO;
    return status;
}

int64_t system_tell(void* user) {
    auto* f = static_cast<SystemFile*>(user);
    errno = 0;
    const int64_t at = file_tell(f->stream);
    if (at < 0) f->error = errno != 0 ? errno : EIO;
    return at;
}

int64_t memory_read(void* user, void* buffer, size_t size) {
    auto* m = static_cast<MemoryRange*>(user);
    // With size 10 and offset 8, a read of 4 copies 2 bytes and moves the offset to 10; the next
    // read returns 0.
    const int64_t left = m->size - m->offset;
    const size_t n =
        left <= 0 ? 0 : (static_cast<uint64_t>(left) < size ? static_cast<size_t>(left) : size);
    if (n > 0) std::memcpy(buffer, m->data + m->offset, n);
    m->offset += static_cast<int64_t>(n);
    return static_cast<int64_t>(n);
}

int memory_seek(void* user, int64_t offset, int whence) {
    auto* m = static_cast<MemoryRange*>(user);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->offset : m->size;
    const int64_t target = base + offset;
    // The end itself is a valid target: with size 10, SEEK_END and -3 give 7, and SEEK_END and 0
    // give 10. A refused seek leaves the offset where it was.
    if (target < 0 || target > m->size) return -1;
    m->offset = target;
    return 0;
}

int64_t memory_tell(void* user) {
    return static_cast<MemoryRange*>(user)->offset;
}

}  // namespace

std::FILE* file_open(const char* path, bool for_writing) {
#if defined(_WIN32)
    // The length -1 makes the count include the terminating zero, so the buffer needs no extra
    // element.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (n <= 0) {
        errno = EINVAL;  // not UTF-8
        return nullptr;
    }
    std::vector<wchar_t> wide(static_cast<size_t>(n));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), n) != n) {
        errno = EINVAL;
        return nullptr;
    }
    return _wfopen(wide.data(), for_writing ? L"wb" : L"rb");
#else
    return std::fopen(path, for_writing ? "wb" : "rb");
#endif
}

zlt_io file_io() {
    return zlt_io{file_read, file_write, file_seek, file_tell};
}

zlt_io system_file_io(bool seekable) {
    return seekable ? zlt_io{system_read, nullptr, system_seek, system_tell}
                    : zlt_io{system_read, nullptr, nullptr, nullptr};
}

bool file_seekable(std::FILE* f) {
    // Seeking by 0 from the current place tests the stream without moving it.
    return file_tell(f) >= 0 && file_seek(f, 0, SEEK_CUR) == 0;
}

zlt_io memory_io() {
    return zlt_io{memory_read, nullptr, memory_seek, memory_tell};
}

}  // namespace zlt
