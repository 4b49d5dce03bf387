// Registration of the whitewater folder's buffer groups, in setup order.
#include "fluid/whitewater/whitewater_buffers.h"

void addWhitewaterBufferGroups(BufferGroupList& groups) {
    groups.push_back(&foamFieldsGroup());
    groups.push_back(&whitewaterPoolGroup());
    groups.push_back(&whitewaterStagingGroup());
    groups.push_back(&foamBinsGroup());
}

namespace {
const BufferGroupRegistration kRegistered{kWhitewaterBufferRank, addWhitewaterBufferGroups};
}  // namespace
