#include "wildcard.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "wide.h"

namespace zlt {

namespace {

// Index just after the last path separator (or drive colon), 0 when none.
size_t last_component(const std::string& arg) {
    const size_t at = arg.find_last_of("\\/:");
    return at == std::string::npos ? 0 : at + 1;
}

}  // namespace

bool wildcard_is_pattern(const std::string& arg) {
    return arg.find_first_of("*?", last_component(arg)) != std::string::npos;
}

int wildcard_expand(const std::string& pattern, std::vector<std::string>* out) {
    const std::string directory = pattern.substr(0, last_component(pattern));
    std::vector<std::string> names;
    WidePath wide(pattern.c_str());
    if (wide.ok()) {
        WIN32_FIND_DATAW found;
        const HANDLE h = FindFirstFileW(wide.get(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            char name[MAX_PATH * 4];
            do {
                if (std::wcscmp(found.cFileName, L".") == 0 ||
                    std::wcscmp(found.cFileName, L"..") == 0) {
                    continue;
                }
                if (wide_to_utf8(found.cFileName, name, sizeof name))
                    names.push_back(directory + name);
            } while (FindNextFileW(h, &found));
            FindClose(h);
        }
    }
    if (names.empty()) {
        out->push_back(pattern);
        return 0;
    }
    // Byte-wise order, the same on every file system.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::strcmp(a.c_str(), b.c_str()) < 0;
    });
    for (std::string& n : names) out->push_back(std::move(n));
    return static_cast<int>(names.size());
}

}  // namespace zlt
