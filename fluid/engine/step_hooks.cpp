// The call sites of passes that are not built yet: they do nothing. Each owner replaces its
// function's body when the pass exists (and removes it from here).
// Built elsewhere: stepNarrowBand, stepBallastInventory (narrow_band.cpp), stepRotatingFrame,
// stepExternalForcing (forcing.cpp), stepCellTemperature (cell_temperature.cpp), stepWetMap
// (wet_map.cpp).
#include "fluid/engine/step_hooks.h"

void stepTagBuoyancy(const StepParams&, float) {}
void stepCombustion(const StepParams&, float) {}

void stepClusters(const StepParams&) {}
void stepGrainCrushing(const StepParams&, uint32_t) {}
void stepHeatMixing(const StepParams&) {}
void stepDensitySeparation(const StepParams&) {}
void stepWhitewater(const StepParams&, uint32_t) {}
void stepFoamBinding(const StepParams&) {}
void stepDeformationStatistics() {}
void stepFireBirths(const StepParams&, uint32_t) {}
void stepSandBed(const StepParams&) {}
void stepFoamClasses(const StepParams&) {}
