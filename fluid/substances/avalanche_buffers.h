// The avalanche grid's storage (AvalancheGrid in avalanche_state.h): its nineteen fields as a
// list, and their release. The group itself is avalancheGridGroup (substance_buffers.h).
#pragma once

#include <array>

#include "fluid/substances/avalanche_state.h"

constexpr int kAvalancheFieldCount = 19;

// The addresses of the nineteen field pointers, in the record's order (terrain ... powderBack).
std::array<float**, kAvalancheFieldCount> avalancheFieldSlots(AvalancheGrid& grid);

// Frees every avalanche buffer; nx = ny = 0, not ready. The statistics and cell size stay.
void releaseAvalancheBuffers();
