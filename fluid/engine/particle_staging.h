// Display staging: a stable random subset of the live particles, with one value each, copied
// to the host for the viewport point cloud, the RAM cache and the particle interface.
#pragma once

#include <cstdint>

#include "platform/cuda/pfx_cuda.h"

// Stages at most max live particles into out as (x, y, z, value), value by channel: 1 the
// temperature, 2 the vorticity magnitude, 3 the cell density / 8, 4 clamp(1 - density / 2.4,
// 0, 1), any other the speed; the cluster colour (SHOW CLUSTERS) and the wet map (SHOW WET
// MAP) take precedence in that order. The subset depends only on each particle's birth key, so
// it stays the same from frame to frame; with max >= live every particle passing the speed
// filter is staged. When outVel (float4 per entry), outClass or outMaterial (one byte per
// entry) is given, each staged entry gets its velocity, class or substance index there; the
// buffers must hold max entries.
// Returns the number staged; 0 when not set up, without particles, max <= 0, on a failed copy,
// or when a staging buffer the call needs cannot grow (logged, category "stage"): a partial
// result is never returned.
int stageParticles(float4* out, int max, int channel, float4* outVel, uint8_t* outClass,
                   uint8_t* outMaterial = nullptr);

// Makes the shared point staging buffer (StagingBuffers.points) hold at least n entries; false
// when it cannot, with its capacity then 0 (the error is cleared).
bool growStagingPoints(int n);
