// The per-frame whitewater pass of the frame step: births (with the births cap, the room's
// growth and shrink and the free-list scan), the foam-lace field, the update of every live slot
// of the room and the foam binding, in that order.
//
// The step runs it once per frame after the substep loop, when whitewater or fire is on and the
// pool exists; it records the pass's timing events and WhitewaterPool.ranThisStep itself.
// Launch failures stay pending for the step's error check.
#pragma once

#include <cstdint>

#include "fluid/engine/step_params.h"
#include "fluid/kernels/whitewater_birth.h"
#include "fluid/kernels/whitewater_update.h"

// The pass for one frame; seed is the step's seed. Assumes a set-up solver with a pool.
void runWhitewaterPass(const StepParams& params, uint32_t seed);

// The arguments the pass gives the births and the update kernels for the engine's current state
// (the benchmark times the kernels with them).
FluidCuda::WWEmitArgs whitewaterEmitArgs(const StepParams& params, uint32_t seed, int32_t cap);
FluidCuda::WWUpdateArgs whitewaterUpdateArgs(const StepParams& params);

// The foam binding of the pool's foam (the pass's fourth stage, foam_binding.cpp): springs and
// clumping between the foam slots of the room, found through the foam bins (made on first use;
// the stage is skipped when they cannot be had).
void bindWhitewaterFoam(const StepParams& params);
