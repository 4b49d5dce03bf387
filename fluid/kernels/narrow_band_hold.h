// Held cells of the narrow band: the velocities their faces keep while no particle stands
// beside them, and the count of the water they bank (the ballast inventory).
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// Most particles a held cell banks or is refilled with, and the fewest.
constexpr int kNbMaxBank = 24;
constexpr int kNbMinBank = 1;

// Values of GridFields.heldMask; every non-zero value means held.
// - kNbHeldKeeping: a held cell that keeps its particles (the layer one cell below the band);
//   its bank tracks their count.
// - kNbHeldBallast: a held cell whose particles were removed; its bank is the water it stands
//   for. Particles that stray into it later add to that bank when the band removes them; they
//   never replace it.
// - kNbPendingRemoval, kNbPendingStrays: within one substep only, between the classification
//   and the band compaction: a cell whose particles (newly held), or a ballast cell whose strays,
//   the compaction is about to remove. launchNbSettleStrays resolves them by whether the compaction
//   result was taken.
constexpr uint8_t kNbFree = 0;
constexpr uint8_t kNbHeldKeeping = 1;
constexpr uint8_t kNbHeldBallast = 2;
constexpr uint8_t kNbPendingStrays = 3;
constexpr uint8_t kNbPendingRemoval = 4;

__host__ __device__ inline bool nbIsBallast(uint8_t mask) {
    return mask == kNbHeldBallast || mask == kNbPendingStrays;
}

// The particle-equivalents a held cell stands for: its bank, or ppc when the bank is 0,
// clamped to [1, 24].
__host__ __device__ inline int nbBankedCount(int bank, int ppc) {
    const int b = bank != 0 ? bank : ppc;
    return b < kNbMinBank ? kNbMinBank : (b > kNbMaxBank ? kNbMaxBank : b);
}

// Launch functions: 1-D, nothing for n <= 0; each returns cudaPeekAtLastError() after its
// launch (the launch-error rule of fluid/kernels/README.md).

// One thread per face of component axis (0 u, 1 v, 2 w). A face whose scatter weight is
// <= 1e-8 and whose two adjacent cells (indices clamped to the grid) include a held cell takes
// the held velocity, in the grid and in the FLIP base; faces with particle weight keep theirs.
//   From the grid (GridViewRW), of component axis: its faces (g.u, g.v or g.w) and FLIP base
//   (g.uOld, g.vOld or g.wOld, may be null): in/out; its weights (g.uWeight, ...): in.
//   held (the component's held velocities), heldMask: in
cudaError_t launchNbHoldVel(const GridViewRW& g, int axis, const float* held, const uint8_t* heldMask);

// One thread per cell: adds, for every held cell, nbBankedCount(bank, ppc) to *out (summed per
// block, one 64-bit atomic add per block). With liveCount, a cell that keeps its particles
// (kNbHeldKeeping) and still holds live ones adds nothing: its bank only tracks those particles,
// which are counted as particles.
//   heldMask: in   heldCount: in, or null (every bank reads 0)   out: in/out
//   liveCount: in (live particles per cell), or null (every held cell counts)
cudaError_t launchNbInventory(const uint8_t* heldMask, const int* heldCount, int cells, int ppc,
                              unsigned long long* out, const int* liveCount);

// One thread per particle: adds 1 to the count of its cell (coordinates clamped to the grid).
//   pos: in   cellCount: in/out (zeroed by the caller)
cudaError_t launchNbCountParticles(const float4* pos, int count, const GridP& grid, int* cellCount);

// One thread per cell, after the band compaction, with removed = whether its result was taken:
// - kNbPendingStrays: taken: the strays it removed (the cell's particle count of this substep)
//   join the bank; otherwise the strays live on and the bank stands. Ballast either way.
// - kNbPendingRemoval: taken: ballast; otherwise the cell keeps its particles (kNbHeldKeeping).
//   heldMask, heldCount: in/out   count: in (particles per cell of this substep)
cudaError_t launchNbSettleStrays(uint8_t* heldMask, int* heldCount, const int* count, int cells, int ppc,
                                 int removed);

}  // namespace FluidCuda
