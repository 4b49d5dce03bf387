// The lane types of the CPU shapes and their unaligned load and store: the compiler's vector
// extension (GCC and clang) at the widths the shapes use. The operations on them are
// cpu_lanes.h, which includes this header; a kernel header that only blends lanes with the
// vector operators (fluid/kernels/transfer_sampling.h) includes this one alone, since pulling in
// every operation ahead of a kernel's own code changed how the compiler laid out the transfer
// back's loop.
#pragma once

#if defined(__CUDACC__)
#error "cpu_lane_types.h belongs to the CPU build's shapes"
#endif

namespace pfx_lanes {

// Lane types by width: two, four or eight floats, four or eight ints, eight bytes.
typedef float F2 __attribute__((vector_size(8)));
typedef float F4 __attribute__((vector_size(16)));
typedef int I4 __attribute__((vector_size(16)));
typedef float F8 __attribute__((vector_size(32)));
typedef int I8 __attribute__((vector_size(32)));
typedef unsigned char B8 __attribute__((vector_size(8)));

// Unaligned load and store of a whole lane vector (of eight lanes: load8, cpu_lanes.h).
template <class V>
__attribute__((always_inline)) inline V load(const void* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof(v));
    return v;
}
template <class V>
__attribute__((always_inline)) inline void store(void* p, const V& v) {
    __builtin_memcpy(p, &v, sizeof(v));
}

}  // namespace pfx_lanes
