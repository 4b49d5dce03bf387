#pragma once
// Material sources: the picked nodes that turn the particles inside them into another substance.
// They read the object's node list and settings, so they live with the object; the substance
// table belongs to fluid/substances. Not built yet: the default body in material_sources.cpp
// changes nothing. Host main thread, inside an evaluation.
#include "platform/max/max_types.h"

class PellimarFluidObject;
struct FluidSettings;

// Applies every material source at t.
void applyMaterialSources(PellimarFluidObject& object, TimeValue t, FluidSettings& settings);
