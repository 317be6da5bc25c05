#include "encoder/signal/frame_writer.h"

#include <gtest/gtest.h>
