// Heat exchange between substances and their sorting by density, passes of the frame step
// (declared in fluid/engine/step_hooks.h). Not built yet: each does nothing.
#include "fluid/engine/step_hooks.h"

void stepHeatMixing(const StepParams&) {}
void stepDensitySeparation(const StepParams&) {}
