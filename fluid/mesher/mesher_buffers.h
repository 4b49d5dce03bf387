// The mesher folder's buffer group (registered in mesher_buffer_groups.cpp) and the release of
// its buffers (engine setup frees them first through the core links; the mesher itself frees the
// node grids when they must be rebuilt).
#pragma once

#include <cstdint>

#include "fluid/engine/buffer_group.h"

BufferGroup& mesherBuffersGroup();  // mesher_buffers.cpp

struct SolverBytes;

// Frees the seven node grids (clearing MesherBuffers.gridNodes, hasSums and hasAttr) and both
// triangle buffers (triangleCapacity and triangleCount = 0). The active list and its counter
// are kept.
void freeMesher();

// Frees the seven node grids only (clearing gridNodes, hasSums and hasAttr); the triangle buffers
// stay. The mesher calls it when the node count changes between builds.
void freeMesherNodeGrids();

// Frees the node grids and makes those a build needs, nodes floats each, not zeroed: weight, field
// and fieldBack, with sums sumX..Z, with attr attr; records gridNodes, hasSums and hasAttr. False
// when one cannot be made (nothing is then held).
bool reserveMesherNodeGrids(int64_t nodes, bool sums, bool attr);

// Frees the active list and its counter (clearing activeCapacity); shutdown calls it.
void freeMesherActiveList();

// Adds the device bytes of the mesher's held buffers to the mesher line; the active list and its
// counter only when withActiveList is set.
void billMesherBuffers(SolverBytes& bytes, bool withActiveList);
