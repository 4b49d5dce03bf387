// The buffer groups in setup order: the engine's first, then the folders that registered theirs
// (buffer_group.h), by rank. The whitewater pool is made last.
#include <algorithm>
#include <utility>

#include "fluid/engine/buffer_group.h"

namespace {

std::vector<std::pair<int, void (*)(BufferGroupList&)>>& folders() {
    static std::vector<std::pair<int, void (*)(BufferGroupList&)>> list;
    return list;
}

}  // namespace

void registerBufferGroups(int rank, void (*add)(BufferGroupList& groups)) {
    auto& f = folders();
    const auto at = std::upper_bound(
        f.begin(), f.end(), rank,
        [](int r, const std::pair<int, void (*)(BufferGroupList&)>& e) { return r < e.first; });
    f.insert(at, {rank, add});
}

const BufferGroupList& engineBufferGroups() {
    static const BufferGroupList groups = [] {
        BufferGroupList list;
        addEngineBufferGroups(list);
        for (const auto& [rank, add] : folders()) add(list);
        return list;
    }();
    return groups;
}

void releaseRebuildableBuffers() {
    for (BufferGroup* g : engineBufferGroups()) g->releaseRebuildable();
}
