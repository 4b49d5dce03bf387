// The grid as the kernels read it (GridView, engine_records.h), filled from the engine's grid
// fields and configuration. A pass whose launch record derives from GridView sets the grid part
// with one assignment: static_cast<GridView&>(args) = gridView();
#pragma once

#include "fluid/kernels/engine_records.h"

// The engine's present grid: its geometry and the current pointers of GridFields (null while a
// field is not allocated). Valid until the next setup, teardown or pass that swaps a field.
GridView gridView();
