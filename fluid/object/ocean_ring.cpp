// The infinite ocean ring; nothing is appended yet.
#include "fluid/object/ocean_ring.h"

void appendInfiniteOcean(PellimarFluidObject&, Mesh&) {}
