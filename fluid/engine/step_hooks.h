// The host-side functions of the frame step's optional passes, declared in one place for their
// owners, tests and benchmarks: fluid/engine (narrow band, forcing, cell temperature, wet map),
// fluid/whitewater (whitewater_step.cpp, foam_binding.cpp, fire.cpp) and fluid/substances
// (clusters.cpp, grain_crushing.cpp, substance_mixing.cpp, sand_bed.cpp). The step does not call
// them by name: each owner's rows of the pass table (step_pass_table.h) run them behind their
// gates, and the table alone holds the order (the grouping below only says in which phase each
// runs). dt is the substep time inside the substep loop and StepParams.frameDt after it.
#pragma once

#include <cstdint>

#include "fluid/engine/step_params.h"

// Before the substep loop.
void stepSandSplat(const StepParams& params);  // the sand grains summed per cell for the bed's drag
void stepClusterMomenta();                     // the ice chunks' velocities and places as the frame starts

// Inside the substep loop.
void stepNarrowBand(
    const StepParams& params, int substep, uint32_t seed,
    float dt);  // band distance, held velocities, classification and reseeding, band compaction
void stepRotatingFrame(const StepParams& params, float dt);  // fictitious forces of a rotating domain
void stepExternalForcing(const StepParams& params, float dt,
                         float time);                      // wind, waves, vortex, turbulence, audio
void stepCellTemperature(const StepParams& params);        // mean particle temperature per cell
void stepTagBuoyancy(const StepParams& params, float dt);  // buoyancy of the bubble foam class
void stepCombustion(const StepParams& params, float dt);   // fuel burning
void stepClusters(const StepParams& params, float dt);     // Voronoi clusters and shape matching
void markClusterRestStale();  // a substep without the cluster pass: rest offsets are taken anew after it
void stepSandDrag(const StepParams& params, float dt);  // the sand bed slows the water

// Once per frame, after the substep loop.
void stepBallastInventory();  // narrow-band ballast count
void stepGrainCrushing(const StepParams& params, uint32_t seed);
void stepHeatMixing(const StepParams& params);         // heat exchange between substances
void stepDensitySeparation(const StepParams& params);  // substances sorting by density
void stepWhitewater(const StepParams& params, uint32_t seed);
void stepFoamBinding(const StepParams& params);
void stepDeformationStatistics();
void stepWetMap(const StepParams& params);
void stepFireBirths(const StepParams& params, uint32_t seed);
void stepSandBed(const StepParams& params);  // the grain step when grains live
void stepFoamClasses(const StepParams& params);
