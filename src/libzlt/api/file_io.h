// The library's own sources and sinks: zlt_decoder_open_file and
// zlt_encoder_start_file read and write through these callbacks over a C
// stream, opened by a UTF-8 name (wide at the system on Windows);
// zlt_decoder_open_memory (and the player's in-memory decodes) read a byte
// range. Owns nothing but the stream it opens.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zlt/zlt.h"

namespace zlt {

// Opens path for reading ("rb") or for writing from scratch ("wb"); nullptr
// on failure.
[[nodiscard]] std::FILE* file_open(const char* path, bool for_writing);

// Callbacks over a std::FILE* passed as the user pointer: read, write, seek
// (64-bit offsets) and tell.
[[nodiscard]] zlt_io file_io();

// A byte range read from offset on; the bytes stay the caller's.
struct MemoryRange {
    const uint8_t* data;
    int64_t size;
    int64_t offset;
};

// Callbacks over a MemoryRange* passed as the user pointer: read, seek
// (within the range) and tell; no write.
[[nodiscard]] zlt_io memory_io();

}  // namespace zlt
