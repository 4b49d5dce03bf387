// Fills, emission and the explosion impulse on the simulated card, against host references
// built from the same shared helpers (device_math.h, particle_birth.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/particle_fill.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/kernels/fine_solid.h"
#include "fluid/kernels/particle_birth.h"
#include "fluid/substances/cluster_state.h"
#include "fluid/whitewater/whitewater_buffers.h"
#include "fluid/whitewater/whitewater_pool.h"
#include "fluid/whitewater/whitewater_state.h"
#include "particle_test_helper.h"
#include "same_on_all_cores.h"

using namespace particle_test;
using FluidCuda::hashUniform;

namespace {

using ParticleFill = ParticleTest;
using FillMask = ParticleTest;
using Emission = ParticleTest;
using Explosion = ParticleTest;

// Positions the box fill makes, candidate by candidate (solid cells and fine solids skipped).
std::vector<float4> fillReference(const GridP& g, const FluidCuda::FillCellBox& b, int ppc, uint32_t seed,
                                  const std::vector<uint8_t>& solid) {
    std::vector<float4> out;
    // Candidates are cells times per-cell count. For the box {1, 0, 0, 9, 7, 5} at 8 per cell that
    // is 315 * 8 = 2520.
    const int candidates = b.extentX * b.extentY * b.extentZ * ppc;
    for (int t = 0; t < candidates; ++t) {
        // Candidate t is sub-slot t % ppc of cell t / ppc, with cells running x fastest. For
        // example, with ppc 3 and extentX 9, t = 29 is cell 9, sub-slot 2, at i = firstX, j =
        // firstY + 1, k = firstZ.
        const int cell = t / ppc, s = t % ppc;
        const int i = b.firstX + cell % b.extentX, j = b.firstY + (cell / b.extentX) % b.extentY,
                  k = b.firstZ + cell / (b.extentX * b.extentY);
        // A skipped solid cell still uses up its candidate numbers. The keys of later candidates,
        // and so their positions, do not shift when solids change.
        if (!solid.empty() && solid[cellIndex(g, i, j, k)]) continue;
        // At 8 per cell, sub-slot s is octant s. At other counts a per-cell hash picks the
        // starting octant and the sub-slots follow it mod 8, so at 11 per cell sub-slots 8..10
        // repeat the first three octants. Octant bit 1 is the upper x half, 2 the upper y half and
        // 4 the upper z half.
        const int oct =
            ppc == 8
                ? s
                : (static_cast<int>(hashUniform(static_cast<uint32_t>(cell) * 0x9E3779B1u) * 8.0f) + s) % 8;
        // The key depends only on the candidate number and the seed, so the host reference and the
        // device agree candidate by candidate.
        const uint32_t key = FluidCuda::itemKey(static_cast<uint32_t>(t), seed);
        // The octant centre is 0.25 or 0.75 of a cell, and the jitter (u - 0.5) * 0.5 spans ±0.25.
        // A point therefore stays in its half of the cell on each axis: 0.25 ± 0.25 covers 0 to
        // 0.5.
        const float x =
            g.originX + g.cellSize * (i + ((oct & 1) ? 0.75f : 0.25f) + (hashUniform(key) - 0.5f) * 0.5f);
        const float y =
            g.originY + g.cellSize * (j + ((oct & 2) ? 0.75f : 0.25f) + (hashUniform(key + 1) - 0.5f) * 0.5f);
        const float z =
            g.originZ + g.cellSize * (k + ((oct & 4) ? 0.75f : 0.25f) + (hashUniform(key + 2) - 0.5f) * 0.5f);
        // Fine solids are tested on the jittered point after the cell test, so a candidate in a
        // free cell can still be dropped.
        if (FluidCuda::fineSolidAt(FluidCuda::c_fine, x, y, z)) continue;
        out.push_back(make_float4(x, y, z, 1.0f));
    }
    return out;
}

// Live positions with w forced to 1 (the fill's temperature), sorted.
std::vector<float4> sortedLive() {
    // Sorting lets a fill be compared as a set with the reference, whatever slot each particle
    // landed in.
    return sorted(ParticleTest::livePos());
}

// Compares two vectors already sorted the same way, component by component. The ASSERTs stop at
// the first mismatch and report its index.
void expectSameSet(const std::vector<float4>& got, const std::vector<float4>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_FLOAT_EQ(got[i].x, want[i].x) << i;
        ASSERT_FLOAT_EQ(got[i].y, want[i].y) << i;
        ASSERT_FLOAT_EQ(got[i].z, want[i].z) << i;
        ASSERT_FLOAT_EQ(got[i].w, want[i].w) << i;
    }
}

}  // namespace

// The box 2..4.5 covers cells 2, 3 and 4 on each axis, 27 cells, so 8 per cell gives 216. Seed 7
// comes before the per-cell count 8. The fraction computed below assumes a cell size of 1, and
// each octant of each cell must be hit exactly once.
TEST_F(ParticleFill, EightPerCellPutsOneParticleInEachOctant) {
    setUpSolver(8, 10000);
    const GridP g = grid();
    // Cells 2..4 on every axis.
    const int made =
        fillBox(g.originX + 2.0f, g.originY + 2.0f, 2.0f, g.originX + 4.5f, g.originY + 4.5f, 4.5f, 7, 8);
    ASSERT_EQ(made, 27 * 8);
    EXPECT_EQ(getParticleCount(), made);
    std::map<int, std::set<int>> octants;  // cell -> octants seen
    for (const float4& p : livePos()) {
        const int3 c = cellOfPoint(p);
        EXPECT_TRUE(c.x >= 2 && c.x <= 4 && c.y >= 2 && c.y <= 4 && c.z >= 2 && c.z <= 4);
        const float fx = p.x - g.originX - c.x, fy = p.y - g.originY - c.y, fz = p.z - g.originZ - c.z;
        const int oct = (fx >= 0.5f ? 1 : 0) | (fy >= 0.5f ? 2 : 0) | (fz >= 0.5f ? 4 : 0);
        EXPECT_TRUE(octants[cellIndex(g, c.x, c.y, c.z)].insert(oct).second) << "two particles in one octant";
    }
    EXPECT_EQ(octants.size(), 27u);
    int dims[3];
    int ppc = 0;
    // The reported box spans three cells on x and z, and the per-cell count is the 8 asked for.
    getFillBox(dims, &ppc);
    EXPECT_EQ(dims[0], 3);
    EXPECT_EQ(dims[2], 3);
    EXPECT_EQ(ppc, 8);
}

// A solid pillar stands at (5, 5) through every layer. The box from x 1.2 to 9.9, y 0 to 6.3 and z
// 0.7 to 4.0 covers cells 1..9, 0..6 and 0..4, which is the FillCellBox{1, 0, 0, 9, 7, 5} handed
// to the reference. The counts 1, 3, 8 and 11 cover the hashed start octant, the fixed octants and
// the wrap past eight. Each fill replaces the last, so the live set equals one reference.
TEST_F(ParticleFill, MatchesTheHostReference) {
    setUpSolver(12, 50000);
    const GridP g = grid();
    std::vector<uint8_t> solid(gridCellCount(g), 0);
    for (int k = 0; k < 12; ++k) solid[cellIndex(g, 5, 5, k)] = 1;  // a solid pillar
    ASSERT_TRUE(uploadSolidMask(solid.data()));
    for (int ppc : {1, 3, 8, 11}) {
        SCOPED_TRACE(ppc);
        const int made = fillBox(g.originX + 1.2f, g.originY + 0.0f, 0.7f, g.originX + 9.9f, g.originY + 6.3f,
                                 4.0f, 1234 + ppc, ppc);
        const auto want =
            sorted(fillReference(g, FluidCuda::FillCellBox{1, 0, 0, 9, 7, 5}, ppc, 1234 + ppc, solid));
        EXPECT_EQ(made, static_cast<int>(want.size()));
        expectSameSet(sortedLive(), want);
    }
}

// The box covers 4 * 2 * 1 = 8 cells. Asked counts of 0 or below become 1, and counts above 16
// become 16. The particles made, the reported per-cell count and the asked stat all follow the
// clamped value; for example, 20 asked makes 8 * 16 = 128.
TEST_F(ParticleFill, PerCellCountClamps) {
    setUpSolver(8, 100000);
    const GridP g = grid();
    struct Case {
        int asked, perCell;
    };
    for (const Case c : {Case{-3, 1}, Case{0, 1}, Case{1, 1}, Case{5, 5}, Case{16, 16}, Case{20, 16}}) {
        SCOPED_TRACE(c.asked);
        // Cells 0..3 x 0..1 x 0..0: 8 cells.
        const int made =
            fillBox(g.originX, g.originY, 0.0f, g.originX + 3.5f, g.originY + 1.5f, 0.5f, 1, c.asked);
        EXPECT_EQ(made, 8 * c.perCell);
        int dims[3], ppc = 0;
        getFillBox(dims, &ppc);
        EXPECT_EQ(ppc, c.perCell);
        int64_t asked = 0, madeStat = 0;
        int status = -1;
        getFillStats(&asked, &madeStat, &status);
        EXPECT_EQ(asked, 8 * c.perCell);
        EXPECT_EQ(madeStat, made);
        EXPECT_EQ(status, 0);
    }
}

// Two solid cells, plus a fine solid filling all of cell (3, 4, 5), leave 509 of the 512 cells, so
// 4 per cell makes 2036.
TEST_F(ParticleFill, SolidAndFineSolidCellsStayEmpty) {
    setUpSolver(8, 10000);
    const GridP g = grid();
    std::vector<uint8_t> solid(gridCellCount(g), 0);
    solid[cellIndex(g, 1, 1, 1)] = 1;
    solid[cellIndex(g, 6, 2, 3)] = 1;
    ASSERT_TRUE(uploadSolidMask(solid.data()));
    // Fine solid at 2 subdivisions: all eight fine voxels of cell (3, 4, 5) are solid.
    const int s = 2, fnx = 16, fny = 16;
    // The bit array holds s^3 = 8 fine voxels per cell, 4096 bits in 128 words, on a fine grid of
    // 16 per axis.
    std::vector<uint32_t> bits((static_cast<size_t>(s * s * s) * gridCellCount(g) + 31) / 32, 0);
    for (int fz = 10; fz < 12; ++fz)
        for (int fy = 8; fy < 10; ++fy)
            for (int fx = 6; fx < 8; ++fx) {
                // The fine voxel index runs x fastest; for example, (6, 8, 10) is 6 + 16 * (8 + 16
                // * 10) = 2694, which is word 84, bit 6. Fine x 6..7, y 8..9 and z 10..11 make up
                // coarse cell (3, 4, 5).
                const long long b = fx + fnx * (fy + static_cast<long long>(fny) * fz);
                bits[b / 32] |= 1u << (b % 32);
            }
    ASSERT_TRUE(uploadFineSolid(bits.data(), s));
    const int made = fillBox(g.originX, g.originY, 0.0f, g.originX + 8.0f, g.originY + 8.0f, 8.0f, 3, 4);
    EXPECT_EQ(made, (512 - 3) * 4);
    for (const float4& p : livePos()) {
        const int3 c = cellOfPoint(p);
        const int cell = cellIndex(g, c.x, c.y, c.z);
        EXPECT_EQ(solid[cell], 0);
        EXPECT_NE(cell, cellIndex(g, 3, 4, 5));
    }
}

// A first fill of 2 * 2 * 2 cells at 2 each makes 16 particles and sets the stats. The 300-slot
// whitewater pool, its spare counter, its room, the per-cell counts and the ledger are then made
// to look used. Each box that covers no cell must empty the particles and the whitewater and zero
// the cell counts, yet leave the previous fill's stats and the ledger as they were.
TEST_F(ParticleFill, BoxOutsideGridEmptiesDomainAndKeepsStats) {
    setUpSolver(8, 10000, 300);
    const GridP g = grid();
    ASSERT_EQ(fillBox(g.originX, g.originY, 0.0f, g.originX + 1.5f, g.originY + 1.5f, 1.5f, 1, 2), 16);
    EngineState& e = engineState();
    // Whitewater in use and a crowded grid from "the last step".
    writeDevice(whitewaterState().pool.pos, std::vector<float4>(300, make_float4(0, 0, 0, 2.0f)));
    writeDevice(whitewaterState().pool.spare, std::vector<int32_t>{9});
    whitewaterState().pool.room = 7;
    writeDevice(e.grid.cellCount, std::vector<int32_t>(gridCellCount(g), 4));
    e.ledger.purge = 5;

    struct Case {
        const char* name;
        float lo[3], hi[3];
    };
    // The three boxes lie wholly past +x, wholly below z 0, and with low above high; each covers
    // zero cells.
    const Case cases[] = {
        {"beyond +x", {100, 0, 0}, {200, 1, 1}},
        {"below the floor", {-1, -1, -5}, {1, 1, -0.1f}},
        {"inverted", {1, 1, 1}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fillBox(c.lo[0], c.lo[1], c.lo[2], c.hi[0], c.hi[1], c.hi[2], 1, 8), 0);
        EXPECT_EQ(getParticleCount(), 0);
        EXPECT_EQ(e.pool.particlesPerCell, 0) << "an empty start has the never-filled density";
        for (const float4& w : readDevice(whitewaterState().pool.pos, 300)) ASSERT_EQ(w.w, -1.0f);
        EXPECT_EQ(readDevice(whitewaterState().pool.spare, 1)[0], 0);
        EXPECT_EQ(whitewaterState().pool.room, 300);
        for (int32_t n : readDevice(e.grid.cellCount, gridCellCount(g))) ASSERT_EQ(n, 0);
        int64_t asked = 0, made = 0;
        int status = 0;
        getFillStats(&asked, &made, &status);
        EXPECT_EQ(asked, 16);  // the previous fill's
        EXPECT_EQ(made, 16);
        EXPECT_EQ(e.ledger.purge, 5);  // the ledger is left too
    }
}

// Every fill, in the grid or beside it, leaves the whitewater pool as a setup does: every slot
// free, the counters zero and the room at its initial size, however far it had grown, and nothing
// alive or born reported until a step counts the pool again.
TEST_F(ParticleFill, EveryFillEmptiesTheWhitewaterPoolToItsInitialRoom) {
    // The room at setup is the smaller of W and kWhitewaterInitialRoom. Each case first grows it
    // to W, so the fill must bring it back to that starting value.
    constexpr int W = 100000;
    setUpSolver(8, 10000, W);
    const GridP g = grid();
    const int initialRoom = whitewaterState().pool.room;
    ASSERT_EQ(initialRoom, std::min(W, kWhitewaterInitialRoom));
    struct Case {
        const char* name;
        float lo[3], hi[3];
        int made;
    };
    const Case cases[] = {
        {"in the grid", {g.originX, g.originY, 0.0f}, {g.originX + 1.5f, g.originY + 1.5f, 1.5f}, 16},
        {"beside the grid", {100, 0, 0}, {200, 1, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeDevice(whitewaterState().pool.pos, std::vector<float4>(W, make_float4(0, 0, 0, 2.0f)));
        // Counters, room and ranThisStep are set as after a busy step, so the checks below show
        // that both kinds of fill reset each of them.
        writeDevice(whitewaterState().pool.counters, std::vector<WhitewaterCounters>{{5, 3, W - 1}});
        whitewaterState().pool.room = W;  // grown by a busy run
        whitewaterState().pool.ranThisStep = true;
        EXPECT_EQ(fillBox(c.lo[0], c.lo[1], c.lo[2], c.hi[0], c.hi[1], c.hi[2], 1, 2), c.made);
        EXPECT_EQ(whitewaterState().pool.room, initialRoom);
        for (const float4& w : readDevice(whitewaterState().pool.pos, W)) ASSERT_EQ(w.w, -1.0f);
        const WhitewaterCounters counters = readDevice(whitewaterState().pool.counters, 1)[0];
        EXPECT_EQ(counters.freeFound, 0);
        EXPECT_EQ(counters.cursor, 0);
        EXPECT_EQ(counters.highestLive, 0);
        int32_t alive = -1, births = -1;
        readWhitewaterCounts(nullptr, &alive, &births);
        EXPECT_EQ(alive, 0);
        EXPECT_EQ(births, 0);
    }
}

TEST_F(ParticleFill, BoundsUseFloorNotTruncation) {
    setUpSolver(8, 10000);
    const GridP g = grid();
    // Just below the floor: (z - originZ) / cellSize in [-0.9, -0.1]; truncation would give
    // layer 0, floor gives layer -1 (nothing).
    EXPECT_EQ(fillBox(g.originX, g.originY, -0.9f, g.originX + 2.0f, g.originY + 2.0f, -0.1f, 1, 1), 0);
    // A box from just below the floor to inside layer 0 fills layer 0 only.
    EXPECT_EQ(fillBox(g.originX, g.originY, -0.5f, g.originX + 0.5f, g.originY + 0.5f, 0.5f, 1, 1), 1);
}

// A NaN or infinite coordinate at either corner makes fillBox return 0 without touching the pool.
// This differs from a finite box outside the grid, which empties it. The 16 particles and their
// positions stay.
TEST_F(ParticleFill, NonFiniteBoxIsRefusedAndChangesNothing) {
    setUpSolver(8, 10000);
    const GridP g = grid();
    ASSERT_EQ(fillBox(g.originX, g.originY, 0.0f, g.originX + 1.5f, g.originY + 1.5f, 1.5f, 1, 2), 16);
    const auto before = sortedLive();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (float bad : {nan, inf, -inf}) {
        EXPECT_EQ(fillBox(bad, 0, 0, 1, 1, 1, 1, 8), 0);
        EXPECT_EQ(fillBox(0, 0, 0, 1, 1, bad, 1, 8), 0);
    }
    EXPECT_EQ(getParticleCount(), 16);
    expectSameSet(sortedLive(), before);
}

// Bounds of ±3e38 must clamp to the grid when turned into cell indices, giving all 512 cells at 2
// each.
TEST_F(ParticleFill, HugeBoxFillsTheWholeGrid) {
    setUpSolver(8, 10000);
    EXPECT_EQ(fillBox(-3e38f, -3e38f, -3e38f, 3e38f, 3e38f, 3e38f, 1, 2), 512 * 2);
    int dims[3], ppc = 0;
    getFillBox(dims, &ppc);
    EXPECT_EQ(dims[0], 8);
    EXPECT_EQ(dims[1], 8);
    EXPECT_EQ(dims[2], 8);
}

// 512 cells at 8 per cell ask for 4096 particles, but a pool set up for 1000 stops the fill there.
// Status 1 reports the cut, and the cap and the last count both read 1000.
TEST_F(ParticleFill, StopsAtMaxParticlesAndSaysSo) {
    setUpSolver(8, 1000);
    const GridP g = grid();
    EXPECT_EQ(fillBox(g.originX, g.originY, 0.0f, g.originX + 8.0f, g.originY + 8.0f, 8.0f, 1, 8), 1000);
    int64_t asked = 0, made = 0;
    int status = 0;
    getFillStats(&asked, &made, &status);
    EXPECT_EQ(asked, 4096);
    EXPECT_EQ(made, 1000);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(getFillCap(), 1000);
    EXPECT_EQ(getLastFillCount(), 1000);
}

// A fill that Max particles cuts keeps the lowest candidates, the same at one worker and at all:
// whole layers from the bottom up, then the first rows of one layer, never a void below water
// (solid cells in the way change nothing of it). Both the box fill and the mask fill.
TEST_F(ParticleFill, ACutFillKeepsTheLowestCellsAtAnyWorkerCount) {
    // A pillar stands at (2, 5) through every layer, and the mask is all ones. At 8 per cell the
    // 1000 particles fill exactly 125 free cells; at 5 per cell the mask fill fills 200.
    setUpSolver(8, 1000);
    const GridP g = grid();
    std::vector<uint8_t> solid(gridCellCount(g), 0);
    for (int k = 0; k < 8; ++k) solid[cellIndex(g, 2, 5, k)] = 1;  // a solid pillar through the layers
    ASSERT_TRUE(uploadSolidMask(solid.data()));
    std::vector<uint8_t> mask(gridCellCount(g), 1);
    struct Case {
        const char* what;
        int perCell;
        std::function<int()> fill;
    };
    const Case cases[] = {
        {"box fill", 8,
         [&] { return fillBox(g.originX, g.originY, 0.0f, g.originX + 8.0f, g.originY + 8.0f, 8.0f, 1, 8); }},
        {"mask fill", 5, [&] { return fillMask(mask.data(), 5, 7); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each fill runs on one worker and on all of them, and the two live sets must be equal as
        // sets.
        const auto [one, all] = same_on_all_cores::onOneAndAllCores([&] {
            EXPECT_EQ(c.fill(), 1000);
            return livePos();
        });
        EXPECT_TRUE(same_on_all_cores::sameSet(one, all));
        // Per cell in cell order (x fastest, then y, then z): full cells, at most one partly
        // filled cell, then empty ones; solid cells stay empty and do not end the run.
        std::vector<int> count(gridCellCount(g), 0);
        for (const float4& p : all) {
            const int3 cc = cellOfPoint(p);
            ++count[size_t(cellIndex(g, cc.x, cc.y, cc.z))];
        }
        // Stage 0 accepts full cells. The first non-solid cell that is not full moves to stage 1,
        // after which every non-solid cell must be empty. Solid cells are skipped without ending
        // stage 0, so a pillar cell inside the filled layers is not read as a void.
        int stage = 0;  // 0 full, 1 after the partly filled cell
        for (size_t cell = 0; cell < count.size(); ++cell) {
            if (solid[cell]) {
                EXPECT_EQ(count[cell], 0) << cell;
                continue;
            }
            if (stage == 0 && count[cell] == c.perCell) continue;
            EXPECT_LT(count[cell], c.perCell) << "a full cell above a cell not full: " << cell;
            if (stage == 1) {
                EXPECT_EQ(count[cell], 0) << "water above the cut: " << cell;
            }
            stage = 1;
        }
    }
    // The box fill is exactly the reference's first thousand particles.
    const auto lowest = fillReference(g, FluidCuda::FillCellBox{0, 0, 0, 8, 8, 8}, 8, 1, solid);
    fillBox(g.originX, g.originY, 0.0f, g.originX + 8.0f, g.originY + 8.0f, 8.0f, 1, 8);
    expectSameSet(sortedLive(), sorted(std::vector<float4>(lowest.begin(), lowest.begin() + 1000)));
}

// 16^3 = 4096 cells at 16 per cell ask for 65536 particles, exactly the slots claimed at setup. So
// even with the pool unable to grow, every candidate still fits.
TEST_F(ParticleFill, ShortPoolFillsWhatFits) {
    setGrowPool(true);
    setUpSolver(16, 200000);  // claims 65,536 slots at setup
    const GridP g = grid();
    PfxSimConfig sim = pfxSimConfig();
    sim.failNthAlloc = 1;  // the pool cannot grow
    pfxSimConfigure(sim);
    const int made = fillBox(g.originX, g.originY, 0.0f, g.originX + 16.0f, g.originY + 16.0f, 16.0f, 1, 16);
    EXPECT_EQ(made, 65536);
    EXPECT_EQ(getPoolCapacity(), 65536);
    pfxSimReset();
}

// A box of 8 * 8 * 3 cells at 3 per cell makes 576 particles. The ledger, seed counter, sort
// marker, volume ratio, lace field and held mask are set to used values first, and the fill must
// reset each of them. Every newborn has zero x velocity, vel.w in [0, 1), fuel 1 and temperature 1
// in pos.w. Its flags word holds its cluster number from clusterIdAt shifted by 16, and its id
// lies between 1 and made, each id appearing once.
TEST_F(ParticleFill, NewbornsCarryKeyFuelFlagsAndIds) {
    setUpSolver(8, 10000, 0, true);
    EngineState& e = engineState();
    clusterState().perAxis = 3;
    clusterState().noiseAmp = 0.4f;
    e.ledger = ParticleLedger{1, 2, 3, 4};
    e.step.seedCounter = 17;
    e.step.sortedAtStep = e.step.stepCounter;
    e.step.volumeRefRatio = 0.8f;
    writeDevice(whitewaterState().lace.field, std::vector<float>(384 * 384, 1.0f));
    writeDevice(e.grid.heldMask, std::vector<uint8_t>(512, 1));
    const GridP g = grid();
    const int made = fillBox(g.originX, g.originY, 0.0f, g.originX + 7.9f, g.originY + 7.9f, 2.9f, 5, 3);
    ASSERT_EQ(made, 64 * 3 * 3);
    const auto pos = livePos();
    const auto vel = liveVel();
    const auto fuel = readDevice(whitewaterState().fuel.fuel, made);
    const auto flags = readDevice(e.pool.flags, made);
    const auto ids = readDevice(e.pool.ids, made);
    // Mirrors the perAxis 3 and noiseAmp 0.4 set above, so the host clusterIdAt gives the same
    // number the fill wrote.
    const FluidCuda::ClusterBirth cb{3, 0.4f, 1.0f};
    std::set<uint32_t> seen;
    for (int i = 0; i < made; ++i) {
        EXPECT_EQ(vel[i].x, 0.0f);
        EXPECT_TRUE(vel[i].w >= 0.0f && vel[i].w < 1.0f);
        EXPECT_EQ(fuel[i], 1.0f);
        EXPECT_EQ(pos[i].w, 1.0f);
        const uint32_t id = FluidCuda::clusterIdAt(pos[i].x, pos[i].y, pos[i].z, g, cb);
        EXPECT_GE(id, 1u);
        EXPECT_EQ(flags[i], id << 16);
        EXPECT_TRUE(ids[i] >= 1 && ids[i] <= static_cast<uint32_t>(made));
        seen.insert(ids[i]);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(made));  // ids unique, 1..made
    EXPECT_EQ(readMintedIdCount(), static_cast<uint32_t>(made));
    EXPECT_EQ(e.ledger.purge, 0);
    EXPECT_EQ(e.ledger.nbBirths, 0);
    EXPECT_EQ(e.step.seedCounter, 0);
    EXPECT_EQ(e.step.sortedAtStep, INT32_MIN) << "the first step sorts, as after a setup";
    EXPECT_EQ(e.step.volumeRefRatio, -1.0f);
    for (float v : readDevice(whitewaterState().lace.field, 384 * 384)) ASSERT_EQ(v, 0.0f);
    for (uint8_t v : readDevice(e.grid.heldMask, 512)) ASSERT_EQ(v, 0);
}

// Rest and affine are pre-filled with nonzero values at all 4096 slots. A 4 * 4 * 4 box at 2 per
// cell makes 128 newborns, whose rest.w and affine rows must be zero, while slot 128 keeps its old
// rest.w.
TEST_F(ParticleFill, NewbornsClearTheRecordsOfTheirSlots) {
    setUpSolver(8, 4096);
    EngineState& e = engineState();
    ParticlePool& p = e.pool;
    // Records left by earlier particles (the owners allocate them per pool slot).
    ASSERT_EQ(cudaMalloc(&clusterState().rest, 4096 * sizeof(float4)), cudaSuccess);
    clusterState().restCapacity = 4096;
    ASSERT_EQ(cudaMalloc(&p.affine, 4096 * 9 * sizeof(float)), cudaSuccess);
    p.affineCapacity = 4096;
    writeDevice(clusterState().rest, std::vector<float4>(4096, make_float4(1, 2, 3, 1)));
    writeDevice(p.affine, std::vector<float>(4096 * 9, 5.0f));
    const GridP g = grid();
    const int made = fillBox(g.originX, g.originY, 0.0f, g.originX + 3.9f, g.originY + 3.9f, 3.9f, 1, 2);
    ASSERT_EQ(made, 128);
    const auto rest = readDevice(clusterState().rest, 4096);
    const auto affine = readDevice(p.affine, 4096 * 9);
    for (int i = 0; i < made; ++i) {
        ASSERT_EQ(rest[i].w, 0.0f) << i;
        for (int k = 0; k < 9; ++k) ASSERT_EQ(affine[i * 9 + k], 0.0f) << i;
    }
    EXPECT_EQ(rest[made].w, 1.0f);  // slots beyond the fill are not touched
}

// Without setUpSolver each entry point makes nothing, and the explosion returns false.
TEST_F(ParticleFill, NotSetUpMakesNothing) {
    EXPECT_EQ(fillBox(0, 0, 0, 1, 1, 1, 1, 8), 0);
    const uint8_t mask[1] = {1};
    EXPECT_EQ(fillMask(mask, 8, 1), 0);
    EXPECT_EQ(emitParticles(0, 0, 0, 1, 1, 1, nullptr, 0, 0, 1, 1, 10, 1, 0, 1), 0);
    EXPECT_FALSE(applyExplosion(0, 0, 0, 1, 1));
}

// Any nonzero mask value selects a cell (7 here). Twelve cells are masked, one of them solid, so
// 11 * 5 = 55 particles are made while the asked stat counts all 12 * 5 = 60. The reported box is
// the whole grid. Unlike the box fill, the mask fill leaves the whitewater pool's w of 3.
TEST_F(FillMask, FillsMaskedFreeCellsUniformly) {
    setUpSolver(8, 10000, 50);
    const GridP g = grid();
    std::vector<uint8_t> mask(gridCellCount(g), 0), solid(gridCellCount(g), 0);
    for (int k = 0; k < 3; ++k)
        for (int i = 2; i < 6; ++i) mask[cellIndex(g, i, 3, k)] = 7;  // 12 cells
    solid[cellIndex(g, 2, 3, 0)] = 1;                                 // one of them solid
    ASSERT_TRUE(uploadSolidMask(solid.data()));
    writeDevice(whitewaterState().pool.pos, std::vector<float4>(50, make_float4(0, 0, 0, 3.0f)));
    const int made = fillMask(mask.data(), 5, 99);
    EXPECT_EQ(made, 11 * 5);
    std::map<int, int> perCell;
    for (const float4& p : livePos()) {
        const int3 c = cellOfPoint(p);
        const int cell = cellIndex(g, c.x, c.y, c.z);
        EXPECT_NE(mask[cell], 0);
        EXPECT_EQ(solid[cell], 0);
        ++perCell[cell];
    }
    for (const auto& [cell, n] : perCell) EXPECT_EQ(n, 5) << cell;
    int64_t asked = 0, madeStat = 0;
    int status = -1;
    getFillStats(&asked, &madeStat, &status);
    EXPECT_EQ(asked, 12 * 5);
    EXPECT_EQ(madeStat, made);
    EXPECT_EQ(status, 0);
    int dims[3], ppc = 0;
    getFillBox(dims, &ppc);
    EXPECT_EQ(dims[0], 8);
    EXPECT_EQ(ppc, 5);
    // The mask fill leaves the whitewater pool alone.
    EXPECT_EQ(readDevice(whitewaterState().pool.pos, 1)[0].w, 3.0f);
}

// A null mask is refused and keeps the 16 live particles. A mask with no cell set is a fill of
// nothing and empties the pool.
TEST_F(FillMask, EmptyMaskEmptiesAndMissingMaskKeeps) {
    setUpSolver(8, 10000);
    const GridP g = grid();
    ASSERT_EQ(fillBox(g.originX, g.originY, 0.0f, g.originX + 1.5f, g.originY + 1.5f, 1.5f, 1, 2), 16);
    EXPECT_EQ(fillMask(nullptr, 8, 1), 0);
    EXPECT_EQ(getParticleCount(), 16);
    std::vector<uint8_t> mask(gridCellCount(g), 0);
    EXPECT_EQ(fillMask(mask.data(), 8, 1), 0);
    EXPECT_EQ(getParticleCount(), 0);
}

// With the first allocation failing, the mask fill makes nothing, and the 16 particles from the
// box fill stay live.
TEST_F(FillMask, CopyFailureKeepsTheLiveParticles) {
    setUpSolver(8, 10000);
    const GridP g = grid();
    ASSERT_EQ(fillBox(g.originX, g.originY, 0.0f, g.originX + 1.5f, g.originY + 1.5f, 1.5f, 1, 2), 16);
    std::vector<uint8_t> mask(gridCellCount(g), 1);
    PfxSimConfig sim = pfxSimConfig();
    sim.failNthAlloc = 1;
    pfxSimConfigure(sim);
    EXPECT_EQ(fillMask(mask.data(), 8, 1), 0);
    EXPECT_EQ(getParticleCount(), 16);
    pfxSimReset();
}

namespace {

// Shape 0 is a box, 1 a sphere and 2 a top sheet; the case list expects any other number to act as
// a box. lo and hi bound the shape in emitter space.
struct EmitCase {
    const char* name;
    int shape;
    float lo[3], hi[3];
};

// The emitted set, candidate by candidate, as (position, velocity) pairs sorted by position.
struct Birth {
    float4 pos, vel;
    float3 world;  // the point before the set-back
};
// For each candidate key the local point is placed in the shape and moved to world space. Points
// outside the grid, in solid cells or in cells holding more than 5 particles are skipped. The
// velocity is speed * dir plus per-axis jitter 0.1 * speed * (u - 0.5), within ±5 %, and the birth
// point is set back along it by u * frameDt. For example, at speed 3 and frameDt 0.04 the jitter
// stays within ±0.15 and the set-back is at most 0.04 times the velocity's length.
std::vector<Birth> emitReference(const GridP& g, const FluidCuda::EmitShape& s, const EmitTM& tm,
                                 const FluidCuda::EmitFlow& f, uint32_t seed, int candidates,
                                 const std::vector<uint8_t>& solid, const std::vector<int32_t>& counts) {
    std::vector<Birth> out;
    for (int t = 0; t < candidates; ++t) {
        const uint32_t key = FluidCuda::itemKey(static_cast<uint32_t>(t), seed);
        const float3 w = FluidCuda::emitTransform(tm, FluidCuda::emitLocalPoint(s, key));
        if (!insideGrid(g, w.x, w.y, w.z)) continue;
        const int3 c = cellOf(g, w.x, w.y, w.z);
        const int cell = cellIndex(g, c.x, c.y, c.z);
        if (solid[cell] || counts[cell] > 5) continue;
        const float vx = f.speed * f.dirX + 0.1f * f.speed * (hashUniform(key + 37) - 0.5f);
        const float vy = f.speed * f.dirY + 0.1f * f.speed * (hashUniform(key + 51) - 0.5f);
        const float vz = f.speed * f.dirZ + 0.1f * f.speed * (hashUniform(key + 67) - 0.5f);
        const float back = hashUniform(key + 83) * f.frameDt;
        out.push_back(Birth{make_float4(w.x - back * vx, w.y - back * vy, w.z - back * vz, f.temperature),
                            make_float4(vx, vy, vz, hashUniform(key + 91)), w});
    }
    return out;
}

}  // namespace

// The same emission runs for every shape, an unknown shape and a box partly outside the grid. The
// emitter is rotated, and there is one solid cell plus two cell counts on either side of the
// crowding limit. Each live particle must match one reference candidate exactly in position and
// velocity.
TEST_F(Emission, MatchesTheHostReferenceForEveryShape) {
    setUpSolver(16, 100000);
    EngineState& e = engineState();
    const GridP g = grid();
    std::vector<uint8_t> solid(gridCellCount(g), 0);
    std::vector<int32_t> counts(gridCellCount(g), 0);
    solid[cellIndex(g, 9, 8, 10)] = 1;
    // The limit is a count above 5: 6 marks a crowded cell, while 5 leaves the cell open to
    // births.
    counts[cellIndex(g, 8, 8, 11)] = 6;  // crowded
    counts[cellIndex(g, 9, 9, 11)] = 5;  // not crowded
    ASSERT_TRUE(uploadSolidMask(solid.data()));
    writeDevice(e.grid.cellCount, counts);
    e.config.frameDt = 0.04f;
    // Emitter space rotated a quarter turn about z and lifted into the domain.
    EmitTM tm;
    tm.axisX = make_float3(0, 1, 0);
    tm.axisY = make_float3(-1, 0, 0);
    tm.axisZ = make_float3(0, 0, 1);
    tm.translation = make_float3(0.5f, 0.5f, 10.0f);
    const EmitCase cases[] = {
        {"box", 0, {-1, -2, -0.5f}, {3, 2, 2.5f}},
        {"sphere", 1, {-2, -2, -1}, {2, 2, 3}},
        {"top sheet", 2, {-3, -1, 0}, {1, 3, 2}},
        {"unknown shape is a box", 9, {-1, -2, -0.5f}, {3, 2, 2.5f}},
        {"partly outside the grid", 0, {-2, -20, 4}, {2, 0, 8}},
    };
    const float dir[3] = {0.0f, 0.6f, -0.8f};
    const float speed = 3.0f;
    const int count = 400;
    for (const EmitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Setting the count to 0 before each case makes every emission start from an empty pool,
        // so live counts only this case's births.
        e.pool.count = 0;
        const int live = emitParticles(c.lo[0], c.lo[1], c.lo[2], c.hi[0], c.hi[1], c.hi[2], &tm, dir[0],
                                       dir[1], dir[2], speed, count, 77u, c.shape, 0.3f);
        const FluidCuda::EmitShape s{c.lo[0], c.lo[1], c.lo[2], c.hi[0], c.hi[1], c.hi[2], c.shape};
        const FluidCuda::EmitFlow f{dir[0], dir[1], dir[2], speed, 0.3f, 0.04f};
        // The reference is given four candidates per requested birth for the sphere and two for
        // other shapes, matching the candidate count the emission is expected to use.
        const int candidates = count * (c.shape == 1 ? 4 : 2);
        const auto want = emitReference(g, s, tm, f, 77u, candidates, solid, counts);
        // Births beyond the count are cut; which candidates survive the cut is not deterministic.
        ASSERT_EQ(live, std::min<int>(count, static_cast<int>(want.size())));
        ASSERT_GT(live, 0);
        std::map<std::tuple<float, float, float>, Birth> byPos;
        // Births are keyed by position, which is taken to be unique, and each live particle must
        // match one key exactly once.
        for (const Birth& b : want) byPos.emplace(std::make_tuple(b.pos.x, b.pos.y, b.pos.z), b);

        const auto gotPos = livePos();
        const auto gotVel = liveVel();
        std::set<std::tuple<float, float, float>> used;
        for (int i = 0; i < live; ++i) {
            const auto key = std::make_tuple(gotPos[i].x, gotPos[i].y, gotPos[i].z);
            const auto it = byPos.find(key);
            ASSERT_NE(it, byPos.end()) << "a birth that no candidate makes, particle " << i;
            ASSERT_TRUE(used.insert(key).second);
            const Birth& b = it->second;
            EXPECT_EQ(gotPos[i].w, 0.3f);
            EXPECT_EQ(gotVel[i].x, b.vel.x);
            EXPECT_EQ(gotVel[i].y, b.vel.y);
            EXPECT_EQ(gotVel[i].z, b.vel.z);
            EXPECT_EQ(gotVel[i].w, b.vel.w);
            // Velocity within +-5 % of the speed per axis of speed * dir.
            EXPECT_LE(std::fabs(b.vel.x - speed * dir[0]), 0.05f * speed + 1e-5f);
            EXPECT_LE(std::fabs(b.vel.y - speed * dir[1]), 0.05f * speed + 1e-5f);
            EXPECT_LE(std::fabs(b.vel.z - speed * dir[2]), 0.05f * speed + 1e-5f);
            // The set-back is at most one frame of travel.
            const float back = length3(b.pos.x - b.world.x, b.pos.y - b.world.y, b.pos.z - b.world.z);
            EXPECT_LE(back, 0.04f * length3(b.vel.x, b.vel.y, b.vel.z) * (1 + 1e-5f) + 1e-6f);
            // The birth point lies in the emitter shape (back in emitter space: undo the turn) and
            // in a free, uncrowded cell.
            const float lx = b.world.y - 0.5f, ly = -(b.world.x - 0.5f), lz = b.world.z - 10.0f;
            EXPECT_TRUE(lx >= s.minX - 1e-4f && lx <= s.maxX + 1e-4f && ly >= s.minY - 1e-4f &&
                        ly <= s.maxY + 1e-4f && lz >= s.minZ - 1e-4f && lz <= s.maxZ + 1e-4f);
            if (c.shape == 1) {
                // The sphere's bounds, -2..2, -2..2 and -1..3, give a centre of (0, 0, 1) and a
                // radius of 2.
                EXPECT_LE(length3(lx, ly, lz - 1.0f), 2.0f + 1e-4f);
            } else if (c.shape == 2) {
                EXPECT_GE(lz, s.maxZ - 0.16f - 1e-4f);  // thickness max(0.06 * 2, 0.02 * 8)
            }
            const int3 wc = cellOf(g, b.world.x, b.world.y, b.world.z);
            const int cell = cellIndex(g, wc.x, wc.y, wc.z);
            EXPECT_EQ(solid[cell], 0);
            EXPECT_LE(counts[cell], 5);
        }
    }
}

TEST_F(Emission, AppendsAfterTheLiveParticlesAndContinuesIds) {
    setUpSolver(8, 10000, 0, true);
    const GridP g = grid();
    ASSERT_EQ(fillBox(g.originX, g.originY, 0.0f, g.originX + 1.5f, g.originY + 1.5f, 1.5f, 1, 2), 16);
    const auto before = livePos();
    const int live = emitParticles(-1, -1, 4, 1, 1, 6, nullptr, 0, 0, -1, 2, 50, 5u, 0, 0.7f);
    ASSERT_GT(live, 16);
    const auto after = livePos();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(after[i].x, before[i].x);
    for (int i = 16; i < live; ++i) EXPECT_EQ(after[i].w, 0.7f);
    const auto ids = readDevice(engineState().pool.ids, live);
    std::set<uint32_t> newIds(ids.begin() + 16, ids.end());
    EXPECT_EQ(newIds.size(), static_cast<size_t>(live - 16));
    EXPECT_EQ(*newIds.begin(), 17u);
    EXPECT_EQ(*newIds.rbegin(), static_cast<uint32_t>(live));
}

TEST_F(Emission, FirstEmissionSetsBirthsBackByTheScenesFrameTime) {
    // A thin sheet at z 4..4.01 emitting straight up at 10 units/s, before any step: births are set
    // back by up to one frame of the scene (1/240 s: at most 0.042 units below the sheet), not by
    // the engine's initial 0.04 s (0.4 units).
    setUpSolver(8, 10000);
    setEmissionFrameTime(1.0f / 240.0f);
    setEmissionFrameTime(-1.0f);  // refused: the frame time stays
    const int live = emitParticles(-1, -1, 4.0f, 1, 1, 4.01f, nullptr, 0, 0, 1, 10.0f, 400, 9u, 0, 0.5f);
    ASSERT_GT(live, 100);
    float lowest = 1e9f;
    for (const float4& q : livePos()) lowest = std::min(lowest, q.z);
    // Speed plus the 5 % jitter is at most 10.5, so the deepest set-back is 10.5 / 240, and the
    // bound allows 10 % more. The upper bound requires at least one birth set back by more than a
    // quarter of 10 / 240.
    EXPECT_GE(lowest, 4.0f - 1.1f * 10.5f / 240.0f);
    EXPECT_LT(lowest, 4.0f - 0.25f * 10.0f / 240.0f);  // the set-back is there
}

// The first emission of 5000 stops at the pool's 1000. A second emission, with the pool full,
// returns 1000 without launching a kernel. A count of 0 also returns the live count.
TEST_F(Emission, StopsAtMaxParticlesAndSkipsAFullPool) {
    setUpSolver(8, 1000);
    EXPECT_EQ(emitParticles(-4, -4, 0, 4, 4, 8, nullptr, 0, 0, 1, 1, 5000, 3u, 0, 1.0f), 1000);
    const uint64_t launches = pfxSimLaunchCount();
    EXPECT_EQ(emitParticles(-4, -4, 0, 4, 4, 8, nullptr, 0, 0, 1, 1, 5000, 4u, 0, 1.0f), 1000);
    EXPECT_EQ(pfxSimLaunchCount(), launches);
    EXPECT_EQ(emitParticles(-4, -4, 0, 4, 4, 8, nullptr, 0, 0, 1, 1, 0, 4u, 0, 1.0f), 1000);
}

// The impulse adds (1 - d / r) * strength along the direction from the centre, here with radius 3
// and strength 6. Particle 3, at distance 3.5, is outside the radius. Particles at the centre or
// within 1e-4 of it have no direction and get the full 6 along +z, so z goes from 1 to 7. The w of
// every velocity is kept.
TEST_F(Explosion, VelocityChangeMatchesTheFormula) {
    setUpSolver(8, 1000);
    const std::vector<float4> pos = {make_float4(0, 0, 2, 1), make_float4(1, 0, 2, 1),
                                     make_float4(0, -2, 2, 1), make_float4(0, 0, 5.5f, 1),
                                     make_float4(0, 0, 2.00005f, 1)};
    std::vector<float4> vel(pos.size(), make_float4(1, 1, 1, 0.25f));
    writePool(pos, vel);
    ASSERT_TRUE(applyExplosion(0, 0, 2, 3, 6));
    const auto got = liveVel();
    // d = 1: s = (1 - 1/3) * 6 = 4 along +x.
    EXPECT_FLOAT_EQ(got[1].x, 5.0f);
    EXPECT_FLOAT_EQ(got[1].y, 1.0f);
    // d = 2: s = 2 along -y.
    EXPECT_FLOAT_EQ(got[2].y, -1.0f);
    EXPECT_FLOAT_EQ(got[2].x, 1.0f);
    // Outside the radius: unchanged.
    EXPECT_FLOAT_EQ(got[3].z, 1.0f);
    // At the centre (and within 1e-4 of it): straight up by the full strength.
    for (int i : {0, 4}) {
        EXPECT_FLOAT_EQ(got[i].x, 1.0f);
        EXPECT_FLOAT_EQ(got[i].y, 1.0f);
        EXPECT_NEAR(got[i].z, 7.0f, 1e-3f);
    }
    for (const float4& v : got) EXPECT_EQ(v.w, 0.25f);
}

// With no particles the call is refused. With one particle, a radius of 0.0009 or NaN is refused
// and 0.001 is accepted.
TEST_F(Explosion, RefusesWithoutParticlesOrWithATinyRadius) {
    setUpSolver(8, 1000);
    EXPECT_FALSE(applyExplosion(0, 0, 0, 5, 1));
    writePool({make_float4(0, 0, 1, 1)}, {make_float4(0, 0, 0, 0)});
    EXPECT_FALSE(applyExplosion(0, 0, 0, 0.0009f, 1));
    EXPECT_FALSE(applyExplosion(0, 0, 0, std::numeric_limits<float>::quiet_NaN(), 1));
    EXPECT_TRUE(applyExplosion(0, 0, 0, 0.001f, 1));
}
