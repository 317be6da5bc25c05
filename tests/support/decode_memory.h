// The player's decode of bytes in memory, for the tests and fuzz targets:
// its file driver on the library's own memory source (seekable within the
// bytes), into an output started as it is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/file_io.h"
#include "zltplay/decode_file.h"

namespace zlt {

[[nodiscard]] inline uint64_t decode_memory(int output, const uint8_t* data, size_t size,
                                            double start_s, double duration_s) {
    MemoryRange memory{data, static_cast<int64_t>(size), 0};
    return decode_source_into(output, memory_io(), &memory, start_s, duration_s);
}

}  // namespace zlt
