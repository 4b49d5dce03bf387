// The whitewater passes of the frame step (declared with the other step hooks in
// fluid/engine/step_hooks.h): births and updates of the pool (whitewater_pass.h); the foam
// classes and the buoyancy of the bubble foam class are not built yet and do nothing.
#include "fluid/engine/step_hooks.h"
#include "fluid/whitewater/whitewater_pass.h"

void stepTagBuoyancy(const StepParams&, float) {}
void stepWhitewater(const StepParams& params, uint32_t seed) {
    runWhitewaterPass(params, seed);
}
void stepFoamClasses(const StepParams&) {}
