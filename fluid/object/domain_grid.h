#pragma once
// Domain grid setup: turns the domain settings (box size, resolution or explicit cell size,
// particle and whitewater ceilings) into the simulation grid and sets the GPU solver up for it.
//
// Runs on every evaluation that simulates and before cache playback uploads particles. When
// nothing that shapes the grid changed and the solver is set up, it returns at once. Otherwise
// it chooses the cell (asking once per resolution whether to keep a very heavy grid), builds a
// SolverConfig, calls setupSolver and on success records the grid key in the object, writes the
// grid into the settings and requests a fill (resetRequest).
//
// The heavy-grid answer is remembered for the process per `resolution` value and shared by
// every fluid object.
#include "fluid/kernels/engine_records.h"

class PellimarFluidObject;
struct FluidSettings;

// The grid that the settings ask for, before any question is asked.
struct DomainGridChoice {
    int res = 0;                    // cells along the longest side, 16..1024 (resolutionUsed)
    float cell = 0.f;               // cell edge before coarsening
    double nx = 0, ny = 0, nz = 0;  // ceil(side / cell) per axis, before coarsening
    bool heavy = false;             // an axis above 640 cells or more than 40,000,000 cells
};

// Cells along the longest side and the first cell, from the settings alone.
DomainGridChoice chooseDomainGrid(const FluidSettings& settings);

// Grows `cell` by 1.06 at most 64 times until every ceil(side / cell) is at most axisLimit and
// their product at most cellLimit; returns the cell to use (the last one after 64 growths).
float coarsenDomainCell(float cell, float domX, float domY, float domZ, double axisLimit, double cellLimit);

// The set-up record for a cell of edge `cell`: at least 8 cells per axis, origin
// (-domX/2, -domY/2, 0), the clamped particle ceiling, the whitewater pool size.
SolverConfig buildDomainConfig(const FluidSettings& settings, float cell);

// True when the solver is set up for the current settings (already, or now); false when
// setupSolver refused (its reason is getSetupError()). The heavy-grid question is a Yes/No box
// owned by the host's main window. A set-up starts a new simulation: it requests the fill, the
// object's clock restarts at 0, and the RAM cache (and the container transforms kept with it)
// is emptied, so no frame of the old grid replays in place of the new one.
bool setupDomainGrid(PellimarFluidObject& object);

// Forgets the heavy-grid answer (as at plug-in load). For tests; the plug-in never calls it.
void resetDomainGridProcessState();
