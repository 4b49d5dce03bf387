// Foam binding through the foam bins: the bins themselves (made on first use and kept; see
// whitewater_buffers.h) and the arguments the surface foam cohesion of the liquid particles
// gives its kernel (the benchmark times the pass with them). The passes are stepFoamBinding (below)
// and bindWhitewaterFoam (whitewater_pass.h).
#pragma once

#include "fluid/engine/step_params.h"
#include "fluid/kernels/foam_binding.h"

// Makes the bin counts and entries when missing; false when they cannot be had.
bool ensureFoamBins();

// The cohesion kernel's arguments for the engine's current state.
FluidCuda::FoamBindPArgs foamCohesionArgs(const StepParams& params);

// The surface foam cohesion of the liquid particles, a pass of the frame step once per frame after
// the substep loop (its row: whitewater_step_passes.cpp).
void stepFoamBinding(const StepParams& params);
