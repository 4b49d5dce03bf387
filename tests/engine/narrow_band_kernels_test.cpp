// The narrow band kernels on hand-made grids: distance seeding and relaxation, held
// velocities, classification with a pool that runs full, band compaction and the ballast
// inventory.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <vector>

#include "fluid/kernels/narrow_band_classify.h"
#include "fluid/kernels/narrow_band_compact.h"
#include "fluid/kernels/narrow_band_distance.h"
#include "fluid/kernels/narrow_band_hold.h"
#include "kernels/kernel_test_helper.h"
#include "platform/cuda/sim_device.h"

namespace {

using namespace FluidCuda;
using kernel_test::DeviceArray;

class NarrowBandKernels : public ::testing::Test {
protected:
    void SetUp() override { pfxSimReset(); }
    void TearDown() override {
        cudaGetLastError();
        pfxSimReset();
    }
};

// Host reference of the band distance: breadth-first steps from the air cells, capped.
std::vector<int> referenceDistance(const GridP& g, const std::vector<int>& count,
                                   const std::vector<uint8_t>& solid, int cap) {
    const int n = static_cast<int>(count.size());
    std::vector<int> d(n, cap);
    for (int c = 0; c < n; ++c)
        if (count[c] < 1 && solid[c] == 0) d[c] = 0;
    for (int pass = 0; pass < cap; ++pass) {
        std::vector<int> e = d;
        for (int k = 0; k < g.nz; ++k)
            for (int j = 0; j < g.ny; ++j)
                for (int i = 0; i < g.nx; ++i) {
                    const int c = cellIndex(g, i, j, k);
                    const int nb[6][3] = {{i - 1, j, k}, {i + 1, j, k}, {i, j - 1, k},
                                          {i, j + 1, k}, {i, j, k - 1}, {i, j, k + 1}};
                    for (const auto& q : nb) {
                        if (q[0] < 0 || q[1] < 0 || q[2] < 0 || q[0] >= g.nx || q[1] >= g.ny || q[2] >= g.nz)
                            continue;
                        e[c] = std::min(e[c], d[cellIndex(g, q[0], q[1], q[2])] + 1);
                    }
                }
        d = e;
    }
    return d;
}

TEST_F(NarrowBandKernels, DistanceMatchesBreadthFirstReference) {
    const GridP g{9, 7, 6, 1.0f, 0.0f, 0.0f, 0.0f};
    const int cells = static_cast<int>(gridCellCount(g));
    // Liquid everywhere but a few air cells; one solid cell that is not air.
    std::vector<int> count(cells, 8);
    std::vector<uint8_t> solid(cells, 0), held(cells, 0);
    count[cellIndex(g, 0, 0, 5)] = 0;
    count[cellIndex(g, 8, 6, 5)] = 0;
    count[cellIndex(g, 4, 3, 2)] = 0;
    solid[cellIndex(g, 4, 3, 2)] = 1;  // solid and empty: not air
    count[cellIndex(g, 2, 5, 0)] = 0;
    held[cellIndex(g, 2, 5, 0)] = 1;  // held and empty: not air
    count[cellIndex(g, 6, 1, 0)] = 0;
    for (int B : {2, 3, 6}) {
        const int cap = B + 2;
        DeviceArray<int> dCount(count), a(cells, -1), b(cells, -1);
        DeviceArray<uint8_t> dSolid(solid), dHeld(held);
        ASSERT_EQ(launchNbSeed(dCount.get(), dSolid.get(), dHeld.get(), a.get(), cells, cap), cudaSuccess);
        int* in = a.get();
        int* out = b.get();
        for (int r = 0; r < B + 1; ++r) {
            ASSERT_EQ(launchNbProp(in, out, g, cap), cudaSuccess);
            std::swap(in, out);
        }
        std::vector<int> d(cells);
        ASSERT_EQ(cudaMemcpy(d.data(), in, cells * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
        std::vector<uint8_t> notAir = solid;
        for (int c = 0; c < cells; ++c) notAir[c] |= held[c];
        const std::vector<int> ref = referenceDistance(g, count, notAir, cap);
        // B + 1 passes settle every distance up to B + 1; every farther cell reads the cap.
        for (int c = 0; c < cells; ++c) ASSERT_EQ(d[c], ref[c]) << "B " << B << " cell " << c;
    }
}

TEST_F(NarrowBandKernels, HeldVelocitiesFillOnlyEmptyFacesBesideHeldCells) {
    const GridP g = kernel_test::cubeGrid(8);
    const size_t nu = kernel_test::facesU(g), nw = kernel_test::facesW(g);
    std::vector<uint8_t> held(kernel_test::cells(g), 0);
    held[cellIndex(g, 3, 3, 3)] = 1;
    held[cellIndex(g, 0, 0, 0)] = 1;  // at the low corner: the face outside clamps onto it
    held[cellIndex(g, 5, 5, 7)] = 1;  // in the top layer: the ceiling face clamps onto it
    DeviceArray<uint8_t> dHeld(held);

    // u faces: weight only on the face between (3,3,3) and (4,3,3).
    std::vector<float> wu(nu, 0.0f);
    wu[uIndex(g, 4, 3, 3)] = 0.5f;
    DeviceArray<float> u(nu, 1.0f), uOld(nu, 2.0f), heldU(nu, 9.0f), weightU(wu);
    GridViewRW faces;
    faces.grid = g, faces.u = u.get(), faces.uWeight = weightU.get(), faces.uOld = uOld.get();
    ASSERT_EQ(launchNbHoldVel(faces, 0, heldU.get(), dHeld.get()), cudaSuccess);
    const auto ru = u.read(), ruOld = uOld.read();
    struct FaceCase {
        int i, j, k;
        bool takesHeld;
    };
    for (const FaceCase& c : {FaceCase{3, 3, 3, true}, FaceCase{4, 3, 3, false}, FaceCase{5, 3, 3, false},
                              FaceCase{0, 0, 0, true}, FaceCase{1, 0, 0, true}, FaceCase{2, 0, 0, false},
                              FaceCase{3, 4, 3, false}}) {
        const int f = uIndex(g, c.i, c.j, c.k);
        EXPECT_EQ(ru[f], c.takesHeld ? 9.0f : 1.0f) << c.i << "," << c.j << "," << c.k;
        EXPECT_EQ(ruOld[f], c.takesHeld ? 9.0f : 2.0f) << c.i << "," << c.j << "," << c.k;
    }
    // w faces around the top-layer held cell, including the ceiling face k = 8.
    DeviceArray<float> w(nw, 1.0f), wOld(nw, 2.0f), heldW(nw, 4.0f), weightW(nw, 0.0f);
    faces.w = w.get(), faces.wWeight = weightW.get(), faces.wOld = wOld.get();
    ASSERT_EQ(launchNbHoldVel(faces, 2, heldW.get(), dHeld.get()), cudaSuccess);
    const auto rw = w.read();
    EXPECT_EQ(rw[wIndex(g, 5, 5, 8)], 4.0f);
    EXPECT_EQ(rw[wIndex(g, 5, 5, 7)], 4.0f);
    EXPECT_EQ(rw[wIndex(g, 5, 5, 6)], 1.0f);
    EXPECT_EQ(rw[wIndex(g, 3, 3, 4)], 4.0f);
    EXPECT_EQ(rw[wIndex(g, 3, 3, 3)], 4.0f);
    EXPECT_EQ(rw[wIndex(g, 3, 3, 5)], 1.0f);
    // A null FLIP base is allowed.
    faces.wOld = nullptr;
    ASSERT_EQ(launchNbHoldVel(faces, 2, heldW.get(), dHeld.get()), cudaSuccess);
}

// Classification cell by cell, with a pool that has room for only some of the refills: a
// refilling cell stops at the capacity but still takes its target and clears its bank.
TEST_F(NarrowBandKernels, ClassifyHoldsBanksAndRefillsUpToThePool) {
    const GridP g = kernel_test::cubeGrid(8);
    const int cells = static_cast<int>(kernel_test::cells(g));
    const int B = 3, ppc = 8;
    std::vector<int> count(cells, 0), dist(cells, 1), bank(cells, 0);
    std::vector<uint8_t> solid(cells, 0), held(cells, 0);
    auto at = [&](int i, int j, int k) { return cellIndex(g, i, j, k); };
    // Deep cells (distance B + 1 or more).
    const int deepFull = at(1, 1, 1), deepHeldEmpty = at(2, 1, 1), deepHeldEmptyNoBank = at(3, 1, 1),
              deepEmpty = at(4, 1, 1), deepSolid = at(5, 1, 1);
    for (int c : {deepFull, deepHeldEmpty, deepHeldEmptyNoBank, deepEmpty, deepSolid}) dist[c] = B + 1;
    count[deepFull] = 6;
    held[deepHeldEmpty] = 1, bank[deepHeldEmpty] = 11;
    held[deepHeldEmptyNoBank] = 1;
    held[deepSolid] = 1, solid[deepSolid] = 1, count[deepSolid] = 3;
    // Band cells (distance <= B).
    const int bandPartial = at(1, 5, 5), bandBig = at(6, 6, 6), bandFree = at(2, 5, 5);
    held[bandPartial] = 1, bank[bandPartial] = 8, count[bandPartial] = 3;  // needs 5
    held[bandBig] = 1, bank[bandBig] = 30;                                 // target 24
    count[bandFree] = 4;                                                   // not held: left alone

    const int live = 10, capacity = 20;  // room for 10 of the 29 refills
    const int slots = capacity + 8;      // the tail must stay untouched
    const float4 sentinel = make_float4(-7.0f, -7.0f, -7.0f, -7.0f);
    DeviceArray<int> dCount(count), dDist(dist), dBank(bank), counter(std::vector<int>{live});
    DeviceArray<uint8_t> dSolid(solid), dHeld(held);
    DeviceArray<float4> pos(slots, sentinel), vel(slots, sentinel);
    DeviceArray<uint32_t> flags(slots, 0xFFFFFFFFu);
    DeviceArray<float> fuel(slots, -1.0f);
    DeviceArray<float> u(kernel_test::facesU(g), 0.0f), v(kernel_test::facesV(g), 0.0f),
        w(kernel_test::facesW(g), 0.0f);
    NbClassifyArgs a{};
    a.cellCount = dCount.get();
    a.dist = dDist.get();
    a.solid = dSolid.get();
    a.heldMask = dHeld.get();
    a.heldCount = dBank.get();
    a.pos = pos.get();
    a.vel = vel.get();
    a.flags = flags.get();
    a.fuel = fuel.get();
    a.counter = counter.get();
    a.capacity = capacity;
    a.grid = g;
    a.u = u.get();
    a.v = v.get();
    a.w = w.get();
    a.B = B;
    a.seed = 99u;
    a.ppc = ppc;
    ASSERT_EQ(launchNbClassify(a), cudaSuccess);

    const auto rc = dCount.read(), rb = dBank.read();
    const auto rh = dHeld.read();
    EXPECT_EQ(rh[deepFull], 1);
    EXPECT_EQ(rb[deepFull], 6);
    EXPECT_EQ(rc[deepFull], 6);
    EXPECT_EQ(rh[deepHeldEmpty], 1);
    EXPECT_EQ(rc[deepHeldEmpty], 11);  // the pressure solve sees its bank
    EXPECT_EQ(rc[deepHeldEmptyNoBank], ppc);
    EXPECT_EQ(rh[deepEmpty], 0);
    EXPECT_EQ(rc[deepEmpty], 0);
    EXPECT_EQ(rh[deepSolid], 0);
    EXPECT_EQ(rc[deepSolid], 3);
    EXPECT_EQ(rb[deepSolid], 0);
    for (int c : {bandPartial, bandBig}) {
        EXPECT_EQ(rh[c], 0);
        EXPECT_EQ(rb[c], 0);
    }
    EXPECT_EQ(rc[bandPartial], 8);
    EXPECT_EQ(rc[bandBig], 24);  // the target, although the pool ran out
    EXPECT_EQ(rc[bandFree], 4);

    const int claimed = counter.read()[0];
    EXPECT_GE(claimed, capacity);
    const auto rp = pos.read();
    const auto rf = fuel.read();
    const auto rfl = flags.read();
    for (int s = 0; s < slots; ++s) {
        if (s < live || s >= capacity) {
            EXPECT_EQ(rp[s].x, sentinel.x) << "slot " << s;
            EXPECT_EQ(rf[s], -1.0f) << "slot " << s;
            continue;
        }
        const int3 c = cellOf(g, rp[s].x, rp[s].y, rp[s].z);
        const int ci = cellIndex(g, c.x, c.y, c.z);
        EXPECT_TRUE(ci == bandPartial || ci == bandBig) << "slot " << s;
        EXPECT_EQ(rp[s].w, 1.0f);  // thermal off
        EXPECT_EQ(rf[s], 1.0f);
        EXPECT_EQ(rfl[s], 0u);
    }
}

TEST_F(NarrowBandKernels, CompactBandKeepsTheBandAndItsRecords) {
    const GridP g = kernel_test::cubeGrid(8);
    const int cells = static_cast<int>(kernel_test::cells(g));
    std::vector<int> dist(cells, 1);
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            dist[cellIndex(g, i, j, 0)] = 6;  // deeper than maxDist
            dist[cellIndex(g, i, j, 1)] = 5;  // exactly maxDist
        }
    const int n = 300;  // not a multiple of the block
    std::vector<float4> pos(n), vel(n);
    std::vector<float> fuel(n);
    std::vector<uint32_t> flags(n), ids(n);
    std::vector<DeformationRecord> def(n);
    int expectKept = 0;
    for (int p = 0; p < n; ++p) {
        const float z = (p % 3) + 0.5f;  // layers 0, 1, 2
        pos[p] = make_float4((p % 8) + 0.5f, ((p / 8) % 8) + 0.5f, z, 0.1f * p);
        vel[p] = make_float4(p, 0.0f, 0.0f, 0.5f);
        fuel[p] = 0.01f * p;
        flags[p] = 1000u + p;
        ids[p] = 5000u + p;
        def[p] = DeformationRecord{};
        def[p].hardening = static_cast<float>(p);
        if (p % 3 != 0) ++expectKept;
    }
    DeviceArray<float4> dPos(pos), dVel(vel), oPos(n), oVel(n);
    DeviceArray<float> dFuel(fuel), oFuel(n);
    DeviceArray<uint32_t> dFlags(flags), oFlags(n), dIds(ids), oIds(n);
    DeviceArray<DeformationRecord> dDef(def), oDef(n);
    DeviceArray<int> dDist(dist), counter(1, 0);
    BandCompactArgs a{};
    a.grid = g;
    a.pos = dPos.get(), a.vel = dVel.get(), a.fuel = dFuel.get(), a.flags = dFlags.get(), a.ids = dIds.get();
    a.count = n, a.dist = dDist.get(), a.maxDist = 5;
    a.posOut = oPos.get(), a.velOut = oVel.get(), a.fuelOut = oFuel.get(), a.flagsOut = oFlags.get();
    a.idsOut = oIds.get(), a.counter = counter.get(), a.deform = dDef.get(), a.deformOut = oDef.get();
    ASSERT_EQ(launchCompactBand(a), cudaSuccess);
    const int kept = counter.read()[0];
    ASSERT_EQ(kept, expectKept);
    const auto rp = oPos.read(), rv = oVel.read();
    const auto rf = oFuel.read();
    const auto rfl = oFlags.read(), rid = oIds.read();
    const auto rd = oDef.read();
    std::set<int> seen;
    for (int s = 0; s < kept; ++s) {
        const int p = static_cast<int>(rv[s].x);  // the original index travels in vel.x
        ASSERT_TRUE(p >= 0 && p < n);
        EXPECT_NE(p % 3, 0);
        EXPECT_TRUE(seen.insert(p).second);
        EXPECT_EQ(rp[s].w, pos[p].w);
        EXPECT_EQ(rf[s], fuel[p]);
        EXPECT_EQ(rfl[s], flags[p]);
        EXPECT_EQ(rid[s], ids[p]);
        EXPECT_EQ(rd[s].hardening, def[p].hardening);
    }
}

// The inventory sums clamp(bank, or ppc when 0, 1, 24) over held cells; with the live counts a
// cell that keeps its particles and still holds some adds nothing (its particles are counted as
// particles), while a ballast cell always adds its bank (strays in it are extra water).
TEST_F(NarrowBandKernels, InventoryCountsTheBankedWater) {
    const int cells = 1000;  // several blocks, not a multiple of 256
    const int ppc = 8;
    std::vector<uint8_t> held(cells, kNbFree);
    std::vector<int> bank(cells, 0), live(cells, 0);
    uint64_t expectAll = 0, expectWithLive = 0;
    for (int c = 0; c < cells; c += 3) {
        held[c] = (c % 2 == 0) ? kNbHeldKeeping : kNbHeldBallast;
        bank[c] = (c % 4 == 0) ? 0 : (c % 4 == 1 ? 30 : (c % 4 == 2 ? 5 : -2));
        const uint64_t eq = bank[c] == 0 ? ppc : std::clamp(bank[c], 1, 24);
        live[c] = (c % 7 == 0) ? 3 : 0;
        expectAll += eq;
        if (!(held[c] == kNbHeldKeeping && live[c] > 0)) expectWithLive += eq;
    }
    bank[1] = 50;  // not held: ignored
    live[1] = 4;
    DeviceArray<uint8_t> dHeld(held);
    DeviceArray<int> dBank(bank), dLive(live);
    DeviceArray<unsigned long long> out(1, 0ull);
    ASSERT_EQ(launchNbInventory(dHeld.get(), dBank.get(), cells, ppc, out.get(), nullptr), cudaSuccess);
    EXPECT_EQ(out.read()[0], expectAll);
    out.upload({0ull});
    ASSERT_EQ(launchNbInventory(dHeld.get(), dBank.get(), cells, ppc, out.get(), dLive.get()), cudaSuccess);
    EXPECT_EQ(out.read()[0], expectWithLive);
    EXPECT_LT(expectWithLive, expectAll);
    // Without banks every held cell stands for ppc.
    out.upload({0ull});
    ASSERT_EQ(launchNbInventory(dHeld.get(), nullptr, cells, ppc, out.get(), nullptr), cudaSuccess);
    EXPECT_EQ(out.read()[0],
              static_cast<uint64_t>(cells - std::count(held.begin(), held.end(), kNbFree)) * ppc);
}

// Particles found in deep cells: a cell that was not ballast banks their count; a ballast cell
// keeps its bank and takes them in only when the band compaction removes them; a ballast cell
// back in the band is refilled to its bank plus the strays already there.
TEST_F(NarrowBandKernels, StraysJoinBallastOnlyWhenRemoved) {
    const GridP g = kernel_test::cubeGrid(8);
    const int cells = static_cast<int>(kernel_test::cells(g));
    const int B = 2, ppc = 8;
    auto at = [&](int i, int j, int k) { return cellIndex(g, i, j, k); };
    struct Cell {
        int index;
        int dist;
        uint8_t mask;
        int bank;
        int count;
        // after classification and settling with the compaction taken / not taken:
        uint8_t maskTaken, maskKept;
        int bankTaken, bankKept;
        int countAfter;
    };
    const std::vector<Cell> table = {
        // ballast with 3 strays, deeper than B + 1: they join the bank only when removed
        {at(1, 1, 1), B + 2, kNbHeldBallast, 8, 3, kNbHeldBallast, kNbHeldBallast, 11, 8, 3},
        // ballast with an empty bank (ppc): 2 strays make 10
        {at(2, 1, 1), B + 2, kNbHeldBallast, 0, 2, kNbHeldBallast, kNbHeldBallast, 10, 0, 2},
        // ballast one below the band: its strays live on, the bank stands
        {at(3, 1, 1), B + 1, kNbHeldBallast, 8, 2, kNbHeldBallast, kNbHeldBallast, 8, 8, 2},
        // a cell keeping its particles goes deeper: it banks them; ballast only when they go
        {at(4, 1, 1), B + 2, kNbHeldKeeping, 6, 5, kNbHeldBallast, kNbHeldKeeping, 5, 5, 5},
        // a free cell, deep with particles
        {at(5, 1, 1), B + 2, kNbFree, 0, 7, kNbHeldBallast, kNbHeldKeeping, 7, 7, 7},
        // a free cell one below the band keeps its particles
        {at(6, 1, 1), B + 1, kNbFree, 0, 4, kNbHeldKeeping, kNbHeldKeeping, 4, 4, 4},
        // ballast without particles reports its bank as its count
        {at(1, 2, 1), B + 2, kNbHeldBallast, 9, 0, kNbHeldBallast, kNbHeldBallast, 9, 9, 9},
        // ballast back in the band with 2 strays: refilled to 8 + 2
        {at(1, 5, 5), 1, kNbHeldBallast, 8, 2, kNbFree, kNbFree, 0, 0, 10},
        // a cell keeping its particles back in the band: refilled to its bank only
        {at(2, 5, 5), 1, kNbHeldKeeping, 8, 2, kNbFree, kNbFree, 0, 0, 8},
    };
    for (int taken : {1, 0}) {
        std::vector<int> count(cells, 0), dist(cells, 1), bank(cells, 0);
        std::vector<uint8_t> held(cells, kNbFree);
        for (const Cell& c : table) {
            dist[c.index] = c.dist;
            held[c.index] = c.mask;
            bank[c.index] = c.bank;
            count[c.index] = c.count;
        }
        DeviceArray<int> dCount(count), dDist(dist), dBank(bank), counter(std::vector<int>{0});
        DeviceArray<uint8_t> dSolid(cells, 0), dHeld(held);
        DeviceArray<float4> pos(64), vel(64);
        DeviceArray<uint32_t> flags(64);
        DeviceArray<float> fuel(64);
        DeviceArray<float> u(kernel_test::facesU(g), 0.0f), v(kernel_test::facesV(g), 0.0f),
            w(kernel_test::facesW(g), 0.0f);
        NbClassifyArgs a{};
        a.cellCount = dCount.get(), a.dist = dDist.get(), a.solid = dSolid.get(), a.heldMask = dHeld.get();
        a.heldCount = dBank.get(), a.pos = pos.get(), a.vel = vel.get(), a.flags = flags.get();
        a.fuel = fuel.get(), a.counter = counter.get(), a.capacity = 64, a.grid = g;
        a.u = u.get(), a.v = v.get(), a.w = w.get(), a.B = B, a.seed = 5u, a.ppc = ppc;
        ASSERT_EQ(launchNbClassify(a), cudaSuccess);
        ASSERT_EQ(launchNbSettleStrays(dHeld.get(), dBank.get(), dCount.get(), cells, ppc, taken),
                  cudaSuccess);
        const auto rh = dHeld.read();
        const auto rb = dBank.read();
        const auto rc = dCount.read();
        for (size_t n = 0; n < table.size(); ++n) {
            const Cell& c = table[n];
            SCOPED_TRACE(testing::Message() << "row " << n << (taken ? " taken" : " not taken"));
            EXPECT_EQ(rh[c.index], taken ? c.maskTaken : c.maskKept);
            EXPECT_EQ(rb[c.index], taken ? c.bankTaken : c.bankKept);
            EXPECT_EQ(rc[c.index], c.countAfter);
        }
        EXPECT_EQ(counter.read()[0], 8 + 6);  // refills: 8 for the ballast cell, 6 for the other
    }
}

}  // namespace
