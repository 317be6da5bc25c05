// A console backend that takes every message and drops it: the fuzz targets
// that run the programs' front ends format what those print without writing
// it anywhere.
#pragma once

#include <cstdint>

#include "share/console_writer.h"

namespace zlt {

namespace fuzz {

inline int dropping_handle() {
    return 7;
}
inline int dropping_attribute(int) {
    return -1;
}
inline void dropping_set(int, uint16_t) {}
inline void dropping_write(const char*, int) {}
inline void dropping_write_handle(int, const char*, int) {}

inline constexpr ConsoleBackend DROPPING_CONSOLE = {
    dropping_handle, dropping_attribute, dropping_set, dropping_write, dropping_write_handle};

}  // namespace fuzz

}  // namespace zlt
