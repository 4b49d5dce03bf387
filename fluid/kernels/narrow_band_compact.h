// Band compaction: removes the particles of cells deeper than the band (their water stays
// banked in the held cells) by stream compaction into the pool's back buffers.
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// The arrays of one band compaction (optional pairs null when absent). Of its grid part
// (GridView) only the geometry is read.
struct BandCompactArgs : GridView {
    const float4* pos;
    const float4* vel;
    const float* fuel;
    const uint32_t* flags;
    const uint32_t* ids;
    int count;
    const int* dist;
    int maxDist;
    float4* posOut;
    float4* velOut;
    float* fuelOut;
    uint32_t* flagsOut;
    uint32_t* idsOut;
    int* counter;
    const DeformationRecord* deform;
    DeformationRecord* deformOut;
};

// One thread per particle: a particle is kept when the band distance of its cell (coordinates
// clamped to the grid) is <= maxDist; kept particles are copied to slots claimed with an atomic
// add on *counter: pos, vel and fuel always, flags when flagsOut is given, ids when both id
// arrays are given, the deformation record when both record arrays are given. The order of the
// kept particles is not preserved.
//   pos, vel, fuel, flags, ids, deform, dist: in   *Out: out   counter: in/out
cudaError_t launchCompactBand(const BandCompactArgs& a);

}  // namespace FluidCuda
