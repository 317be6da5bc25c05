// What the environment tells both programs (the library reads none of it):
// the thread budget and whether the portable kernels are wanted. Owns
// nothing; each program asks once at start.
#pragma once

namespace zlt {

// Threads a program may run its work on, its own included: the processors
// of the process, at most ZLT_THREADS (1..9) when that is set.
[[nodiscard]] int program_thread_budget();

// True when ZLT_FORCE_PORTABLE is set to anything but "" or "0": the
// processor-specific kernels stay unused.
[[nodiscard]] bool program_wants_portable_kernels();

}  // namespace zlt
