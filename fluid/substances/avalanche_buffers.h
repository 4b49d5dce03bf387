// The avalanche grid's storage (AvalancheGrid in avalanche_state.h): its buffers, each a row of
// the group's table, made and released together. The group itself is avalancheGridGroup
// (substance_buffers.h).
#pragma once

#include "fluid/substances/avalanche_state.h"

// Frees what the grid holds, then makes every buffer zeroed for an nx x ny grid and sets nx, ny
// (not ready: the caller finishes the grid). False, with nothing held (nx = ny = 0), when one
// cannot be made.
bool reserveAvalancheBuffers(int nx, int ny);

// Frees every avalanche buffer; nx = ny = 0, not ready. The statistics and cell size stay.
void releaseAvalancheBuffers();
