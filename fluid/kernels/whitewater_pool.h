// Kernels of the whitewater pool: the free-list scan of the room and the display staging.
//
// Launch functions run 1-D over the room (256-thread blocks, nothing for room <= 0) on the
// default stream and return cudaPeekAtLastError() after the launch (the error is left pending;
// see fluid/kernels/README.md).
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// kWWScanFree: every free slot i < room (pos.w < 0) is appended to freeList at the index an atomic
// add on counters->freeFound returns; every live slot raises counters->highestLive to i. The
// caller zeroes the counters first. The order of the list is not deterministic.
//   pos: input   freeList: output   counters: input and output
cudaError_t launchWWScanFree(const float4* pos, int room, int32_t* freeList, WhitewaterCounters* counters);

// kStageWW: every live slot i < room whose key hashUniform(i * 0x9E3779B1 + 12345) is at most
// ratio (all of them when ratio >= 1) claims an entry k of out through an atomic add on *counter
// and, when k < max, writes (x, y, z, class code). The caller zeroes *counter.
//   pos, vel: input   counter: input and output   out: output
cudaError_t launchStageWW(const float4* pos, const float4* vel, int room, float ratio, int32_t* counter,
                          float4* out, int max);

}  // namespace FluidCuda
