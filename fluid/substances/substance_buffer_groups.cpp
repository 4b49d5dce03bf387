// Registration of the substances folder's buffer groups, in setup order: the sand pool is made
// by setup (after the engine's particle pool and grid fields); the rest are made on first use.
#include "fluid/substances/substance_buffers.h"

void addSubstanceBufferGroups(BufferGroupList& groups) {
    groups.push_back(&sandPoolGroup());
    groups.push_back(&clusterRecordsGroup());
    groups.push_back(&avalancheGridGroup());
    groups.push_back(&substanceGridsGroup());
    groups.push_back(&substanceStatsGroup());
}

namespace {
const BufferGroupRegistration kRegistered{kSubstanceBufferRank, addSubstanceBufferGroups};
}  // namespace
