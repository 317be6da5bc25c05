// Fuzz target: the player's argument expansion: the ".m3u" playlist reader
// on the input's bytes and the directory expansion on a small tree in the
// scratch directory whose names the input chooses too, then the sort and the
// shuffle of what came out. The first byte picks the arguments (the
// playlist, the tree with or without its trailing separator, a missing
// directory) and the size of the tree; the names of the tree's files follow,
// each ended by a zero byte ('/' and the names "." and ".." are left out);
// the rest is the playlist. Checks the expansion's promises: playlist
// entries are free of control bytes and no longer than
// PLAYLIST_NAME_MAX_CHARS; every name a directory gives lies below it, ends
// with a stream extension and names a regular file, in byte-wise order;
// sorting orders the list and shuffling keeps its names.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#define FUZZ_TARGET_NAME "playlist_fuzz"
#include "fuzz/fuzz_support.h"
#include "zltplay/playlist.h"

namespace zlt {

namespace {

constexpr size_t MAX_INPUT_BYTES = 1 << 16;
constexpr int MAX_TREE_FILES = 12;
constexpr size_t MAX_NAME_BYTES = 40;

bool ends_with_extension(const std::string& name) {
    for (const char* const* ext = ZLT_EXTENSIONS; *ext != nullptr; ++ext) {
        const size_t n = std::strlen(*ext);
        if (name.size() >= n && name.compare(name.size() - n, n, *ext) == 0) return true;
    }
    return false;
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The fixed part of the tree: a subdirectory, a link back to the tree (not
// followed), a link to a file (taken as the file) and a directory
// whose name has a stream extension.
void make_fixed_tree() {
    (void)::mkdir("tree", 0700);
    (void)::mkdir("tree/sub", 0700);
    (void)::mkdir("tree/sub/deeper.zlt", 0700);
    FUZZ_REQUIRE(fuzz::write_file("tree/sub/x.zlt", "", 0));
    FUZZ_REQUIRE(fuzz::write_file("tree/y.zlq", "", 0));
    (void)::symlink("..", "tree/sub/up");
    (void)::symlink("y.zlq", "tree/link.zlt");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = ((void)fuzz::scratch_directory(), true);
    (void)started;
    if (size > MAX_INPUT_BYTES) size = MAX_INPUT_BYTES;
    fuzz::Cursor in{data, size};
    const uint8_t setup = in.byte();
    make_fixed_tree();
    const int files = setup % (MAX_TREE_FILES + 1);
    for (int i = 0; i < files && in.size > 0; ++i) {
        std::string name;
        while (in.size > 0) {
            const char c = static_cast<char>(in.byte());
            if (c == '\0') break;
            if (c != '/' && name.size() < MAX_NAME_BYTES) name += c;
        }
        if (name.empty() || name == "." || name == "..") continue;
        const std::string path = std::string(i % 2 == 0 ? "tree/" : "tree/sub/") + name;
        (void)fuzz::write_file(path.c_str(), "", 0);
    }
    FUZZ_REQUIRE(fuzz::write_file("list.m3u", in.data, in.size));

    std::vector<std::string> args = {"zltplay"};
    if (setup & 0x10) args.emplace_back("--sort");
    args.emplace_back((setup & 0x20) != 0 ? "LIST.M3U" : "list.m3u");
    args.emplace_back((setup & 0x40) != 0 ? "tree/" : "tree");
    if (setup & 0x80) args.emplace_back("missing/");
    args.emplace_back("/dev/null");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());

    ArgumentList list;
    expand_arguments(static_cast<int>(argv.size()), argv.data(), &list);
    std::vector<std::string> entries;
    FUZZ_REQUIRE(read_playlist("list.m3u", &entries));
    for (const std::string& e : entries) {
        FUZZ_REQUIRE(e.size() <= PLAYLIST_NAME_MAX_CHARS);
        for (const char c : e) FUZZ_REQUIRE(static_cast<unsigned char>(c) >= 32);
    }
    // A playlist named in upper case cannot be opened here: it gives nothing.
    const std::vector<std::string>& items = list.items;
    size_t at = (setup & 0x10) != 0 ? 2 : 1;
    FUZZ_REQUIRE(items.size() >= at);
    if ((setup & 0x20) == 0) {
        FUZZ_REQUIRE(items.size() >= at + entries.size());
        FUZZ_REQUIRE(std::equal(entries.begin(), entries.end(),
                                items.begin() + static_cast<std::ptrdiff_t>(at)));
        at += entries.size();
    }
    if (setup & 0x40) {
        std::vector<std::string> found;
        while (at < items.size() && items[at].compare(0, 5, "tree/") == 0) {
            found.push_back(items[at]);
            ++at;
        }
        FUZZ_REQUIRE(!found.empty());  // tree/y.zlq and tree/sub/x.zlt at least
        FUZZ_REQUIRE(std::is_sorted(found.begin(), found.end(), bytewise_less));
        for (const std::string& f : found) {
            FUZZ_REQUIRE(ends_with_extension(f) && is_regular_file(f));
            FUZZ_REQUIRE(f.find("/up/") == std::string::npos);
        }
    } else {
        FUZZ_REQUIRE(at < items.size() && items[at] == "tree");
        ++at;
    }
    FUZZ_REQUIRE(items.back() == "/dev/null");

    ArgumentList sorted = list;
    sort_arguments(&sorted, 1);
    FUZZ_REQUIRE(std::is_sorted(sorted.items.begin() + 1, sorted.items.end(), bytewise_less));
    ArgumentList shuffled = list;
    shuffle_arguments(&shuffled, 1);
    std::sort(shuffled.items.begin() + 1, shuffled.items.end(), bytewise_less);
    FUZZ_REQUIRE(shuffled.items == sorted.items);

    fuzz::clear_directory(".");
    return 0;
}

}  // namespace zlt
