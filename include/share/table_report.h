// The encoder's table report: after every encoded file zltcoder rewrites
// "codetable_codes.cpp" in the current directory with the symbol counts of
// all 41 code tables since the program started, the code lengths a Huffman
// construction would give them, and the table choice statistics, laid out as
// source tables. Reads the writer forms of the process-wide tables and the
// statistics it is given.
#pragma once

#include "format/huffman_tables.h"

inline constexpr const char* TABLE_REPORT_NAME = "codetable_codes.cpp";

// Writes the report of `usage` to path: into a new file beside it that then
// replaces path (platform_replace_file), so a symbolic link planted at path
// is replaced, never followed, and nothing but a regular file is ever
// replaced. Returns false (leaving path as it was) when the report cannot
// be written.
bool write_table_report(const char* path, const CodeUsage& usage);
