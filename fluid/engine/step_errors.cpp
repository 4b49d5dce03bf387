/*
 * Holds the first CUDA error of a step in the step state, so that clearing a handled failure's
 * error cannot hide it.
 */
#include "fluid/engine/step_errors.h"

#include "fluid/engine/engine_state.h"

namespace {

// Later errors are dropped until clearKeptStepError resets the slot to 0.
void keep(cudaError_t error) {
    StepState& s = engineState().step;
    if (error != cudaSuccess && s.keptError == 0) s.keptError = static_cast<int32_t>(error);
}

}  // namespace

void clearHandledError(cudaError_t before) {
    cudaGetLastError();
    keep(before);
}

void clearFailedLaunch(cudaError_t error) {
    const cudaError_t last = cudaGetLastError();
    keep(error != cudaSuccess ? error : last);
}

cudaError_t keptStepError() {
    return static_cast<cudaError_t>(engineState().step.keptError);
}

void clearKeptStepError() {
    engineState().step.keptError = 0;
}
