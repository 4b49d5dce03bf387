// The pressure solve on layouts written straight into the grid: liquid, air and solid cells at
// random with open and closed sides, and single cells whose answer is known. The solve must
// reach its tolerance on the equation the Jacobi sweep iterates (measured with the same
// neighbour rule), keep air and solid cells at 0, and give the same pressure on one and on all
// cores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "fluid/engine/pressure_solve.h"
#include "fluid/engine/step_passes.h"
#include "same_on_all_cores.h"
#include "step_test_helper.h"

namespace {

using namespace step_test;

struct Layout {
    std::vector<int> count;
    std::vector<uint8_t> solid;
    std::vector<float> div;
};

// Liquid in most cells below the top quarter, air above and in pockets, a few solid cells.
Layout randomLayout(const GridP& g, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const size_t n = static_cast<size_t>(gridCellCount(g));
    Layout l{std::vector<int>(n, 0), std::vector<uint8_t>(n, 0), std::vector<float>(n, 0.0f)};
    for (int k = 0; k < g.nz; ++k)
        for (int j = 0; j < g.ny; ++j)
            for (int i = 0; i < g.nx; ++i) {
                const size_t c = static_cast<size_t>(cellIndex(g, i, j, k));
                const int pick = static_cast<int>(rng() % 20);
                if (pick == 0) {
                    l.solid[c] = 1;
                } else if (k < 3 * g.nz / 4 && pick > 1) {
                    l.count[c] = 8;
                    l.div[c] = 20.0f * u(rng);
                }
            }
    return l;
}

void upload(const Layout& l) {
    GridFields& f = engineState().grid;
    ASSERT_EQ(cudaMemcpy(f.cellCount, l.count.data(), l.count.size() * 4, cudaMemcpyHostToDevice),
              cudaSuccess);
    ASSERT_EQ(cudaMemcpy(f.solid, l.solid.data(), l.solid.size(), cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(f.divergence, l.div.data(), l.div.size() * 4, cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemset(f.pressure, 0, l.div.size() * 4), cudaSuccess);
}

class PressureSolve : public StepTest {};

TEST_F(PressureSolve, ReachesItsToleranceOnRandomLayouts) {
    struct Case {
        const char* name;
        int nx, ny, nz;
        uint32_t open;
    } cases[] = {
        {"closed box", 24, 20, 16, 0},
        {"open floor and +x side", 17, 9, 23, OpenSide::NegZ | OpenSide::PosX},
        {"every side open, odd sizes", 13, 11, 9, 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setUpSolver(c.nx, c.ny, c.nz, 0.1f, 1000);
        const Layout l = randomLayout(grid(), 3);
        upload(l);
        const PressureSolveReport r = solvePressure(60, c.open, 1.0f);
        EXPECT_TRUE(r.converged);
        EXPECT_GE(r.iterations, 1);
        EXPECT_LE(r.iterations, 30);
        const float residual = measurePressureResidual(c.open);
        EXPECT_GE(residual, 0.0f);
        EXPECT_LE(residual, kPressureTolerance);
        const std::vector<float> p = readDevice(engineState().grid.pressure, l.div.size());
        for (size_t i = 0; i < p.size(); ++i)
            if (l.count[i] == 0 || l.solid[i] != 0) {
                ASSERT_EQ(p[i], 0.0f) << "cell " << i;
            }
        shutdownSolver();
    }
}

TEST_F(PressureSolve, SingleCellsGetTheirKnownPressure) {
    // A liquid cell closed on every side has no equation and keeps 0; a liquid cell whose only
    // open neighbour is the outside of an open side gets p = -div h^2.
    setUpSolver(8, 8, 8, 0.5f, 1000);
    const GridP& g = grid();
    Layout l{std::vector<int>(512, 0), std::vector<uint8_t>(512, 0), std::vector<float>(512, 0.0f)};
    const int enclosed = cellIndex(g, 3, 3, 3);
    const int edge = cellIndex(g, 0, 1, 1);
    for (const int c : {enclosed, edge}) {
        l.count[static_cast<size_t>(c)] = 8;
        l.div[static_cast<size_t>(c)] = 2.0f;
    }
    for (const int3& o :
         {int3{-1, 0, 0}, int3{1, 0, 0}, int3{0, -1, 0}, int3{0, 1, 0}, int3{0, 0, -1}, int3{0, 0, 1}})
        l.solid[static_cast<size_t>(cellIndex(g, 3 + o.x, 3 + o.y, 3 + o.z))] = 1;
    for (const int3& o : {int3{1, 0, 0}, int3{0, -1, 0}, int3{0, 1, 0}, int3{0, 0, -1}, int3{0, 0, 1}})
        l.solid[static_cast<size_t>(cellIndex(g, 0 + o.x, 1 + o.y, 1 + o.z))] = 1;
    upload(l);
    const PressureSolveReport r = solvePressure(60, OpenSide::NegX, 0.0f);
    EXPECT_TRUE(r.converged);
    const std::vector<float> p = readDevice(engineState().grid.pressure, 512);
    EXPECT_EQ(p[static_cast<size_t>(enclosed)], 0.0f);
    EXPECT_NEAR(p[static_cast<size_t>(edge)], -2.0f * 0.25f, 1e-5f);
}

TEST_F(PressureSolve, SealedRegionsAreMadeSolvable) {
    // Regions of liquid sealed by solids, with divergences that no pressure could remove (their
    // sums are not 0), beside liquid that touches air: the solve removes each sealed region's
    // mean, reaches its tolerance on every cell and leaves finite pressures.
    struct Case {
        const char* name;
        int lo, hi;  // the sealed pocket: cells [lo, hi] on every axis
    } cases[] = {{"2 x 2 x 2 pocket", 3, 4}, {"5 x 5 x 5 pocket", 1, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setUpSolver(8, 8, 8, 0.5f, 1000);
        const GridP& g = grid();
        Layout l{std::vector<int>(512, 0), std::vector<uint8_t>(512, 1), std::vector<float>(512, 0.0f)};
        for (int k = c.lo; k <= c.hi; ++k)
            for (int j = c.lo; j <= c.hi; ++j)
                for (int i = c.lo; i <= c.hi; ++i) {
                    const size_t cell = static_cast<size_t>(cellIndex(g, i, j, k));
                    l.solid[cell] = 0;
                    l.count[cell] = 8;
                    l.div[cell] = 1.0f + 0.1f * static_cast<float>(i + 2 * j);
                }
        // A column of liquid under air in the corner (not sealed: it keeps its right side).
        for (int k = 0; k < 8; ++k) {
            const size_t cell = static_cast<size_t>(cellIndex(g, 7, 7, k));
            l.solid[cell] = 0;
            l.count[cell] = k < 6 ? 8 : 0;
            l.div[cell] = k < 6 ? 0.5f : 0.0f;
        }
        upload(l);
        const PressureSolveReport r = solvePressure(60, 0, 1.0f);
        EXPECT_TRUE(r.converged);
        EXPECT_EQ(r.sealedRegions, 1);
        EXPECT_GE(r.residual, 0.0f);
        EXPECT_LE(r.residual, kPressureTolerance);
        EXPECT_LE(measurePressureResidual(0, kPressureFloorShare * 0.5f), kPressureTolerance);
        const std::vector<float> div = readDevice(engineState().grid.divergence, 512);
        double sum = 0.0;
        for (size_t i = 0; i < 512; ++i)
            if (l.solid[i] == 0 && l.count[i] != 0 && (i % 64) / 8 != 7) sum += div[i];
        EXPECT_NEAR(sum, 0.0, 1e-4) << "the sealed region's right side sums to 0";
        EXPECT_FLOAT_EQ(div[static_cast<size_t>(cellIndex(g, 7, 7, 0))], 0.5f);
        for (float v : readDevice(engineState().grid.pressure, 512)) ASSERT_TRUE(std::isfinite(v));
        shutdownSolver();
    }
}

TEST_F(PressureSolve, ReportsEachOutcomeWithItsTrueResidual) {
    // Each way a solve can end: the report's residual is the true relative residual of the
    // pressure left behind (measured again over the grid), and never worse than the start's.
    struct Case {
        const char* name;
        int budget;
        bool sealed;      // a sealed pocket whose equation the solve cannot make solvable
        bool zeroRhs;     // an all-zero divergence
        float warmStart;  // the pressure the liquid starts from
        bool converged, stalled;
    } cases[] = {
        {"converged", 60, false, false, 0.0f, true, false},
        {"budget spent", 1, false, false, 0.0f, false, false},
        {"stalled", 60, true, false, 0.0f, false, true},
        {"zero right side", 60, false, true, 0.0f, true, false},
        {"zero right side under a warm start", 60, false, true, 3.0f, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setUpSolver(16, 12, 10, 0.1f, 1000);
        Layout l = randomLayout(grid(), 5);
        if (c.sealed) {
            // The solve's storage is made first; then the card is full, so the sealed pocket's
            // correction cannot be had and its equation keeps a right side that sums to 12.
            upload(l);
            solvePressure(60, 0, 1.0f);
            PfxSimConfig sim = pfxSimConfig();
            sim.failAllocBeyondBytes = static_cast<int64_t>(pfxSimBytesInUse());
            configure(sim);
            std::fill(l.count.begin(), l.count.end(), 0);
            std::fill(l.solid.begin(), l.solid.end(), uint8_t{1});
            for (int k = 3; k <= 5; ++k)
                for (int j = 3; j <= 5; ++j)
                    for (int i = 3; i <= 5; ++i) {
                        const size_t cell = static_cast<size_t>(cellIndex(grid(), i, j, k));
                        l.solid[cell] = 0;
                        l.count[cell] = 8;
                        l.div[cell] = 1.0f + 0.1f * static_cast<float>(i + j);
                    }
        }
        if (c.zeroRhs) std::fill(l.div.begin(), l.div.end(), 0.0f);
        upload(l);
        if (c.warmStart != 0.0f) {
            std::vector<float> p(l.div.size(), 0.0f);
            for (size_t i = 0; i < p.size(); ++i)
                if (l.count[i] != 0 && l.solid[i] == 0) p[i] = c.warmStart * static_cast<float>(i % 7);
            ASSERT_EQ(cudaMemcpy(engineState().grid.pressure, p.data(), p.size() * 4, cudaMemcpyHostToDevice),
                      cudaSuccess);
        }
        const float floorAbs = c.warmStart != 0.0f ? 0.0f : kPressureFloorShare * 1.0f * grid().cellSize;
        const float start = measurePressureResidual(0, floorAbs);
        const PressureSolveReport r = solvePressure(c.budget, 0, c.warmStart != 0.0f ? 0.0f : 1.0f);
        EXPECT_EQ(r.converged, c.converged);
        EXPECT_EQ(r.stalled, c.stalled);
        EXPECT_LE(r.iterations, c.budget);
        ASSERT_GE(r.residual, 0.0f);
        if (c.warmStart == 0.0f) {
            EXPECT_NEAR(r.residual, measurePressureResidual(0, floorAbs), 1e-3f * r.residual + 1e-7f);
            EXPECT_LE(r.residual, start * (1.0f + 1e-5f)) << "a worse pressure than the start";
        }
        if (c.converged) {
            EXPECT_LE(r.residual, kPressureTolerance);
        } else {
            EXPECT_GT(r.residual, kPressureTolerance);
        }
        if (c.zeroRhs && c.warmStart == 0.0f) {
            EXPECT_EQ(r.iterations, 0);
            EXPECT_EQ(r.residual, 0.0f);
        }
        if (c.sealed) {
            EXPECT_EQ(r.sealedRegions, -1);
        }
        for (float v : readDevice(engineState().grid.pressure, l.div.size())) ASSERT_TRUE(std::isfinite(v));
        PfxSimConfig sim = pfxSimConfig();
        sim.failAllocBeyondBytes = -1;
        configure(sim);
        shutdownSolver();
    }
}

TEST_F(PressureSolve, NeverKeepsAPressureWorseThanNone) {
    // A sealed box full of liquid holds its hydrostatic pressure; then it opens (its top layer
    // turns to air, or its top side opens) and the next solve starts warm from that pressure,
    // which the new outside at p = 0 contradicts, with a budget below the panel's least. What the
    // solve keeps is never worse than p = 0, whose residual is the largest right side.
    struct Case {
        const char* name;
        bool airLid;  // the top layer is air (else the top side is open)
        int budget;
    } cases[] = {
        {"lid turned to air, 1 iteration", true, 1},
        {"lid turned to air, 4 iterations", true, 4},
        {"top side opened, 1 iteration", false, 1},
        {"top side opened, 4 iterations", false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setUpSolver(16, 12, 10, 0.1f, 1000);
        const GridP& g = grid();
        const size_t n = static_cast<size_t>(gridCellCount(g));
        Layout l{std::vector<int>(n, 8), std::vector<uint8_t>(n, 0), std::vector<float>(n, 0.0f)};
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<float> p(n, 0.0f);
        for (int k = 0; k < g.nz; ++k)
            for (int j = 0; j < g.ny; ++j)
                for (int i = 0; i < g.nx; ++i) {
                    const size_t cell = static_cast<size_t>(cellIndex(g, i, j, k));
                    l.div[cell] = u(rng);
                    p[cell] = 5.0f * static_cast<float>(g.nz - k);  // the sealed box's pressure
                    if (c.airLid && k == g.nz - 1) l.count[cell] = 0, l.div[cell] = 0.0f, p[cell] = 0.0f;
                }
        upload(l);
        ASSERT_EQ(cudaMemcpy(engineState().grid.pressure, p.data(), n * 4, cudaMemcpyHostToDevice),
                  cudaSuccess);
        const uint32_t open = c.airLid ? 0u : static_cast<uint32_t>(OpenSide::PosZ);
        const PressureSolveReport r = solvePressure(c.budget, open, 0.0f);
        EXPECT_FALSE(r.converged);
        ASSERT_GE(r.residual, 0.0f);
        EXPECT_LE(r.residual, 1.0f) << "worse than p = 0";
        EXPECT_LE(measurePressureResidual(open, 0.0f), 1.0f) << "worse than p = 0";
        for (float v : readDevice(engineState().grid.pressure, n)) ASSERT_TRUE(std::isfinite(v));
        shutdownSolver();
    }
}

TEST_F(PressureSolve, SameOnOneAndAllCores) {
    const auto [one, all] = same_on_all_cores::onOneAndAllCores([&] {
        setUpSolver(20, 18, 16, 0.1f, 1000);
        upload(randomLayout(grid(), 11));
        solvePressure(60, OpenSide::PosZ, 1.0f);
        std::vector<float> p =
            readDevice(engineState().grid.pressure, static_cast<size_t>(gridCellCount(grid())));
        shutdownSolver();
        return p;
    });
    // The dot products sum in a different order on more cores: equal to the solve's tolerance.
    float scale = 0.0f;
    for (float v : one) scale = std::fmax(scale, std::fabs(v));
    ASSERT_GT(scale, 0.0f);
    EXPECT_TRUE(same_on_all_cores::closeElements(one, all, 0.0, 10.0 * kPressureTolerance * scale));
}

}  // namespace
