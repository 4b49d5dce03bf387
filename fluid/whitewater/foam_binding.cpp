// Foam binding: the liquid particles' foam cohesion, a pass of the frame step (declared in
// fluid/engine/step_hooks.h), and the binding of the pool's foam, a stage of the whitewater pass
// (whitewater_pass.h). Not built yet: each does nothing.
#include "fluid/engine/step_hooks.h"
#include "fluid/whitewater/whitewater_pass.h"

void stepFoamBinding(const StepParams&) {}
void bindWhitewaterFoam(const StepParams&) {}
