// Foam binding through the foam bins: the bins themselves (made on first use and kept; see
// whitewater_buffers.h) and the arguments the surface foam cohesion of the liquid particles
// gives its kernel (the benchmark times the pass with them). The passes are declared in
// fluid/engine/step_hooks.h (stepFoamBinding) and whitewater_pass.h (bindWhitewaterFoam).
#pragma once

#include "fluid/engine/step_params.h"
#include "fluid/kernels/foam_binding.h"

// Makes the bin counts and entries when missing; false when they cannot be had.
bool ensureFoamBins();

// The cohesion kernel's arguments for the engine's current state.
FluidCuda::FoamBindPArgs foamCohesionArgs(const StepParams& params);
