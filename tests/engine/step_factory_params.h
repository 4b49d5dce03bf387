// The factory settings of the frame step, in metres and seconds (24 frames per second): the
// one definition used by the step tests and the step benchmarks.
#pragma once

#include <cstring>

#include "fluid/engine/step_params.h"

inline StepParams factoryStepParams() {
    StepParams p;
    std::memset(&p, 0, sizeof(p));
    p.frameDt = 1.0f / 24.0f;
    p.flipRatio = 0.95f;
    p.substeps = 2;
    p.maxSubsteps = 8;
    p.cfl = 1.5f;
    p.rk2 = 1;
    p.damping = 0.02f;
    p.pressureIters = 60;
    p.viscIters = 2;
    p.volumeStiff = 0.7f;
    p.sepStrength = 0.25f;
    p.cohesion = 0.35f;
    p.colFriction = 0.2f;
    p.gravity = -9.81f;
    p.gravityVec[2] = -9.81f;
    return p;
}
