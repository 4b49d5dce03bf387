#include "fluid/kernels/material_table.h"

namespace FluidCuda {
namespace material_table_detail {

namespace {
// Registered copies; fixed size, filled during static initialisation (one per source file
// that includes material_table.h).
constexpr int kMaxCopies = 64;
CopyUpload g_copies[kMaxCopies];
int g_copyCount = 0;
}  // namespace

int registerCopy(CopyUpload upload) {
    if (g_copyCount < kMaxCopies) g_copies[g_copyCount++] = upload;
    return g_copyCount;
}

}  // namespace material_table_detail

cudaError_t uploadMaterialTable(const MaterialEntry* table) {
    if (table == nullptr) return cudaErrorInvalidValue;
    cudaError_t first = cudaSuccess;
    for (int i = 0; i < material_table_detail::g_copyCount; ++i) {
        const cudaError_t err = material_table_detail::g_copies[i](table);
        if (err != cudaSuccess && first == cudaSuccess) first = err;
    }
    return first;
}

}  // namespace FluidCuda
