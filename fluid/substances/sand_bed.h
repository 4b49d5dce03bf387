#pragma once
// The sand bed: grains lying on the domain floor that the water wets and carries. Its pass of
// the frame step is stepSandBed (fluid/engine/step_hooks.h). Not built yet: the default bodies in
// sand_bed.cpp fill nothing and count no grains (no sand PRT file, no sand points). Host main
// thread.
#include <cstdint>

#include "fluid/kernels/engine_records.h"

// Fills the bed at a reset: depthFraction of the domain height, fillFraction of its cells.
void fillSandBed(float depthFraction, float fillFraction, int seed);
// Live sand grains.
int32_t getSandCount();
// stageSand: at most max grains, four floats each (x, y, z, wetness), into out; returns the count.
int stageSand(float* out, int max);
// Copies at most `capacity` grains (position, velocity); returns how many.
int32_t readSand(float4* pos, float4* vel, int32_t capacity);
