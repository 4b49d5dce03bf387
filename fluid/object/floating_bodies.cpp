// Floating bodies; nothing floats yet.
#include "fluid/object/floating_bodies.h"

void moveFloatingBodies(PellimarFluidObject&, TimeValue) {}
