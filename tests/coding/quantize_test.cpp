#include "encoder/signal/quantize.h"

#include <gtest/gtest.h>
