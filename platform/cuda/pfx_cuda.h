// The one header for device code and for host code that calls the CUDA runtime.
//
// With nvcc (GPU flavour) it brings in the real runtime; with g++ (CPU flavour) it brings in
// our own runtime on CPU threads (cuda_runtime_cpu.h), which has the same names and signatures,
// so each .cu file is written once and compiles in both flavours. It then adds the launcher,
// the block-sum helper and the float-to-int conversions shared by all kernels.
#pragma once

#if defined(__CUDACC__)
#include <cuda_runtime.h>
#else
#include "platform/cuda/cuda_runtime_cpu.h"
#endif

#include "platform/cuda/block_sum.h"
#include "platform/cuda/device_helpers.h"
#include "platform/cuda/launch.h"
