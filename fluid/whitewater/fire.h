#pragma once
// Fire's passes of the frame step, run by the whitewater folder's rows of the pass table
// (whitewater_step_passes.cpp, which checks their gates). dt is the substep time.
#include <cstdint>

#include "fluid/engine/step_params.h"

// Inside the substep loop: fuel burning.
void stepCombustion(const StepParams& params, float dt);
// Once per frame, after the substep loop: the ember births into the whitewater pool.
void stepFireBirths(const StepParams& params, uint32_t seed);
