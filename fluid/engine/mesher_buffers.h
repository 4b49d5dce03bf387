// Releasing the surface mesher's buffers (engine setup and teardown call it; so does the
// mesher itself when its node grids must be rebuilt).
#pragma once

struct SolverBytes;

// Frees the seven node grids (clearing MesherBuffers.gridNodes, hasSums and hasAttr) and both
// triangle buffers (triangleCapacity and triangleCount = 0). The active list and its counter
// are kept.
void freeMesher();

// Frees the seven node grids only (clearing gridNodes, hasSums and hasAttr); the triangle buffers
// stay. The mesher calls it when the node count changes between builds.
void freeMesherNodeGrids();

// Frees the active list and its counter (clearing activeCapacity); shutdown calls it.
void freeMesherActiveList();

// Adds the device bytes of the mesher's held buffers to the mesher line; the active list and its
// counter only when withActiveList is set.
void billMesherBuffers(SolverBytes& bytes, bool withActiveList);
