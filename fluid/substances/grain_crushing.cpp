// Grain crushing and the deformation statistics, passes of the frame step (declared in
// fluid/engine/step_hooks.h). Not built yet: each does nothing.
#include "fluid/engine/step_hooks.h"

void stepGrainCrushing(const StepParams&, uint32_t) {}
void stepDeformationStatistics() {}
