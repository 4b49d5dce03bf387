// Instruction-set variants of the CPU shapes: the one way a shape is built for more than one
// instruction set and the variant the processor runs is chosen.
//
// A shape's lane loop is written once, as an always-inline function; PFX_CPU_VARIANTS(name, body)
// defines two functions with body's parameters and result: name##Avx2, built for AVX2 (its
// three-operand forms and wider registers, without fused multiply-add, so the same floats), and
// name##Base for the build's baseline, plus name(...), which calls the one the processor runs.
// The check is made once per process (pfxCpuHasAvx2). Where the x86 paths are off
// (PFX_X86_PATHS=OFF) or on other processors, name##Avx2 is the baseline build and is never
// chosen. A shape whose AVX2 variant has no baseline twin (its scalar loop is the fallback) takes
// PFX_CPU_AVX2 and tests pfxCpuHasAvx2() itself.
#pragma once

#include "platform/cuda/cpu_lanes.h"

#if PFX_LANES_X86
#define PFX_CPU_AVX2 __attribute__((target("avx2")))
// True when the processor has AVX2 (checked once).
inline bool pfxCpuHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#else
#define PFX_CPU_AVX2
inline bool pfxCpuHasAvx2() {
    return false;
}
#endif

#define PFX_CPU_VARIANTS(name, body)                                                                      \
    template <class... A>                                                                                 \
    PFX_CPU_AVX2 __attribute__((noinline)) auto name##Avx2(A&&... a) {                                    \
        return body(static_cast<A&&>(a)...);                                                              \
    }                                                                                                     \
    template <class... A>                                                                                 \
    __attribute__((noinline)) auto name##Base(A&&... a) {                                                 \
        return body(static_cast<A&&>(a)...);                                                              \
    }                                                                                                     \
    template <class... A>                                                                                 \
    inline auto name(A&&... a) {                                                                          \
        return pfxCpuHasAvx2() ? name##Avx2(static_cast<A&&>(a)...) : name##Base(static_cast<A&&>(a)...); \
    }
