// Runs of items per thread for the simple kernels of the grid passes (the pressure solve, the
// divergence, the projection): the one place where the two builds want different shapes.
//
// On the card every thread takes one item (kRun = 1): the loops below then run once and vanish.
// In the CPU build a launch calls the kernel body once per thread from the launcher's loop, and
// each call pays for the built-in indices and for reloading the kernel's arguments (about as
// much as a stencil update costs); there a thread takes a run of kRun consecutive items, so that
// cost is paid once per run and the run's loop keeps everything in registers. kRun divides the
// launcher's 1-D block of 256 threads' worth of items, so a run never straddles a block of 256
// items (kernels that keep per-block records rely on it). See bench/README.md.
#pragma once

#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

#if defined(__CUDACC__)
constexpr int kRun = 1;
#else
constexpr int kRun = 8;
#endif

// Threads of a launch over n items.
__host__ __device__ inline long long runThreads(long long n) {
    return (n + kRun - 1) / kRun;
}

// The items [first, end) of this thread of a plain 1-D launch over n items; empty past the end.
struct ItemRun {
    int first, end;
};
__device__ inline ItemRun itemRun(long long thread, int n) {
    const long long first = thread * kRun;
    const long long end = first + kRun < n ? first + kRun : n;
    return ItemRun{static_cast<int>(first < n ? first : n), static_cast<int>(end)};
}

// Grid coordinates stepped along x with carry, for runs over a grid in memory order.
__host__ __device__ inline void stepCell(int3& c, int nx, int ny) {
    if (++c.x == nx) {
        c.x = 0;
        if (++c.y == ny) {
            c.y = 0;
            ++c.z;
        }
    }
}

}  // namespace FluidCuda
