// The frame step's passes, in one ordered table. Every pass of the step is one row: its phase,
// its place in the phase, its name (the step trace, the pass timers and the diagnostics use it),
// its gates and the function that runs it. The engine adds its own rows (step_frame.cpp); each
// subsystem adds its rows from its own folder when the plug-in loads (a StepPassRegistration
// at namespace scope), so the engine never names a subsystem's pass. stepFrame runs the rows in
// table order; nothing else holds the order.
//
// Places within a phase (ascending; a new row picks a free number between its neighbours). The
// engine's rows and marks:
//   Substep:        100 callback, 200 clearGrid, 300 particleToGrid, 400 countDensity (ends the
//                   grid-only step), 500 narrowBand, 600 workers held awake, 700 bodyForces,
//                   900 rotatingFrame, 1000 forcing, 1100 boundaries, 1200 cellTemperature,
//                   1300 divergence, 1400 pressure, 1500 workers released, 1600 viscosity,
//                   1700 gridToParticle, 2100 holdVelocities, 2200 openSideCompaction,
//                   2300 drained domain ends the loop, 2400 separation.
//   AfterSubsteps:  100 loop time mark, 200 ballastInventory, 900/1200 other-passes time marks,
//                   1300 wetMap, 1700 ventProbe.
// The subsystems' rows sit between them (fluid/whitewater/whitewater_step_passes.cpp and
// fluid/substances/substance_step_passes.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fluid/engine/step_params.h"
#include "platform/cuda/pfx_cuda.h"

enum class StepPhase : uint8_t {
    BeforeSubsteps,  // once, after the substep count and before the loop
    Substep,         // every substep, in the loop
    AfterSubsteps,   // once, after the loop
};

// What a pass sees of the step it runs in.
struct StepPassContext {
    const StepParams& params;
    uint32_t seed;              // the frame step's seed
    int substeps;               // substeps of this step (1 for the grid-only step)
    int substep = 0;            // the substep running (Substep phase)
    float dt = 0.0f;            // the substep time (StepParams.frameDt would be the frame's)
    float ppcInv = 0.0f;        // 1 / particles per cell
    bool stopSubsteps = false;  // set by a row: no further row or substep runs
    std::optional<PfxWorkersAwake> workersAwake;  // the CPU workers held awake between two marks
};

struct StepPassRow {
    StepPhase phase;
    int place;         // order within the phase, ascending
    const char* name;  // trace and timer name; null for a mark (timers, worker hold) that is not traced
    // The record's gate: whether the settings ask for the pass (null: always). Pure; the
    // diagnostics read it to list what a step runs.
    bool (*wanted)(const StepParams& params);
    // The engine's gate: whether the state lets the pass run now (null: always).
    bool (*ready)(const StepPassContext& step);
    void (*run)(StepPassContext& step);
    // What a pass whose gate failed leaves behind instead (its statistics zeroed; null: nothing).
    void (*skip)(StepPassContext& step);
};

// Adds rows to the table (kept ordered by phase, then place; a row of an equal place goes after).
void addStepPasses(std::span<const StepPassRow> rows);

// Adds rows when constructed; an owner defines one at namespace scope beside its passes.
struct StepPassRegistration {
    explicit StepPassRegistration(std::span<const StepPassRow> rows) { addStepPasses(rows); }
};

// Every row, ordered.
const std::vector<StepPassRow>& stepPassTable();

// The row named `name`, or null.
const StepPassRow* findStepPass(const char* name);

// Whether the record asks for the pass named `name` (its `wanted` gate); false for an unknown name.
bool stepPassWanted(const char* name, const StepParams& params);

// Runs the rows of one phase in order: a row whose gates pass is traced and run, one whose gates
// fail is skipped; stops when a row sets stopSubsteps.
void runStepPhase(StepPhase phase, StepPassContext& step);
