// zltcoder's entry (being written).
#include "encoder/zltcoder.h"

int zltcoder_main(int, char**) { return 0; }
