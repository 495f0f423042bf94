#pragma once

// Paths for the processors with AVX2 (nearly all since 2013) while the build's baseline stays
// plain x86-64: functions marked VEXILO_AVX2_FUNCTION, called only when hasAvx2().
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>

#define VEXILO_AVX2
#define VEXILO_AVX2_FUNCTION __attribute__((target("avx2")))

inline bool hasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif
