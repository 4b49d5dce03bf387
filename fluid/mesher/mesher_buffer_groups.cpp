// Registration of the mesher folder's buffer groups, in setup order.
#include "fluid/mesher/mesher_buffers.h"

void addMesherBufferGroups(BufferGroupList& groups) {
    groups.push_back(&mesherBuffersGroup());
}

namespace {
const BufferGroupRegistration kRegistered{kMesherBufferRank, addMesherBufferGroups};
}  // namespace
