// Registration of the engine folder's buffer groups, in setup order: the particle pool is
// claimed first, then the grid fields; the rest are made on first use.
#include "fluid/engine/engine_buffer_groups.h"

void addEngineBufferGroups(BufferGroupList& groups) {
    groups.push_back(&particlePoolGroup());
    groups.push_back(&gridFieldsGroup());
    groups.push_back(&stepBuffersGroup());
    groups.push_back(&stagingBuffersGroup());
    groups.push_back(&statCountersGroup());
    groups.push_back(&pressureSolveGroup());
    groups.push_back(&particleSortGroup());
    groups.push_back(&scatterCopiesGroup());
    groups.push_back(&separationScratchGroup());
    groups.push_back(&wetMapGroup());
}
