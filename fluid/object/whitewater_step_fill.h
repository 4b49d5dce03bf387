#pragma once
// The whitewater and fire fields of the per-step record, filled in one place for every caller
// that steps the simulation (the frame evaluation, cache re-simulation and the whitewater bake),
// so that a record built from the settings always carries the switches that run the whitewater
// pass; and the whitewater statistics an evaluation reads back into the settings after the steps.
#include "fluid/engine/step_params.h"

struct FluidSettings;

// Sets every whitewater and fire field of the record from the settings: the switches, the
// lives, rates, weights and forces (scene-scaled where the evaluation scales them: gravity and
// buoyancy), the lace field and the fire settings. Every float is clamped to its panel range, a
// value that is not a number to the range's lower end, so no NaN reaches the pass; splashSpawn
// is capped at 50. Touches nothing else of the record.
void fillWhitewaterStepParams(StepParams& record, const FluidSettings& settings);

// getFoamBinnedCount and getFoamOverfullBins into the settings' status fields.
void readWhitewaterStatistics(FluidSettings& settings);
