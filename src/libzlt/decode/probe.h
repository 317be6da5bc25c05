// Identification of a stream's first bytes: another audio format by its
// magic, an ID3 version 2 tag in front, or a ZLT stream header of some family
// with the rate and channel count it gives. The stream decoder's open and
// zlt_probe use it; owns nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zlt/zlt.h"

namespace zlt {

// Fills *out for the bytes at data (size of them; bytes past size count as
// zero). With check_header it also checks the header as the decoder's open
// would (zlt_probe_info.header_valid), which needs a reader's buffer:
// returns false only when that buffer could not be allocated. Without it
// header_valid stays 0 and nothing is allocated.
[[nodiscard]] bool probe_bytes(const uint8_t* data, size_t size, bool check_header,
                               zlt_probe_info* out);

}  // namespace zlt
