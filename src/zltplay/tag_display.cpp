// The tag lines of the player's summary (see tag_display.h).
#include "tag_display.h"

#include "share/console_writer.h"

namespace zlt {

void print_tag_block(const zltp_tag_texts& tag) {
    console_printf("\n         %s: %s", tag.artist, tag.album);
    // Only the first character is tested, so any genre text starting with '?' is left out.
    const bool genre = tag.genre[0] != '\0' && tag.genre[0] != '?';
    const bool year = tag.year[0] != '\0';
    if (genre || year) console_printf("  (");
    if (genre) console_printf("%s", tag.genre);
    if (genre && year) console_printf(", ");
    // Needs no test of its own, since an empty year prints nothing.
    console_printf("%s", tag.year);
    // Repeats the opening parenthesis's condition to keep the pair matched: "Rock" and "1999" give
    // "(Rock, 1999)".
    console_printf((genre || year) ? ")\n" : "\n");
    console_printf("    %s %s", tag.track, tag.title);
    if (tag.comment[0] != '\0') {
        console_printf("  (%s)\n", tag.comment);
    } else {
        console_printf("\n");
    }
}

}  // namespace zlt
