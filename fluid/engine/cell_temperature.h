// The cell temperature pass of the frame step: GridFields.cellTemp = the mean temperature of
// the particles in each cell (0 for cells without particles), rebuilt every substep while
// temperature is simulated, after the forces and walls and before the density estimate. The
// grid-to-particle transfer, combustion and narrow-band refills read it.
#pragma once

#include "fluid/engine/step_params.h"

// Zeroes the cell temperatures, scatters the particle temperatures and divides by the
// substep's particle count per cell. Does nothing without the buffers. Assumes a set-up solver.
void stepCellTemperature(const StepParams& params);
