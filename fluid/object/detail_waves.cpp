// The ripple pass; no vertex moves yet.
#include "fluid/object/detail_waves.h"

void applyDetailWaves(PellimarFluidObject&) {}
