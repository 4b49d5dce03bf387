#pragma once
// Floating bodies: the picked floater nodes moved by the water, and their contacts. Not built
// yet: the default body in floating_bodies.cpp moves nothing. Host main thread, inside an
// evaluation.
#include "platform/max/max_types.h"

class PellimarFluidObject;

// Moves the floating bodies to t and hands their contacts to the engine. (Named apart from the
// body list `floatingBodies` of node_lists.h, which it walks.)
void moveFloatingBodies(PellimarFluidObject& object, TimeValue t);
