// Probes of the particle and grid state: a few numbers measured on the GPU and read back.
//
// The step launches the maximum-speed, vent and column-top kernels itself (probe_kernels.h);
// the functions here serve the frame evaluation, the floating bodies, the ocean and the
// diagnostic log. Each reports failure by its result and logs nothing; temporary device
// buffers are released before it returns.
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

// Mean position and velocity of the live particles (summed in double precision). Outputs are
// zeroed first; false when not set up, without particles or when the sums cannot be made.
bool probeFluid(float3* meanPos, float3* meanVel, int* count);

// The fountain diagnostics of the last step: cells that got a volume correction, the worst
// over-density (16.16 fixed point turned into a float), the vent probe record and the upward
// speed of the strongest vent. False when the step's buffers do not exist (no setup yet) or a
// copy fails.
bool readFountainAutopsy(int* correctedCells, float* worstOver, VentProbe* vent, float* upSpeed);

// Computes the column tops the floating-body probes read, once per step (a whole-grid pass,
// so a caller probing its bodies one launch at a time on one thread runs it first). False
// when not set up or the buffer cannot be had.
bool refreshBodyColumnTops();

// Measures a floating body given as a voxel mask of bnx * bny * bnz bytes (x fastest, maskBytes
// in all) placed at grid cell (x0, y0, z0): its voxels, those at or below the water level
// around it, the water-level layer (-1 none), the mean flow of the fluid cells in a shell
// around it, and the centres of the submerged voxels and of the body (domain space; voxels
// outside the grid count in bodyVoxels but not in either centre). The column tops it reads
// are computed once per step for all bodies. False (outputs zeroed, waterLevelK -1) when not
// set up, without a mask, with maskBytes or a size <= 0, or when a buffer cannot be had.
bool probeFloatingBody(const uint8_t* bodyMask, int maskBytes, int x0, int y0, int z0, int bnx, int bny,
                       int bnz, int* submergedVoxels, int* bodyVoxels, float3* ambientVel, int* waterLevelK,
                       float3* submergedCentroid, float3* bodyCentroid);

// The top surface per column (index x + nx * y): originZ + cellSize * (k + 1) of the topmost
// cell holding a particle, -1e18 for an empty column. *nx and *ny receive the grid's columns
// (when given); heights must hold capacity floats and capacity must be at least nx * ny. False
// when not set up, heights is null, the particle counts are missing, the capacity is too small
// or the map cannot be read.
bool readTopSurfaceMap(float* heights, int capacity, int* nx, int* ny);

// Mean height above the grid bottom of the fluid top over the columns holding fluid:
// (mean of (top layer + 1)) * cellSize; 0 when not set up, without counts, with no fluid or
// when the counts cannot be read.
float readMeanFluidTop();
