#pragma once
// The heightfield avalanche: a snowpack, a flowing layer (depth and momentum, shallow flow with
// Voellmy friction) and a powder cloud on a terrain height field of nx x ny cells (AvalancheGrid,
// avalanche_state.h; AvalancheView to its kernels). Once per frame stepAvalanche tests the slab for failure,
// spreads the fracture, releases failed snow, advances the flow in sub-steps with erosion and
// deposition, and carries the powder. The grid lives apart from the liquid's: teardown keeps it,
// shutdown and freeAvalanche free it. Fields are row-major (j nx + i). Host main thread.
#include <cstdint>

#include "fluid/kernels/avalanche_kernels.h"

// Makes the grid (nx, ny each 4..4096; a cell size <= 0.0001 counts as 1). The same nx and ny on
// a ready grid only move the origin and cell size. Otherwise every field is made zeroed; a failed
// allocation frees everything. False on bad sizes or a failed allocation.
bool initAvalancheGrid(int nx, int ny, float cellSize, float originX, float originY);
// Frees every avalanche buffer; the grid is no longer ready.
void freeAvalanche();
// True while the grid's buffers exist (engine shutdown frees them).
bool avalancheGridReady();
// Zeroes the flow, the momentum, the powder and the fracture (the pack and terrain stay).
void clearAvalancheFlow();
// Copies the given maps (nx x ny floats each; null ones are skipped) to the device.
bool uploadSnowpack(const float* depth, const float* cohesion, const float* friction);
// Copies nx x ny terrain heights and derives the normals and slopes.
bool uploadTerrain(const float* heights);
// One frame of the model; *massError (may be null) gets the relative change of flow plus pack.
void stepAvalanche(const AvalancheParams& params, float* massError);
// Copies the flow depth, pack depth and powder (each may be null).
bool readAvalancheFields(float* flowDepth, float* snowDepth, float* powder);
// The steepest failure index of the last release test (-1e30 when none) and the cells over the
// fracture threshold.
void getAvalancheFailureStats(float* maxFailure, int* cellsOverThreshold);
// Sums of the flowing depth and of the pack depth after the last step.
float getAvalancheFlowVolume();
float getSnowpackVolume();

// The sub-step length of a frame: cell cfl / (sqrt(max(refDepth, 0.01) g) + refSpeed + 0.0001).
float avalancheSubstepDt(float cellSize, const AvalancheParams& params);
// The sub-steps a frame of frameTime takes (at most 64; the time left after 64 is dropped).
int avalancheSubstepCount(float cellSize, const AvalancheParams& params);

// Replaces every domain particle by min(count, pool capacity) particles laid on the pack; returns
// how many (0 when the solver or the grid is not set up, count <= 0 or maxDepth <= 1e-6).
int seedAvalancheParticles(int count, float maxDepth);
// Moves the live particles with the flow for dt (resting ones stay in or on the pack).
void driveAvalancheParticles(float dt, float powderLift, float grainScatter, float minDepth);
