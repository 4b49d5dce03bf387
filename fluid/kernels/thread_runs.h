// Runs of items per thread for the simple kernels of the grid passes (the pressure solve, the
// divergence, the projection), and the block size of the solve's list launches: the one place
// where the two builds want different shapes.
//
// On the card every thread takes one item (kRun = 1): the loops below then run once and vanish.
// In the CPU build a launch calls the kernel body once per thread from the launcher's loop, and
// each call pays for the built-in indices and for reloading the kernel's arguments (about as
// much as a stencil update costs); there a thread takes a run of kRun consecutive items, so that
// cost is paid once per run and the run's loop keeps everything in registers. The run lengths
// divide 256, so a run never straddles a block of 256 items (kernels that keep per-block
// records rely on it). See bench/README.md.
#pragma once

#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// kRun: items of a list (liquid cells) per thread; kCellRun: cells of the grid per thread in the
// dense passes, longer, so that finding the first cell's coordinates (a division) is paid once
// per many cells.
// kRunBlock: threads per block of the pressure solve's list launches. In the CPU build a block
// is what the launcher hands to one thread, and blocks of 256 threads of kRun entries would make
// a coarse level's list (a few thousand entries) one or two blocks, run by one or two threads
// however many there are; blocks of 32 threads (256 entries) let every worker share it.
#if !PFX_CPU_SHAPES
constexpr int kRun = 1;
constexpr int kCellRun = 1;
constexpr unsigned int kRunBlock = 256;
#else
constexpr int kRun = 8;
constexpr int kCellRun = 32;
constexpr unsigned int kRunBlock = 32;
#endif

// Threads of a launch over n items in runs of `run`.
__host__ __device__ inline long long runThreads(long long n, int run = kRun) {
    return (n + run - 1) / run;
}

// The items [first, end) of this thread of a plain 1-D launch over n items in runs of `run`;
// empty past the end.
struct ItemRun {
    int first, end;
};
__device__ inline ItemRun itemRun(long long thread, int n, int run = kRun) {
    const long long first = thread * run;
    const long long end = first + run < n ? first + run : n;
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

// Host side of a CPU bucketing by slab: counts[s * slabStride + c * chunkStride] holds the items
// chunk c puts into slab s; each becomes that chunk's first slot in one list ordered slab by slab
// and, within a slab, chunk by chunk. first[s] gets slab s's first slot, first[slabs] the total.
inline void slabChunkStarts(int64_t* counts, int slabs, int chunks, size_t slabStride, size_t chunkStride,
                            int64_t* first) {
    int64_t slot = 0;
    for (int s = 0; s < slabs; ++s) {
        first[s] = slot;
        for (int c = 0; c < chunks; ++c) {
            int64_t& k = counts[size_t(s) * slabStride + size_t(c) * chunkStride];
            const int64_t items = k;
            k = slot;
            slot += items;
        }
    }
    first[slabs] = slot;
}

}  // namespace FluidCuda
