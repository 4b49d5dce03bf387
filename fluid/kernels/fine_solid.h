// The fine collider record on the device (c_fine) and its upload.
//
// Every source file of device code (PFX_DEVICE_CODE, pfx_cuda.h) that includes this header has
// its own copy of c_fine (constant_copies.h); uploadFineSolidRecord writes all of them, so all
// kernels see the same record in both builds.
#pragma once

#include "fluid/kernels/constant_copies.h"
#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// The record c_fine holds after a reset: no bits, zero sizes and origin, one subdivision.
__host__ __device__ inline FineSolid fineSolidResetRecord() {
    FineSolid r{};
    r.bits = nullptr;
    r.subdivisions = 1;
    return r;
}

// Copies the record into every copy of c_fine; returns the first failing CUDA status, else
// cudaSuccess.
inline cudaError_t uploadFineSolidRecord(const FineSolid& record) {
    return ConstantCopies<FineSolid>::uploadAll(&record);
}

#if PFX_DEVICE_CODE
// This file's copy of the fine collider record, read by its kernels.
static __constant__ FineSolid c_fine = {nullptr, 0, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f, 1};

namespace fine_solid_detail {
// Registers this file's copy before main.
static const int registered = ConstantCopies<FineSolid>::add(
    [](const FineSolid* record) { return cudaMemcpyToSymbol(c_fine, record, sizeof(FineSolid)); });
}  // namespace fine_solid_detail
#endif

}  // namespace FluidCuda
