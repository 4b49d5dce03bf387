// Registration of the mesher folder's buffer groups, in setup order.
#include "fluid/engine/core_links.h"
#include "fluid/mesher/mesher_buffers.h"

void addMesherBufferGroups(BufferGroupList& groups) {
    groups.push_back(&mesherBuffersGroup());
}

namespace {
const BufferGroupRegistration kRegistered{kMesherBufferRank, addMesherBufferGroups};
}  // namespace

// The mesher's entry of the engine's core links: setup frees its buffers first.
namespace {
const CoreLinkRegistration kLinked{[](CoreLinks& links) { links.freeMesher = freeMesher; }};
}  // namespace
