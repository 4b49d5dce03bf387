// The folders that own buffer groups, in setup order (see buffer_group.h). The whitewater pool
// is made last.
#include "fluid/engine/buffer_group.h"

const BufferGroupList& engineBufferGroups() {
    static const BufferGroupList groups = [] {
        BufferGroupList list;
        addEngineBufferGroups(list);
        addMesherBufferGroups(list);
        addWhitewaterBufferGroups(list);
        return list;
    }();
    return groups;
}
