// Playlists are read byte by byte (no line-end convention assumed: LF and
// CR LF files read alike, since an entry ends at its first control byte).
// Directory results are sorted per argument, so the order of the inputs does
// not depend on the order in which the file system lists them.
#include "playlist.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/files.h"

namespace zlt {

namespace {

constexpr char SEP = PLATFORM_PATH_SEPARATOR;

bool ends_with_m3u(const std::string& name) {
    if (name.size() < 4) return false;
    const char* e = name.c_str() + name.size() - 4;
    return e[0] == '.' && (e[1] == 'm' || e[1] == 'M') && e[2] == '3' &&
           (e[3] == 'u' || e[3] == 'U');
}

bool is_url(const std::string& entry) {
    auto starts = [&](const char* prefix) {
        const size_t n = std::strlen(prefix);
        if (entry.size() < n) return false;
        for (size_t i = 0; i < n; ++i) {
            const char c = entry[i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != prefix[i]) return false;
        }
        return true;
    };
    return starts("http://") || starts("ftp://");
}

bool is_drive_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The name an entry stands for, seen from a playlist in folder base.
std::string entry_name(std::string entry, const std::string& base) {
    if (is_url(entry)) return entry;
    std::replace(entry.begin(), entry.end(), '\\', SEP);
    if (entry.size() >= 2 && entry[1] == ':' && is_drive_letter(entry[0])) {
        // No drive letters here: "D:/x" is taken from the root, "D:x" from
        // the playlist's folder.
        entry.erase(0, 2);
        if (entry.empty() || entry[0] != SEP) entry = base + entry;
    } else if (entry.empty() || entry[0] != SEP) {
        entry = base + entry;
    }
    if (entry.size() > PLAYLIST_NAME_MAX_CHARS) entry.resize(PLAYLIST_NAME_MAX_CHARS);
    return entry;
}

// True when name ends with pattern, '?' in the pattern matching any byte.
bool ends_with_pattern(const char* name, size_t length, const char* pattern) {
    const size_t n = std::strlen(pattern);
    if (length < n) return false;
    const char* tail = name + length - n;
    for (size_t i = 0; i < n; ++i) {
        if (pattern[i] != '?' && pattern[i] != tail[i]) return false;
    }
    return true;
}

struct ScanContext {
    const std::string* directory;
    const char* const* extensions;
    std::vector<std::string> subdirectories;
    std::vector<std::string>* names;
    size_t appended;
};

void visit_entry(void* context, const char* name, DirEntryKind kind) {
    auto* scan = static_cast<ScanContext*>(context);
    std::string path = *scan->directory + SEP + name;
    if (kind == DirEntryKind::directory) {
        scan->subdirectories.push_back(std::move(path));
        return;
    }
    if (kind != DirEntryKind::regular_file) return;
    const size_t length = std::strlen(name);
    for (const char* const* ext = scan->extensions; *ext != nullptr; ++ext) {
        if (ends_with_pattern(name, length, *ext)) {
            scan->names->push_back(std::move(path));
            ++scan->appended;
            return;
        }
    }
}

}  // namespace

bool bytewise_less(const std::string& a, const std::string& b) {
    return std::strcmp(a.c_str(), b.c_str()) < 0;
}

bool read_playlist(const std::string& path, std::vector<std::string>* names) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    const size_t slash = path.rfind(SEP);
    const std::string base = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string entry;
    int c = std::fgetc(f);
    while (c != EOF) {
        if (c == '#' || c < 32) {
            while (c != EOF && c != '\n') c = std::fgetc(f);
        } else {
            entry.clear();
            while (c != EOF && c >= 32) {
                if (entry.size() < PLAYLIST_NAME_MAX_CHARS) entry += static_cast<char>(c);
                c = std::fgetc(f);
            }
            names->push_back(entry_name(entry, base));
            while (c != EOF && c != '\n') c = std::fgetc(f);
        }
        if (c != EOF) c = std::fgetc(f);  // past the line feed
    }
    std::fclose(f);
    return true;
}

size_t scan_directory(const std::string& directory, const char* const* extensions,
                      std::vector<std::string>* names) {
    std::string dir = directory;
    if (!dir.empty() && dir.back() == SEP) dir.pop_back();
    ScanContext scan{&dir, extensions, {}, names, 0};
    const std::string listed = dir.empty() ? std::string(1, SEP) : dir;
    if (!platform_list_directory(listed.c_str(), visit_entry, &scan)) return 0;
    // Subdirectories after the files of this level; the caller sorts the
    // whole result, so only the set of names matters.
    for (const std::string& sub : scan.subdirectories) {
        scan.appended += scan_directory(sub, extensions, names);
    }
    return scan.appended;
}

void expand_arguments(int argc, char** argv, ArgumentList* out, const char* const* extensions) {
    out->items.clear();
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i] != nullptr ? argv[i] : "";
        if (ends_with_m3u(arg)) {
            (void)read_playlist(arg, &out->items);
        } else if (!arg.empty() && arg.back() == SEP) {
            std::vector<std::string> found;
            (void)scan_directory(arg, extensions, &found);
            std::sort(found.begin(), found.end(), bytewise_less);
            for (std::string& name : found) out->items.push_back(std::move(name));
        } else {
            out->items.push_back(arg);
        }
    }
}

void shuffle_arguments(ArgumentList* list, size_t first) {
    std::vector<std::string>& items = list->items;
    if (first >= items.size()) return;
    const size_t n = items.size() - first;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    for (size_t j = 0; j < n; ++j) {
        const size_t k = static_cast<size_t>(std::rand()) % n;
        std::swap(items[first + j], items[first + k]);
    }
}

void sort_arguments(ArgumentList* list, size_t first) {
    std::vector<std::string>& items = list->items;
    if (first >= items.size()) return;
    std::sort(items.begin() + static_cast<std::ptrdiff_t>(first), items.end(), bytewise_less);
}

}  // namespace zlt
