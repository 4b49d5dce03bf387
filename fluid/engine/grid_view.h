// The grid as the kernels read it (GridView, engine_records.h) and as the engine's core passes
// read and write it (GridViewRW), filled from the engine's grid fields and configuration. A pass
// whose launch record derives from GridView sets the grid part with one assignment:
// static_cast<GridView&>(args) = gridView(); a core pass likewise with gridFields().
#pragma once

#include "fluid/kernels/engine_records.h"

// The engine's present grid: its geometry and the current pointers of GridFields (null while a
// field is not allocated). Valid until the next setup, teardown or pass that swaps a field.
GridView gridView();

// The same grid with the core passes' working fields, writable (same validity).
GridViewRW gridFields();
