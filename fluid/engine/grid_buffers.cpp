/*
 * Describes the solver's grid buffers as a table of rows, each naming an engine field, a size
 * function, when the buffer is made and its bill line, and wraps that table as the "grid fields"
 * buffer group. Setup billing, reservation, release and held-byte billing all walk kGridBuffers,
 * so a row added there is covered by all four. Setup rows take their sizes from a configuration;
 * the on-demand rows take them from counts their passes record in the engine state. Reserve and
 * release both go through clearFineSolid first, so the device record never points at released
 * words.
 */
#include "fluid/engine/buffer_table.h"
#include "fluid/engine/engine_buffer_groups.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/fine_solid_reset.h"

namespace {

// Clamps zero or negative counts to 0, so a bad grid size bills and reserves nothing instead of
// wrapping to a huge unsigned size.
uint64_t u64(long long v) {
    return v > 0 ? static_cast<uint64_t>(v) : 0u;
}

uint64_t cells(const SolverConfig& c) {
    return u64(gridCellCount(c.grid));
}
uint64_t cells3(const SolverConfig& c) {
    // Three values per cell, for solidVel; a 64 by 64 by 64 grid gives 262144 cells and 786432
    // entries.
    return 3 * cells(c);
}
uint64_t facesU(const SolverConfig& c) {
    return u64(gridFacesU(c.grid));
}
uint64_t facesV(const SolverConfig& c) {
    return u64(gridFacesV(c.grid));
}
uint64_t facesW(const SolverConfig& c) {
    return u64(gridFacesW(c.grid));
}
uint64_t columns(const SolverConfig& c) {
    return u64(gridColumnCount(c.grid));
}
// Size of the single-record rows (vent key, volume statistics, vent probe, 64-bit counter, fastest
// speed).
uint64_t one(const SolverConfig&) {
    return 1;
}
// The four shared counters of devCounters.
uint64_t four(const SolverConfig&) {
    return 4;
}
// The buffers passes make on first use, at their present sizes.
uint64_t fineSolidWords(const SolverConfig&) {
    // Ignores the configuration and returns the count the fine-solid pass last recorded, which
    // clearFineSolid sets to 0.
    return u64(engineState().grid.fineSolidWords);
}
uint64_t bodyColumnCells(const SolverConfig&) {
    return u64(engineState().grid.bodyColumnCells);
}

constexpr BufferMade kSetup = BufferMade::AtSetup;
constexpr BufferMade kOnDemand = BufferMade::OnDemand;

// The grid fields and the step's small device records, in setup order. Every setup buffer is
// zeroed: several readers look at them before the first step.
const BufferRow kGridBuffers[] = {
    PFX_BUFFER_ROW(engineState().grid.u, facesU, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.uWeight, facesU, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.uOld, facesU, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.v, facesV, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.vWeight, facesV, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.vOld, facesV, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.w, facesW, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.wWeight, facesW, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.wOld, facesW, kSetup, grid),
    PFX_BUFFER_ROW(engineState().step.ventKey, one, kSetup, grid),
    PFX_BUFFER_ROW(engineState().step.volStats, one, kSetup, grid),
    PFX_BUFFER_ROW(engineState().step.ventProbe, one, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.pressure, cells, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.pressureBack, cells, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.divergence, cells, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.cellCount, cells, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.solid, cells, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.density, cells, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.solidVel, cells3, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.cellTemp, cells, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.heldU, facesU, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.heldV, facesV, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.heldW, facesW, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.bandDistBack, cells, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.bandDist, cells, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.heldMask, cells, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.heldCount, cells, kSetup, grid),
    PFX_BUFFER_ROW(engineState().step.count64, one, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.interiorMask, cells, kSetup, grid),
    PFX_BUFFER_ROW(engineState().grid.columnTop, columns, kSetup, grid),
    PFX_BUFFER_ROW(engineState().step.devCounters, four, kSetup, grid),
    PFX_BUFFER_ROW(engineState().step.maxSpeedBits, one, kSetup, grid),
    // Made by their passes on first use. The fine solid's words are released through
    // clearFineSolid, which resets the device record first.
    PFX_BUFFER_ROW(engineState().grid.fineSolidBits, fineSolidWords, kOnDemand, grid),
    PFX_BUFFER_ROW(engineState().grid.bodyColumnTop, bodyColumnCells, kOnDemand, grid),
};

// The small device records of a setup: vent key (8), volume statistics (8), vent probe (32),
// 64-bit counter (8), shared counters (16), fastest speed (4); with the foam census (20, the
// whitewater folder's) the 96 bytes of the bill.
static_assert(sizeof(unsigned long long) + sizeof(VolumeCorrectionStats) + sizeof(VentProbe) +
                      sizeof(unsigned long long) + 4 * sizeof(int32_t) + sizeof(uint32_t) ==
                  76,
              "small setup records");

// The grid-fields group; every one of its operations walks kGridBuffers.
class GridFieldsGroup final : public BufferGroup {
public:
    const char* name() const override { return "grid fields"; }

    // Bills the requested configuration r.config rather than the present one, so a grid can be
    // priced before it is set up.
    void setupBytes(const SetupRequest& r, SolverBytes& b) const override {
        billSetupRows(kGridBuffers, r.config, b);
    }

    bool reserve(const SolverConfig& config) override {
        // Clears the fine solid before reserving, so the new grid starts with no fine-solid words
        // and a reset device record; the result is whatever reserveBufferRows reports.
        clearFineSolid();
        return reserveBufferRows(kGridBuffers, config);
    }

    void release(ReleaseScope) override {
        GridFields& g = engineState().grid;
        // The device record must be reset before the fine-solid words go, so clearFineSolid runs
        // ahead of the table-wide release.
        clearFineSolid();
        releaseBufferRows(kGridBuffers);
        // Setting the body-column size to 0 makes the bodyColumnCells size function bill nothing
        // for that on-demand row until a pass records a size again.
        g.bodyColumnCells = 0;
        g.bodyColumnStamp = -1;
    }

    // Held bytes are measured against the engine's present configuration.
    void heldBytes(SolverBytes& b) const override { billHeldRows(kGridBuffers, engineState().config, b); }
};

}  // namespace

// One static group instance, shared by every caller.
BufferGroup& gridFieldsGroup() {
    static GridFieldsGroup group;
    return group;
}
