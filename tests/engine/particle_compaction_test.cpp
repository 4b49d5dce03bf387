// Compaction and particles inside solids: ejection to the nearest free cell, deletion, the
// ledger, and that every per-particle record stays with its particle through a compaction and
// through the sort by cell.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/particle_compaction.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/kernels/particle_compact.h"
#include "fluid/substances/cluster_state.h"
#include "fluid/whitewater/whitewater_state.h"
#include "particle_test_helper.h"
#include "same_on_all_cores.h"

using namespace particle_test;

namespace {

using Compaction = ParticleTest;

// Every test here works on a kN-cubed grid of 12 * 12 * 12 = 1728 cells, so a slab from x index a
// holds (12 - a) * 144 cells: 864 from 6, 432 from 9.
constexpr int kN = 12;  // grid cells per axis

// A solid slab: cells with i >= firstSolidX (all j, k).
std::vector<uint8_t> slabMask(const GridP& g, int firstSolidX) {
    // Every cell starts free (0). A firstSolidX at or past g.nx leaves the whole mask free, and 0
    // makes it all solid.
    std::vector<uint8_t> m(gridCellCount(g), 0);
    for (int k = 0; k < g.nz; ++k)
        for (int j = 0; j < g.ny; ++j)
            for (int i = firstSolidX; i < g.nx; ++i) m[cellIndex(g, i, j, k)] = 1;
    return m;
}

// Tags every array of the live particles with the particle's number i, so a test can tell
// after a compaction whether all records of a slot still belong to one particle.
struct Tagged {
    // Chooses which optional records tagRecords allocates and writes, and which ones survivingTags
    // then checks. Fuel and flags are written and checked whatever is chosen, so a default
    // Tagged{} means only those two.
    bool ids = false, rest = false, affine = false, deform = false;
};
// Each record of slot i gets a value that survivingTags can turn back into i: fuel i, flags i <<
// 16, ids 1000 + i, rest.x i, the nine affine entries i + 0.1 k, deform F[0] i and grainSize 2 i.
// The rest, affine and deform buffers are allocated here at the pool's capacity, so n must not
// exceed it. The ASSERTs inside return only from this helper, not from the calling test.
void tagRecords(int n, Tagged t) {
    ParticlePool& p = engineState().pool;
    std::vector<float> fuel(n);
    std::vector<uint32_t> flags(n), ids(n);
    std::vector<float4> rest(n);
    std::vector<float> affine(static_cast<size_t>(n) * 9);
    std::vector<DeformationRecord> deform(n);
    for (int i = 0; i < n; ++i) {
        fuel[i] = static_cast<float>(i);
        // The shift puts the tag in the upper half-word and leaves the low 16 bits zero. The
        // largest tag used, 2999, is below 65536, so no two particles share a flags value.
        flags[i] = static_cast<uint32_t>(i) << 16;
        ids[i] = 1000u + i;
        rest[i] = make_float4(i, 0, 0, 1);
        for (int k = 0; k < 9; ++k) affine[i * 9 + k] = i + 0.1f * k;
        deform[i] = DeformationRecord{};
        deform[i].F[0] = static_cast<float>(i);
        deform[i].grainSize = 2.0f * i;
    }
    ParticleTest::writeDevice(whitewaterState().fuel.fuel, fuel);
    ParticleTest::writeDevice(p.flags, flags);
    if (t.ids) ParticleTest::writeDevice(p.ids, ids);
    if (t.rest) {
        // restCapacity is set to the pool's capacity together with the buffer, so the engine sees
        // a rest record sized for every pool slot.
        ASSERT_EQ(cudaMalloc(&clusterState().rest, p.capacity * sizeof(float4)), cudaSuccess);
        clusterState().restCapacity = p.capacity;
        ParticleTest::writeDevice(clusterState().rest, rest);
    }
    if (t.affine) {
        ASSERT_EQ(cudaMalloc(&p.affine, p.capacity * 9 * sizeof(float)), cudaSuccess);
        p.affineCapacity = p.capacity;
        p.affineActive = true;
        ParticleTest::writeDevice(p.affine, affine);
    }
    if (t.deform) {
        ASSERT_EQ(cudaMalloc(&p.deform, p.capacity * sizeof(DeformationRecord)), cudaSuccess);
        // Deform gets a second buffer of the same size.
        // WithoutScratchTheRecordsWithoutBackBuffersAreDropped tags rest and affine but not
        // deform, so the records it expects to be dropped are the ones allocated here without such
        // a second buffer.
        ASSERT_EQ(cudaMalloc(&p.deformBack, p.capacity * sizeof(DeformationRecord)), cudaSuccess);
        p.deformCapacity = p.capacity;
        p.deformActive = true;
        ParticleTest::writeDevice(p.deform, deform);
    }
}

// Checks that every live slot's records carry one particle number, and returns those numbers.
std::vector<int> survivingTags(Tagged t) {
    const ParticlePool& p = engineState().pool;
    const int n = p.count;
    std::vector<int> tags;
    // An empty pool returns no tags and reads nothing from the device, so a test that deletes
    // every particle may still call this.
    if (n == 0) return tags;
    const auto fuel = readDevice(whitewaterState().fuel.fuel, n);
    const auto flags = readDevice(p.flags, n);
    const auto pos = readDevice(p.pos, n);
    for (int s = 0; s < n; ++s) {
        // Fuel is taken as the particle's number, and every other record must agree with it. A
        // float holds integers exactly up to 2^24, far above the 3000 particles used.
        const int i = static_cast<int>(fuel[s]);
        tags.push_back(i);
        EXPECT_EQ(flags[s], static_cast<uint32_t>(i) << 16) << s;
        EXPECT_EQ(pos[s].w, static_cast<float>(i)) << s;  // the tests put i into pos.w
    }
    if (t.ids) {
        const auto ids = readDevice(p.ids, n);
        for (int s = 0; s < n; ++s) EXPECT_EQ(ids[s], 1000u + tags[s]) << s;
    }
    // The rest check is skipped once the buffer is gone. The failing-scratch test expects the
    // compaction to release it and leave rest null.
    if (t.rest && clusterState().rest != nullptr) {
        const auto rest = readDevice(clusterState().rest, n);
        for (int s = 0; s < n; ++s) EXPECT_EQ(rest[s].x, static_cast<float>(tags[s])) << s;
    }
    if (t.affine && p.affine != nullptr) {
        const auto a = readDevice(p.affine, static_cast<size_t>(n) * 9);
        for (int s = 0; s < n; ++s)
            for (int k = 0; k < 9; ++k) EXPECT_FLOAT_EQ(a[s * 9 + k], tags[s] + 0.1f * k) << s;
    }
    // Unlike rest and affine, deform has no null guard, so t.deform may only be set after
    // tagRecords has allocated it.
    if (t.deform) {
        const auto d = readDevice(p.deform, n);
        for (int s = 0; s < n; ++s) {
            EXPECT_EQ(d[s].F[0], static_cast<float>(tags[s])) << s;
            EXPECT_EQ(d[s].grainSize, 2.0f * tags[s]) << s;
        }
    }
    return tags;
}

}  // namespace

// A particle set 0.3 and 0.2 off the centre of solid cell (6, 3, 4) is expected at the exact
// centre of (5, 3, 4), the free neighbour on -x. It takes the velocity of the solid cell it came
// from, and its pos.w and vel.w come through unchanged. Ejection returns 0 because nothing is
// deleted.
TEST_F(Compaction, EjectionMovesANearParticleToTheFreeCellCentreWithTheColliderVelocity) {
    setUpSolver(kN, 1000);
    const GridP g = grid();
    const auto mask = slabMask(g, 6);
    ASSERT_TRUE(uploadInteriorMask(mask.data()));
    // Three floats per cell, the x, y and z of the collider velocity at 3 * cell. Only the
    // particle's source cell gets a nonzero value, so a matching result shows the velocity is read
    // from the cell the particle was found in.
    std::vector<float> solidVel(3 * gridCellCount(g), 0.0f);
    const int from = cellIndex(g, 6, 3, 4);
    solidVel[3 * from] = 1.5f;
    solidVel[3 * from + 1] = -2.0f;
    solidVel[3 * from + 2] = 0.25f;
    ASSERT_TRUE(uploadSolidVelocity(solidVel.data()));
    float4 inside = cellCentre(6, 3, 4);
    inside.x += 0.3f;
    inside.y -= 0.2f;
    inside.w = 0.6f;
    const float4 free =
        make_float4(cellCentre(2, 2, 2).x, cellCentre(2, 2, 2).y, cellCentre(2, 2, 2).z, 0.9f);
    // The old velocity (9, 9, 9) must be replaced entirely, while its w of 0.125 is kept, as
    // checked below.
    writePool({inside, free}, {make_float4(9, 9, 9, 0.125f), make_float4(1, 1, 1, 0.5f)});

    EXPECT_EQ(ejectParticlesFromSolids(), 0);
    int64_t solidCells = 0;
    int foundInside = 0, deleted = -1;
    EXPECT_EQ(getSolidCensus(&solidCells, &foundInside, &deleted), 0);
    // The census counts the slab from x 6: 6 * 12 * 12 = 864 cells.
    EXPECT_EQ(solidCells, 6 * kN * kN);
    EXPECT_EQ(foundInside, 1);
    EXPECT_EQ(deleted, 0);
    ASSERT_EQ(getParticleCount(), 2);
    const auto pos = livePos();
    const auto vel = liveVel();
    const float4 want = cellCentre(5, 3, 4);
    EXPECT_FLOAT_EQ(pos[0].x, want.x);
    EXPECT_FLOAT_EQ(pos[0].y, want.y);
    EXPECT_FLOAT_EQ(pos[0].z, want.z);
    EXPECT_EQ(pos[0].w, 0.6f);
    EXPECT_EQ(vel[0].x, 1.5f);
    EXPECT_EQ(vel[0].y, -2.0f);
    EXPECT_EQ(vel[0].z, 0.25f);
    EXPECT_EQ(vel[0].w, 0.125f);
    EXPECT_EQ(pos[1].x, free.x);  // a free particle is left alone
    EXPECT_EQ(vel[1].x, 1.0f);
    EXPECT_EQ(engineState().ledger.purge, 0);
}

// The grid is all solid except three free cells around (4, 4, 4). The cell two steps up loses to
// the two cells at distance one, and the tie between those goes to the one the scan reaches
// earlier. An all-solid mask returns false. From the corner (0, 0, 0), cells past the grid's edge
// are not taken as free, so the only free cell, three steps up, is found.
TEST_F(Compaction, NearestFreeCellPrefersTheClosestAndTheFirstFound) {
    // The grid is built by hand with cell size 1, because nearestFreeCell is called on host arrays
    // and needs no solver; 512 is 8 * 8 * 8.
    GridP g{8, 8, 8, 1.0f, 0, 0, 0};
    std::vector<uint8_t> m(512, 1);
    m[cellIndex(g, 4, 4, 6)] = 0;  // distance 2 up
    m[cellIndex(g, 5, 4, 4)] = 0;  // distance 1 along +x
    m[cellIndex(g, 3, 4, 4)] = 0;  // distance 1 along -x: found first (dx innermost from -3)
    int3 to{};
    ASSERT_TRUE(FluidCuda::nearestFreeCell(m.data(), g, 4, 4, 4, &to));
    EXPECT_EQ(to.x, 3);
    EXPECT_EQ(to.y, 4);
    EXPECT_EQ(to.z, 4);
    std::vector<uint8_t> full(512, 1);
    EXPECT_FALSE(FluidCuda::nearestFreeCell(full.data(), g, 4, 4, 4, &to));
    // Cells outside the grid do not count as free.
    std::vector<uint8_t> edge(512, 1);
    edge[cellIndex(g, 0, 0, 3)] = 0;
    ASSERT_TRUE(FluidCuda::nearestFreeCell(edge.data(), g, 0, 0, 0, &to));
    EXPECT_EQ(to.z, 3);
}

// With a solid slab from x 4 and no interior mask, ejection falls back to the solid mask. The even
// particles at x 8 or 10 are at least five cells from the free column at x 3 and are deleted,
// while the odd ones at x 1 stay. The return value, the census and the ledger all give 20, and the
// survivors' records still match their own tags.
TEST_F(Compaction, EjectionDeletesDeepParticlesAndKeepsTheLedger) {
    setUpSolver(kN, 1000, 0, true);
    const GridP g = grid();
    ASSERT_TRUE(uploadSolidMask(slabMask(g, 4).data()));  // no interior mask: the solid mask is used
    cudaFree(engineState().grid.interiorMask);
    engineState().grid.interiorMask = nullptr;
    // 40 particles: even ones deep in the slab (x >= 8: more than three cells from free),
    // odd ones free.
    std::vector<float4> pos, vel;
    for (int i = 0; i < 40; ++i) {
        // An even i means i % 4 is 0 or 2, so deep particles sit at x 8 or 10; i = 2, for example,
        // goes to cellCentre(10, 2, 0). Odd particles all have x 1 and z 2, and vary only in y.
        float4 p = i % 2 == 0 ? cellCentre(8 + i % 4, i % kN, (i / 3) % kN) : cellCentre(1, i % kN, 2);
        p.w = static_cast<float>(i);
        pos.push_back(p);
        vel.push_back(make_float4(0, 0, 0, 0.5f));
    }
    writePool(pos, vel);
    const Tagged t{true, true, true, true};
    tagRecords(40, t);
    // Starting the ledger at 3 shows that ejection adds its deletions to it instead of overwriting
    // it: 3 + 20.
    engineState().ledger.purge = 3;

    EXPECT_EQ(ejectParticlesFromSolids(), 20);
    EXPECT_EQ(getParticleCount(), 20);
    EXPECT_EQ(engineState().ledger.purge, 3 + 20);
    int64_t solidCells = 0;
    int inside = 0, deleted = 0;
    getSolidCensus(&solidCells, &inside, &deleted);
    EXPECT_EQ(inside, 20);
    EXPECT_EQ(deleted, 20);
    auto tags = survivingTags(t);
    std::sort(tags.begin(), tags.end());
    // The sorted survivors must be exactly 1, 3, ..., 39, the odd tags, each appearing once.
    for (int s = 0; s < 20; ++s) EXPECT_EQ(tags[s], 2 * s + 1);
}

// With every cell interior there is no free cell to eject to. Each particle is deleted, the pool
// ends empty and the ledger counts both.
TEST_F(Compaction, EveryUnreachableParticleEmptiesThePool) {
    setUpSolver(kN, 1000);
    const GridP g = grid();
    ASSERT_TRUE(uploadInteriorMask(std::vector<uint8_t>(gridCellCount(g), 1).data()));
    writePool({cellCentre(1, 1, 1), cellCentre(5, 5, 5)}, {make_float4(0, 0, 0, 0), make_float4(0, 0, 0, 0)});
    EXPECT_EQ(ejectParticlesFromSolids(), 2);
    EXPECT_EQ(getParticleCount(), 0);
    EXPECT_EQ(engineState().ledger.purge, 2);
}

// The 3000 particles walk the cells with x = i % 12. Since 3000 = 250 * 12 and x 7..11 are five of
// the twelve values, 1250 particles are in the slab and 1750 are kept. Unlike ejection, the purge
// returns the number kept. vel.x also carries the tag, so velocities are checked against the
// records after the compaction.
TEST_F(Compaction, PurgeDeletesParticlesInSolidsAndRecordsFollowTheirParticles) {
    setUpSolver(kN, 4096, 0, true);
    const GridP g = grid();
    ASSERT_TRUE(uploadInteriorMask(slabMask(g, 7).data()));
    std::vector<float4> pos, vel;
    int inSolid = 0;
    for (int i = 0; i < 3000; ++i) {
        float4 p = cellCentre(i % kN, (i / kN) % kN, (i / (kN * kN)) % kN);
        p.w = static_cast<float>(i);
        inSolid += (i % kN) >= 7;
        pos.push_back(p);
        vel.push_back(make_float4(i, 0, 0, 0.5f));
    }
    writePool(pos, vel);
    const Tagged t{true, true, true, true};
    tagRecords(3000, t);

    const int kept = purgeParticlesInSolids();
    EXPECT_EQ(kept, 3000 - inSolid);
    EXPECT_EQ(kept + engineState().ledger.purge, 3000);  // kept + removed = live
    const auto tags = survivingTags(t);
    const auto vel2 = liveVel();
    for (int s = 0; s < kept; ++s) {
        // Every survivor's x index, tag % 12, lies to the left of the slab.
        EXPECT_LT(tags[s] % kN, 7);
        EXPECT_EQ(vel2[s].x, static_cast<float>(tags[s]));
    }
    std::vector<int> sortedTags = tags;
    std::sort(sortedTags.begin(), sortedTags.end());
    // std::unique leaves the end unchanged only if no tag appears twice, so no particle was copied
    // into two slots.
    EXPECT_EQ(std::unique(sortedTags.begin(), sortedTags.end()), sortedTags.end());
}

// The slab starts at x 10 and every particle sits at x 0..4, so nothing is removed. The tags must
// stay 0..49 in their original slots: a purge with nothing to delete does not reorder.
TEST_F(Compaction, PurgeWithNothingInSolidsKeepsEverything) {
    setUpSolver(kN, 1000);
    const GridP g = grid();
    ASSERT_TRUE(uploadInteriorMask(slabMask(g, 10).data()));
    std::vector<float4> pos;
    for (int i = 0; i < 50; ++i) {
        float4 p = cellCentre(i % 5, i % 7, i % 3);
        p.w = static_cast<float>(i);
        pos.push_back(p);
    }
    writePool(pos, std::vector<float4>(50, make_float4(0, 0, 0, 0)));
    tagRecords(50, Tagged{});
    EXPECT_EQ(purgeParticlesInSolids(), 50);
    EXPECT_EQ(engineState().ledger.purge, 0);
    const auto tags = survivingTags(Tagged{});
    for (int i = 0; i < 50; ++i) EXPECT_EQ(tags[i], i);
}

// A particle is dropped if it lies left of a line two cells below originX or if its x is NaN.
// Particles on the line, inside the grid or far to +x stay. Of the six cases three are kept, so
// the call returns the three removed. Each survivor's tag must name a case marked kept.
TEST_F(Compaction, InBoundsKeepsParticlesRightOfTheParkingLine) {
    setUpSolver(kN, 1000);
    const GridP g = grid();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float line = g.originX - 2.0f * g.cellSize;
    struct Case {
        float x;
        bool kept;
    };
    const Case cases[] = {{g.originX + 3.0f, true},
                          {line, true},
                          {line - 0.01f, false},
                          {g.originX - 4.0f * g.cellSize, false},
                          {nan, false},
                          {g.originX + 100.0f, true}};
    std::vector<float4> pos;
    int keep = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        pos.push_back(make_float4(cases[i].x, 0, 1, static_cast<float>(i)));
        keep += cases[i].kept;
    }
    writePool(pos, std::vector<float4>(pos.size(), make_float4(0, 0, 0, 0)));
    tagRecords(static_cast<int>(pos.size()), Tagged{});
    EXPECT_EQ(compactParticlesInBounds(), static_cast<int>(pos.size()) - keep);
    EXPECT_EQ(getParticleCount(), keep);
    for (int tag : survivingTags(Tagged{})) EXPECT_TRUE(cases[tag].kept) << tag;
    EXPECT_EQ(engineState().ledger.openWall, 0);  // the caller books open-side removals
}

// failNthAlloc = 1 fails the first allocation the purge makes. The slab from x 6 leaves 52 of the
// 100 particles: 48 from eight full rounds of 12, plus x 0..3 from tags 96..99. Rest is released
// and its capacity zeroed. Affine stays allocated, but its kept rows are zeroed. The pool's own
// fuel, flags and positions still agree.
TEST_F(Compaction, WithoutScratchTheRecordsWithoutBackBuffersAreDropped) {
    setUpSolver(kN, 1000);
    const GridP g = grid();
    ASSERT_TRUE(uploadInteriorMask(slabMask(g, 6).data()));
    std::vector<float4> pos;
    int free = 0;
    for (int i = 0; i < 100; ++i) {
        float4 p = cellCentre(i % kN, 1, 1);
        p.w = static_cast<float>(i);
        pos.push_back(p);
        free += i % kN < 6;
    }
    writePool(pos, std::vector<float4>(100, make_float4(0, 0, 0, 0)));
    const Tagged t{false, true, true, false};
    tagRecords(100, t);
    PfxSimConfig sim = pfxSimConfig();
    sim.failNthAlloc = 1;  // the gather scratch
    pfxSimConfigure(sim);
    const int kept = purgeParticlesInSolids();
    pfxSimReset();
    EXPECT_EQ(kept, free);
    const ParticlePool& p = engineState().pool;
    EXPECT_EQ(clusterState().rest, nullptr);  // released: the cluster pass captures them again
    EXPECT_EQ(clusterState().restCapacity, 0);
    ASSERT_NE(p.affine, nullptr);
    for (float a : readDevice(p.affine, static_cast<size_t>(kept) * 9)) ASSERT_EQ(a, 0.0f);
    survivingTags(Tagged{});  // the particles' own arrays are still consistent
}

// The solid-cell count is written only while the step's 64-bit counter exists. With the counter
// set to null the stat keeps its planted 77; once the counter is restored, the slab from x 9 gives
// 3 * 144 = 432.
TEST_F(Compaction, SolidCellCountNeedsItsCounter) {
    setUpSolver(kN, 1000);
    const GridP g = grid();
    ASSERT_TRUE(uploadInteriorMask(slabMask(g, 9).data()));
    writePool({cellCentre(1, 1, 1)}, {make_float4(0, 0, 0, 0)});
    EngineState& e = engineState();
    e.stats.solidCells = 77;
    unsigned long long* counter = e.step.count64;
    e.step.count64 = nullptr;
    ejectParticlesFromSolids();
    EXPECT_EQ(e.stats.solidCells, 77);
    e.step.count64 = counter;
    ejectParticlesFromSolids();
    EXPECT_EQ(e.stats.solidCells, 3 * kN * kN);
}

// Before setUpSolver each entry point returns 0 or false. After setup the pool is empty and they
// still do nothing, with the sort returning false for zero particles too.
TEST_F(Compaction, NotSetUpOrEmptyDoesNothing) {
    EXPECT_EQ(ejectParticlesFromSolids(), 0);
    EXPECT_EQ(purgeParticlesInSolids(), 0);
    EXPECT_EQ(compactParticlesInBounds(), 0);
    EXPECT_FALSE(sortParticlesByCell());
    setUpSolver(kN, 1000);
    EXPECT_EQ(ejectParticlesFromSolids(), 0);
    EXPECT_EQ(purgeParticlesInSolids(), 0);
    EXPECT_EQ(compactParticlesInBounds(), 0);
    EXPECT_FALSE(sortParticlesByCell());
}

// The sort by cell: every particle kept with all its records, the cells in memory order, the
// same on one core and all (the order within a cell may differ; the cells' order may not).
TEST_F(Compaction, SortByCellKeepsEveryParticleWithItsRecordsInCellOrder) {
    // 3000 particles over 1728 cells, so some cells hold two or more particles.
    constexpr int kCount = 3000;
    const auto run = [&] {
        setUpSolver(kN, 4096, 0, true);
        const GridP g = grid();
        std::vector<float4> pos, vel;
        for (int i = 0; i < kCount; ++i) {
            // Worked example: i = 1 gives 7919 mod 1728 = 1007, which splits into x 1007 % 12 =
            // 11, y 83 % 12 = 11 and z 1007 / 144 = 6.
            const int c = (i * 7919) % (kN * kN * kN);  // cells in a scrambled order, some twice or more
            float4 p = cellCentre(c % kN, (c / kN) % kN, c / (kN * kN));
            // A shift of (i % 7) hundredths of a cell, at most 0.06, keeps each particle in its
            // cell while spreading the x values within it.
            p.x += 0.01f * g.cellSize * static_cast<float>(i % 7);
            p.w = static_cast<float>(i);
            pos.push_back(p);
            vel.push_back(make_float4(i, 0, 0, 0.5f));
        }
        pos[5].x = g.originX - 3.0f * g.cellSize;  // outside the grid: sorted into its clamped cell
        writePool(pos, vel);
        const Tagged t{true, true, true, true};
        tagRecords(kCount, t);
        EXPECT_TRUE(sortParticlesByCell());
        EXPECT_EQ(engineState().pool.count, kCount);
        const std::vector<int> tags = survivingTags(t);
        const auto after = livePos();
        const auto vel2 = liveVel();
        std::vector<int> cells;
        for (size_t s = 0; s < after.size(); ++s) {
            const int3 c = cellOf(g, after[s].x, after[s].y, after[s].z);
            cells.push_back(cellIndex(g, c.x, c.y, c.z));
            EXPECT_EQ(vel2[s].x, static_cast<float>(tags[s])) << s;
            // The position left in a slot must be that of the particle whose tag the slot carries,
            // so positions move together with their records.
            EXPECT_EQ(after[s].x, pos[tags[s]].x) << s;
        }
        // Cell numbers along the slots must never decrease, while the order inside one cell is
        // left open.
        EXPECT_TRUE(std::is_sorted(cells.begin(), cells.end()));
        std::vector<int> sortedTags = tags;
        std::sort(sortedTags.begin(), sortedTags.end());
        for (int i = 0; i < kCount; ++i) EXPECT_EQ(sortedTags[i], i);
        return std::make_pair(cells, tags);
    };
    // run executes once on one core and once on all of them. The cell sequence must match bit for
    // bit, but the tag sequence only as a set.
    const auto [one, all] = same_on_all_cores::onOneAndAllCores(run);
    EXPECT_TRUE(same_on_all_cores::bitIdentical(one.first, all.first));
    EXPECT_TRUE(same_on_all_cores::sameSet(one.second, all.second));
}

// The sort with the counts given (as the step gives it the scatter's): counts that do not add
// up to the live count leave the pool as it was; right ones sort it with every record, and the
// scratch is kept, so that later sorts allocate nothing (they succeed while every allocation
// would fail), with the counts given or counted.
TEST_F(Compaction, SortTakesGivenCountsAndKeepsItsScratch) {
    // Uses the same scrambled layout as the sort above, with 2000 particles and no x shift. pos[3]
    // lies far above the grid in z and is counted in its clamped cell.
    constexpr int kCount = 2000;
    setUpSolver(kN, 4096, 0, true);
    const GridP g = grid();
    std::vector<float4> pos, vel;
    for (int i = 0; i < kCount; ++i) {
        const int c = (i * 7919) % (kN * kN * kN);
        float4 p = cellCentre(c % kN, (c / kN) % kN, c / (kN * kN));
        p.w = static_cast<float>(i);
        pos.push_back(p);
        vel.push_back(make_float4(i, 0, 0, 0.5f));
    }
    pos[3].z = g.originZ + 100.0f * g.cellSize;  // beyond the grid: counted in its clamped cell
    writePool(pos, vel);
    const Tagged t{true, true, true, true};
    tagRecords(kCount, t);
    // Computes the host cell number through cellOfPoint. It is used both to build the counts
    // handed to the sort and to check the order afterwards.
    const auto cellNumber = [&](const float4& p) {
        const int3 c = cellOfPoint(p);
        return cellIndex(g, c.x, c.y, c.z);
    };
    std::vector<int> counts(gridCellCount(g), 0);
    for (const float4& p : pos) counts[cellNumber(p)] += 1;
    int* devCounts = nullptr;
    ASSERT_EQ(cudaMalloc(&devCounts, counts.size() * sizeof(int)), cudaSuccess);

    // One extra count in particle 0's cell makes the total 2001, one more than the live count. The
    // sort returns false, the count stays 2000, and every slot still holds its original w.
    std::vector<int> wrong = counts;
    wrong[cellNumber(pos[0])] += 1;
    writeDevice(devCounts, wrong);
    EXPECT_FALSE(sortParticlesByCell(devCounts));
    EXPECT_EQ(engineState().pool.count, kCount);
    const auto unchanged = livePos();
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(unchanged[i].w, pos[i].w) << i;

    // The true counts overwrite the device buffer. expectSorted then checks the count, records,
    // positions and cell order after each sort.
    writeDevice(devCounts, counts);
    const auto expectSorted = [&] {
        EXPECT_EQ(engineState().pool.count, kCount);
        const std::vector<int> tags = survivingTags(t);
        const auto after = livePos();
        std::vector<int> cells;
        for (size_t s = 0; s < after.size(); ++s) {
            cells.push_back(cellNumber(after[s]));
            EXPECT_EQ(after[s].x, pos[tags[s]].x) << s;
            EXPECT_EQ(after[s].z, pos[tags[s]].z) << s;
        }
        EXPECT_TRUE(std::is_sorted(cells.begin(), cells.end()));
        std::vector<int> sortedTags = tags;
        std::sort(sortedTags.begin(), sortedTags.end());
        for (int i = 0; i < kCount; ++i) ASSERT_EQ(sortedTags[i], i);
    };
    ASSERT_TRUE(sortParticlesByCell(devCounts));
    expectSorted();

    // With the first allocation set to fail, any later sort that needed memory would fail here.
    // Both sorts, with counts given and counted, must still succeed. pfxSimReset afterwards
    // restores normal allocation.
    PfxSimConfig failing = pfxSimConfig();
    failing.failNthAlloc = 1;
    pfxSimConfigure(failing);
    EXPECT_TRUE(sortParticlesByCell(devCounts));
    EXPECT_TRUE(sortParticlesByCell());
    pfxSimReset();
    expectSorted();
    cudaFree(devCounts);
}
