// ZLT_ASSERT and ZLT_RESTRICT for the library's parts: the definitions the
// library and the programs share (platform/zlt_assert.h).
#pragma once

#include "platform/zlt_assert.h"

namespace zlt {}  // namespace zlt
