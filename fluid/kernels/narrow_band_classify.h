// Narrow band classification: deep cells (band distance above B) become held and bank their
// particle count; held cells that the surface reaches again (distance B or less) are refilled
// with new particles up to their bank and released.
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// The random key of refill particle s of a cell: s * 40503 + cell * 0x9E3779B1 + seed (mod 2^32).
__host__ __device__ inline uint32_t nbRefillKey(int s, int cell, uint32_t seed) {
    return static_cast<uint32_t>(s) * 40503u + static_cast<uint32_t>(cell) * 0x9E3779B1u + seed;
}

// The arrays and settings of one classification pass. From its grid part (GridViewRW): grid;
// cellCount (in/out: the particles per cell), solid (in, or null), u, v, w (in: the refill
// velocity), cellTemp (in, with thermalOn: the refill temperature).
struct NbClassifyArgs : GridViewRW {
    const int* dist;
    uint8_t* heldMask;
    int* heldCount;
    float4* pos;
    float4* vel;
    uint32_t* flags;
    float* fuel;
    int* counter;  // device slot counter, holding the live count before the launch
    int capacity;
    int thermalOn;
    int B;
    uint32_t seed;
    int ppc;
    uint32_t* ids;
    uint32_t* idCounter;
    int clustersPerAxis;
    float clusterNoise;
    float clusterNoiseSize;
};

// One thread per cell, with D = dist[cell] and the held states of narrow_band_hold.h:
// - a solid cell is marked not held;
// - D > B: a cell with particles is held; it banks their count, unless it is ballast already,
//   whose bank stands (its strays are settled after the band compaction, launchNbSettleStrays); cells
//   deeper than B + 1 are marked for the removal of their particles. A held cell without
//   particles reports its bank (ppc when the bank is 0) as its count, so the pressure solve sees
//   liquid;
// - D <= B: a held cell is refilled to target = its bank (ppc when 0; plus the strays of a
//   ballast cell) clamped to [1, 24]: each missing particle claims a slot with an atomic
//   increment of *counter and is written there (slots at or beyond capacity are not written, and
//   the refill of the cell stops); the cell's count becomes the target when any was missing; the
//   bank is cleared and the cell released.
cudaError_t launchNbClassify(const NbClassifyArgs& a);

}  // namespace FluidCuda
