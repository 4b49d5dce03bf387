// The substance table on the device (c_mat: 16 MaterialEntry records, entry 0 the base liquid)
// and its upload. Every source file of device code (PFX_DEVICE_CODE, pfx_cuda.h) that includes
// this header has its own copy of c_mat (constant_copies.h); uploadMaterialTable writes all of
// them.
#pragma once

#include "fluid/kernels/constant_copies.h"
#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

constexpr int kMaterialSlots = 16;

// Copies the 16 entries at table into every copy of c_mat; returns the first failing CUDA
// status, else cudaSuccess.
inline cudaError_t uploadMaterialTable(const MaterialEntry* table) {
    if (table == nullptr) return cudaErrorInvalidValue;
    return ConstantCopies<MaterialEntry>::uploadAll(table);
}

#if PFX_DEVICE_CODE
// This file's copy of the substance table, read by its kernels.
static __constant__ MaterialEntry c_mat[kMaterialSlots];

namespace material_table_detail {
// Registers this file's copy before main.
static const int registered = ConstantCopies<MaterialEntry>::add([](const MaterialEntry* table) {
    return cudaMemcpyToSymbol(c_mat, table, sizeof(MaterialEntry) * kMaterialSlots);
});
}  // namespace material_table_detail
#endif

}  // namespace FluidCuda
