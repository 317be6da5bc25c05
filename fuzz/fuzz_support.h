// What the fuzz targets share: the check that ends a run on a broken
// promise, the options of the command lines they build, a cursor that takes
// set-up values from the front of an input, and the scratch directory the
// targets that touch files work in (made once per process below TMPDIR,
// made the current directory, and removed at exit), so that nothing outside
// it is ever written.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zlt {

namespace fuzz {

inline void require_at(bool condition, const char* target, int line) {
    if (condition) return;
    std::fprintf(stderr, "%s: check on line %d failed\n", target, line);
    std::abort();
}

// A command-line option a target may put on the command line it builds.
struct Option {
    const char* name;
    const char* value;  // nullptr: the option takes none
};

// Set-up values taken from the front of the input; zeros once it is used up.
struct Cursor {
    const uint8_t* data;
    size_t size;

    uint8_t byte() {
        if (size == 0) return 0;
        const uint8_t b = *data;
        ++data;
        --size;
        return b;
    }
    uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
    uint32_t u32() { return uint32_t{u16()} | uint32_t{u16()} << 16; }
};

// Splits off the bytes before the first occurrence of mark (all of them when
// there is none); *rest is what follows the mark.
inline std::string split_at(const uint8_t* data, size_t size, const char* mark, size_t* used) {
    const size_t n = std::strlen(mark);
    for (size_t i = 0; i + n <= size; ++i) {
        if (std::memcmp(data + i, mark, n) == 0) {
            *used = i + n;
            return std::string(reinterpret_cast<const char*>(data), i);
        }
    }
    *used = size;
    return std::string(reinterpret_cast<const char*>(data), size);
}

inline bool write_file(const char* path, const void* data, size_t size) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

inline bool read_file(const char* path, std::string* out) {
    out->clear();
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, n);
    std::fclose(f);
    return true;
}

// Removes everything inside directory path (not the directory itself);
// symbolic links are removed, never followed.
inline void clear_directory(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        const std::string child = path + "/" + e->d_name;
        struct stat st;
        if (::lstat(child.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            clear_directory(child);
            (void)::rmdir(child.c_str());
        } else {
            (void)::unlink(child.c_str());
        }
    }
    ::closedir(d);
}

struct Scratch {
    std::string path;
    ~Scratch() {
        if (path.empty()) return;
        // Leave the directory before it goes.
        (void)::chdir("/");
        clear_directory(path);
        (void)::rmdir(path.c_str());
    }
};

// The process's scratch directory, made on the first call and made the
// current directory; its absolute path.
inline const std::string& scratch_directory() {
    static Scratch scratch;
    if (scratch.path.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                              "/zlt-fuzz-scratch.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) {
            std::fprintf(stderr, "fuzz: cannot make a scratch directory in %s\n", pattern.c_str());
            std::abort();
        }
        scratch.path = pattern;
    }
    return scratch.path;
}

}  // namespace fuzz

#define FUZZ_REQUIRE(condition) ::zlt::fuzz::require_at((condition), FUZZ_TARGET_NAME, __LINE__)

}  // namespace zlt
