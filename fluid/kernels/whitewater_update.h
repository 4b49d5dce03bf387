// The whitewater update: once per frame every live slot of the room takes its class from where
// it is (air, surface, under water), ages against its class life, feels the forces of its class,
// tears and erodes as foam, moves in sub-steps that stop at solids and dies at open sides, at the
// ceiling, on a dry floor or at the end of its life.
//
// The launch function runs 1-D over the room (256-thread blocks, nothing for room <= 0) on the
// default stream and returns cudaPeekAtLastError() after the launch
// (the error is left pending; see fluid/kernels/README.md). The CPU build lists the live slots
// and updates them in an order sorted by where they are in the grid (two launches; the slots
// stay in place and each ends as in pool order). The kernel reads the fine collider record
// c_fine of its file.
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// Everything kWWUpdate reads and writes, in the order of its inputs.
// The grid and the fields it samples come from GridView (engine_records.h).
struct WWUpdateArgs : GridView {
    float4* wwPos;  // input and output: position, w = age (negative = free)
    float4* wwVel;  // input and output: velocity, w = class code
    int32_t room;
    float dt;  // frame time, s
    float G;   // froth gravity times the scalar gravity (negative is down)
    float foamLife;
    float sprayLife;
    float bubbleLife;
    float B;  // buoyancy, softened by viscosity
    float airDrag;
    float streakSpacing;
    float streakLength;
    float erosion;
    int32_t bubbleOn;
    float gVec[3];  // froth gravity times the gravity vector
    float emberLife;
    float smokeLife;
    float mistLife;
    float4* aux;  // input and output: foam stretch; null = no stretching or tearing
    float tear;
    float sprayTurb;
    float mistTurb;
    float mistDrag;
    const float* lace;  // input: the lace field after this frame's advection; null = none
    float climb;
    uint32_t openSides;  // OpenSide bits
};

// kWWUpdate over args.room slots.
cudaError_t launchWWUpdate(const WWUpdateArgs& args);

}  // namespace FluidCuda
