// The substance, granular and cluster settings of an evaluation; nothing is pushed or read yet.
#include "fluid/object/substance_settings.h"

void pushGrainCrushing(const FluidSettings&) {}
void pushSandBed(const FluidSettings&) {}
void pushClusters(FluidSettings&) {}
void pushPlasticity(const FluidSettings&) {}
void pushSubstanceSettings(const FluidSettings&) {}
void readStepStatistics(FluidSettings&) {}
