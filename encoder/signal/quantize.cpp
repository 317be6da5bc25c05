// Placeholder until the stage lands.
#include "encoder/signal/quantize.h"
