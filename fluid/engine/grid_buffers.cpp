#include <algorithm>
#include <iterator>

#include "fluid/engine/engine_buffer_groups.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/fine_solid_reset.h"

namespace {

// The small device records of a setup: census (20), vent key (8), volume statistics (8), vent
// probe (32), 64-bit counter (8), shared counters (16), fastest speed (4).
constexpr uint64_t kSetupSmallBytes = 5 * sizeof(int32_t) + sizeof(unsigned long long) +
                                      sizeof(VolumeCorrectionStats) + sizeof(VentProbe) +
                                      sizeof(unsigned long long) + 4 * sizeof(int32_t) + sizeof(uint32_t);
static_assert(kSetupSmallBytes == 96, "small setup records");

// Per cell: pressure pair, divergence, cell count, density, temperature (6 x 4), solid, held
// and interior masks (3 x 1), solid velocity (12), band distance pair and held count (3 x 4).
constexpr uint64_t kSetupBytesPerCell = 6 * 4 + 3 * 1 + 12 + 3 * 4;
static_assert(kSetupBytesPerCell == 51, "per-cell setup bytes");
// Per face: velocity, weight, old velocity, held velocity.
constexpr uint64_t kSetupBytesPerFace = 4 * 4;

uint64_t u64(long long v) {
    return v > 0 ? static_cast<uint64_t>(v) : 0u;
}

uint64_t setupGridBytes(const GridP& g) {
    const uint64_t cells = u64(gridCellCount(g));
    const uint64_t faces = u64(gridFacesU(g)) + u64(gridFacesV(g)) + u64(gridFacesW(g));
    return kSetupBytesPerFace * faces + kSetupBytesPerCell * cells + 4 * u64(gridColumnCount(g)) +
           2 * kLaceFieldBytes + kSetupSmallBytes;
}

class GridFieldsGroup final : public BufferGroup {
public:
    const char* name() const override { return "grid fields"; }

    void setupBytes(const SetupRequest& r, SolverBytes& b) const override {
        b.grid += setupGridBytes(r.config.grid);
    }

    // Every field is zeroed: several readers look at them before the first step.
    bool reserve(const SolverConfig& config) override {
        EngineState& e = engineState();
        const GridP& g = config.grid;
        const uint64_t cells = static_cast<uint64_t>(gridCellCount(g));
        const uint64_t uF = static_cast<uint64_t>(gridFacesU(g));
        const uint64_t vF = static_cast<uint64_t>(gridFacesV(g));
        const uint64_t wF = static_cast<uint64_t>(gridFacesW(g));
        GridFields& gf = e.grid;
        StepState& ss = e.step;

        PFX_RESERVE(e.stats.censusDev, 5, true);
        std::fill(std::begin(e.stats.census), std::end(e.stats.census), 0);
        PFX_RESERVE(gf.u, uF, true);
        PFX_RESERVE(gf.uWeight, uF, true);
        PFX_RESERVE(gf.uOld, uF, true);
        PFX_RESERVE(gf.v, vF, true);
        PFX_RESERVE(gf.vWeight, vF, true);
        PFX_RESERVE(gf.vOld, vF, true);
        PFX_RESERVE(gf.w, wF, true);
        PFX_RESERVE(gf.wWeight, wF, true);
        PFX_RESERVE(gf.wOld, wF, true);
        PFX_RESERVE(ss.ventKey, 1, true);
        PFX_RESERVE(ss.volStats, 1, true);
        PFX_RESERVE(ss.ventProbe, 1, true);
        PFX_RESERVE(gf.pressure, cells, true);
        PFX_RESERVE(gf.pressureBack, cells, true);
        PFX_RESERVE(gf.divergence, cells, true);
        PFX_RESERVE(gf.cellCount, cells, true);
        PFX_RESERVE(gf.solid, cells, true);
        clearFineSolid();
        PFX_RESERVE(gf.density, cells, true);
        PFX_RESERVE(gf.solidVel, 3 * cells, true);
        PFX_RESERVE(gf.cellTemp, cells, true);
        PFX_RESERVE(gf.heldU, uF, true);
        PFX_RESERVE(gf.heldV, vF, true);
        PFX_RESERVE(gf.heldW, wF, true);
        PFX_RESERVE(gf.bandDistBack, cells, true);
        PFX_RESERVE(gf.bandDist, cells, true);
        PFX_RESERVE(gf.heldMask, cells, true);
        PFX_RESERVE(gf.heldCount, cells, true);
        PFX_RESERVE(ss.count64, 1, true);
        PFX_RESERVE(gf.interiorMask, cells, true);
        PFX_RESERVE(gf.laceField, kLaceFieldBytes / 4, true);
        PFX_RESERVE(gf.laceFieldBack, kLaceFieldBytes / 4, true);
        PFX_RESERVE(gf.columnTop, static_cast<uint64_t>(gridColumnCount(g)), true);
        PFX_RESERVE(ss.devCounters, 4, true);
        PFX_RESERVE(ss.maxSpeedBits, 1, true);
        return true;
    }

    void release(ReleaseScope) override {
        EngineState& e = engineState();
        GridFields& g = e.grid;
        StepState& s = e.step;
        releaseDevice(e.stats.censusDev);
        std::fill(std::begin(e.stats.census), std::end(e.stats.census), 0);
        for (float** f : {&g.u, &g.v, &g.w, &g.uWeight, &g.vWeight, &g.wWeight, &g.uOld, &g.vOld, &g.wOld,
                          &g.pressure, &g.pressureBack, &g.divergence, &g.density, &g.solidVel, &g.cellTemp,
                          &g.heldU, &g.heldV, &g.heldW, &g.laceField, &g.laceFieldBack, &g.wetMap, &g.matSum,
                          &g.matWeight, &g.matMaxWeight})
            releaseDevice(*f);
        for (int32_t** i :
             {&g.cellCount, &g.bandDist, &g.bandDistBack, &g.heldCount, &g.columnTop, &g.bodyColumnTop})
            releaseDevice(*i);
        releaseDevice(g.solid);
        releaseDevice(g.interiorMask);
        releaseDevice(g.heldMask);
        releaseDevice(g.matCounts);
        releaseDevice(g.matArgmax);
        g.matMapCells = 0;
        clearFineSolid();
        g.bodyColumnCells = 0;
        g.bodyColumnStamp = -1;
        releaseDevice(s.devCounters);
        releaseDevice(s.ventKey);
        releaseDevice(s.volStats);
        releaseDevice(s.ventProbe);
        releaseDevice(s.count64);
        releaseDevice(s.maxSpeedBits);
    }

    void heldBytes(SolverBytes& b) const override {
        const EngineState& e = engineState();
        const GridFields& gf = e.grid;
        const GridP& g = e.config.grid;
        const uint64_t cells = e.status.setUp ? u64(gridCellCount(g)) : 0;
        if (gf.pressure) b.grid += setupGridBytes(g);
        if (gf.fineSolidBits) b.grid += 4 * u64(gf.fineSolidWords);
        if (gf.matCounts) b.grid += 16 * 4 * u64(gf.matMapCells);
        if (gf.matArgmax) b.grid += u64(gf.matMapCells);
        if (gf.matSum) b.grid += 4 * cells;
        if (gf.matWeight) b.grid += 4 * cells;
        if (gf.matMaxWeight) b.grid += 4 * cells;
        if (gf.bodyColumnTop) b.grid += 4 * u64(gf.bodyColumnCells);
        if (gf.wetMap) b.wet += 4 * cells;
    }
};

}  // namespace

BufferGroup& gridFieldsGroup() {
    static GridFieldsGroup group;
    return group;
}
