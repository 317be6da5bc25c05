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
// on failure, with the system's reason in errno.
[[nodiscard]] std::FILE* file_open(const char* path, bool for_writing);

// Callbacks over a std::FILE* passed as the user pointer: read, write, seek
// (64-bit offsets) and tell.
[[nodiscard]] zlt_io file_io();

// A stream the decoder reads from a path or a descriptor, with the system's
// reason (errno) for its last failure.
struct SystemFile {
    std::FILE* stream;
    int error;  // 0 until a read, seek or tell fails
};

// Callbacks over a SystemFile* passed as the user pointer: read and, when
// seekable, seek and tell (without them the decoder takes the stream for a
// pipe); each failure keeps its errno in the SystemFile.
[[nodiscard]] zlt_io system_file_io(bool seekable);

// Whether the stream can move: a regular file can, a pipe, a socket or a
// terminal cannot.
[[nodiscard]] bool file_seekable(std::FILE* f);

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
