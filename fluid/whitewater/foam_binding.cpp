// Foam binding, a pass of the frame step (declared in fluid/engine/step_hooks.h): foam particles
// held to the surface and binned. Not built yet: it does nothing.
#include "fluid/engine/step_hooks.h"

void stepFoamBinding(const StepParams&) {}
