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

// Where a kernel has two shapes (fluid/kernels/README.md): PFX_CPU_SHAPES is 1 in the CPU build,
// whose launch functions take their CPU shapes, and 0 on the card and in the card-branch flavour
// of the CPU build (CMake option PFX_CARD_BRANCH), whose launch functions take the card's, run by
// this runtime with its blocks, shared memory, barriers and atomics.
#if !defined(__CUDACC__) && !defined(PFX_CARD_BRANCH)
#define PFX_CPU_SHAPES 1
#else
#define PFX_CPU_SHAPES 0
#endif

#include "platform/cuda/block_sum.h"
#include "platform/cuda/device_helpers.h"
#include "platform/cuda/launch.h"
