#include "encoder/signal/allocation.h"

#include <gtest/gtest.h>
