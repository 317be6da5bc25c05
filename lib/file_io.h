// The library's own files: zlt_decoder_open_file and zlt_encoder_start_file
// read and write through these callbacks over a C stream, opened by a UTF-8
// name (wide at the system on Windows). Owns nothing but the stream it opens.
#pragma once

#include <cstdio>

#include "zlt/zlt.h"

// Opens path for reading ("rb") or for writing from scratch ("wb"); nullptr
// on failure.
[[nodiscard]] std::FILE* file_open(const char* path, bool for_writing);

// Callbacks over a std::FILE* passed as the user pointer: read, write, seek
// (64-bit offsets) and tell.
[[nodiscard]] zlt_io file_io();
