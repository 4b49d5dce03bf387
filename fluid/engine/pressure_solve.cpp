#include "fluid/engine/pressure_solve.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "fluid/engine/engine_buffer_groups.h"
#include "fluid/engine/engine_state.h"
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
constexpr int kCoarsestPairs = 12;
constexpr int kStallIterations = 6;

struct CoarseLevel {
    MgDims dims;
    float* x = nullptr;
    float* b = nullptr;
    float* r = nullptr;
    uint8_t* label = nullptr;
};

// The solve's own device storage: the labels of the finest level, the coarse levels and the
// reduction words (two doubles for the dot products, two float-bit maxima).
struct Hierarchy {
    MgDims fine;
    uint8_t* fineLabel = nullptr;
    int levels = 0;  // coarse levels in use
    CoarseLevel coarse[kMaxCoarseLevels];
    double* dots = nullptr;
    unsigned int* maxBits = nullptr;
    uint64_t bytes = 0;
};

Hierarchy& hierarchy() {
    static Hierarchy h;
    return h;
}

void releaseHierarchy() {
    Hierarchy& h = hierarchy();
    releaseDevice(h.fineLabel);
    for (CoarseLevel& l : h.coarse) {
        releaseDevice(l.x);
        releaseDevice(l.b);
        releaseDevice(l.r);
        releaseDevice(l.label);
        l.dims = MgDims{};
    }
    releaseDevice(h.dots);
    releaseDevice(h.maxBits);
    h.fine = MgDims{};
    h.levels = 0;
    h.bytes = 0;
}

template <class T>
bool make(T*& field, uint64_t count, uint64_t& bytes) {
    DeviceBuffer<T> b;
    if (b.allocate(count, true) != cudaSuccess) {
        cudaGetLastError();  // a failed allocation only sends this step to the plain sweeps
        return false;
    }
    bytes += b.bytes();
    field = b.detach();
    return true;
}

// Makes the hierarchy for the grid when it is missing or was made for another grid. False (and
// nothing held) when an allocation failed; the next solve tries again.
bool ensureHierarchy(const GridP& g) {
    Hierarchy& h = hierarchy();
    if (h.fineLabel != nullptr && h.fine.nx == g.nx && h.fine.ny == g.ny && h.fine.nz == g.nz) return true;
    releaseHierarchy();
    h.fine = MgDims{g.nx, g.ny, g.nz};
    bool ok = make(h.fineLabel, static_cast<uint64_t>(mgCells(h.fine)), h.bytes) &&
              make(h.dots, 2, h.bytes) && make(h.maxBits, 2, h.bytes);
    MgDims d = h.fine;
    while (ok && mgCells(d) > kCoarsestCells && h.levels < kMaxCoarseLevels) {
        const MgDims c = mgCoarser(d);
        if (mgCells(c) == mgCells(d)) break;
        CoarseLevel& l = h.coarse[h.levels];
        l.dims = c;
        const uint64_t n = static_cast<uint64_t>(mgCells(c));
        ok = make(l.x, n, h.bytes) && make(l.b, n, h.bytes) && make(l.r, n, h.bytes) &&
             make(l.label, n, h.bytes);
        ++h.levels;
        d = c;
    }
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
    void heldBytes(SolverBytes& b) const override { b.grid += hierarchy().bytes; }
};

// One level's view for the V-cycle: the finest level works on the caller's vectors.
struct LevelView {
    MgDims dims;
    float* x;
    const float* b;
    float* r;
    const uint8_t* label;
};

LevelView levelView(int level, float* fineX, const float* fineB, float* fineR) {
    Hierarchy& h = hierarchy();
    if (level == 0) return LevelView{h.fine, fineX, fineB, fineR, h.fineLabel};
    CoarseLevel& l = h.coarse[level - 1];
    return LevelView{l.dims, l.x, l.b, l.r, l.label};
}

void smoothForward(const LevelView& v, uint32_t open, int pairs) {
    for (int s = 0; s < pairs; ++s) {
        launchMgSmooth(v.x, v.b, v.label, v.dims, open, 0);
        launchMgSmooth(v.x, v.b, v.label, v.dims, open, 1);
    }
}
void smoothBackward(const LevelView& v, uint32_t open, int pairs) {
    for (int s = 0; s < pairs; ++s) {
        launchMgSmooth(v.x, v.b, v.label, v.dims, open, 1);
        launchMgSmooth(v.x, v.b, v.label, v.dims, open, 0);
    }
}

// z = M^-1 r: one V-cycle from z = 0. `scratch` is a fine-level vector free for the cycle.
void vCycle(float* z, const float* r, float* scratch, uint32_t open) {
    Hierarchy& h = hierarchy();
    launchClearF(z, static_cast<int>(mgCells(h.fine)));
    const int coarsest = h.levels;
    for (int l = 0; l < coarsest; ++l) {
        const LevelView v = levelView(l, z, r, scratch);
        smoothForward(v, open, kSmoothPairs);
        launchMgResidual(v.x, v.b, 1.0f, v.r, v.label, v.dims, open, false, nullptr);
        const CoarseLevel& c = h.coarse[l];
        launchMgRestrict(v.r, v.label, v.dims, c.b, c.x, c.label, c.dims);
    }
    const LevelView bottom = levelView(coarsest, z, r, scratch);
    smoothForward(bottom, open, coarsest > 0 ? kCoarsestPairs : kSmoothPairs);
    smoothBackward(bottom, open, coarsest > 0 ? kCoarsestPairs : kSmoothPairs);
    for (int l = coarsest - 1; l >= 0; --l) {
        const LevelView v = levelView(l, z, r, scratch);
        const CoarseLevel& c = h.coarse[l];
        launchMgProlong(c.x, c.dims, v.x, v.label, v.dims);
        smoothBackward(v, open, kSmoothPairs);
    }
}

float bitsToFloat(unsigned int u) {
    float f = 0.0f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Reads the reduction words back (and clears them for the next use). False on a failed copy.
bool readScalars(double dots[2], float maxima[2]) {
    Hierarchy& h = hierarchy();
    double d[2] = {0.0, 0.0};
    unsigned int m[2] = {0u, 0u};
    if (cudaMemcpy(d, h.dots, sizeof d, cudaMemcpyDeviceToHost) != cudaSuccess) return false;
    if (cudaMemcpy(m, h.maxBits, sizeof m, cudaMemcpyDeviceToHost) != cudaSuccess) return false;
    if (cudaMemset(h.dots, 0, sizeof d) != cudaSuccess) return false;
    if (cudaMemset(h.maxBits, 0, sizeof m) != cudaSuccess) return false;
    if (dots != nullptr) dots[0] = d[0], dots[1] = d[1];
    if (maxima != nullptr) maxima[0] = bitsToFloat(m[0]), maxima[1] = bitsToFloat(m[1]);
    return true;
}

}  // namespace

BufferGroup& pressureSolveGroup() {
    static PressureSolveGroup group;
    return group;
}

PressureSolveReport solvePressure(int budget, uint32_t openSides, float floorSpeed) {
    PressureSolveReport report;
    EngineState& e = engineState();
    const GridP& g = e.config.grid;
    GridFields& f = e.grid;
    if (!ensureHierarchy(g)) {
        // Without the solve's storage (the card is full): plain Jacobi sweeps, the budget's
        // worth, through the pressure's ping-pong pair.
        const int sweeps = budget > 1 ? budget : 1;
        for (int k = 0; k < sweeps; ++k) {
            launchJacobi(f.pressure, f.pressureBack, f.divergence, f.cellCount, f.solid, g,
                         g.cellSize * g.cellSize, openSides);
            std::swap(f.pressure, f.pressureBack);
        }
        report.iterations = sweeps;
        return report;
    }
    Hierarchy& h = hierarchy();
    const MgDims fine = h.fine;

    launchMgLabelFine(f.cellCount, f.solid, h.fineLabel, fine);
    for (int l = 0; l < h.levels; ++l) {
        const MgDims below = l == 0 ? fine : h.coarse[l - 1].dims;
        const uint8_t* belowLabel = l == 0 ? h.fineLabel : h.coarse[l - 1].label;
        launchMgLabelCoarse(belowLabel, below, h.coarse[l].label, h.coarse[l].dims);
    }

    // The fine vectors: free grids of the step (see the header).
    float* x = f.pressure;
    float* r = f.pressureBack;
    float* z = f.uWeight;
    float* s = f.vWeight;
    float* q = f.wWeight;
    const float hh = g.cellSize * g.cellSize;

    // r = -div h^2 - A p, with p cleared outside the liquid.
    launchMgResidual(x, f.divergence, -hh, r, h.fineLabel, fine, openSides, true, h.maxBits);
    float maxima[2];
    if (!readScalars(nullptr, maxima)) return report;
    const float floorAbs =
        floorSpeed > 0.0f && std::isfinite(floorSpeed) ? kPressureFloorShare * floorSpeed * g.cellSize : 0.0f;
    const float target = kPressureTolerance * std::fmax(maxima[1], floorAbs);
    float rMax = maxima[0];
    if (rMax <= target) {
        report.converged = true;
        return report;
    }

    vCycle(z, r, q, openSides);
    launchPcgDirection(s, z, 0.0f, h.fineLabel, fine);
    launchPcgDot(r, z, h.fineLabel, fine, h.dots);
    double dots[2];
    if (!readScalars(dots, nullptr)) return report;
    double rz = dots[0];
    const int iterations = budget > 1 ? budget : 1;
    // A stall (a sealed pocket of liquid, closed on all sides by walls and solids, whose
    // equations have no unique answer; or the float floor) ends the solve early: no 10 % gain on
    // the best residual for kStallIterations iterations in a row.
    float best = rMax;
    int stalled = 0;
    for (int it = 0; it < iterations; ++it) {
        if (!(rz > 0.0) || !std::isfinite(rz)) break;  // nothing left to reduce, or a breakdown
        launchMgApply(s, q, h.fineLabel, fine, openSides, h.dots);
        if (!readScalars(dots, nullptr)) break;
        const double sq = dots[0];
        if (!(sq > 0.0) || !std::isfinite(sq)) break;
        const float alpha = static_cast<float>(rz / sq);
        launchPcgStep(x, r, s, q, alpha, h.fineLabel, fine, h.maxBits);
        if (!readScalars(nullptr, maxima)) break;
        report.iterations = it + 1;
        rMax = maxima[0];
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
            launchMgResidual(x, f.divergence, -hh, r, h.fineLabel, fine, openSides, false, h.maxBits);
            if (!readScalars(nullptr, maxima)) break;
            if (maxima[0] <= target) {
                report.converged = true;
                break;
            }
            restart = true;
        }
        vCycle(z, r, q, openSides);
        launchPcgDot(r, z, h.fineLabel, fine, h.dots);
        if (!readScalars(dots, nullptr)) break;
        const double rzNew = dots[0];
        launchPcgDirection(s, z, restart ? 0.0f : static_cast<float>(rzNew / rz), h.fineLabel, fine);
        rz = rzNew;
    }
    return report;
}
