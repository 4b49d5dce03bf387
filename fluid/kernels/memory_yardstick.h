// The memory-bandwidth yardstick: a copy and a triad kernel through the launcher, against
// which the benchmarks of the solver passes are measured (bench/README.md).
#pragma once

#include <cstdint>

#include "platform/cuda/pfx_cuda.h"

// out[i] = in[i] for i < n. in: device input, out: device output (n floats each).
cudaError_t launchCopy(const float* in, float* out, int64_t n);
// a[i] = b[i] + s * c[i] for i < n. b, c: device inputs, a: device output (n floats each).
cudaError_t launchTriad(float* a, const float* b, const float* c, float s, int64_t n);
