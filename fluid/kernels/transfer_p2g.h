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

// One thread per particle. Adds to the eight faces of each component around the particle the
// weight and weight * (v_c + C_row c . (x_face - p)) (without C: weight * v_c), atomically, and
// counts the particle in its clamped cell. A particle whose velocity is not finite scatters
// velocity 0; a non-finite position or matrix drops the affine term.
//   pos, vel: inputs (count); affine: input, nine floats per particle, or null
//   u, v, w: outputs, momentum sums; uWeight, vWeight, wWeight: outputs, weight sums
//   cellCount: output, particles per cell (all outputs cleared by the caller)
cudaError_t launchP2G(const float4* pos, const float4* vel, int count, const GridP& grid, float* u,
                      float* uWeight, float* v, float* vWeight, float* w, float* wWeight, int* cellCount,
                      const float* affine);

// One thread per face of one component: value = face / weight when weight > 1e-8, else 0;
// face = value and faceOld = value (the FLIP base).
//   face: input momentum, output velocity; weight: input; faceOld: output
cudaError_t launchNormalize(float* face, const float* weight, float* faceOld, int n);

}  // namespace FluidCuda
