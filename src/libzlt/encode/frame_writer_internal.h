// Frame writer internals shared with its tests: the sample coding of one band
// with its coding chosen or given.
#pragma once

#include <cstdint>

#include "format/bit_writer.h"
#include "format/huffman_tables.h"

namespace zlt {

// Writes the samples of one band of class r (offsets o[36], A - min(r)): the
// selector (Q1/Q2/Q3 code, pair bit or BIGT code) and the codes of coding
// forced (0..3 for classes 3..5, 0..1 for 6..11, 0..6 for 12..21), or, for
// forced < 0, of the cheapest coding, recorded with note_choice in *usage
// (with the codes; nothing is counted when usage is null). Nothing for
// classes 0, 1 and copies. Needs the tables of codec_init.
void write_band_samples(BitWriter* w, CodeUsage* usage, const int32_t* o, int r, int forced);

}  // namespace zlt
