// Particle-to-grid transfer: the scatter of particle velocities (and APIC affine fields) onto
// the staggered face grids with the particle count per cell, and the normalisation that turns
// the scattered momentum into velocities and stores the FLIP base.
//
// Launch functions run on the default stream and return cudaPeekAtLastError() after the
// launch (the launch-error rule of fluid/kernels/README.md).
#pragma once

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// Private copies of the face sums for the CPU build: `slots` copies of `stride` (momentum,
// weight) pairs, each holding the u faces, then v from offsetV, then w from offsetW (stride = the
// three face counts), all zero between launches; `ranges` holds kP2GRangeInts ints per slot (the
// touched faces' lowest and highest index per component, written by the launch; a cache line per
// slot, as every particle updates its thread's; ints 6 and 7: the touched cells'). With several
// workers each slot also counts its particles per cell in `counts` (countStride ints per slot,
// zero between launches; one worker counts straight into the grid), and `rows` holds rowStride
// bytes per slot: one per face row along x of u, then of v from rowsV, of w from rowsW (row
// j + dims.y * k of a component) and of the cells from rowsC, set to 1 where a particle's
// stencil has its lowest row (its cell's row); the reduction reads a row of a slot only when
// that row or one of the three below it (j - 1, k - 1, both) is set. The launch zeroes the marks
// before it scatters.
constexpr int kP2GRangeInts = 16;
struct P2GCopies {
    float2* pairs = nullptr;
    int* ranges = nullptr;
    unsigned char* rows = nullptr;
    int* counts = nullptr;
    int slots = 0;
    long long stride = 0, offsetV = 0, offsetW = 0;
    long long rowStride = 0, rowsV = 0, rowsW = 0, rowsC = 0;
    long long countStride = 0;
};

// The layout of `slots` copies for the grid: every field but the pointers (p2gCopiesLayout's
// stride, offsets and row counts are what launchP2G checks the caller's copies against).
P2GCopies p2gCopiesLayout(const GridP& grid, int slots);
// True when a and b have the same layout fields (the slot counts and pointers aside).
bool p2gSameLayout(const P2GCopies& a, const P2GCopies& b);

// True when the particles should be put in cell order before the scatter (once per frame step):
// in the CPU build with several workers, whose copies then each cover a compact slab of the
// grid; not on the card (its atomic adds) nor for one worker, where the order did not pay.
bool p2gWantsCellOrder();

// Copies launchP2G wants for the worker count in force: one per worker in the CPU build (one
// worker too: a face's two sums side by side are one cache line, not two), 0 on the card (its
// atomic adds go straight into the grid).
int p2gCopySlots();

// Everything the scatter takes. From its grid part (GridViewRW): grid; u, v, w (outputs,
// momentum sums, velocities after the normalisation), uWeight, vWeight, wWeight (outputs, weight
// sums), uOld, vOld, wOld (outputs of launchP2GNormalized: the FLIP base; launchP2G leaves them),
// cellCount (output, particles per cell). The other grid fields are not used.
struct P2GArgs : GridViewRW {
    const float4* pos = nullptr;  // inputs, count of each
    const float4* vel = nullptr;
    int count = 0;
    const float* affine = nullptr;      // input, nine floats per particle, or null
    const P2GCopies* copies = nullptr;  // the caller's private copies, or null
};

// One thread per particle. Adds to the eight faces of each component around the particle the
// weight and weight * (v_c + C_row c . (x_face - p)) (without C: weight * v_c), atomically, and
// counts the particle in its clamped cell. A particle whose velocity is not finite scatters
// velocity 0; a non-finite position or matrix drops the affine term. The outputs are cleared by
// the caller. copies: the CPU build scatters into them with plain adds and sums them into the
// grid when they serve the worker count and the grid (slots >= pfxWorkerCount(), stride = the
// face count); otherwise one worker adds straight into the grid, several sum in small per-thread
// caches and add those atomically.
cudaError_t launchP2G(const P2GArgs& a);

// launchP2G, then launchNormalize on each component (uOld, vOld, wOld: the FLIP base). Only
// cellCount needs clearing by the caller: the face and weight arrays are cleared here where the
// scatter adds into them (the card, and the CPU build without copies), and written whole by the
// copies' reduction otherwise. With copies the CPU build normalises as it sums the copies into
// the grid, one pass over the faces instead of two.
cudaError_t launchP2GNormalized(const P2GArgs& a);

// One thread per face of one component: value = face / weight when weight > 1e-8, else 0;
// face = value and faceOld = value (the FLIP base).
//   face: input momentum, output velocity; weight: input; faceOld: output
cudaError_t launchNormalize(float* face, const float* weight, float* faceOld, int n);

}  // namespace FluidCuda
