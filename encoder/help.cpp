// zltcoder's help texts (being written).
#include "encoder/help.h"

void print_short_help() {}
void print_long_help(const EncoderSettings&) {}
