// Small helpers the engine's particle operations share: the shared device slot counter, the
// birth targets of the pool, and the cluster settings the birth kernels read.
#pragma once

#include <cstdint>

#include "fluid/engine/engine_state.h"
#include "fluid/kernels/device_math.h"
#include "fluid/kernels/particle_birth.h"
#include "platform/cuda/pfx_cuda.h"

// Sets the slot counter (StepState.devCounters word 0) to value; false when the counters do
// not exist or the copy fails (the CUDA error is cleared).
bool setSlotCounter(int value);

// Reads the slot counter after a launch (a synchronous copy); false on failure (error cleared).
bool readSlotCounter(int* value);

// The birth-time cluster settings of the engine.
FluidCuda::ClusterBirth clusterBirthSettings();

// Where births into the pool go, with the given slot limit.
FluidCuda::BirthTargets poolBirthTargets(int limit);

// Zeroes the per-particle records of other passes (APIC matrices, deformation records,
// cluster rest offsets) for slots [0, slots) where they exist.
void clearParticleRecords(int slots);
