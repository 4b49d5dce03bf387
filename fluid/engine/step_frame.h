// The frame step: advances the simulation by one frame.
#pragma once

#include "fluid/engine/step_params.h"

// Advances one frame of params.frameDt seconds in an adaptive number of substeps (particle-to-
// grid transfer, forces, boundaries, density and volume correction, pressure, viscosity,
// grid-to-particle transfer and the particle passes), then runs the once-per-frame passes,
// times itself and logs a CUDA error of the step to the event log (category "cuda").
// Timings go to StepTimers (stepMs 0 and the phase times invalid when the timing events are
// missing: a step without timings is no failure); the substep count to StepState.substepsUsed.
// The step counter moves on every call. Returns false, with nothing launched, when the solver
// is not set up, holds no particles, or the frame time is not a positive finite number;
// otherwise true when no CUDA error occurred during the step.
bool stepFrame(const StepParams& params);

// Zeroes the pressure and its ping-pong partner and forgets the last substep time, so that the
// next step neither warm-starts from stale pressure nor rescales it. Does nothing when the
// solver is not set up. Called after every fill.
void resetPressureWarmStart();

// Forgets what the steps of the previous particle set would carry into the next step: the seed
// counter, the smoothed whitewater speed reference, the frame time that scales the set-back of
// emitted particles (back to its value before any step) and the step of the last cell-order
// sort (the next step sorts). A simulation that starts from a
// fill then runs as it does in a fresh process, whatever ran before it. Called by every fill
// and when the solver shuts down.
void resetStepHistory();
