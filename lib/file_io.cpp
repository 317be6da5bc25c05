#include "lib/file_io.h"

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>

#include <cwchar>
#include <vector>
#endif

namespace {

long file_read(void* user, void* buffer, size_t size) {
    auto* f = static_cast<std::FILE*>(user);
    const size_t got = std::fread(buffer, 1, size, f);
    if (got == 0 && std::ferror(f) != 0) return -1;
    return static_cast<long>(got);
}

long file_write(void* user, const void* data, size_t size) {
    auto* f = static_cast<std::FILE*>(user);
    const size_t put = std::fwrite(data, 1, size, f);
    if (put == 0 && size != 0) return -1;
    return static_cast<long>(put);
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

}  // namespace

std::FILE* file_open(const char* path, bool for_writing) {
#if defined(_WIN32)
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (n <= 0) return nullptr;
    std::vector<wchar_t> wide(static_cast<size_t>(n));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), n) != n) {
        return nullptr;
    }
    return _wfopen(wide.data(), for_writing ? L"wb" : L"rb");
#else
    return std::fopen(path, for_writing ? "wb" : "rb");
#endif
}

zlt_io file_io() { return zlt_io{file_read, file_write, file_seek, file_tell}; }
