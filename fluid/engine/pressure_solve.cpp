#include "fluid/engine/pressure_solve.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "fluid/engine/engine_buffer_groups.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/grid_view.h"
#include "fluid/engine/step_errors.h"
#include "fluid/engine/step_passes.h"
#include "fluid/kernels/engine_kernels.h"
#include "fluid/kernels/pressure_kernels.h"
#include "fluid/kernels/pressure_multigrid.h"

using namespace FluidCuda;

namespace {

// Levels below the finest: coarsened until a level has at most kCoarsestCells cells.
constexpr int kMaxCoarseLevels = 12;
constexpr long long kCoarsestCells = 512;
// Red-black sweeps before and after the coarse correction, and the sweeps of the coarsest
// level (as many again in reverse colour order, so that the cycle stays symmetric).
constexpr int kSmoothPairs = 2;
constexpr int kCoarsestPairs = 6;
constexpr int kStallIterations = 6;

// One level: its labels and list (pressure_multigrid.h), and on coarse levels its vectors (the
// finest level works on the caller's vectors and the hierarchy's fineR).
struct Level {
    MgDims dims;
    uint8_t* label = nullptr;
    int* cell = nullptr;
    uint16_t* code = nullptr;
    float* x = nullptr;
    float* b = nullptr;
    float* r = nullptr;
    int countsAt = 0;        // where its block counts start in Hierarchy::counts
    int red = 0, count = 0;  // this solve's list

    MgList list() const {
        MgList l;
        l.cell = cell;
        l.code = code;
        l.red = red;
        l.count = count;
        l.dims = dims;
        return l;
    }
};

// The reduction words of the solve, read back together.
struct Scalars {
    double dot[2];
    int maxBits[2];
};

// The solve's own device storage: the levels (0 the finest), the V-cycle's fine residual, the
// block counts of every level and the reduction words.
struct Hierarchy {
    int levels = 0;  // levels in use, the finest included
    Level level[kMaxCoarseLevels + 1];
    float* fineR = nullptr;
    float* keep = nullptr;   // the best iterate of the solve so far (fine level)
    float* start = nullptr;  // the iterate the solve started from (fine level)
    int* counts = nullptr;
    int countWords = 0;
    Scalars* scalars = nullptr;
    int* regionCounter = nullptr;  // sealed regions of this solve
    // Sums (b and x per region) and cell counts of the sealed regions, grown on demand.
    double* regionSums = nullptr;
    int* regionCells = nullptr;
    int regionCapacity = 0;
};

Hierarchy& hierarchy() {
    static Hierarchy h;
    return h;
}

// The solve's launches form one chain: each is made only when the launch before it succeeded
// (a launch function returns the pending error, so that covers every launch before it). A failed
// launch leaves its outputs unwritten, and the next kernel would follow stale list entries or
// region parents out of the grid. The error stays pending for the step's own check.
bool ok(cudaError_t launch) {
    return launch == cudaSuccess;
}

template <class T>
bool make(T*& field, uint64_t count) {
    DeviceBuffer<T> b;
    const cudaError_t before = cudaPeekAtLastError();
    if (b.allocate(count, true) != cudaSuccess) {
        clearHandledError(before);  // a failed allocation only sends this step to the plain sweeps
        return false;
    }
    field = b.detach();
    return true;
}

// The hierarchy's buffers, each named once. A level row is a buffer of one element per cell of
// its level, on every level or only on the coarse ones; a solve row is one buffer of the
// hierarchy with its own element count, made with the fine level, after the levels (when the
// block counts are known) or on demand. Making, releasing and the bill loop over the rows.
struct LevelRow {
    bool coarseOnly;
    uint64_t elementBytes;
    bool (*make)(Level& l, uint64_t count);
    void (*release)(Level& l);
    const void* (*held)(const Level& l);
};
#define PFX_LEVEL_ROW(FIELD, COARSE_ONLY)                                                                   \
    LevelRow {                                                                                              \
        (COARSE_ONLY), sizeof(*Level::FIELD), [](Level& l, uint64_t n) { return make(l.FIELD, n); },        \
            [](Level& l) { releaseDevice(l.FIELD); }, [](const Level& l) -> const void* { return l.FIELD; } \
    }
const LevelRow kLevelRows[] = {
    PFX_LEVEL_ROW(label, false), PFX_LEVEL_ROW(cell, false), PFX_LEVEL_ROW(code, false),
    PFX_LEVEL_ROW(x, true),      PFX_LEVEL_ROW(b, true),     PFX_LEVEL_ROW(r, true),
};
#undef PFX_LEVEL_ROW

enum class SolveMade { WithFineLevel, AfterLevels, OnDemand };
struct SolveRow {
    SolveMade made;
    uint64_t elementBytes;
    uint64_t (*count)(const Hierarchy& h);
    bool (*make)(Hierarchy& h, uint64_t count);
    void (*release)(Hierarchy& h);
    const void* (*held)(const Hierarchy& h);
};
#define PFX_SOLVE_ROW(FIELD, MADE, COUNT)                                                                   \
    SolveRow {                                                                                              \
        (MADE), sizeof(*Hierarchy::FIELD), [](const Hierarchy& h) -> uint64_t { return (void)h, (COUNT); }, \
            [](Hierarchy& h, uint64_t n) { return make(h.FIELD, n); },                                      \
            [](Hierarchy& h) { releaseDevice(h.FIELD); },                                                   \
            [](const Hierarchy& h) -> const void* { return h.FIELD; }                                       \
    }
#define PFX_FINE_CELLS static_cast<uint64_t>(mgCells(h.level[0].dims))
const SolveRow kSolveRows[] = {
    PFX_SOLVE_ROW(fineR, SolveMade::WithFineLevel, PFX_FINE_CELLS),
    PFX_SOLVE_ROW(keep, SolveMade::WithFineLevel, PFX_FINE_CELLS),
    PFX_SOLVE_ROW(start, SolveMade::WithFineLevel, PFX_FINE_CELLS),
    PFX_SOLVE_ROW(scalars, SolveMade::WithFineLevel, 1),
    PFX_SOLVE_ROW(regionCounter, SolveMade::WithFineLevel, 1),
    PFX_SOLVE_ROW(counts, SolveMade::AfterLevels, static_cast<uint64_t>(h.countWords)),
    PFX_SOLVE_ROW(regionSums, SolveMade::OnDemand, 2 * static_cast<uint64_t>(h.regionCapacity)),
    PFX_SOLVE_ROW(regionCells, SolveMade::OnDemand, static_cast<uint64_t>(h.regionCapacity)),
};
#undef PFX_FINE_CELLS
#undef PFX_SOLVE_ROW

// Makes the solve rows of one kind in table order; false at the first failure.
bool makeSolveRows(Hierarchy& h, SolveMade made) {
    for (const SolveRow& r : kSolveRows)
        if (r.made == made && !r.make(h, r.count(h))) return false;
    return true;
}

void releaseSolveRows(Hierarchy& h, SolveMade made) {
    for (const SolveRow& r : kSolveRows)
        if (r.made == made) r.release(h);
}

// Device bytes the hierarchy holds now: every held row at its count.
uint64_t hierarchyBytes(const Hierarchy& h) {
    uint64_t bytes = 0;
    for (const Level& l : h.level)
        for (const LevelRow& r : kLevelRows)
            if (r.held(l) != nullptr) bytes += r.elementBytes * static_cast<uint64_t>(mgCells(l.dims));
    for (const SolveRow& r : kSolveRows)
        if (r.held(h) != nullptr) bytes += r.elementBytes * r.count(h);
    return bytes;
}

void releaseHierarchy() {
    Hierarchy& h = hierarchy();
    for (Level& l : h.level) {
        for (const LevelRow& r : kLevelRows) r.release(l);
        l = Level{};
    }
    for (const SolveRow& r : kSolveRows) r.release(h);
    h.levels = 0;
    h.countWords = 0;
    h.regionCapacity = 0;
}

bool makeLevel(Level& l, const MgDims& d, bool coarse) {
    l.dims = d;
    const uint64_t n = static_cast<uint64_t>(mgCells(d));
    for (const LevelRow& r : kLevelRows)
        if ((coarse || !r.coarseOnly) && !r.make(l, n)) return false;
    return true;
}

// Makes the hierarchy for the grid when it is missing or was made for another grid. False (and
// nothing held) when an allocation failed; the next solve tries again.
bool ensureHierarchy(const GridP& g) {
    Hierarchy& h = hierarchy();
    const MgDims& f = h.level[0].dims;
    if (h.levels > 0 && f.nx == g.nx && f.ny == g.ny && f.nz == g.nz) return true;
    releaseHierarchy();
    MgDims d{g.nx, g.ny, g.nz};
    bool ok = makeLevel(h.level[0], d, false) && makeSolveRows(h, SolveMade::WithFineLevel);
    h.levels = 1;
    while (ok && mgCells(d) > kCoarsestCells && h.levels <= kMaxCoarseLevels) {
        const MgDims c = mgCoarser(d);
        if (mgCells(c) == mgCells(d)) break;
        ok = makeLevel(h.level[h.levels], c, true);
        ++h.levels;
        d = c;
    }
    int words = 0;
    for (int l = 0; l < h.levels; ++l) {
        h.level[l].countsAt = words;
        words += 2 * mgBlocks(h.level[l].dims);
    }
    h.countWords = words;
    if (ok) ok = makeSolveRows(h, SolveMade::AfterLevels);
    if (!ok) {
        releaseHierarchy();
        return false;
    }
    return true;
}

// The solve's storage in the bill: it depends on the grid, so teardown releases it.
class PressureSolveGroup final : public BufferGroup {
public:
    const char* name() const override { return "pressure solve"; }
    void release(ReleaseScope) override { releaseHierarchy(); }
    void heldBytes(SolverBytes& b) const override { b.grid += hierarchyBytes(hierarchy()); }
};

// Labels every level, counts its liquid cells per block and colour, and writes the lists (the
// counts come to the host once for all levels: they size the launches). Clears the pressure
// outside the liquid (with scrubAir; the list kernels never read it there, the projection does)
// and the vectors the transfers read at every tap (fine residual, coarse x and r). False when a
// copy or a launch failed (the lists are then not to be read).
bool buildLists(const GridFields& f, uint32_t open, bool scrubAir) {
    Hierarchy& h = hierarchy();
    if (cudaMemset(h.counts, 0, sizeof(int) * static_cast<size_t>(h.countWords)) != cudaSuccess) return false;
    Level& fine = h.level[0];
    if (!ok(launchMgLabelFine(gridView(), fine.label, h.counts + fine.countsAt,
                              scrubAir ? f.pressure : nullptr)))
        return false;
    for (int l = 1; l < h.levels; ++l)
        if (!ok(launchMgLabelCoarse(h.level[l - 1].label, h.level[l - 1].dims, h.level[l].label,
                                    h.level[l].dims, h.counts + h.level[l].countsAt)))
            return false;
    std::vector<int> counts(static_cast<size_t>(h.countWords));
    if (cudaMemcpy(counts.data(), h.counts, sizeof(int) * counts.size(), cudaMemcpyDeviceToHost) !=
        cudaSuccess)
        return false;
    for (int l = 0; l < h.levels; ++l) {
        Level& v = h.level[l];
        mgListOffsets(counts.data() + v.countsAt, mgBlocks(v.dims), &v.red, &v.count);
    }
    if (cudaMemcpy(h.counts, counts.data(), sizeof(int) * counts.size(), cudaMemcpyHostToDevice) !=
        cudaSuccess)
        return false;
    for (int l = 0; l < h.levels; ++l) {
        Level& v = h.level[l];
        if (!ok(launchMgListWrite(v.label, v.dims, open, h.counts + v.countsAt, v.cell, v.code,
                                  l == 0 ? h.fineR : v.x, l == 0 ? nullptr : v.r)))
            return false;
    }
    return true;
}

// Alternating half sweeps on one level: `count` of them, the first of colour `colour`. With
// dot, the last two add the sum of b x over their cells (all cells, once each) to *dot. Two
// sweeps in a row without the dot go as one pair. False when a launch failed.
bool sweeps(float* x, const float* b, const MgList& list, int colour, int count, double* dot) {
    const int plain = dot != nullptr ? count - 2 : count;  // the sweeps before those with the dot
    int s = 0;
    for (; s + 1 < plain; s += 2)
        if (!ok(launchMgSweepPair(x, b, list, colour))) return false;
    for (; s < count; ++s) {
        if (!ok(launchMgSmooth(x, b, list, colour, s >= plain ? dot : nullptr))) return false;
        colour ^= 1;
    }
    return true;
}

// z = M^-1 r: one V-cycle from z = 0 (red-black sweeps, red first before the coarse correction
// and black first after it; see pressure_multigrid.h for the work each step skips). With
// firstRedDone, z already holds the first red half sweep (launchPcgStep made it). The sum of
// r z is added to *dot. False when a launch failed.
bool vCycle(float* z, const float* r, bool firstRedDone, double* dot) {
    Hierarchy& h = hierarchy();
    const int bottom = h.levels - 1;
    const Level& fine = h.level[0];
    if (!firstRedDone && !ok(launchMgFirstRed(z, r, fine.list()))) return false;
    for (int l = 0; l < bottom; ++l) {
        const Level& v = h.level[l];
        float* x = l == 0 ? z : v.x;
        const float* b = l == 0 ? r : v.b;
        float* res = l == 0 ? h.fineR : v.r;
        // Pre-smoothing R B R B, the first R made from zero (by the step, the restriction or above);
        // the last B goes with the red residual.
        if (!sweeps(x, b, v.list(), 1, 2 * kSmoothPairs - 2, nullptr) ||
            !ok(launchMgSweepResidualRed(x, b, res, v.list())))
            return false;
        const Level& c = h.level[l + 1];
        if (!ok(launchMgRestrict(res, v.dims, c.b, c.x, c.list()))) return false;
    }
    {
        // The coarsest level: pairs forward and as many backward, R B ... R B B R ... B R; the
        // two black sweeps in the middle give what one gives.
        const Level& v = h.level[bottom];
        const int pairs = bottom > 0 ? kCoarsestPairs : kSmoothPairs;
        if (!sweeps(bottom == 0 ? z : v.x, bottom == 0 ? r : v.b, v.list(), 1, 4 * pairs - 2,
                    bottom == 0 ? dot : nullptr))
            return false;
    }
    for (int l = bottom - 1; l >= 0; --l) {
        const Level& v = h.level[l];
        const Level& c = h.level[l + 1];
        float* x = l == 0 ? z : v.x;
        // Post-smoothing B R B R; the black cells take no correction (the first sweep overwrites
        // them, with the prolongation).
        const float* b = l == 0 ? r : v.b;
        if (!ok(launchMgProlongSweep(c.x, c.dims, x, b, v.list())) ||
            !sweeps(x, b, v.list(), 0, 2 * kSmoothPairs - 1, l == 0 ? dot : nullptr))
            return false;
    }
    return true;
}

// Makes the equation of every sealed region of the fine level solvable (a region of liquid with
// no air cell and no open side, whose pressure is fixed only up to a constant): its right side
// (the divergence, volume correction included) loses its mean over the region, so that it sums
// to 0 as the equation asks, and the warm start loses its mean, which fixes the free constant
// (the iterations add to it only what the preconditioner leaves in the constant). parent and
// flag are scratch grids of one int per cell. Returns the number of sealed regions, -1 when a
// copy or an allocation failed (the right side is then left as it was), -2 when a launch failed
// (the solve must stop: the right side may be half shifted).
constexpr int kRegionLaunchFailed = -2;
int makeSealedRegionsSolvable(float* div, float* x, const MgList& list, int* parent, int* flag) {
    Hierarchy& h = hierarchy();
    if (list.count < 1) return 0;
    if (!ok(launchMgRegionInit(parent, flag, list)) || !ok(launchMgRegionUnion(parent, list)) ||
        !ok(launchMgRegionFlatten(parent, list)) || !ok(launchMgRegionMarkOpen(parent, flag, list)))
        return kRegionLaunchFailed;
    if (cudaMemset(h.regionCounter, 0, sizeof(int)) != cudaSuccess) return -1;
    if (!ok(launchMgRegionNumber(parent, flag, list, h.regionCounter))) return kRegionLaunchFailed;
    int regions = 0;
    if (cudaMemcpy(&regions, h.regionCounter, sizeof(int), cudaMemcpyDeviceToHost) != cudaSuccess) return -1;
    if (regions < 1) return 0;
    if (regions > h.regionCapacity) {
        releaseSolveRows(h, SolveMade::OnDemand);
        h.regionCapacity = regions;
        if (!makeSolveRows(h, SolveMade::OnDemand)) {
            releaseSolveRows(h, SolveMade::OnDemand);
            h.regionCapacity = 0;
            return -1;
        }
    }
    if (cudaMemset(h.regionSums, 0, sizeof(double) * 2 * static_cast<size_t>(regions)) != cudaSuccess ||
        cudaMemset(h.regionCells, 0, sizeof(int) * static_cast<size_t>(regions)) != cudaSuccess)
        return -1;
    if (!ok(launchMgRegionSums(parent, flag, div, x, list, h.regionSums, h.regionCells)) ||
        !ok(launchMgRegionShift(parent, flag, div, x, list, h.regionSums, h.regionCells)))
        return kRegionLaunchFailed;
    return regions;
}

float bitsToFloat(int u) {
    float f = 0.0f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Reads the reduction words back (and clears them for the next use). False on a failed copy.
bool readScalars(double dots[2], float maxima[2]) {
    Hierarchy& h = hierarchy();
    Scalars s{};
    if (cudaMemcpy(&s, h.scalars, sizeof s, cudaMemcpyDeviceToHost) != cudaSuccess) return false;
    if (cudaMemset(h.scalars, 0, sizeof s) != cudaSuccess) return false;
    if (dots != nullptr) dots[0] = s.dot[0], dots[1] = s.dot[1];
    if (maxima != nullptr) maxima[0] = bitsToFloat(s.maxBits[0]), maxima[1] = bitsToFloat(s.maxBits[1]);
    return true;
}

// The solve itself; it returns at the first failed launch (see ok()).
PressureSolveReport solveOrStop(int budget, uint32_t openSides, float floorSpeed, bool scrubAir) {
    PressureSolveReport report;
    EngineState& e = engineState();
    const GridP& g = e.config.grid;
    GridFields& f = e.grid;
    const float floorAbs =
        floorSpeed > 0.0f && std::isfinite(floorSpeed) ? kPressureFloorShare * floorSpeed * g.cellSize : 0.0f;
    if (!ensureHierarchy(g)) {
        // Without the solve's storage (the card is full): plain Jacobi sweeps, the budget's
        // worth, through the pressure's ping-pong pair, measured once at the end.
        GridViewRW grid = gridFields();
        if (scrubAir && !ok(launchScrubAirP(grid))) return report;
        const int sweeps = budget > 1 ? budget : 1;
        for (int k = 0; k < sweeps; ++k) {
            if (!ok(launchJacobi(grid, f.pressureBack, g.cellSize * g.cellSize, openSides))) return report;
            std::swap(f.pressure, f.pressureBack);
            grid.pressure = f.pressure;
        }
        report.iterations = sweeps;
        report.cells = gridCellCount(g);
        report.residual = measurePressureResidual(openSides, floorAbs);
        report.converged = report.residual >= 0.0f && report.residual <= kPressureTolerance;
        return report;
    }
    Hierarchy& h = hierarchy();
    // The solve's workers kept awake (CPU build; nothing on the card): between the fine level's
    // launches the caller runs the small coarse levels alone, long enough for idle workers to
    // fall asleep, and level 1's launches are too short to pay for waking them.
    const PfxWorkersAwake awake;
    if (!buildLists(f, openSides, scrubAir)) return report;
    const MgList list = h.level[0].list();
    report.cells = list.count;

    // The fine vectors: free grids of the step (see the header).
    float* x = f.pressure;
    float* r = f.pressureBack;
    float* z = f.uWeight;
    float* s = f.vWeight;
    float* q = f.wWeight;
    const float hh = g.cellSize * g.cellSize;
    double* dotRz = &h.scalars->dot[0];
    double* dotSq = &h.scalars->dot[1];
    int* maxBits = h.scalars->maxBits;

    // Sealed regions first (z and s are free until the first V-cycle: the region scratch).
    report.sealedRegions = makeSealedRegionsSolvable(f.divergence, x, list, reinterpret_cast<int*>(z),
                                                     reinterpret_cast<int*>(s));
    if (report.sealedRegions == kRegionLaunchFailed) {
        report.sealedRegions = -1;
        return report;
    }

    // r = -div h^2 - A p (the pressure is already 0 outside the liquid).
    if (!ok(launchMgResidual(x, f.divergence, -hh, r, list, maxBits))) return report;
    float maxima[2];
    if (!readScalars(nullptr, maxima)) return report;
    // A warm start worse than none (the largest right side is the residual of p = 0: a sealed
    // box that just opened keeps a pressure that its new air contradicts) is dropped: the solve
    // starts from p = 0, so what it keeps is never worse than no pressure at all. The fine
    // residual grid is still 0 everywhere here (buildLists cleared it): the zeros to copy.
    if (maxima[0] > maxima[1]) {
        if (!ok(launchMgCopy(h.fineR, x, list)) ||
            !ok(launchMgResidual(x, f.divergence, -hh, r, list, maxBits)) || !readScalars(nullptr, maxima))
            return report;
    }
    // The residual is relative to the largest right side, or to the floor when that is larger
    // (a right side of float noise only: nothing to resolve relative to itself).
    // With neither (an all-zero right side under a warm start, and no floor) it is relative to
    // the start.
    float scale = std::fmax(maxima[1], floorAbs);
    if (!(scale > 0.0f)) scale = maxima[0];
    const float target = kPressureTolerance * scale;
    auto relative = [scale](float rm) { return scale > 0.0f ? rm / scale : 0.0f; };
    float rMax = maxima[0];
    if (rMax <= target) {
        report.converged = true;
        report.residual = relative(rMax);
        return report;
    }
    const float rStart = rMax;
    if (!ok(launchMgCopy(x, h.start, list)) || !vCycle(z, r, false, dotRz) ||
        !ok(launchPcgDirection(s, q, z, 0.0f, list, dotSq)))
        return report;
    double dots[2];
    if (!readScalars(dots, nullptr)) return report;
    double rz = dots[0], sq = dots[1];
    const int iterations = budget > 1 ? budget : 1;
    // A stall (no 10 % gain on the best residual for kStallIterations iterations in a row: the
    // float floor, or a breakdown) ends the solve early. The iterate with the smallest residual
    // is kept (the start included): the step before the iterate `it` copies iterate it - 1 when
    // that one was the best so far.
    float best = rMax;       // for the stall test
    float kept = rMax;       // the smallest residual met
    int keptAt = 0;          // its iterate
    bool keepNext = true;    // the current iterate is the best: copy it at the next step
    float trueRMax = -1.0f;  // the true residual of the current iterate, once measured
    int stalled = 0;
    for (int it = 0; it < iterations; ++it) {
        if (!(rz > 0.0) || !std::isfinite(rz)) break;  // nothing left to reduce, or a breakdown
        if (!(sq > 0.0) || !std::isfinite(sq)) break;
        const float alpha = static_cast<float>(rz / sq);
        // The step also makes the first red half sweep of the next V-cycle from the new residual.
        if (!ok(launchPcgStep(x, r, s, q, alpha, z, list, maxBits, keepNext ? h.keep : nullptr)))
            return report;
        if (!readScalars(nullptr, maxima)) break;
        report.iterations = it + 1;
        rMax = maxima[0];
        trueRMax = -1.0f;
        keepNext = std::isfinite(rMax) && rMax < kept;
        if (keepNext) {
            kept = rMax;
            keptAt = it + 1;
        }
        if (rMax < 0.9f * best) {
            best = rMax;
            stalled = 0;
        } else if (++stalled >= kStallIterations) {
            break;
        }
        bool restart = false;
        if (rMax <= target) {
            // The updated residual drifts from the true one in float: confirm with the true
            // residual, and go on from it (a fresh direction) when it is not there yet.
            if (!ok(launchMgResidual(x, f.divergence, -hh, r, list, maxBits))) return report;
            if (!readScalars(nullptr, maxima)) break;
            trueRMax = maxima[0];
            if (trueRMax <= target) {
                report.converged = true;
                break;
            }
            if (keptAt == it + 1) kept = trueRMax;
            restart = true;
        }
        if (!vCycle(z, r, !restart, dotRz)) return report;
        if (!readScalars(dots, nullptr)) break;
        const double rzNew = dots[0];
        if (!ok(launchPcgDirection(s, q, z, restart ? 0.0f : static_cast<float>(rzNew / rz), list, dotSq)))
            return report;
        if (!readScalars(dots, nullptr)) break;
        rz = rzNew;
        sq = dots[1];
    }
    if (report.converged) {
        report.residual = relative(trueRMax);
        return report;
    }
    // Ended above the tolerance: the budget ran out, or it ended early (a stall or a breakdown).
    // The pressure left is the one with the smallest true residual among the last iterate, the
    // best one met by the iteration's own residual and the start: never worse than the start.
    report.stalled = report.iterations < iterations;
    if (!ok(launchMgResidual(x, f.divergence, -hh, r, list, maxBits)) || !readScalars(nullptr, maxima))
        return report;
    float chosen = maxima[0];
    const float* restore = nullptr;
    if (keptAt != report.iterations && keptAt != 0) {
        if (!ok(launchMgResidual(h.keep, f.divergence, -hh, r, list, maxBits)) ||
            !readScalars(nullptr, maxima))
            return report;
        if (maxima[0] < chosen) {
            chosen = maxima[0];
            restore = h.keep;
        }
    }
    if (!(chosen <= rStart)) {
        chosen = rStart;
        restore = h.start;
    }
    if (restore != nullptr && !ok(launchMgCopy(restore, x, list))) return report;
    report.residual = relative(chosen);
    report.converged = chosen <= target;
    return report;
}

}  // namespace

BufferGroup& pressureSolveGroup() {
    static PressureSolveGroup group;
    return group;
}

PressureSolveReport solvePressure(int budget, uint32_t openSides, float floorSpeed, bool scrubAir) {
    PressureSolveReport report = solveOrStop(budget, openSides, floorSpeed, scrubAir);
    report.launchFailed = cudaPeekAtLastError() != cudaSuccess;
    return report;
}
