// The cluster records' buffer group: the per-slot rest offsets and the per-cluster
// accumulators of shape matching, the break counter, the sub-cluster piece table, the cells'
// cluster owners and the table of contacts between chunks; all made on first use by
// the cluster pass (rest offsets are dropped whenever the slots move). Billed on the cluster line.
#include "fluid/engine/buffer_table.h"
#include "fluid/engine/engine_state.h"
#include "fluid/kernels/cluster_kernels.h"
#include "fluid/substances/cluster_state.h"
#include "fluid/substances/substance_buffers.h"

namespace {

uint64_t u64(int32_t v) {
    return v > 0 ? static_cast<uint64_t>(v) : 0u;
}
uint64_t restSlots(const SolverConfig&) {
    return u64(clusterState().restCapacity);
}
uint64_t accumSlots(const SolverConfig&) {
    return u64(clusterState().accumCapacity);
}
uint64_t apqFloats(const SolverConfig&) {
    return 9 * u64(clusterState().apqCapacity);
}
uint64_t velAccumSlots(const SolverConfig&) {
    return FluidCuda::kCluVelRecords * u64(clusterState().velAccumCapacity);
}
uint64_t ownerCells(const SolverConfig&) {
    return clusterState().cellOwnerCells > 0 ? static_cast<uint64_t>(clusterState().cellOwnerCells) : 0u;
}
uint64_t one(const SolverConfig&) {
    return 1;
}
uint64_t pairWords(const SolverConfig&) {
    return FluidCuda::kCluPairWords;
}
uint64_t pieceKeys(const SolverConfig&) {
    return 3u * FluidCuda::kCluPieceSlots;  // three generations
}

constexpr BufferMade kOnDemand = BufferMade::OnDemand;

const BufferRow kClusterBuffers[] = {
    PFX_BUFFER_ROW(clusterState().rest, restSlots, kOnDemand, clusterRest),
    PFX_BUFFER_ROW(clusterState().accum, accumSlots, kOnDemand, clusterRest),
    PFX_BUFFER_ROW(clusterState().apq, apqFloats, kOnDemand, clusterRest),
    PFX_BUFFER_ROW(clusterState().velAccum, velAccumSlots, kOnDemand, clusterRest),
    PFX_BUFFER_ROW(clusterState().breakCounterDev, one, kOnDemand, clusterRest),
    PFX_BUFFER_ROW(clusterState().pieceTable, pieceKeys, kOnDemand, clusterRest),
    PFX_BUFFER_ROW(clusterState().cellOwner, ownerCells, kOnDemand, clusterRest),
    PFX_BUFFER_ROW(clusterState().pairs, pairWords, kOnDemand, clusterRest),
};

class ClusterRecordsGroup final : public BufferGroup {
public:
    const char* name() const override { return "cluster records"; }

    void release(ReleaseScope) override {
        releaseBufferRows(kClusterBuffers);
        clusterState().restCapacity = 0;
        clusterState().accumCapacity = 0;
        clusterState().apqCapacity = 0;
        clusterState().velAccumCapacity = 0;
        clusterState().cellOwnerCells = 0;
    }

    void heldBytes(SolverBytes& b) const override { billHeldRows(kClusterBuffers, engineState().config, b); }
};

}  // namespace

BufferGroup& clusterRecordsGroup() {
    static ClusterRecordsGroup group;
    return group;
}
