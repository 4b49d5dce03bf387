// The wet map pass of the frame step: once per frame, after the foam passes, every cell that
// holds liquid beside a collider wets toward 1 at StepParams.wetRate and every other cell dries
// toward 0 at StepParams.dryRate (per second, over StepParams.frameDt); then the statistics of
// the cells wetter than 0.001 (StepStats.wetCells, wetMean, wetMax).
//
// GridFields.wetMap is made on first use (zeroed) and kept until teardown; switching the map
// off leaves it as it is, so switching it on again keeps the earlier wetness. The two small
// statistics counters are made on first use and outlive teardown.
#pragma once

#include "fluid/engine/step_params.h"

// One wet map step and its statistics. A failed allocation of the map means no map this frame
// (statistics 0) and is tried again next frame. Assumes a set-up solver; the step calls it only
// with StepParams.wetMapOn set and zeroes the statistics itself otherwise.
void stepWetMap(const StepParams& params);

// Makes GridFields.wetMap (zeroed, one float per cell) unless it is held. False when it cannot be
// made (nothing held then).
bool ensureWetMap();
