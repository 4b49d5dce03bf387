// The frame step's small rules as pure functions, so that tests pin them without a device:
// the substep count, the whitewater speed reference, the warm-start rescale of the pressure,
// the volume gain, the viscosity pass plan and the step seeds.
#pragma once

#include <cstdint>

#include "fluid/engine/step_params.h"

// Hard cap of the adaptive substep count.
constexpr int kMaxAdaptiveSubsteps = 64;

// A measured speed as the substep rule reads it: 0 when it is not >= 0 (NaN) or above 1e12.
float sanitizeSpeed(float speed);

// Substeps of one step. Adaptive (cfl > 0.001): trunc(max(maxSpeed, colliderSpeed) * frameDt /
// (cellSize * cfl) + 0.999), at least max(1, substeps) and at most min(max(maxSubsteps, that
// minimum), 64); both speeds are sanitized and the value is clamped in float before it becomes
// an integer. Otherwise max(1, substeps), without the cap.
int chooseSubstepCount(const StepParams& params, float maxSpeed, float colliderSpeed, float cellSize);

// The whitewater speed reference after a step of frameDt seconds with maximum speed m
// (sanitized): with factor > 0.001 and m > 1e-4, r = factor * m, smoothed toward it when a
// previous value exists, by 0.15 per thirtieth of a second (1 - 0.85^(30 frameDt); 0.15 when
// frameDt <= 1e-5), so that the reference follows the flow alike at any frame rate; smoothed =
// ref = r. Otherwise ref = 0 and smoothed is kept.
void updateSpeedReference(float maxSpeed, float factor, float frameDt, float* smoothed, float* ref);

// The factor the warm-start pressure is multiplied by when the substep time changes from
// lastDt to dt: clamp(dt / lastDt, 0.25, 4); 1 when lastDt <= 1e-9 (no previous substep) or the
// change is within dt * 1e-9.
float pressureRescaleFactor(float lastDt, float dt);
// True when pressureRescaleFactor would rescale (lastDt known and different).
bool pressureNeedsRescale(float lastDt, float dt);

// Volume gain of the divergence correction. Off (0) with the bisect switch; 1 without fluid
// cells. Otherwise the fill's packing r = refRatio, measured as (live / fluidCells) * ppcInv
// when refRatio < 0 (and stored back); gain 1 up to r = 1.02, falling to 0 at r = 1.12.
float volumeGain(bool noCorrection, int fluidCells, int liveParticles, float ppcInv, float* refRatio);

// Explicit viscosity passes of one substep.
struct ViscosityPlan {
    bool run;     // viscosity > 0.001 and viscIters > 0
    int passes;   // clamp(viscIters + trunc(nu dt / 0.9), 1, 48); legacy: viscIters
    float blend;  // min(0.9, nu dt / passes); legacy: min(0.9, nu dt)
    float tau;    // yield threshold: cellSize * viscYield
};
ViscosityPlan planViscosity(const StepParams& params, float dt, float cellSize);

// The step seed of seed counter value c: (c + 17) * 0x9E3779B1 modulo 2^32, and the seeds
// derived from it.
uint32_t stepSeed(int32_t seedCounter);
uint32_t narrowBandSeed(uint32_t seed, int substep);  // seed * 9781 + substep * 6151
constexpr uint32_t grainCrushSeed(uint32_t seed) {
    return seed + 4099u;
}
constexpr uint32_t fireBirthSeed(uint32_t seed) {
    return seed + 999u;
}

// The flow time of one cell, sqrt(h / |g|): the time a layer one cell deep, moved by gravity
// alone, takes to cross its cell. What the step applies once per substep as a blend or a
// relaxation (the PIC part of the transfer, particle separation and cohesion, the volume
// correction, rest calming) is made a rate per this time, so that the answer depends on the
// scene's time, not on how many substeps or frames it is cut into; and since it scales with the
// cell, a scene and the same scene ten times larger (cell counts equal) blend alike in their own
// time. 0 when there is no gravity (the blends then stay per substep).
float cellFlowTime(float gravity, float cellSize);

// The FLIP ratio of one substep of dt: the setting `ratio` is the FLIP share per cell flow time
// tau, so a substep keeps ratio^(dt / tau) of the FLIP velocity. ratio itself when tau <= 0.
float substepFlipRatio(float ratio, float dt, float tau);

// The share of a per-tau relaxation that a substep of dt applies: min(1, dt / tau); 1 when
// tau <= 0 (no time scale: the whole relaxation every substep).
float substepShare(float dt, float tau);

// 1 / particles per cell of the last fill (8 before any fill).
float particlesPerCellInverse(int particlesPerCell);
