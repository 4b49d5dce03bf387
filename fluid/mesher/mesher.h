#pragma once
// The surface mesher's status, read by the panel and the diagnostic log.
#include <cstdint>

// Non-zero when the last mesh build lowered its detail to fit the video memory.
int32_t getMesherCoarsened();
// The cell size of the last mesh build's grid (0 before the first build).
float getMesherCellSize();
// The refinement the last mesh build used (0 before the first build).
float getMesherRefinement();
