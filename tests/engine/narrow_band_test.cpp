// The narrow band on a set-up solver: the band depths, full submersion, refills where the
// surface comes back down, the particle ledger, and a deep pool at rest whose water (live
// particles plus banked ballast) stays what the fill made. Particle order after the passes is
// not fixed, so the tests compare counts per layer and sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <tuple>
#include <vector>

#include "fluid/engine/narrow_band.h"
#include "fluid/engine/step_passes.h"
#include "fluid/kernels/narrow_band_hold.h"
#include "fluid/whitewater/whitewater_state.h"
#include "step_test_helper.h"

namespace {

using namespace step_test;
using namespace FluidCuda;

constexpr int kN = 8;    // cells along x and y
constexpr int kNz = 12;  // cells along z
constexpr float kH = 0.1f;

class NarrowBand : public StepTest {
protected:
    void SetUp() override {
        StepTest::SetUp();
        setUpSolver(kN, kN, kNz, kH, 60000);
    }

    // Fills layers 0..top of the whole grid with 8 particles per cell.
    static int fillLayers(int top) { return fillCells(0, kN - 1, 0, kN - 1, 0, top, 8); }

    static StepParams bandParams(int bandWidth) {
        StepParams p = factoryParams();
        p.narrowBand = 1;
        p.bandWidth = bandWidth;
        return p;
    }

    // One transfer and the band passes of one substep, as the step runs them.
    static void transferAndBand(const StepParams& p, uint32_t seed = 12345u) {
        clearTransferGrids();
        runParticleToGrid();
        stepNarrowBand(p, 0, seed, p.frameDt);
    }

    static std::vector<uint8_t> heldMask() {
        return readDevice(engineState().grid.heldMask, static_cast<size_t>(gridCellCount(grid())));
    }
    static std::vector<int> heldCount() {
        return readDevice(engineState().grid.heldCount, static_cast<size_t>(gridCellCount(grid())));
    }
    // Live particles per layer k.
    static std::vector<int> perLayer() {
        std::vector<int> n(kNz, 0);
        for (const float4& q : livePos()) ++n[cellOf(grid(), q.x, q.y, q.z).z];
        return n;
    }
    static int cell(int i, int j, int k) { return cellIndex(grid(), i, j, k); }
    static void writeLive(const std::vector<float4>& pos, const std::vector<float4>& vel) {
        EngineState& e = engineState();
        ASSERT_EQ(pos.size(), vel.size());
        ASSERT_LE(static_cast<int>(pos.size()), e.pool.capacity);
        ASSERT_EQ(cudaMemcpy(e.pool.pos, pos.data(), pos.size() * sizeof(float4), cudaMemcpyHostToDevice),
                  cudaSuccess);
        ASSERT_EQ(cudaMemcpy(e.pool.vel, vel.data(), vel.size() * sizeof(float4), cudaMemcpyHostToDevice),
                  cudaSuccess);
        e.pool.count = static_cast<int>(pos.size());
    }
    template <class T>
    static void fillDevice(T* dst, size_t n, T value) {
        const std::vector<T> v(n, value);
        ASSERT_EQ(cudaMemcpy(dst, v.data(), n * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
    }
};

// A liquid cell more than B cells from air is held; the layer B + 1 deep keeps its particles
// while its bank tracks them; deeper layers lose theirs. Band widths are clamped to 2..6.
TEST_F(NarrowBand, BandDepthsFollowTheClampedWidth) {
    struct Case {
        int bandWidth;
        int B;
    };
    const Case cases[] = {{3, 3}, {2, 2}, {1, 2}, {-4, 2}, {6, 6}, {10, 6}};
    const int top = 9;  // liquid in layers 0..9, air in 10 and 11
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bandWidth " << c.bandWidth);
        const int filled = fillLayers(top);
        ASSERT_EQ(filled, kN * kN * (top + 1) * 8);
        ASSERT_EQ(narrowBandWidth(c.bandWidth), c.B);
        transferAndBand(bandParams(c.bandWidth));

        // Band distance of layer k is top + 1 - k: held where it exceeds B.
        const int deepestKept = top - c.B;  // distance B + 1
        const std::vector<int> layers = perLayer();
        const std::vector<uint8_t> held = heldMask();
        const std::vector<int> bank = heldCount();
        for (int k = 0; k < kNz; ++k) {
            const bool expectHeld = k <= deepestKept;
            // Deeper than B + 1: ballast (particles removed); B + 1: held, keeping its particles.
            const uint8_t expectState =
                k < deepestKept ? kNbHeldBallast : (k == deepestKept ? kNbHeldKeeping : kNbFree);
            const int expectLive = (k >= deepestKept && k <= top) ? kN * kN * 8 : 0;
            EXPECT_EQ(layers[k], expectLive) << "layer " << k;
            for (int j = 0; j < kN; ++j)
                for (int i = 0; i < kN; ++i) {
                    ASSERT_EQ(held[cell(i, j, k)], expectState) << "layer " << k;
                    ASSERT_EQ(bank[cell(i, j, k)], expectHeld ? 8 : 0) << "layer " << k;
                }
        }
        const int removed = deepestKept * kN * kN * 8;
        EXPECT_EQ(engineState().ledger.bandCull, removed);
        EXPECT_EQ(engineState().ledger.nbBirths, 0);
        EXPECT_EQ(engineState().pool.count, filled - removed);
    }
}

// With no air cell at all every liquid cell is held, but a compaction that would leave no
// particle is discarded: the particles stay.
TEST_F(NarrowBand, FullySubmergedDomainKeepsItsParticles) {
    const int filled = fillLayers(kNz - 1);
    const std::vector<float4> before = livePos();
    transferAndBand(bandParams(3));
    EXPECT_EQ(engineState().pool.count, filled);
    EXPECT_EQ(engineState().ledger.bandCull, 0);
    // Held, and (the removal not taken) keeping their particles.
    const std::vector<uint8_t> held = heldMask();
    EXPECT_EQ(std::count(held.begin(), held.end(), kNbHeldKeeping), static_cast<long>(held.size()));
    const std::vector<int> bank = heldCount();
    EXPECT_EQ(std::count(bank.begin(), bank.end(), 8), static_cast<long>(bank.size()));
    // The same particles (the compaction result was not taken).
    std::vector<float4> after = livePos();
    auto key = [](const float4& a, const float4& b) {
        return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
    };
    std::vector<float4> b = before;
    std::sort(b.begin(), b.end(), key);
    std::sort(after.begin(), after.end(), key);
    ASSERT_EQ(b.size(), after.size());
    for (size_t i = 0; i < b.size(); ++i) ASSERT_TRUE(b[i].x == after[i].x && b[i].z == after[i].z);
}

// Solid cells are never held (a stale mark on one is cleared) and do not count as air: above a
// solid slab with no air the liquid is held; below it an air pocket keeps its neighbours in the
// band.
TEST_F(NarrowBand, SolidCellsAreNeverHeld) {
    // A solid slab across layer 3 under a full domain with one air cell in layer 1.
    EngineState& e = engineState();
    std::vector<uint8_t> solid(gridCellCount(grid()), 0);
    for (int j = 0; j < kN; ++j)
        for (int i = 0; i < kN; ++i) solid[cell(i, j, 3)] = 1;
    ASSERT_EQ(cudaMemcpy(e.grid.solid, solid.data(), solid.size(), cudaMemcpyHostToDevice), cudaSuccess);
    fillLayers(kNz - 1);  // the fill leaves solid cells empty
    // Empty one cell of layer 1 (an air pocket).
    std::vector<float4> pos, vel;
    const std::vector<float4> all = livePos(), allVel = liveVel();
    for (size_t n = 0; n < all.size(); ++n) {
        const int3 c = cellOf(grid(), all[n].x, all[n].y, all[n].z);
        if (c.x == 4 && c.y == 4 && c.z == 1) continue;
        pos.push_back(all[n]);
        vel.push_back(allVel[n]);
    }
    writeLive(pos, vel);
    fillDevice(e.grid.heldMask + cell(0, 0, 3), 1, uint8_t{1});  // a stale mark on a solid cell
    transferAndBand(bandParams(2));
    const std::vector<uint8_t> held = heldMask();
    for (int j = 0; j < kN; ++j)
        for (int i = 0; i < kN; ++i) ASSERT_EQ(held[cell(i, j, 3)], 0);
    // The pocket's neighbours are in the band (distance 1), so they are not held.
    EXPECT_EQ(held[cell(4, 4, 0)], 0);
    EXPECT_EQ(held[cell(5, 4, 1)], 0);
    EXPECT_EQ(held[cell(4, 4, 2)], 0);
    // Far from the pocket and below the slab: held.
    EXPECT_NE(held[cell(0, 0, 0)], kNbFree);
    // Above the slab there is no air at all: held too.
    EXPECT_NE(held[cell(4, 4, 8)], kNbFree);
}

// When the surface comes back down to a held cell, the cell is refilled to its bank with new
// particles inside the inner 80 % of the cell, taking the grid velocity, the cell temperature,
// fuel 1, a key in [0.05, 1), flags 0 and fresh stable ids; the births are counted.
TEST_F(NarrowBand, RefillReturnsParticlesWhereTheBandComesBack) {
    shutdownSolver();
    SolverConfig c{};
    c.grid = GridP{kN, kN, kNz, kH, 0.0f, 0.0f, 0.0f};
    c.maxParticles = 60000;
    c.stableIds = true;
    c.frameDt = 0.04f;
    ASSERT_TRUE(setupSolver(c));
    EngineState& e = engineState();
    const int top = 9;
    fillLayers(top);
    StepParams p = bandParams(3);
    transferAndBand(p);  // held: layers 0..6; particles left in 6..9
    ASSERT_EQ(perLayer()[5], 0);

    // The surface drops by two layers: remove the particles of layers 8 and 9.
    std::vector<float4> pos, vel;
    const std::vector<float4> all = livePos(), allVel = liveVel();
    for (size_t n = 0; n < all.size(); ++n) {
        if (cellOf(grid(), all[n].x, all[n].y, all[n].z).z >= 8) continue;
        pos.push_back(all[n]);
        vel.push_back(allVel[n]);
    }
    writeLive(pos, vel);
    const int live = e.pool.count;
    ASSERT_EQ(live, 2 * kN * kN * 8);
    uint32_t idsBefore = 0;
    ASSERT_EQ(cudaMemcpy(&idsBefore, e.pool.idCounter, 4, cudaMemcpyDeviceToHost), cudaSuccess);
    const int64_t birthsBefore = e.ledger.nbBirths;

    // The transfer, then a known grid: u = 0.25 everywhere (held faces too), v = w = 0; cell
    // temperature 0.3 in layer 5.
    p.thermalOn = 1;
    clearTransferGrids();
    runParticleToGrid();
    const GridP& g = grid();
    fillDevice(e.grid.u, gridFacesU(g), 0.25f);
    fillDevice(e.grid.heldU, gridFacesU(g), 0.25f);
    fillDevice(e.grid.cellTemp, gridCellCount(g), 0.0f);
    fillDevice(e.grid.cellTemp + cell(0, 0, 5), static_cast<size_t>(kN * kN), 0.3f);
    stepNarrowBand(p, 0, 777u, p.frameDt);

    // Distance now: layer 7 -> 1, 6 -> 2, 5 -> 3 = B: layer 5 is refilled to 8 per cell; layer 6
    // already holds its 8 and is released; layer 4 (distance 4) stays held.
    const int made = kN * kN * 8;
    EXPECT_EQ(e.ledger.nbBirths - birthsBefore, made);
    EXPECT_EQ(e.pool.count, live + made);
    const std::vector<int> layers = perLayer();
    EXPECT_EQ(layers[5], made);
    EXPECT_EQ(layers[4], 0);
    const std::vector<uint8_t> held = heldMask();
    const std::vector<int> bank = heldCount();
    EXPECT_EQ(held[cell(3, 3, 5)], kNbFree);
    EXPECT_EQ(bank[cell(3, 3, 5)], 0);
    EXPECT_EQ(held[cell(3, 3, 6)], kNbFree);
    EXPECT_EQ(held[cell(3, 3, 4)], kNbHeldBallast);
    EXPECT_EQ(bank[cell(3, 3, 4)], 8);

    // The new particles sit in the slots after the old live count.
    const auto newPos = readDevice(e.pool.pos + live, made);
    const auto newVel = readDevice(e.pool.vel + live, made);
    const auto newFuel = readDevice(whitewaterState().fuel.fuel + live, made);
    const auto newFlags = readDevice(e.pool.flags + live, made);
    const auto newIds = readDevice(e.pool.ids + live, made);
    std::vector<int> perCell(gridCellCount(g), 0);
    for (int n = 0; n < made; ++n) {
        const float4 q = newPos[n];
        const int3 cc = cellOf(g, q.x, q.y, q.z);
        ASSERT_EQ(cc.z, 5);
        ++perCell[cell(cc.x, cc.y, cc.z)];
        for (float f : {q.x / kH - cc.x, q.y / kH - cc.y, q.z / kH - cc.z}) {
            EXPECT_GE(f, 0.1f - 1e-4f);
            EXPECT_LE(f, 0.9f + 1e-4f);
        }
        EXPECT_FLOAT_EQ(q.w, 0.3f);
        EXPECT_NEAR(newVel[n].x, 0.25f, 1e-6f);
        EXPECT_EQ(newVel[n].y, 0.0f);
        EXPECT_EQ(newVel[n].z, 0.0f);
        EXPECT_GE(newVel[n].w, 0.05f);
        EXPECT_LT(newVel[n].w, 1.0f);
        EXPECT_EQ(newFuel[n], 1.0f);
        EXPECT_EQ(newFlags[n], 0u);
    }
    for (int j = 0; j < kN; ++j)
        for (int i = 0; i < kN; ++i) EXPECT_EQ(perCell[cell(i, j, 5)], 8);
    const std::set<uint32_t> ids(newIds.begin(), newIds.end());
    ASSERT_EQ(ids.size(), static_cast<size_t>(made));
    EXPECT_EQ(*ids.begin(), idsBefore + 1);
    EXPECT_EQ(*ids.rbegin(), idsBefore + made);
}

// A refilled slot must not inherit the records its previous occupant left behind.
TEST_F(NarrowBand, RefilledSlotsStartWithClearRecords) {
    EngineState& e = engineState();
    fillLayers(9);
    StepParams p = bandParams(3);
    p.apic = 1;
    p.carryDefGrad = 1;
    ASSERT_TRUE(stepFrame(p));  // makes the buffers; the band removes layers 0..5
    ASSERT_TRUE(e.pool.affineActive && e.pool.deformActive);
    const int live = e.pool.count;
    // Poison every slot's records, then drop the surface by two layers (remove layers 8 and 9),
    // which brings the empty held layer 5 back into the band.
    fillDevice(e.pool.affine, static_cast<size_t>(e.pool.affineCapacity) * 9, 7.0f);
    std::vector<DeformationRecord> poison(e.pool.deformCapacity);
    for (auto& d : poison) std::fill(std::begin(d.F), std::end(d.F), 5.0f), d.hardening = 3.0f;
    ASSERT_EQ(cudaMemcpy(e.pool.deform, poison.data(), poison.size() * sizeof(DeformationRecord),
                         cudaMemcpyHostToDevice),
              cudaSuccess);
    std::vector<float4> pos, vel;
    const std::vector<float4> all = livePos(), allVel = liveVel();
    for (size_t n = 0; n < all.size(); ++n) {
        if (cellOf(grid(), all[n].x, all[n].y, all[n].z).z >= 8) continue;
        pos.push_back(all[n]);
        vel.push_back(allVel[n]);
    }
    writeLive(pos, vel);
    const int kept = e.pool.count;
    ASSERT_LT(kept, live);
    transferAndBand(p);
    const int made = e.pool.count - kept;
    ASSERT_GT(made, 0);
    const auto affine =
        readDevice(e.pool.affine + static_cast<size_t>(kept) * 9, static_cast<size_t>(made) * 9);
    EXPECT_TRUE(std::all_of(affine.begin(), affine.end(), [](float v) { return v == 0.0f; }));
    const auto deform = readDevice(e.pool.deform + kept, made);
    for (const DeformationRecord& d : deform) {
        EXPECT_TRUE(std::all_of(std::begin(d.F), std::end(d.F), [](float v) { return v == 0.0f; }));
        EXPECT_EQ(d.hardening, 0.0f);
    }
}

// Live particles plus ballast is the water of the fill; a particle that strays below the band
// into a ballast cell is removed there and its water joins that cell's bank.
TEST_F(NarrowBand, StraysIntoBallastJoinTheBank) {
    const int filled = fillLayers(9);
    EngineState& e = engineState();
    const StepParams p = bandParams(3);
    transferAndBand(p);  // ballast: layers 0..5; keeping: layer 6; band: 7..9
    stepBallastInventory();
    EXPECT_EQ(e.stats.ballastInventory, 6u * kN * kN * 8);
    EXPECT_EQ(e.pool.count + static_cast<int64_t>(e.stats.ballastInventory), filled);

    // Three particles of cell (0, 0, 9) sink into the ballast cell (2, 2, 3), two of cell
    // (1, 0, 9) into the ballast cell (5, 5, 5).
    std::vector<float4> pos = livePos();
    const std::vector<float4> vel = liveVel();
    int toA = 0, toB = 0;
    for (float4& q : pos) {
        const int3 c = cellOf(grid(), q.x, q.y, q.z);
        if (c.z != 9 || c.y != 0) continue;
        if (c.x == 0 && toA < 3) {
            q.x += 2 * kH, q.y += 2 * kH, q.z -= 6 * kH;
            ++toA;
        } else if (c.x == 1 && toB < 2) {
            q.x += 4 * kH, q.y += 5 * kH, q.z -= 4 * kH;
            ++toB;
        }
    }
    ASSERT_EQ(toA + toB, 5);
    writeLive(pos, vel);
    const int64_t culled = e.ledger.bandCull;
    transferAndBand(p);
    EXPECT_EQ(e.ledger.bandCull - culled, 5);
    const std::vector<uint8_t> held = heldMask();
    const std::vector<int> bank = heldCount();
    EXPECT_EQ(held[cell(2, 2, 3)], kNbHeldBallast);
    EXPECT_EQ(bank[cell(2, 2, 3)], 11);
    EXPECT_EQ(held[cell(5, 5, 5)], kNbHeldBallast);
    EXPECT_EQ(bank[cell(5, 5, 5)], 10);
    EXPECT_EQ(bank[cell(3, 3, 3)], 8);
    stepBallastInventory();
    EXPECT_EQ(e.pool.count + static_cast<int64_t>(e.stats.ballastInventory), filled);
}

// Over 100 frames of a deep pool at rest the ledger accounts for every particle (the live
// count moves only by refills and band removals), and the water -- live particles plus the
// ballast banked in held cells -- stays what the fill made, within 2 %. Particles that wander
// below the band into ballast cells are removed there; their water joins the bank.
TEST_F(NarrowBand, DeepPoolAtRestKeepsItsWater) {
    shutdownSolver();
    setUpSolver(kN, kN, 32, kH, 60000);
    const int filled = fillCells(0, kN - 1, 0, kN - 1, 0, 19, 8);
    ASSERT_EQ(filled, kN * kN * 20 * 8);
    EngineState& e = engineState();
    StepParams p = bandParams(3);
    p.pressureIters = 200;  // a 20-cell column needs the sweeps to stand still
    for (int f = 0; f < 100; ++f) {
        ASSERT_TRUE(stepFrame(p)) << "frame " << f;
        const int64_t live = e.pool.count;
        ASSERT_EQ(live, filled - e.ledger.bandCull + e.ledger.nbBirths) << "frame " << f;
        const int64_t water = live + static_cast<int64_t>(e.stats.ballastInventory);
        ASSERT_LE(std::llabs(water - filled), filled / 50)
            << "frame " << f << ": " << live << " live + " << e.stats.ballastInventory << " ballast";
    }
    // Most of the pool is carried by the grid, and the band still carries particles.
    EXPECT_LT(e.pool.count, filled / 4);
    EXPECT_GT(e.pool.count, kN * kN * 8);
    EXPECT_GT(e.stats.ballastInventory, static_cast<uint64_t>(filled / 2));
}

// A launch failing anywhere in the band pass fails the step but loses no water: a failed
// classification banks nothing and so removes nothing; a failed compaction leaves the deep
// cells keeping their particles.
TEST_F(NarrowBand, FailedLaunchLosesNoWater) {
    EngineState& e = engineState();
    const StepParams p = bandParams(3);
    const int launches = 1 + 4 + 3 + 1 + 1 + 1;  // seed, B + 1 relaxations, held faces, classify,
                                                 // compaction, settling
    for (int n = 1; n <= launches + 1; ++n) {
        SCOPED_TRACE(testing::Message() << "failing launch " << n);
        const int filled = fillLayers(9);
        clearTransferGrids();
        runParticleToGrid();
        cudaGetLastError();
        PfxSimConfig c = pfxSimConfig();
        c.failNthLaunch = n;
        configure(c);
        stepNarrowBand(p, 0, 4242u, p.frameDt);
        c.failNthLaunch = -1;
        configure(c);
        const cudaError_t err = cudaGetLastError();
        EXPECT_EQ(err, n <= launches ? cudaErrorLaunchFailure : cudaSuccess);
        stepBallastInventory();
        EXPECT_EQ(e.pool.count + static_cast<int64_t>(e.stats.ballastInventory), filled);
        EXPECT_EQ(e.pool.count, filled - e.ledger.bandCull);
    }
}

// The band switched off: no band pass, and no ballast reported.
TEST_F(NarrowBand, OffMeansNoBandAndNoBallast) {
    const int filled = fillLayers(9);
    StepParams p = bandParams(3);
    ASSERT_TRUE(stepFrame(p));
    EXPECT_GT(engineState().stats.ballastInventory, 0u);
    p.narrowBand = 0;
    ASSERT_TRUE(stepFrame(p));
    EXPECT_EQ(engineState().stats.ballastInventory, 0u);
    const int64_t culled = engineState().ledger.bandCull;
    EXPECT_EQ(engineState().pool.count, filled - culled + engineState().ledger.nbBirths);
    ASSERT_TRUE(stepFrame(p));
    EXPECT_EQ(engineState().ledger.bandCull, culled);  // nothing more removed
}

}  // namespace
