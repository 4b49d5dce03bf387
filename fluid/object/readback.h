#pragma once
// Readback into the fluid object's display arrays, after the steps of an evaluation.
//
// A bounded subset of the live particles is staged from the engine into `displayParticles`
// (position and one value: the speed or the inspected channel) with their velocities, classes
// and substances beside them; this feeds the viewport point cloud, the particle interface, the
// RAM frame cache, the surface mesh's velocity channel and the render geometry. The count follows
// the viewport budget (displayMax), the render budget while rendering (renderMax), or the dot
// cloud's budget that keeps its host mesh within half the free system memory. The same stage
// measures the displayed channel (range, median, 95th percentile, eight bands; colorText) for
// the colour window and the status line, and stages the whitewater and the sand grains.
//
// The display arrays only grow: growing frees the old array and allocates the new size without
// keeping the contents, since the array is always refilled right after.
#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/max/max_types.h"

class PellimarFluidObject;
struct FluidSettings;

// What the budget step decided for one readback.
struct ReadbackBudget {
    int count = 0;   // particles to stage, 1,000 .. 300,000,000
    int stride = 1;  // sampling hint: ceil(live / count) when live > count, else 1
};

// The budget of a readback with `live` particles (writes cloudReduced, cloudStrided and
// renderMeshAskGB in the dot-cloud case). Rendering: renderMax, or every live particle when
// renderMax < 1 or above live. Viewport: displayMax (0 in flat mode). Dot cloud (not rendering):
// every live particle, cut to what fits half the available memory at the host mesh's cost per
// particle (never below 100,000) and to cloudCeiling (values 1..99,999 count as 100,000).
ReadbackBudget readbackBudget(FluidSettings& settings, int live, bool rendering);

// The channel that display staging reads: displayChannel when it is 0..4; else 1 (temperature)
// with COLOR BY TEMPERATURE, 0 (speed) with COLOR BY SPEED, debugChannel when it is 0..4, else 0.
int displayStagingChannel(const FluidSettings& settings);

// Makes displayParticles / displayWhitewater hold at least n entries (contents not kept). False
// when the allocation fails (the array is then empty with capacity 0).
bool growParticleDisplay(PellimarFluidObject& object, int n);
bool growWhitewaterDisplay(PellimarFluidObject& object, int n);

// The readback of one evaluation (RAM-cache replay or staging, colour statistics, whitewater and
// sand). Runs inside evaluateFrame after the steps.
void readbackDisplayArrays(PellimarFluidObject& object, TimeValue t);

// The colour statistics of n staged values (n >= 1): tracks the channel's running maximum,
// updates the rank equaliser and the manual window's refit, and writes measuredMin, measuredMax,
// measuredP95, the channel's channelDataMin / channelDataMax / channelMeasured, displayPathBits
// and colorText. `channel` is the staging channel.
void measureColourStatistics(FluidSettings& settings, const StagedParticle* particles, int n, int channel);
