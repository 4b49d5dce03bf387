// Fire, passes of the frame step (declared in fluid/engine/step_hooks.h): fuel burning inside the
// substeps, and the ember and smoke births once per frame. Not built yet: each does nothing.
#include "fluid/engine/step_hooks.h"

void stepCombustion(const StepParams&, float) {}
void stepFireBirths(const StepParams&, uint32_t) {}
