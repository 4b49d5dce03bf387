#pragma once
// The sand bed: a river floor of loose grains in a pool of their own (SandPool, at most
// kSandPoolGrains), laid at a reset and carried by the water once per frame. The water drags the
// grains, wets them, and lets them lie on the floor until the flow is strong enough; with a bed
// drag the grains slow the water in return. The frame step's passes are stepSandSplat (before
// the substeps), stepSandDrag (every substep, with the body forces) and stepSandBed (the grain
// step after the substeps), declared below and run by the substances folder's rows of the pass
// table (substance_step_passes.cpp). Host main thread.
#include <cstdint>

#include "fluid/engine/step_params.h"
#include "fluid/kernels/engine_records.h"

// Bed drag on the water, wetting and drying rates (per second), wet grip and wet darkening; each
// clamped to at least 0 (NaN counts as 0). Act from the next step.
void setSandBed(float bedDrag, float wetRate, float dryRate, float wetGrip, float wetDarken);

// Lays the bed at a reset: four grains in every open cell whose centre lies under the bed top,
// oz + clamp(depthFraction, 0.02, 0.3) x nz h x fillFraction. depthFraction <= 0.001 empties the
// bed. Returns the grains laid (0 when not set up).
uint32_t fillSandBed(float depthFraction, float fillFraction, int seed);

// Live sand grains.
int32_t getSandCount();

// Stages at most max grains, four floats each (x, y, z, shade darkened by wetness), into out; the
// same grains every frame. Returns the count (0 when not set up, no grain lives or a copy fails).
int stageSand(float* out, int max);

// Copies at most `capacity` live grains (positions with the shade in w, velocities with the
// wetness in w); returns how many (0 when not set up or a copy fails).
int32_t readSand(float4* pos, float4* vel, int32_t capacity);

// The bed's drag on the water's face velocities over dt, from the splat grid that splatSand made
// this step. Nothing when not set up, no grain lives or the drag is 0.
void applySandDrag(float dt);

// Sums each grain's velocity and count into its cell (the splat grid, made on first use). False
// when there is nothing to drag with (no grain, drag 0, no grid) or the grid cannot be made.
bool splatSand();

// The frame step's passes. Before the substep loop: the sand grains summed per cell for the bed's
// drag.
void stepSandSplat(const StepParams& params);
// Inside the substep loop (dt the substep time): the sand bed slows the water.
void stepSandDrag(const StepParams& params, float dt);
// After the substep loop: the grain step when grains live.
void stepSandBed(const StepParams& params);
