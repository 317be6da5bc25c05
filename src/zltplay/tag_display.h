// The player's tag display: the tag lines of the summary from the texts the
// library read (zltp_decoder_tag_texts). Owns no state; the file driver calls
// it once per input.
#pragma once

#include "private/programs.h"

namespace zlt {

// The tag lines of the summary through console_printf: artist and album,
// genre and year in parentheses when there are any (an unknown genre, "???",
// is not shown), track and title, and the comment in parentheses.
void print_tag_block(const zltp_tag_texts& tag);

}  // namespace zlt
