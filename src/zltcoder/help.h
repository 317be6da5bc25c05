// zltcoder's help texts: the short help and the long help, whose defaults are
// printed from the settings in force. Stateless; called by the program entry.
#pragma once

struct EncoderSettings;

// Prints the short help through the console writer.
void print_short_help();

// Prints the long help through the console writer, showing the defaults of s
// (skip, fades, scale, the masking, bandwidth and stereo settings).
void print_long_help(const EncoderSettings& s);
