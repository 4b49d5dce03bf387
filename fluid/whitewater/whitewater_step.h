#pragma once
// The whitewater passes of the frame step, run by the whitewater folder's rows of the pass table
// (whitewater_step_passes.cpp, which checks their gates). dt is the substep time.
#include <cstdint>

#include "fluid/engine/step_params.h"

// Inside the substep loop: the buoyancy of the bubble foam class.
void stepTagBuoyancy(const StepParams& params, float dt);

// Once per frame, after the substep loop: the whitewater pass (whitewater_pass.h) and the foam
// classes of the liquid particles.
void stepWhitewater(const StepParams& params, uint32_t seed);
void stepFoamClasses(const StepParams& params);
