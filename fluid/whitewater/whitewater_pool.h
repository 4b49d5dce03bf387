// The whitewater pool's host functions: switching whitewater on and off, staging live particles
// for display, reading slots for the exports, the counters and getters, and the options the next
// setup and the step read.
//
// The pool (WhitewaterPool in whitewater_state.h) is allocated by setupSolver, emptied by the fills
// and by switching whitewater on, and stepped by the whitewater pass of the frame step. Every
// function that touches the device first checks that the solver is set up and answers 0 (or
// nothing) otherwise; getters of host-side values and the setters answer at any time.
// Host thread only, like the rest of the engine.
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

// Empties the pool as a setup leaves it: every slot free, the spare word and the counters zeroed
// (no step has counted the pool since), the room back to min(pool size, 65,536). False when there
// is no pool. The fills empty it through the engine's core links.
bool emptyWhitewaterPool();

// Called by every frame evaluation with the ENABLE WHITEWATER setting. On a rising edge (and on
// the first call after load with true) empties the pool (emptyWhitewaterPool). Switching off keeps
// the slots as they are.
void setWhitewaterEnabled(bool enabled);

// Copies up to max live particles, thinned evenly by a test that depends only on the slot (so the
// same slots stay visible from frame to frame), as (x, y, z, class code) into out. Returns the
// number written; 0 when not set up, without a pool, for max < 1 or a null out, or when the
// staging buffer cannot be allocated or a copy fails.
int32_t stageWhitewater(float4* out, int32_t max);

// Copies the first n slots of the position and velocity arrays, free slots included (position
// w < 0), n = max when 0 < max < pool size, else the pool size. A free slot reads as its w alone,
// every other component 0: what a dead or never used slot still holds depends on what ran before
// (clearing a pool marks the slots free and leaves the rest), and the exports write what a fresh
// run writes. Returns n; 0 when not set up, without a pool, for a null pointer or when a copy
// fails.
int32_t readWhitewaterParticles(float4* pos, float4* vel, int32_t max);

// The pool size (0 when not set up); alive (the live slots of the last scan) and births (the
// free-list entries claimed since it) when the pass ran in the last step, else 0 and 0. Null
// outputs are skipped.
void readWhitewaterCounts(int32_t* poolSize, int32_t* alive, int32_t* births);

// The room: the slots the pass scans, updates and stages (0 when there is no pool).
int32_t getWhitewaterRoom();
// The pool size when set up, else 0.
int32_t getWhitewaterPoolSize();
// 1 when the pool lives in page-locked system memory, -1 when that was asked for but refused
// (the pool lives in video memory), else 0.
int32_t getWhitewaterResidence();
// The WHITEWATER POOL IN SYSTEM RAM option, read by the next setup.
void setWhitewaterInSystemRam(bool on);
// The AUTO threshold fraction of the fastest particle speed (stored as max(0, f); NaN is 0); the
// step derives the births' speed reference from it.
void setWhitewaterAutoThreshold(float fraction);
// The speed threshold the AUTO fraction produced in the last step (0 when off).
float getSpeedReference();
// Particles the foam cohesion pass binned in the last step, and its overfull bins.
int32_t getFoamBinnedCount();
int32_t getFoamOverfullBins();
// Zeroes both (they are counted only while the cohesion runs: a new scene starts without them).
void resetFoamBinningFigures();
// The foam class census of the last step that classified: water, spray, foam, fringe, bubble.
void getTagCensus(int out[5]);
// Zeroes it (counted only while the classes pass runs: a new scene starts without it). The
// device words stay.
void resetFoamCensus();

// The frame evaluation's and the grid setup's calls (fluid/object reaches the pool through these).
// setWhitewaterInSystemRam.
void pushWhitewaterInSystemRam(bool on);
// setWhitewaterEnabled.
void pushWhitewaterEnabled(bool on);
// setWhitewaterAutoThreshold, then the speed reference in use (getSpeedReference).
float pushWhitewaterAutoThreshold(float threshold);
