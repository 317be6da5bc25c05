// Argument list of zltplay and its expansion: the list the file loop walks,
// with playlists and directory names to be replaced by the names they hold,
// and the reordering hooks of "--random" and "--sort". Called by the program
// entry (expansion) and the option parser (reordering).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// items[0] is the program name; the rest are options, inputs and the output.
struct ArgumentList {
    std::vector<std::string> items;
};

// Builds the list from the program's arguments, program name included.
// Playlists and directories are not expanded yet: every argument is taken as
// it stands.
void expand_arguments(int argc, char** argv, ArgumentList* out);

// Reorder the arguments from index first to the end of the list (shuffled /
// byte-wise sorted). Not built yet: the order is left as it is.
void shuffle_arguments(ArgumentList* list, size_t first);
void sort_arguments(ArgumentList* list, size_t first);
