// ZLT_ASSERT: programmer errors only, never input checks. On in Debug,
// sanitizer and fuzz builds (ZLT_ASSERTS); aborts with file and line. And
// ZLT_RESTRICT for pointers that do not alias. Shared by the library, the
// adapters and the programs.
#pragma once

#if defined(ZLT_ASSERTS) || defined(ZLT_FUZZING)
#include <cstdio>
#include <cstdlib>
#define ZLT_ASSERT(cond)                                                                      \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            std::fprintf(stderr, "%s:%d: assertion failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)
#else
#define ZLT_ASSERT(cond) ((void)0)
#endif

#if defined(__GNUC__)
#define ZLT_RESTRICT __restrict__
#else
#define ZLT_RESTRICT
#endif

namespace zlt {}  // namespace zlt
