// The tools' output files: all of a buffer through the platform's writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/files.h"

namespace zlt {

// Writes every byte, write after write. Returns false when a write fails or
// takes nothing.
inline bool write_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const int64_t n =
            platform_write(fd, bytes.data() + done, static_cast<int64_t>(bytes.size() - done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace zlt
