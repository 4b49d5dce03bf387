#pragma once
// Heat exchange between substances and their sorting by density: passes of the frame step once
// per frame after the substep loop, run by the substances folder's rows of the pass table
// (substance_step_passes.cpp, which checks their gates).
#include "fluid/engine/step_params.h"

void stepHeatMixing(const StepParams& params);         // heat exchange between substances
void stepDensitySeparation(const StepParams& params);  // substances sorting by density
