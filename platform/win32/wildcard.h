// Wildcard expansion of command-line arguments, as the programs' argument
// handling on Windows does it before their own logic sees the list: an
// argument with "*" or "?" in its last path component becomes the names of the files and
// directories it matches ("." and ".." never), each with the argument's directory part in front,
// sorted byte by byte; a pattern that matches nothing stays as it was. No state.
#pragma once

#include <string>
#include <vector>

namespace zlt {

// True when arg (UTF-8) has a wildcard in its last path component.
[[nodiscard]] bool wildcard_is_pattern(const std::string& arg);

// Appends the expansion of pattern (UTF-8) to out; returns the number of
// names appended (0: nothing matched, and the pattern itself was appended).
int wildcard_expand(const std::string& pattern, std::vector<std::string>* out);

}  // namespace zlt
