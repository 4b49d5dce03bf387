// The foam binding of the pool's foam: not built yet, so the pass's binding stage does nothing.
#include "fluid/whitewater/whitewater_pass.h"

void bindWhitewaterFoam(const StepParams&) {}
