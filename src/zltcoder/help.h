// zltcoder's help texts: the short help and the long help, whose defaults are
// printed from the coder's settings in force. Stateless; called by the
// program entry.
#pragma once

#include "zlt/zlt.h"

namespace zlt {

// Prints the short help through the console writer.
void print_short_help();

// Prints the long help through the console writer, showing the defaults of
// the settings of coder (skip, fades, scale, the masking, bandwidth and
// stereo settings).
void print_long_help(const zlt_encoder* coder);

}  // namespace zlt
