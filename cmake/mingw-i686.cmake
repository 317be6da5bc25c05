# Cross build for 32-bit Windows with Debian's mingw-w64 (make win32). The
# posix thread model of the compiler carries winpthreads, which std::thread
# and the atomic waits of the C++ library need.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(ZLT_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZLT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZLT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZLT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZLT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Single-precision results as on x86-64: every float and double operation on
# SSE2, none on the x87 unit. Windows keeps the stack 4-byte aligned; the
# compiler realigns where a function needs more (callbacks and threads that
# the system starts).
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mincoming-stack-boundary=2")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mincoming-stack-boundary=2")

# Tests and tools of this tree run under Wine (tools/wine_run.sh keeps a
# scratch prefix of its own and runs headless).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine_run.sh)
