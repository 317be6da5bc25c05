// Placeholder until the stage lands.
#include "encoder/signal/allocation.h"
