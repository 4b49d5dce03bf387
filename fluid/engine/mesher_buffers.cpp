/*
 * Describes the mesher's device buffers as three row tables, sized from counts the mesher records
 * in its state, and frees or bills them one table at a time. Each free function releases its rows
 * and then zeroes the matching counts, so later size lookups and billing read 0. freeMesher builds
 * on freeMesherNodeGrids. The active list sits in a table of its own, so teardown can drop the
 * grids and triangles while keeping it.
 */
#include "fluid/engine/mesher_buffers.h"

#include "fluid/engine/buffer_table.h"
#include "fluid/engine/device_buffer.h"
#include "fluid/engine/engine_state.h"

namespace {

// Clamps zero or negative counts to 0, so an unset count bills nothing.
uint64_t u64(int64_t v) {
    return v > 0 ? static_cast<uint64_t>(v) : 0u;
}
// The configuration is ignored; the size is the mesher's recorded count, which is why every free
// must zero that count.
uint64_t nodes(const SolverConfig&) {
    return u64(engineState().mesher.gridNodes);
}
uint64_t triangleSlots(const SolverConfig&) {
    return u64(engineState().mesher.triangleCapacity);
}
uint64_t activeSlots(const SolverConfig&) {
    return u64(engineState().mesher.activeCapacity);
}
uint64_t one(const SolverConfig&) {
    return 1;
}

constexpr BufferMade kOnDemand = BufferMade::OnDemand;

// The mesher makes every buffer itself, on demand, at the sizes its state records.
// The seven node grids (gridNodes floats each).
const BufferRow kNodeGrids[] = {
    PFX_BUFFER_ROW(engineState().mesher.weight, nodes, kOnDemand, mesher),
    PFX_BUFFER_ROW(engineState().mesher.field, nodes, kOnDemand, mesher),
    PFX_BUFFER_ROW(engineState().mesher.fieldBack, nodes, kOnDemand, mesher),
    PFX_BUFFER_ROW(engineState().mesher.sumX, nodes, kOnDemand, mesher),
    PFX_BUFFER_ROW(engineState().mesher.sumY, nodes, kOnDemand, mesher),
    PFX_BUFFER_ROW(engineState().mesher.sumZ, nodes, kOnDemand, mesher),
    PFX_BUFFER_ROW(engineState().mesher.attr, nodes, kOnDemand, mesher),
};
// The triangle buffers (triangleCapacity slots each).
const BufferRow kTriangles[] = {
    PFX_BUFFER_ROW(engineState().mesher.triangles, triangleSlots, kOnDemand, mesher),
    PFX_BUFFER_ROW(engineState().mesher.triangleAttrs, triangleSlots, kOnDemand, mesher),
};
// The active list and its counter: they do not depend on the grid, so teardown keeps them.
const BufferRow kActiveList[] = {
    PFX_BUFFER_ROW(engineState().mesher.activeList, activeSlots, kOnDemand, mesher),
    PFX_BUFFER_ROW(engineState().mesher.activeCountDev, one, kOnDemand, mesher),
};

}  // namespace

void freeMesherNodeGrids() {
    MesherBuffers& m = engineState().mesher;
    // hasSums and hasAttr are cleared too, because the grids they describe are gone.
    releaseBufferRows(kNodeGrids);
    m.gridNodes = 0;
    m.hasSums = 0;
    m.hasAttr = 0;
}

void freeMesher() {
    // Node grids go first, then the triangles; triangleCount is zeroed as well, so no count refers
    // to freed slots.
    freeMesherNodeGrids();
    MesherBuffers& m = engineState().mesher;
    releaseBufferRows(kTriangles);
    m.triangleCapacity = 0;
    m.triangleCount = 0;
}

void freeMesherActiveList() {
    releaseBufferRows(kActiveList);
    // With activeCapacity at 0, billing the active list afterwards adds nothing.
    engineState().mesher.activeCapacity = 0;
}

// The sizes come from mesher state rather than from config, which is passed only because
// billHeldRows takes it; withActiveList decides whether the active list is counted.
void billMesherBuffers(SolverBytes& bytes, bool withActiveList) {
    const SolverConfig& config = engineState().config;
    billHeldRows(kNodeGrids, config, bytes);
    billHeldRows(kTriangles, config, bytes);
    if (withActiveList) billHeldRows(kActiveList, config, bytes);
}
