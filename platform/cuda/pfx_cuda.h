// The one header for device code and for host code that calls the CUDA runtime.
//
// The runtime follows the build flavour, not the compiler: the GPU flavour (CMake option
// PFX_CUDA, which defines PFX_CUDA=1 for every source) brings in the real runtime, both in the
// .cu files nvcc compiles and in the host sources the host compiler compiles; the CPU flavours
// bring in our own runtime on CPU threads (cuda_runtime_cpu.h), which has the same names and
// signatures, so each .cu file is written once and compiles in both flavours. It then adds the
// launcher, the block-sum helper and the float-to-int conversions shared by all kernels.
#pragma once

#if defined(PFX_CUDA)
#include <cuda_runtime.h>
#else
#include "platform/cuda/cuda_runtime_cpu.h"
#endif

// PFX_DEVICE_CODE is 1 where this source's compiler builds device code (kernels, __constant__
// copies, shared memory): nvcc in the GPU flavour, and the one compiler of the CPU flavours, where
// device code is C++; 0 for the GPU flavour's host sources, which the host compiler builds
// against the real runtime and which may hold no device code.
#if !defined(PFX_CUDA) || defined(__CUDACC__)
#define PFX_DEVICE_CODE 1
#else
#define PFX_DEVICE_CODE 0
#endif

// Where a kernel has two shapes (fluid/kernels/README.md): PFX_CPU_SHAPES is 1 in the CPU build,
// whose launch functions take their CPU shapes, and 0 on the card and in the card-branch flavour
// of the CPU build (CMake option PFX_CARD_BRANCH), whose launch functions take the card's, run by
// this runtime with its blocks, shared memory, barriers and atomics.
#if !defined(PFX_CUDA) && !defined(PFX_CARD_BRANCH)
#define PFX_CPU_SHAPES 1
#else
#define PFX_CPU_SHAPES 0
#endif

#if PFX_DEVICE_CODE
#include "platform/cuda/block_sum.h"
#endif
#include "platform/cuda/device_helpers.h"
#include "platform/cuda/launch.h"
