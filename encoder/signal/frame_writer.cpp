// Placeholder until the stage lands.
#include "encoder/signal/frame_writer.h"
