// The cluster records' buffer group: the per-slot rest offsets and the per-cluster
// accumulators of shape matching, the break counter and the sub-cluster piece table; all made on first use by the cluster
// pass (rest offsets are dropped whenever the slots move). Billed on the cluster line.
#include "fluid/engine/engine_buffer_groups.h"
#include "fluid/engine/engine_state.h"
#include "fluid/kernels/cluster_kernels.h"

namespace {

class ClusterRecordsGroup final : public BufferGroup {
public:
    const char* name() const override { return "cluster records"; }

    void release(ReleaseScope) override {
        EngineState& e = engineState();
        releaseDevice(e.pool.clusterRest);
        e.pool.clusterRestCapacity = 0;
        releaseDevice(e.cluster.accum);
        e.cluster.accumCapacity = 0;
        releaseDevice(e.cluster.apq);
        e.cluster.apqCapacity = 0;
        releaseDevice(e.cluster.velAccum);
        e.cluster.velAccumCapacity = 0;
        releaseDevice(e.cluster.breakCounterDev);
        releaseDevice(e.cluster.pieceTable);
    }

    void heldBytes(SolverBytes& b) const override {
        const EngineState& e = engineState();
        const auto n = [](int32_t v) { return v > 0 ? static_cast<uint64_t>(v) : 0u; };
        if (e.pool.clusterRest) b.clusterRest += sizeof(float4) * n(e.pool.clusterRestCapacity);
        if (e.cluster.accum) b.clusterRest += sizeof(float4) * n(e.cluster.accumCapacity);
        if (e.cluster.apq) b.clusterRest += 9 * 4 * n(e.cluster.apqCapacity);
        if (e.cluster.velAccum)
            b.clusterRest += sizeof(float4) * FluidCuda::kCluVelRecords * n(e.cluster.velAccumCapacity);
        if (e.cluster.breakCounterDev) b.clusterRest += 4;
        if (e.cluster.pieceTable) b.clusterRest += 3u * 10922u * 4u;
    }
};

}  // namespace

BufferGroup& clusterRecordsGroup() {
    static ClusterRecordsGroup group;
    return group;
}
