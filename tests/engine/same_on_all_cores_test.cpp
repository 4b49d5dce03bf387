// Engine passes on one thread and on all cores (same_on_all_cores.h): the particle-to-grid
// transfer, the grid passes of the projection (density, divergence, pressure solve, projection
// and boundaries), the open-side compaction, the narrow band's compaction, the display staging and the
// fluid probe give the same results however their blocks are shared out. Every case builds its
// scene from scratch in both runs; particle velocities are functions of position, so that a
// particle is known by its record whatever order the passes leave the pool in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fluid/engine/narrow_band.h"
#include "fluid/engine/particle_compaction.h"
#include "fluid/engine/particle_staging.h"
#include "fluid/engine/probes.h"
#include "fluid/engine/step_passes.h"
#include "fluid/engine/step_rules.h"
#include "same_on_all_cores.h"
#include "step_factory_params.h"
#include "step_test_helper.h"

namespace {

using namespace step_test;
using namespace same_on_all_cores;

struct ParticleRecord {
    float4 pos;
    float4 vel;
};

class SameOnAllCores : public StepTest {
protected:
    // A fresh solver of 12 x 12 x 14 cells of 0.1 m with a block of water in it, particle
    // velocities and birth keys set from their positions.
    static int pourScene() {
        shutdownSolver();
        releaseKeptBuffers();
        resetStepState();
        setUpSolver(12, 12, 14, 0.1f, 60000);
        const int n = fillCells(1, 9, 2, 10, 0, 9, 8, 7);
        // The fill's order (and the birth keys it hands out with it) may differ between runs:
        // the pool is rewritten in sorted order, keys made from positions.
        std::vector<float4> pos = livePos(), vel(pos.size());
        std::sort(pos.begin(), pos.end(),
                  [](const float4& a, const float4& b) { return std::memcmp(&a, &b, sizeof(float4)) < 0; });
        for (size_t i = 0; i < pos.size(); ++i) {
            const float h =
                std::sin(pos[i].x * 12.9898f + pos[i].y * 78.233f + pos[i].z * 37.719f) * 43758.547f;
            vel[i] = make_float4(std::sin(pos[i].x * 7.0f) * 2.0f, pos[i].y - 0.6f, -pos[i].z * 1.5f,
                                 h - std::floor(h));  // w: the birth key, in [0, 1)
        }
        writePos(pos);
        writeVel(vel);
        return n;
    }
    static void writeVel(const std::vector<float4>& vel) {
        EXPECT_EQ(cudaMemcpy(engineState().pool.vel, vel.data(), vel.size() * sizeof(float4),
                             cudaMemcpyHostToDevice),
                  cudaSuccess);
    }
    static void writePos(const std::vector<float4>& pos) {
        EXPECT_EQ(cudaMemcpy(engineState().pool.pos, pos.data(), pos.size() * sizeof(float4),
                             cudaMemcpyHostToDevice),
                  cudaSuccess);
    }
    static std::vector<ParticleRecord> liveRecords() {
        const auto pos = livePos(), vel = liveVel();
        std::vector<ParticleRecord> r(pos.size());
        for (size_t i = 0; i < r.size(); ++i) r[i] = ParticleRecord{pos[i], vel[i]};
        return r;
    }
};

}  // namespace

TEST_F(SameOnAllCores, ParticleToGrid) {
    struct Grids {
        std::vector<float> faces[6];
        std::vector<int32_t> counts;
        int particles = 0;
    };
    const auto [one, all] = onOneAndAllCores([] {
        Grids r;
        r.particles = pourScene();
        clearTransferGrids();
        runParticleToGrid();
        const EngineState& e = engineState();
        const GridP& g = grid();
        const size_t fu = gridFacesU(g), fv = gridFacesV(g), fw = gridFacesW(g);
        r.faces[0] = readDevice(e.grid.u, fu);
        r.faces[1] = readDevice(e.grid.v, fv);
        r.faces[2] = readDevice(e.grid.w, fw);
        r.faces[3] = readDevice(e.grid.uWeight, fu);
        r.faces[4] = readDevice(e.grid.vWeight, fv);
        r.faces[5] = readDevice(e.grid.wWeight, fw);
        r.counts = readDevice(e.grid.cellCount, static_cast<size_t>(gridCellCount(g)));
        return r;
    });
    ASSERT_GT(one.particles, 5000);
    EXPECT_EQ(one.particles, all.particles);
    int64_t counted = 0;
    for (int32_t c : one.counts) counted += c;
    EXPECT_EQ(counted, one.particles);
    EXPECT_TRUE(bitIdentical(one.counts, all.counts));
    for (int k = 0; k < 6; ++k)
        EXPECT_TRUE(closeElements(one.faces[k], all.faces[k], 1e-5, 1e-6)) << "array " << k;
}

TEST_F(SameOnAllCores, DensityDivergenceAndProjection) {
    // The density is made from the counts cell by cell: the same bits. The divergence is per cell
    // too, from faces that the transfer sums in another order on more cores (ParticleToGrid
    // above), and the solve's dot products sum in another order as well: both agree closely.
    struct Grids {
        std::vector<float> density, divergence, faces[3];
        int iterations = 0;
    };
    const auto [one, all] = onOneAndAllCores([] {
        Grids r;
        pourScene();
        const StepParams p = factoryStepParams();
        const float dt = p.frameDt / 4.0f;
        clearTransferGrids();
        runParticleToGrid();
        runBodyForces(p, dt);
        runBoundaries(p.openSides);
        runDensityAndDivergence(p, dt, particlesPerCellInverse(engineState().pool.particlesPerCell));
        const EngineState& e = engineState();
        const GridP& g = grid();
        r.density = readDevice(e.grid.density, static_cast<size_t>(gridCellCount(g)));
        r.divergence = readDevice(e.grid.divergence, static_cast<size_t>(gridCellCount(g)));
        runPressureSolve(p, false);
        r.iterations = e.timers.pressureIterations;
        r.faces[0] = readDevice(e.grid.u, gridFacesU(g));
        r.faces[1] = readDevice(e.grid.v, gridFacesV(g));
        r.faces[2] = readDevice(e.grid.w, gridFacesW(g));
        return r;
    });
    EXPECT_GT(one.iterations, 0);
    EXPECT_TRUE(bitIdentical(one.density, all.density));
    double divergence = 0.0;
    for (float v : one.divergence) divergence = std::max(divergence, std::fabs(double(v)));
    ASSERT_GT(divergence, 0.0);
    EXPECT_TRUE(closeElements(one.divergence, all.divergence, 0.0, 1e-4 * divergence));
    double speed = 0.0;
    for (float v : one.faces[2]) speed = std::max(speed, std::fabs(double(v)));
    ASSERT_GT(speed, 0.0);
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(closeElements(one.faces[k], all.faces[k], 0.0, 1e-2 * speed)) << "component " << k;
}

TEST_F(SameOnAllCores, GridToParticleAndSeparation) {
    // The transfer back and the separation are per particle: the same bits however the blocks
    // are shared out. The face grids they read agree only closely (the scatter's sums,
    // ParticleToGrid above), so the second run is handed the first run's faces.
    struct Result {
        std::vector<ParticleRecord> afterTransfer, afterSeparation;
    };
    struct Grids {
        std::vector<float> faces[6];
    };
    Grids held;
    const auto [one, all] = onOneAndAllCores([&held] {
        Result r;
        pourScene();
        const StepParams p = factoryStepParams();
        const float dt = p.frameDt / 4.0f;
        const float ppcInv = particlesPerCellInverse(engineState().pool.particlesPerCell);
        clearTransferGrids();
        runParticleToGrid();
        runBodyForces(p, dt);
        runBoundaries(p.openSides);
        runDensityAndDivergence(p, dt, ppcInv);
        runPressureSolve(p, false);
        const EngineState& e = engineState();
        const GridP& g = grid();
        float* faces[6] = {e.grid.u, e.grid.v, e.grid.w, e.grid.uOld, e.grid.vOld, e.grid.wOld};
        const long long counts[6] = {gridFacesU(g), gridFacesV(g), gridFacesW(g),
                                     gridFacesU(g), gridFacesV(g), gridFacesW(g)};
        for (int k = 0; k < 6; ++k) {
            if (held.faces[k].empty())
                held.faces[k] = readDevice(faces[k], counts[k]);
            else
                EXPECT_EQ(cudaMemcpy(faces[k], held.faces[k].data(), counts[k] * sizeof(float),
                                     cudaMemcpyHostToDevice),
                          cudaSuccess);
        }
        runGridToParticle(p, dt, ppcInv);
        r.afterTransfer = liveRecords();
        runSeparation(p, dt, ppcInv);
        r.afterSeparation = liveRecords();
        return r;
    });
    ASSERT_GT(one.afterTransfer.size(), 5000u);
    EXPECT_TRUE(bitIdentical(one.afterTransfer, all.afterTransfer));
    EXPECT_TRUE(bitIdentical(one.afterSeparation, all.afterSeparation));
    // The separation moved particles (the pour is crowded in places).
    int moved = 0;
    for (size_t i = 0; i < one.afterTransfer.size(); ++i)
        moved += std::memcmp(&one.afterTransfer[i].pos, &one.afterSeparation[i].pos, sizeof(float4)) != 0;
    EXPECT_GT(moved, 0);
}

TEST_F(SameOnAllCores, OpenSideCompaction) {
    struct Result {
        int removed = 0, live = 0;
        std::vector<ParticleRecord> particles;
    };
    const auto [one, all] = onOneAndAllCores([] {
        Result r;
        pourScene();
        // Every particle in a cell with (i + j + k) % 3 == 0 is parked left of the domain.
        std::vector<float4> pos = livePos();
        const GridP& g = grid();
        for (float4& p : pos) {
            const int i = static_cast<int>(p.x / g.cellSize), j = static_cast<int>(p.y / g.cellSize),
                      k = static_cast<int>(p.z / g.cellSize);
            if ((i + j + k) % 3 == 0) p.x = g.originX - 5.0f * g.cellSize;
        }
        writePos(pos);
        r.removed = compactParticlesInBounds();
        r.live = engineState().pool.count;
        r.particles = liveRecords();
        return r;
    });
    ASSERT_GT(one.removed, 1000);
    EXPECT_EQ(one.removed, all.removed);
    EXPECT_EQ(one.live, all.live);
    EXPECT_TRUE(sameSet(one.particles, all.particles));
}

TEST_F(SameOnAllCores, NarrowBandCompaction) {
    struct Result {
        std::vector<ParticleRecord> particles;
        std::vector<uint8_t> held;
        std::vector<int32_t> banks;
        int64_t culled = 0, births = 0;
    };
    const auto [one, all] = onOneAndAllCores([] {
        Result r;
        pourScene();
        StepParams p = factoryParams();
        p.narrowBand = 1;
        p.bandWidth = 2;
        clearTransferGrids();
        runParticleToGrid();
        stepNarrowBand(p, 0, 12345u, p.frameDt);
        const EngineState& e = engineState();
        const size_t cells = static_cast<size_t>(gridCellCount(grid()));
        r.particles = liveRecords();
        r.held = readDevice(e.grid.heldMask, cells);
        r.banks = readDevice(e.grid.heldCount, cells);
        r.culled = e.ledger.bandCull;
        r.births = e.ledger.nbBirths;
        return r;
    });
    ASSERT_GT(one.culled, 400) << "the scene is deep enough to hold cells";
    EXPECT_EQ(one.culled, all.culled);
    EXPECT_EQ(one.births, all.births);
    EXPECT_TRUE(bitIdentical(one.held, all.held));
    EXPECT_TRUE(bitIdentical(one.banks, all.banks));
    EXPECT_TRUE(sameSet(one.particles, all.particles));
}

TEST_F(SameOnAllCores, DisplayStaging) {
    struct Staged {
        float4 point;
        float4 vel;
        uint32_t cls;  // the class byte, widened, and explicit padding: every byte is set
        uint32_t pad[3];
    };
    static_assert(sizeof(Staged) == 48);
    struct Result {
        std::vector<Staged> subset, everything;
    };
    const auto [one, all] = onOneAndAllCores([] {
        Result r;
        const int n = pourScene();
        // A subset: the particles whose key passes the keep test, as long as they all fit; when
        // more pass than max, the slot limit cuts them in launch order, so max grows until none
        // is cut (the number that pass does not depend on the order).
        auto stage = [](int max, std::vector<Staged>& out) {
            std::vector<float4> points(max), vel(max);
            std::vector<uint8_t> cls(max);
            const int staged = stageParticles(points.data(), max, 0, vel.data(), cls.data());
            out.clear();
            for (int i = 0; i < staged; ++i) out.push_back(Staged{points[i], vel[i], cls[i], {0, 0, 0}});
        };
        for (int max = n / 3; max < n; max += n / 50) {
            stage(max, r.subset);
            if (static_cast<int>(r.subset.size()) < max) break;
        }
        stage(n + 10, r.everything);
        return r;
    });
    ASSERT_GT(one.subset.size(), 1000u);
    ASSERT_LT(one.subset.size(), one.everything.size() * 2 / 3);
    EXPECT_TRUE(sameSet(one.subset, all.subset));
    EXPECT_TRUE(sameSet(one.everything, all.everything));
}

TEST_F(SameOnAllCores, FluidProbe) {
    struct Result {
        std::vector<float> means;
        int count = 0;
        bool ok = false;
    };
    const auto [one, all] = onOneAndAllCores([] {
        Result r;
        pourScene();
        float3 meanPos{}, meanVel{};
        r.ok = probeFluid(&meanPos, &meanVel, &r.count);
        r.means = {meanPos.x, meanPos.y, meanPos.z, meanVel.x, meanVel.y, meanVel.z};
        return r;
    });
    ASSERT_TRUE(one.ok);
    ASSERT_TRUE(all.ok);
    ASSERT_GT(one.count, 5000);
    EXPECT_EQ(one.count, all.count);
    EXPECT_TRUE(closeElements(one.means, all.means, 1e-6, 1e-7));
}
