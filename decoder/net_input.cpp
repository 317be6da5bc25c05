#include "decoder/net_input.h"

int open_url(const char* /*name*/) { return -1; }
