// The launch errors of a frame step that outlive a handled failure. A pass that handles its own
// failed allocation or copy clears the CUDA error to go on (fluid/kernels/README.md); CUDA
// keeps only the last error, so that clear would also drop a launch error still pending from
// an earlier pass, and the step would report success. These two keep it for the step's result.
#pragma once

#include "platform/cuda/pfx_cuda.h"

// Clears the error of an allocation or copy whose failure the caller handles. `before` is
// cudaPeekAtLastError() taken just before that operation: when it names a launch error, the
// step keeps it and reports failure.
void clearHandledError(cudaError_t before);

// Clears a failed launch that the caller handles (it falls back), keeping it for the step's
// result: a step with any failed launch reports failure.
void clearFailedLaunch(cudaError_t error);

// The kept error of the current step (cudaSuccess when none); stepFrame clears it at the start
// of every step.
cudaError_t keptStepError();
void clearKeptStepError();
