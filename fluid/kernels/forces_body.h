// Body forces on the face grids: gravity together with the linear acceleration of a moving
// domain, one velocity change per substep along one axis.
//
// The frame step passes faceOld = null: body forces stay out of the FLIP base, so that the
// FLIP difference of the grid-to-particle transfer carries them and a free-falling particle
// gains the full g dt per substep at any FLIP ratio. A non-null faceOld receives the same
// change (for callers that must keep a velocity change out of the FLIP difference).
#pragma once

#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// face[i] += dv (and faceOld[i] += dv when faceOld is given) for i < n; launched on the w faces.
//   face: in/out; faceOld: in/out or null
cudaError_t launchGravity(float* face, float* faceOld, int n, float dv);
// The same on the u or v faces (a kernel of its own, so that traces tell the vertical pass
// from the horizontal ones).
cudaError_t launchAxisForce(float* face, float* faceOld, int n, float dv);

}  // namespace FluidCuda
