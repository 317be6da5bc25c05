/*
 * Copies argv into the list one for one; a null entry becomes an empty string, so indexes still
 * match.
 */
#include "decoder/playlist.h"

void expand_arguments(int argc, char** argv, ArgumentList* out) {
    out->items.clear();
    for (int i = 0; i < argc; ++i) out->items.emplace_back(argv[i] != nullptr ? argv[i] : "");
}

void shuffle_arguments(ArgumentList* /*list*/, size_t /*first*/) {}

void sort_arguments(ArgumentList* /*list*/, size_t /*first*/) {}
