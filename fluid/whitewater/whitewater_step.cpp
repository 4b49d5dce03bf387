// The whitewater passes of the frame step (declared with the other step hooks in
// fluid/engine/step_hooks.h): births and updates of the pool, the foam classes and the buoyancy
// of the bubble foam class. Not built yet: each does nothing.
#include "fluid/engine/step_hooks.h"

void stepTagBuoyancy(const StepParams&, float) {}
void stepWhitewater(const StepParams&, uint32_t) {}
void stepFoamClasses(const StepParams&) {}
