// The surface mesher's buffer group: node grids and triangles (made on demand by the mesher,
// released by setup, teardown and the mesher itself) and the active list (kept until shutdown).
#include <algorithm>
#include <span>

#include "fluid/engine/buffer_table.h"
#include "fluid/engine/device_buffer.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/solver_memory.h"
#include "fluid/mesher/mesher_buffers.h"
#include "fluid/mesher/mesher_state.h"

namespace {

uint64_t u64(int64_t v) {
    return v > 0 ? static_cast<uint64_t>(v) : 0u;
}
uint64_t nodes(const SolverConfig&) {
    return u64(mesherState().gridNodes);
}
uint64_t triangleSlots(const SolverConfig&) {
    return u64(mesherState().triangleCapacity);
}
uint64_t activeSlots(const SolverConfig&) {
    return u64(mesherState().activeCapacity);
}
uint64_t one(const SolverConfig&) {
    return 1;
}

constexpr BufferMade kOnDemand = BufferMade::OnDemand;

// The mesher makes every buffer itself, on demand, at the sizes its state records.
// The seven node grids (gridNodes floats each): those of every build, the smooth mode's sums and
// the attribute grid.
const BufferRow kNodeGrids[] = {
    PFX_BUFFER_ROW(mesherState().weight, nodes, kOnDemand, mesher),
    PFX_BUFFER_ROW(mesherState().field, nodes, kOnDemand, mesher),
    PFX_BUFFER_ROW(mesherState().fieldBack, nodes, kOnDemand, mesher),
};
const BufferRow kSumGrids[] = {
    PFX_BUFFER_ROW(mesherState().sumX, nodes, kOnDemand, mesher),
    PFX_BUFFER_ROW(mesherState().sumY, nodes, kOnDemand, mesher),
    PFX_BUFFER_ROW(mesherState().sumZ, nodes, kOnDemand, mesher),
};
const BufferRow kAttrGrids[] = {
    PFX_BUFFER_ROW(mesherState().attr, nodes, kOnDemand, mesher),
};
const std::span<const BufferRow> kAllNodeGrids[] = {kNodeGrids, kSumGrids, kAttrGrids};

// Makes the rows at count elements each, not zeroed. A failure is the mesher's, not setup's: the
// reason setup last gave stays as it was.
bool reserveMesherRows(std::span<const BufferRow> rows, uint64_t count) {
    wchar_t* reason = engineState().status.setupError;
    wchar_t kept[kSetupErrorChars];
    std::copy(reason, reason + kSetupErrorChars, kept);
    for (const BufferRow& r : rows)
        if (!r.reserve(count, false, r.line)) {
            std::copy(kept, kept + kSetupErrorChars, reason);
            return false;
        }
    return true;
}
// The triangle buffers (triangleCapacity slots each).
const BufferRow kTriangles[] = {
    PFX_BUFFER_ROW(mesherState().triangles, triangleSlots, kOnDemand, mesher),
    PFX_BUFFER_ROW(mesherState().triangleAttrs, triangleSlots, kOnDemand, mesher),
};
// The active list and its counter: they do not depend on the grid, so teardown keeps them.
const BufferRow kActiveList[] = {
    PFX_BUFFER_ROW(mesherState().activeList, activeSlots, kOnDemand, mesher),
    PFX_BUFFER_ROW(mesherState().activeCountDev, one, kOnDemand, mesher),
};

}  // namespace

void freeMesherNodeGrids() {
    MesherBuffers& m = mesherState();
    for (std::span<const BufferRow> rows : kAllNodeGrids) releaseBufferRows(rows);
    m.gridNodes = 0;
    m.hasSums = 0;
    m.hasAttr = 0;
}

bool reserveMesherNodeGrids(int64_t nodes, bool sums, bool attr) {
    MesherBuffers& m = mesherState();
    freeMesherNodeGrids();
    const uint64_t n = u64(nodes);
    const bool ok = reserveMesherRows(kNodeGrids, n) && (!sums || reserveMesherRows(kSumGrids, n)) &&
                    (!attr || reserveMesherRows(kAttrGrids, n));
    if (!ok) {
        freeMesherNodeGrids();
        return false;
    }
    m.gridNodes = nodes;
    m.hasSums = sums ? 1 : 0;
    m.hasAttr = attr ? 1 : 0;
    return true;
}

void freeMesher() {
    freeMesherNodeGrids();
    MesherBuffers& m = mesherState();
    releaseBufferRows(kTriangles);
    m.triangleCapacity = 0;
    m.triangleCount = 0;
}

void freeMesherActiveList() {
    releaseBufferRows(kActiveList);
    mesherState().activeCapacity = 0;
}

void billMesherBuffers(SolverBytes& bytes, bool withActiveList) {
    const SolverConfig& config = engineState().config;
    for (std::span<const BufferRow> rows : kAllNodeGrids) billHeldRows(rows, config, bytes);
    billHeldRows(kTriangles, config, bytes);
    if (withActiveList) billHeldRows(kActiveList, config, bytes);
}

namespace {

// The mesher's buffers: node grids and triangles (made on demand, released by setup, teardown
// and the mesher itself) and the active list (kept until shutdown). The buffers are listed once,
// in the row tables above.
class MesherBuffersGroup final : public BufferGroup {
public:
    const char* name() const override { return "mesher buffers"; }

    void release(ReleaseScope scope) override {
        freeMesher();
        if (scope == ReleaseScope::Shutdown) freeMesherActiveList();
    }

    void heldBytes(SolverBytes& b) const override { billMesherBuffers(b, true); }

    uint64_t teardownBytes() const override {
        SolverBytes b;
        billMesherBuffers(b, false);
        return b.total();
    }
};

}  // namespace

BufferGroup& mesherBuffersGroup() {
    static MesherBuffersGroup group;
    return group;
}
