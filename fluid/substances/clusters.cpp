// Voronoi clusters and shape matching, a pass of the frame step (declared in
// fluid/engine/step_hooks.h). Not built yet: it does nothing.
#include "fluid/engine/step_hooks.h"

void stepClusters(const StepParams&) {}
