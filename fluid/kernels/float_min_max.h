// fminf and fmaxf for the kernels of the CPU build. The C library keeps them out of line (a call
// per use, to honour NaN operands), and the particle and cell passes use them per item. These
// inline ones give the library's results: the smaller (larger) operand, the second of two equal
// ones (so -0 and +0 come out as the library gives them), and the operand that is not NaN when
// one is. On the card fminf and fmaxf are the device's own instructions, so the build uses them.
//
// A file that includes this first, inside namespace FluidCuda, calls these for unqualified
// fminf / fmaxf in its own code.
#pragma once

#if !defined(__CUDACC__)
namespace FluidCuda {

inline float fminf(float x, float y) {
    return x < y ? x : (x >= y ? y : (y != y ? x : y));
}

inline float fmaxf(float x, float y) {
    return x > y ? x : (x <= y ? y : (y != y ? x : y));
}

}  // namespace FluidCuda
#endif
