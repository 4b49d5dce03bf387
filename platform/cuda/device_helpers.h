// Float-to-integer conversions that behave as the GPU's hardware conversion does, in both
// builds: NaN gives 0 and values beyond the integer range saturate, where a plain C++ cast is
// undefined behaviour on the CPU. Kernels use them wherever a float that may be NaN, infinite
// or out of range becomes an index or a count.
#pragma once

#include <climits>
#include <cmath>

// Truncates toward zero (like __float2int_rz); NaN -> 0; saturates to INT_MIN / INT_MAX.
__host__ __device__ inline int pfxFloatToIntSat(float x) {
    if (!(x == x)) return 0;
    if (x >= 2147483648.0f) return INT_MAX;
    if (x <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(x);
}

// Truncates toward zero (like __float2uint_rz); NaN and negatives -> 0; saturates to UINT_MAX.
__host__ __device__ inline unsigned int pfxFloatToUintSat(float x) {
    if (!(x > 0.0f)) return 0u;
    if (x >= 4294967296.0f) return UINT_MAX;
    return static_cast<unsigned int>(x);
}

// floor(x) converted with saturation (like __float2int_rd); NaN -> 0. The usual way a
// position divided by the cell size becomes a cell index.
__host__ __device__ inline int pfxFloorToIntSat(float x) {
    return pfxFloatToIntSat(floorf(x));
}
