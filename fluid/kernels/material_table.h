// The substance table on the device (c_mat: 16 MaterialEntry records, entry 0 the base liquid)
// and its upload.
//
// Device code is compiled file by file (no relocatable device code), so a __constant__ table
// cannot be shared between source files. Every source file that includes this header gets its
// own copy of c_mat, registered at start-up; uploadMaterialTable writes every registered copy,
// so all kernels read the same table in both builds.
#pragma once

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

constexpr int kMaterialSlots = 16;

// This file's copy of the substance table, read by its kernels.
static __constant__ MaterialEntry c_mat[kMaterialSlots];

// Copies the 16 entries at table into every copy of c_mat; returns the first failing CUDA
// status, else cudaSuccess.
cudaError_t uploadMaterialTable(const MaterialEntry* table);

namespace material_table_detail {
typedef cudaError_t (*CopyUpload)(const MaterialEntry* table);
// Adds one file's upload function; returns a value for the registering initialiser.
int registerCopy(CopyUpload upload);
// Registers this file's copy before main.
static const int registered = registerCopy([](const MaterialEntry* table) {
    return cudaMemcpyToSymbol(c_mat, table, sizeof(MaterialEntry) * kMaterialSlots);
});
}  // namespace material_table_detail

}  // namespace FluidCuda
