// The forcing passes of the frame step: the fictitious forces of a rotating domain frame and
// the procedural forcing (wind, waves, vortex, turbulence, audio). Both change the grid only:
// the FLIP base keeps the transferred velocity, so the FLIP difference of the grid-to-particle
// transfer carries these accelerations as it carries gravity.
#pragma once

#include "fluid/engine/step_params.h"
#include "fluid/kernels/forcing_procedural.h"

// The forcing settings of one substep: the StepParams forcing fields with the substep time dt
// and the forcing time (StepParams.simTime + substep index * dt).
FluidCuda::ForcingTerms forcingTermsFrom(const StepParams& params, float dt, float time);

// Rotating-frame terms on u, then v, then w (each pass samples the components already updated):
// a = -2 omega x vel - omega x (omega x r) - alpha x r with r measured from
// StepParams.rotationCentre; face += a dt. The step runs it only when the absolute components
// of frameOmega and frameAlpha sum to more than 1e-7. Assumes a set-up solver.
void stepRotatingFrame(const StepParams& params, float dt);

// Procedural forcing at the given forcing time on the faces beside cells with more than 2
// particles. The step runs it only when some forcing setting is non-zero. Assumes a set-up solver.
void stepExternalForcing(const StepParams& params, float dt, float time);
