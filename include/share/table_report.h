// The encoder's table report: after every encoded file zltcoder rewrites
// "codetable_codes.cpp" in the current directory with the symbol counts of
// all 41 code tables since the program started, the code lengths a Huffman
// construction would give them, and the table choice statistics, laid out as
// source tables. Works on the counts it is given (TableCounts), which
// zltcoder gathers from its encoders through the library's door.
#pragma once

#include "private/programs.h"

namespace zlt {

inline constexpr const char* TABLE_REPORT_NAME = "codetable_codes.cpp";

// The counts of every code table, each with its table's name and values
// (zltp_encoder_code_table gives them per encoder).
struct TableCounts {
    zltp_code_table tables[ZLTP_CODE_TABLES];
};

// Writes the report of `counts` to path: into a new file beside it that then
// replaces path (platform_replace_file), so a symbolic link planted at path
// is replaced, never followed, and nothing but a regular file is ever
// replaced. Returns false (leaving path as it was) when the report cannot
// be written.
bool write_table_report(const char* path, const TableCounts& counts);

}  // namespace zlt
