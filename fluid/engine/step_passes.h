// The frame step's own passes (host side): each reads the engine state, launches its kernels
// on the default stream and leaves launch errors pending for the step's final check (the
// launch-error rule of fluid/kernels/README.md). A pass that meets a failed runtime call leaves
// that error pending too, so that a failed pass still makes the step fail.
//
// All of them assume a set-up solver (the step tests that first).
#pragma once

#include <cstdint>

#include "fluid/engine/step_params.h"
#include "platform/cuda/pfx_cuda.h"

// --- transfer (step_transfer.cpp)
// Clears the particle counts per cell (the scatter clears or writes its own face sums).
void clearTransferGrids();
// Scatter and normalisation: grid velocities, FLIP base and particle counts from the particles
// (with the APIC matrices when active).
void runParticleToGrid();
// GridFields.density = the particle counts as floats (the grid-only step's density).
void runCountDensity();
// Gravity plus the frame's linear acceleration times dt on w (always) and on u and v (when the
// sum exceeds 1e-6 in magnitude); the grid only, not the FLIP base.
void runBodyForces(const StepParams& params, float dt);
// True when the rotating-frame terms apply (|omega| + |alpha| summed over components > 1e-7).
bool rotatingFrameActive(const StepParams& params);
// True when any procedural forcing setting is non-zero.
bool externalForcingActive(const StepParams& params);
// Extends the face velocities (and the FLIP base) a few cell layers into the air, then the
// grid-to-particle transfer with the material behaviours, advection, solids and walls.
void runGridToParticle(const StepParams& params, float dt, float ppcInv);
// The first half of runGridToParticle alone: the face velocities and the FLIP base extended the
// step's layers into the air (the divergence field receives the cell layers).
void runVelocityExtension(const StepParams& params);
// |gravity| of the step (the domain frame's gravity vector); 0 when not finite.
float gravityMagnitude(const StepParams& params);
// The speed below which the transfer calms particles: sqrt(|gravity| h), the speed of a fall
// over a cell. Free of the substep and the frame rate, and it scales with the flows that
// gravity drives; 0 without gravity.
float restCalmSpeed(const StepParams& params, float cellSize);
// The rate at which the transfer calms particles (1/s): a tenth of the horizontal speed per cell
// flow time (cellFlowTime, step_rules.h) at full strength, so that a scene ten times larger,
// whose flows take sqrt(10) times longer, is calmed alike in its own time; 2/s without gravity.
constexpr float kRestCalmPerFlowTime = 0.1f;
constexpr float kRestCalmRateWithoutGravity = 2.0f;
float restCalmRate(const StepParams& params, float cellSize);
// Copies u, v, w into the narrow band's held velocities.
void copyHeldVelocities();

// --- pressure (step_pressure.cpp)
// Domain walls, then the collider velocities on faces next to solids.
void runBoundaries(uint32_t openSides);
// Density estimate (counts blurred twice), volume gain and divergence with volume correction
// (relaxed per cell flow time, see substepShare).
void runDensityAndDivergence(const StepParams& params, float dt, float ppcInv);
// Warm start (clear or air scrub), the pressure solve (pressure_solve.h: at most
// StepParams.pressureIters iterations, stopping at its tolerance), projection of interior and
// open-side faces, then the boundaries again. The frame's worst substep (largest relative
// residual) goes into StepTimers.pressureResidual and .pressureIterations, the substeps whose
// solve ended above its tolerance into StepStats.pressureMisses (all three start the frame at
// -1, 0 and 0). lastSubstep is not used: every substep reports.
void runPressureSolve(const StepParams& params, bool lastSubstep = false);
// The relative residual of the pressure just solved: the largest |residual| of the pressure
// equation over the fluid cells divided by the larger of the largest |div h^2| and floorAbs
// (0 when both and the residual are 0, 1 when only the residual is not; -1 when it could not be
// read). One launch and a read back.
float measurePressureResidual(uint32_t openSides, float floorAbs = 0.0f);
// Multiplies the warm-start pressure by factor.
void rescalePressure(float factor);

// --- viscosity (step_viscosity.cpp)
// The viscosity passes of one substep (when planned), then the boundaries. True when it ran.
bool runViscosity(const StepParams& params, float dt);

// --- particle passes of the engine runtime (step_particle_passes.cpp)
// Fastest particle speed (a NaN result reads as NaN; the substep rule treats it as 0).
float probeMaxSpeed();
// Removes the particles parked outside the domain by the transfer (the engine's in-bounds
// compaction, which carries every per-particle record); adds them to the open-wall ledger.
// Returns the new live count.
int runOpenSideCompaction();
// Particle separation and cohesion.
void runSeparation(const StepParams& params, float dt, float ppcInv);
// The vent probe: fastest rising top face of a fluid cell, and its cell's record.
void runVentProbe();
