#include "fluid/engine/wet_map.h"

#include "fluid/engine/device_buffer.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/step_errors.h"
#include "fluid/engine/step_hooks.h"
#include "fluid/engine/step_passes.h"
#include "fluid/kernels/wet_map_kernels.h"

using namespace FluidCuda;

namespace {

// A zeroed device array; null on failure (the error is cleared: a missing map only skips the
// pass for this frame).
template <class T>
T* allocZeroed(size_t count) {
    DeviceBuffer<T> b;
    const cudaError_t before = cudaPeekAtLastError();
    if (b.allocate(count, true) != cudaSuccess) clearHandledError(before);
    return b.detach();
}

}  // namespace

void stepWetMap(const StepParams& params) {
    EngineState& e = engineState();
    GridFields& f = e.grid;
    StepStats& s = e.stats;
    s.wetCells = 0;
    s.wetMean = 0.0f;
    s.wetMax = 0.0f;
    const GridP& g = e.config.grid;
    const int cells = static_cast<int>(gridCellCount(g));
    if (f.cellCount == nullptr || f.solid == nullptr) return;
    if (f.wetMap == nullptr) f.wetMap = allocZeroed<float>(static_cast<size_t>(cells));
    if (f.wetMap == nullptr) return;

    launchWetStep(f.wetMap, f.cellCount, f.solid, g, params.wetRate, params.dryRate, params.frameDt);

    if (s.wetCountDev == nullptr) s.wetCountDev = allocZeroed<int32_t>(1);
    if (s.wetSumMaxDev == nullptr) s.wetSumMaxDev = allocZeroed<float>(2);
    if (s.wetCountDev == nullptr || s.wetSumMaxDev == nullptr) return;
    if (cudaMemset(s.wetCountDev, 0, sizeof(int32_t)) != cudaSuccess ||
        cudaMemset(s.wetSumMaxDev, 0, 2 * sizeof(float)) != cudaSuccess) {
        return;
    }
    const cudaError_t launched = launchWetStat(f.wetMap, cells, s.wetCountDev, s.wetSumMaxDev);
    if (launched != cudaSuccess) return;
    int32_t count = 0;
    float sumMax[2] = {0.0f, 0.0f};
    if (cudaMemcpy(&count, s.wetCountDev, sizeof(count), cudaMemcpyDeviceToHost) != cudaSuccess ||
        cudaMemcpy(sumMax, s.wetSumMaxDev, sizeof(sumMax), cudaMemcpyDeviceToHost) != cudaSuccess) {
        return;
    }
    s.wetCells = count;
    s.wetMean = count >= 1 ? sumMax[0] / static_cast<float>(count) : 0.0f;
    s.wetMax = sumMax[1];
}
