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

// The one worker's private copy of the face sums in the CPU build: (momentum, weight) pairs of
// the u faces, then of v from offsetV, then of w from offsetW (stride = the three face counts),
// zero between launches. Both sums of a face side by side are one cache line, not two; the
// reduction normalises as it copies the sums to the grid. Several workers keep no copy: they
// scatter by slabs of cell layers, into sums of each slab's reach only (see launchP2G).
struct P2GCopies {
    float2* pairs = nullptr;
    int slots = 0;  // 1: the copy is there
    long long stride = 0, offsetV = 0, offsetW = 0;
};

// The layout of `slots` copies for the grid: every field but the pointer (p2gCopiesLayout's
// stride and offsets are what launchP2G checks the caller's copy against).
P2GCopies p2gCopiesLayout(const GridP& grid, int slots);
// True when a and b have the same layout fields (the slot counts and pointers aside).
bool p2gSameLayout(const P2GCopies& a, const P2GCopies& b);

// True when the particles should be put in cell order before the scatter (once per frame step):
// in the CPU build with several workers, whose slabs of cell layers then each find their
// particles in a few compact stretches of the pool; not on the card (its atomic adds) nor for
// one worker, where the order did not pay.
bool p2gWantsCellOrder();

// Copies launchP2G wants for the worker count in force: one with one worker in the CPU build, 0
// with several (they scatter by slabs) and on the card (its atomic adds go straight into the
// grid).
int p2gCopySlots();

// The scratch of several workers' scatter by slabs in the CPU build (host memory, which is the CPU
// build's device memory; none on the card): its bytes, and its release (the next scatter makes
// it anew). At most 4 bytes per face of the grid for the workers' sums of their slabs, a byte
// per particle, and a few bytes per chunk of 1024 particles and per layer.
uint64_t p2gSlabScratchBytes();
void p2gReleaseSlabScratch();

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
// the caller. The CPU build: one worker adds in particle order, into the copy when it serves the
// grid (slots 1, the layout of p2gCopiesLayout) and straight into the grid otherwise; several
// workers cut the cell layers into slabs, each slab's particles added in particle order by one
// thread (into its worker's sums, or straight into the grid where those would pass their bound),
// so the sums come out with the same bits on every run at a worker count and agree with one
// worker's up to the order of the float additions.
cudaError_t launchP2G(const P2GArgs& a);

// launchP2G, then launchNormalize on each component (uOld, vOld, wOld: the FLIP base). Only
// cellCount needs clearing by the caller: the face and weight arrays are cleared here. With the
// copy the CPU build normalises as it copies the sums into the grid, and with slabs each slab
// clears and normalises the layers it finishes while they are in its cache: one pass over the
// faces instead of three.
cudaError_t launchP2GNormalized(const P2GArgs& a);

// One thread per face of one component: value = face / weight when weight > 1e-8, else 0;
// face = value and faceOld = value (the FLIP base).
//   face: input momentum, output velocity; weight: input; faceOld: output
cudaError_t launchNormalize(float* face, const float* weight, float* faceOld, int n);

}  // namespace FluidCuda
