// Key presses without echo, taken from the controlling terminal (/dev/tty),
// never from standard input: standard input may carry the audio ("-"). Holds
// one pending key that platform_pending_key has looked at but nobody has
// taken yet. Called by the encoder's prompts and its recording loop.
#pragma once

namespace zlt {

// Waits for one key press on the controlling terminal, read without echo and
// without waiting for Enter. A key that platform_pending_key has seen is
// returned first. Returns the byte (0..255), or -1 when the process has no
// controlling terminal, the terminal reports its end, or an interrupt has
// been noted (platform_catch_interrupts): callers treat -1 as the answer
// that changes nothing ("n").
[[nodiscard]] int platform_read_key();

// Looks whether a key press is waiting on the controlling terminal without
// waiting and without consuming it (the next platform_read_key returns it).
// Returns the byte, or -1 when none is pending or there is no terminal.
[[nodiscard]] int platform_pending_key();

// Reads key presses until one of "Y", "y", "N", "n" comes; every other key,
// Enter included, is ignored. Returns true for "Y"/"y"; false for "N"/"n" and
// at once when there is no terminal to ask.
[[nodiscard]] bool platform_ask_yes_no();

}  // namespace zlt
