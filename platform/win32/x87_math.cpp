// The C runtime's mathematical functions at the precision they are written
// for. The programs set the x87 unit to a 24-bit mantissa at start-up (for
// whatever still computes on it); the runtime's transcendental functions do
// compute on it, in extended precision, and at 24 bits their double results
// would carry float accuracy: tables built from them would differ from the
// same tables built anywhere else. Every call therefore runs with the unit
// at 64 bits and gets the caller's setting back afterwards. The link
// redirects each function to its wrapper here (-Wl,--wrap); the signal path
// itself computes on SSE2 and never sees the x87 unit.
#include <cstdint>

namespace zlt {

namespace {

// Precision-control bits (8 and 9) of the x87 control word: 11 is 64 bits.
constexpr uint16_t PRECISION_BITS = 0x0300;

struct ExtendedPrecision {
    uint16_t saved;
    ExtendedPrecision() {
        __asm__ volatile("fnstcw %0" : "=m"(saved) : : "memory");
        const uint16_t extended = saved | PRECISION_BITS;
        __asm__ volatile("fldcw %0" : : "m"(extended) : "memory");
    }
    ~ExtendedPrecision() { __asm__ volatile("fldcw %0" : : "m"(saved) : "memory"); }
    ExtendedPrecision(const ExtendedPrecision&) = delete;
    ExtendedPrecision& operator=(const ExtendedPrecision&) = delete;
};

}  // namespace

#define ZLT_WRAP_1(type, name)              \
    extern "C" type __real_##name(type);    \
    extern "C" type __wrap_##name(type x) { \
        const ExtendedPrecision extended;   \
        return __real_##name(x);            \
    }
#define ZLT_WRAP_2(type, name)                      \
    extern "C" type __real_##name(type, type);      \
    extern "C" type __wrap_##name(type x, type y) { \
        const ExtendedPrecision extended;           \
        return __real_##name(x, y);                 \
    }

// The list here and the --wrap options in CMakeLists.txt name the same
// functions.
ZLT_WRAP_1(double, sin)
ZLT_WRAP_1(double, cos)
ZLT_WRAP_1(double, tan)
ZLT_WRAP_1(double, asin)
ZLT_WRAP_1(double, acos)
ZLT_WRAP_1(double, atan)
ZLT_WRAP_2(double, atan2)
ZLT_WRAP_1(double, asinh)
ZLT_WRAP_1(double, exp)
ZLT_WRAP_1(double, exp2)
ZLT_WRAP_1(double, log)
ZLT_WRAP_1(double, log2)
ZLT_WRAP_1(double, log10)
ZLT_WRAP_2(double, pow)
ZLT_WRAP_1(double, sqrt)
ZLT_WRAP_1(float, sinf)
ZLT_WRAP_1(float, cosf)
ZLT_WRAP_1(float, expf)
ZLT_WRAP_1(float, exp2f)
ZLT_WRAP_1(float, logf)
ZLT_WRAP_1(float, log2f)
ZLT_WRAP_1(float, log10f)
ZLT_WRAP_2(float, powf)
ZLT_WRAP_1(float, sqrtf)

}  // namespace zlt
