#include "runtime/cpu_features.h"

namespace zlt {

namespace {

CpuFeatures detect() {
    CpuFeatures f{};
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    __builtin_cpu_init();
    f.sse2 = __builtin_cpu_supports("sse2") != 0;
    // libgcc's avx2 also requires the system to save the 256-bit registers
    // (XGETBV), not only the processor to have them.
    f.avx2 = __builtin_cpu_supports("avx2") != 0;
    f.fma = __builtin_cpu_supports("fma") != 0;
    // The same for the 512-bit registers and the mask registers.
    f.avx512 = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
#endif
    return f;
}

}  // namespace

const CpuFeatures& cpu_features() {
    // The initialisation of a local static is thread-safe.
    static const CpuFeatures features = detect();
    return features;
}

}  // namespace zlt
