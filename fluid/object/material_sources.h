#pragma once
// Material sources: the picked nodes that pour a substance into the cells they occupy or turn
// the particles inside them into it. They read the object's node list and settings, so they
// live with the object; the substance table belongs to fluid/substances. Host main thread,
// inside an evaluation.
#include "platform/max/max_types.h"

class PellimarFluidObject;
struct FluidSettings;

// Rebuilds the substance table (entry 0 from the domain's own settings, one entry per source's
// substance; two sources of one substance share it) and applies every source once at t: with
// "POUR IT IN" (sourcePour) a pour into the source's cells, else a relabel of the particles
// inside it. Writes sourceCount, sourceBorn, sourcePoolFull (-1 when the pool was full before
// a pour, else the candidates that found no slot) and sourceRelabelled. With no source the
// table is reset and nothing else happens.
void applyMaterialSources(PellimarFluidObject& object, TimeValue t, FluidSettings& settings);
