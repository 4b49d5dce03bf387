#pragma once
// The engine calls that the particle cache frames, the PRT exports and the bakes make, gathered
// in one table: the files layer reaches the GPU engine only through filesEngine().
//
// The table is a test seam, not a way to defer work: tests drive the writers, the readers and
// the bake drivers over a small scripted engine (fixed particles and whitewater, a count that
// changes between the count and the copy, a failing upload) without running a simulation. The
// engine's table (engineFilesEngine, files_engine.cpp) binds every entry to its owner's function
// of the same name: particle transfers and the solver (fluid/engine), the whitewater pool
// (fluid/whitewater/whitewater_pool.h), the sand bed (fluid/substances/sand_bed.h), the per-step
// record (fluid/object/step_setup.h) and the step. An owner that is not set up answers as its
// own function does then (no solver: false or 0; an empty pool or no sand bed: 0).
//
// Every call follows its owner's contract; the reads take the capacity of the caller's buffers
// and never write past it. Host thread only, like the engine.
#include <cstdint>

#include "fluid/engine/step_params.h"
#include "fluid/kernels/engine_records.h"

struct FluidSettings;

struct FilesEngine {
    // The set-up record; false (nothing written) when the solver is not set up.
    bool (*getSolverConfig)(SolverConfig* out);
    bool (*isSolverReady)();
    // Live fluid particles.
    int32_t (*getParticleCount)();
    // Copies at most `capacity` live particles (position, velocity); returns how many, 0 when
    // not set up, empty, an output is null or a copy failed.
    int32_t (*readParticles)(float4* pos, float4* vel, int32_t capacity);
    // Copies at most `capacity` stable ids of the live particles; 0 without id arrays.
    int32_t (*readParticleIds)(uint32_t* out, int32_t capacity);
    // The whitewater working set (slots in use so far) and the pool size (0 when not set up).
    int32_t (*getWhitewaterRoom)();
    int32_t (*getWhitewaterPoolSize)();
    // Copies the first n slots, free slots included: n = max when 0 < max < pool size, else the
    // pool size. Returns n, 0 on any failure.
    int32_t (*readWhitewaterParticles)(float4* pos, float4* vel, int32_t max);
    // Live sand grains, and a copy of at most `capacity` of them (returns how many).
    int32_t (*getSandCount)();
    int32_t (*readSand)(float4* pos, float4* vel, int32_t capacity);
    // Replaces the particle pool by `count` particles; false when not set up, on a null input, a
    // count below 1, a pool that cannot grow or a failed copy.
    bool (*uploadParticles)(const float4* pos, const float4* vel, int32_t count);
    // Starts the domain afresh as a fill does (fillBox, fluid/engine/particle_fill.h): every
    // whitewater slot free, the step's history and the old set's grids cleared, and the steps
    // taking `particlesPerCell` particles per filled cell (below 1: as after an empty start). The
    // fill's particles (one cell of them, none below 1) stay until an upload replaces them. False
    // when not set up.
    bool (*startAfresh)(int32_t particlesPerCell);
    // Fills the record of a grid-only step at `fps` frames per second and time simTime
    // (fillGridOnlyStepParams, fluid/object/step_setup.h).
    void (*fillGridOnlyStepParams)(StepParams& record, FluidSettings& settings, int fps, float simTime);
    // Advances the simulation by one frame; false when it could not.
    bool (*stepFrame)(const StepParams& params);
};

// The table in use (the engine's unless a test installed another).
const FilesEngine& filesEngine();
// Installs a table (copied; every entry must be set). Null restores the engine's table.
void setFilesEngine(const FilesEngine* engine);
// The engine's own table.
FilesEngine engineFilesEngine();
