// Passes that the frame step runs at fixed places of its order, behind gates the step evaluates
// itself: the engine's extension points. They are declared here, below the subsystems, and
// defined in the folder that owns each pass, so the engine never includes a subsystem folder:
// fluid/engine (narrow band, forcing, cell temperature, wet map), fluid/whitewater
// (whitewater_step.cpp, foam_binding.cpp, fire.cpp) and fluid/substances (clusters.cpp,
// grain_crushing.cpp, substance_mixing.cpp, sand_bed.cpp). A pass that is not built yet has a
// one-line empty body there, which the work that builds it replaces. dt is the substep time
// inside the substep loop and StepParams.frameDt after it.
#pragma once

#include <cstdint>

#include "fluid/engine/step_params.h"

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

// Once per frame, after the substep loop.
void stepBallastInventory();                  // narrow-band ballast count
void stepGrainCrushing(const StepParams& params, uint32_t seed);
void stepHeatMixing(const StepParams& params);         // heat exchange between substances
void stepDensitySeparation(const StepParams& params);  // substances sorting by density
void stepWhitewater(const StepParams& params, uint32_t seed);
void stepFoamBinding(const StepParams& params);
void stepDeformationStatistics();
void stepWetMap(const StepParams& params);
void stepFireBirths(const StepParams& params, uint32_t seed);
void stepSandBed(const StepParams& params);  // grain step when grains live, then the drag
void stepFoamClasses(const StepParams& params);
