#include "fluid/kernels/fine_solid.h"

namespace FluidCuda {
namespace fine_solid_detail {

namespace {
// Registered copies; fixed size, filled during static initialisation (one per source file
// that includes fine_solid.h).
constexpr int kMaxCopies = 256;
CopyUpload g_copies[kMaxCopies];
int g_copyCount = 0;
}  // namespace

int registerCopy(CopyUpload upload) {
    if (g_copyCount < kMaxCopies) g_copies[g_copyCount++] = upload;
    return g_copyCount;
}

}  // namespace fine_solid_detail

cudaError_t uploadFineSolidRecord(const FineSolid& record) {
    cudaError_t first = cudaSuccess;
    for (int i = 0; i < fine_solid_detail::g_copyCount; ++i) {
        const cudaError_t err = fine_solid_detail::g_copies[i](record);
        if (err != cudaSuccess && first == cudaSuccess) first = err;
    }
    return first;
}

}  // namespace FluidCuda
