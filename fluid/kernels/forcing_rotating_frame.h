// Fictitious forces of a rotating domain frame: Coriolis, centrifugal and Euler accelerations
// on the face velocities, one face component per launch.
//
// The frame step passes faceOld = null: like gravity, the rotating-frame terms stay out of the
// FLIP base, so the FLIP difference of the grid-to-particle transfer carries them and a particle
// feels the whole acceleration at any FLIP ratio. A non-null faceOld receives the same change.
#pragma once

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

__host__ __device__ inline float3 frameCross(float3 a, float3 b) {
    return make_float3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// The acceleration of the rotating frame at offset r from the rotation centre for velocity vel:
// a = -2 omega x vel - omega x (omega x r) - alpha x r.
__host__ __device__ inline float3 rotatingFrameAccel(float3 omega, float3 alpha, float3 r, float3 vel) {
    const float3 cor = frameCross(omega, vel);
    const float3 cen = frameCross(omega, frameCross(omega, r));
    const float3 eul = frameCross(alpha, r);
    return make_float3(-2.0f * cor.x - cen.x - eul.x, -2.0f * cor.y - cen.y - eul.y,
                       -2.0f * cor.z - cen.z - eul.z);
}

// One thread per face of component axis (0 u, 1 v, 2 w); n = the face count of that component.
// The velocity at a face is its own value for its component and the trilinear samples (gather
// rule) of the two other current grids at the face position; face += a_axis * dt.
// Launched for u, then v, then w: the v pass samples the updated u, the w pass u and v.
//   From the grid (GridViewRW): the face grid of component axis (g.u, g.v or g.w): in/out; its FLIP
//   base (g.uOld, g.vOld or g.wOld): in/out, or null to leave the base; g.u, g.v, g.w: in (the
//   current grids; the one of axis is not sampled).
// omega and alpha in rad/s and rad/s^2, centre in scene units.
cudaError_t launchRotFrame(const GridViewRW& g, int axis, float3 omega, float3 alpha, float3 centre,
                           float dt);

}  // namespace FluidCuda
