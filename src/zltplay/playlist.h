// Argument list of zltplay and its expansion: the list the file loop walks,
// with ".m3u" playlists replaced by the names they list and directory names
// (ending with the path separator) by the stream files found in them, and
// the reordering of "--random" and "--sort". No state beyond the list.
// Called by the program entry (expansion) and the option parser (reordering).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zlt {

// items[0] is the program name; the rest are options, inputs and the output.
struct ArgumentList {
    std::vector<std::string> items;
};

// Extensions of the stream files a directory scan takes, matched exactly
// (case matters; a '?' in a pattern matches any character); null-terminated.
inline constexpr const char* ZLT_EXTENSIONS[] = {".zlt", ".zlx", ".zlq", nullptr};

// Longest name a playlist entry makes, the playlist's folder included; longer
// entries are cut.
inline constexpr size_t PLAYLIST_NAME_MAX_CHARS = 4095;

// Builds the list from the program's arguments, program name included, each
// in order:
// - a name ending in ".m3u" (any case) is replaced by the entries of that
//   playlist (nothing when it cannot be opened);
// - a name ending with the path separator is replaced by the files below that
//   directory whose names end with one of extensions, byte-wise sorted
//   (symbolic links to directories are not followed);
// - anything else is taken as it stands.
// Playlist entries: one per line up to the line's first control character;
// lines starting with "#" or a control character (empty lines) are skipped.
// Backslashes become the path separator. An entry starting with the separator
// is absolute; a Windows drive letter ("D:\x.zlt") is dropped and the rest
// taken from the root ("/x.zlt"), "D:x.zlt" relative to the playlist; an
// "http://" or "ftp://" URL is kept unchanged; other entries are relative to
// the playlist's folder.
void expand_arguments(int argc, char** argv, ArgumentList* out,
                      const char* const* extensions = ZLT_EXTENSIONS);

// The entries of the playlist file at path, as expand_arguments takes them.
// Returns false when the file cannot be opened.
bool read_playlist(const std::string& path, std::vector<std::string>* names);

// Appends to names the files below directory (recursively, depth first) with
// one of the extensions, in listing order; one trailing separator of
// directory is dropped. Returns the count appended.
size_t scan_directory(const std::string& directory, const char* const* extensions,
                      std::vector<std::string>* names);

// Byte-wise order (unsigned bytes; a prefix comes first), as strcmp.
[[nodiscard]] bool bytewise_less(const std::string& a, const std::string& b);

// Reorder the arguments from index first to the end of the list: a shuffle
// seeded with the time in seconds (each position j swapped with a random
// one), or the byte-wise sort. Options among them move like names.
void shuffle_arguments(ArgumentList* list, size_t first);
void sort_arguments(ArgumentList* list, size_t first);

}  // namespace zlt
