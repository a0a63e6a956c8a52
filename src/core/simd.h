#pragma once

// The vector instructions the build may use: SSE2 wherever the target is
// x86-64 (its baseline), AVX2 where the compiler can emit it, taken only
// when haveAvx2() says the processor has it.
#if defined(__SSE2__) || defined(_M_X64)
#define PELMORA_SSE2 1
#include <emmintrin.h>
#if defined(__GNUC__) || defined(__clang__)
#define PELMORA_AVX2 1
#include <immintrin.h>
#endif
#endif
#ifdef _MSC_VER
#include <intrin.h>
#endif

namespace pelmora::simd {

// The index of the lowest set bit of a mask that is not 0.
inline int lowestBit(unsigned mask)
{
#ifdef _MSC_VER
    unsigned long i;
    _BitScanForward(&i, mask);
    return int(i);
#else
    return __builtin_ctz(mask);
#endif
}

#ifdef PELMORA_AVX2
inline bool haveAvx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

} // namespace pelmora::simd
