// What the processor offers the processor-specific kernels: detected once
// per process, at the first call. The kernels' own choice among their forms
// is made once, by the library (runtime/codec_init.h); this module only answers what
// the processor and the system can run.
#pragma once

namespace zlt {

struct CpuFeatures {
    bool sse2;
    bool avx2;  // also: the system saves the 256-bit registers
    bool fma;
    bool avx512;  // AVX-512 F and BW, and the system saves the 512-bit registers
};

// The features of this processor; all false where the build has no
// processor-specific forms (other architectures).
[[nodiscard]] const CpuFeatures& cpu_features();

}  // namespace zlt
