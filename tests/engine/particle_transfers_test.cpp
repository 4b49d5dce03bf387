// Host transfers: whole-pool reads bounded by the caller's capacity, the voxel slice, particle
// uploads that leave nothing of the slots' previous occupants, and the collider uploads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/particle_fill.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/kernels/fine_solid.h"
#include "fluid/substances/cluster_state.h"
#include "fluid/whitewater/whitewater_state.h"
#include "particle_test_helper.h"

using namespace particle_test;

namespace {

using ParticleTransfers = ParticleTest;

// Cells per axis of the test grid, so each grid holds 8^3 = 512 cells; the 512-byte masks and
// 64-pixel slices below depend on it.
constexpr int kN = 8;

// Builds n float4s whose x is base + i, so a test can tell which source element reached a slot
// from x alone; for example, numbered(50, 100.0f) gives x values 100 to 149.
std::vector<float4> numbered(int n, float base) {
    std::vector<float4> v(n);
    for (int i = 0; i < n; ++i) v[i] = make_float4(base + i, 0.5f * i, 1.0f + 0.01f * i, 0.25f);
    return v;
}

}  // namespace

TEST_F(ParticleTransfers, ReadParticlesNeverWritesPastTheCapacity) {
    setUpSolver(kN, 1000);
    writePool(numbered(50, 0.0f), numbered(50, 100.0f));
    const float4 guard = make_float4(-1, -1, -1, -1);
    struct Case {
        int capacity, copied;
    };
    // Each case pairs a caller capacity with the expected copy count: a capacity above the 50 live
    // particles still copies 50, and a capacity of zero or below copies nothing.
    for (const Case c : {Case{50, 50}, Case{80, 50}, Case{20, 20}, Case{1, 1}, Case{0, 0}, Case{-5, 0}}) {
        SCOPED_TRACE(c.capacity);
        // The 60-element buffers are 10 longer than the pool and pre-filled with -1, so any write
        // past the returned count shows up as a changed guard.
        std::vector<float4> pos(60, guard), vel(60, guard);
        EXPECT_EQ(readParticles(pos.data(), vel.data(), c.capacity), c.copied);
        for (int i = 0; i < c.copied; ++i) {
            EXPECT_EQ(pos[i].x, static_cast<float>(i));
            EXPECT_EQ(vel[i].x, 100.0f + i);
        }
        for (int i = c.copied; i < 60; ++i) ASSERT_EQ(pos[i].x, -1.0f) << i;
        for (int i = c.copied; i < 60; ++i) ASSERT_EQ(vel[i].x, -1.0f) << i;
    }
    std::vector<float4> pos(50);
    // A null position or velocity array makes the read return 0.
    EXPECT_EQ(readParticles(pos.data(), nullptr, 50), 0);
    EXPECT_EQ(readParticles(nullptr, pos.data(), 50), 0);
}

TEST_F(ParticleTransfers, ReadParticlesAtAnOffsetWalksThePoolInChunks) {
    float4 pos[8], vel[8];
    // Before any solver setup the read reports 0 particles.
    EXPECT_EQ(readParticlesAt(0, pos, vel, 8), 0);  // not set up
    setUpSolver(kN, 1000);
    writePool(numbered(50, 0.0f), numbered(50, 100.0f));
    struct Case {
        int first, capacity, copied;
    };
    // A read starting at 45 with room for 8 gets the 5 remaining particles; a start at the live
    // count or below 0, or a zero capacity, gets none.
    for (const Case c :
         {Case{0, 8, 8}, Case{45, 8, 5}, Case{49, 8, 1}, Case{50, 8, 0}, Case{-1, 8, 0}, Case{10, 0, 0}}) {
        SCOPED_TRACE(c.first);
        for (float4& p : pos) p = make_float4(-1, -1, -1, -1);
        EXPECT_EQ(readParticlesAt(c.first, pos, vel, c.capacity), c.copied);
        for (int i = 0; i < c.copied; ++i) {
            EXPECT_EQ(pos[i].x, float(c.first + i));
            EXPECT_EQ(vel[i].x, 100.0f + float(c.first + i));
        }
        for (int i = c.copied; i < 8; ++i) EXPECT_EQ(pos[i].x, -1.0f);
    }
    // Chunks of 8 cover the pool once.
    float sum = 0;
    // Advances first by each returned n until a read returns 0; x values 0 to 49 sum to 1225 = 49
    // * 50 / 2 only if every particle is read exactly once.
    for (int first = 0, n; (n = readParticlesAt(first, pos, vel, 8)) > 0; first += n)
        for (int i = 0; i < n; ++i) sum += pos[i].x;
    EXPECT_EQ(sum, 49.0f * 50.0f / 2.0f);
}

TEST_F(ParticleTransfers, ReadParticleIdsNeedsIdsAndRespectsTheCapacity) {
    setUpSolver(kN, 1000);
    const GridP g = grid();
    // The fill covers a box about 2 x 2 x 1 cells from the grid corner, and the test expects it to
    // place 8 particles.
    ASSERT_EQ(fillBox(g.originX, g.originY, 0, g.originX + 1.9f, g.originY + 1.9f, 0.9f, 1, 2), 8);
    std::vector<uint32_t> ids(10, 0xDEADu);
    // Without stable ids the read returns 0 and leaves the buffer untouched, and the minted count
    // stays 0.
    EXPECT_EQ(readParticleIds(ids.data(), 10), 0);  // no stable ids
    EXPECT_EQ(readMintedIdCount(), 0u);
    // Sets the solver up again with stable ids enabled before refilling the same box.
    setUpSolver(kN, 1000, 0, true);
    ASSERT_EQ(fillBox(g.originX, g.originY, 0, g.originX + 1.9f, g.originY + 1.9f, 0.9f, 1, 2), 8);
    // A capacity of 5 copies exactly 5 ids, each in 1 to 8, and ids[5] keeps its marker.
    EXPECT_EQ(readParticleIds(ids.data(), 5), 5);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(ids[i] >= 1 && ids[i] <= 8);
    EXPECT_EQ(ids[5], 0xDEADu);
    EXPECT_EQ(readParticleIds(ids.data(), 10), 8);
    EXPECT_EQ(readMintedIdCount(), 8u);
    // A reset fill mints the new set's ids from 1, as after a setup.
    ASSERT_EQ(fillBox(g.originX, g.originY, 0, g.originX + 1.9f, g.originY + 1.9f, 0.9f, 1, 2), 8);
    EXPECT_EQ(readParticleIds(ids.data(), 10), 8);
    // A largest id of 8 rather than 16 shows the second fill numbered its particles from 1 again.
    EXPECT_EQ(*std::max_element(ids.begin(), ids.begin() + 8), 8u);
    EXPECT_EQ(readMintedIdCount(), 8u);
}

TEST_F(ParticleTransfers, ReadParticleMaterialsByStride) {
    setUpSolver(kN, 1000);
    writePool(numbered(10, 0.0f), numbered(10, 0.0f));
    std::vector<uint32_t> flags(10);
    // The expected material of slot i is i, so the read must pick out the value placed at bit 4
    // and ignore the bits set below it and at bit 16.
    for (int i = 0; i < 10; ++i) flags[i] = (static_cast<uint32_t>(i) << 4) | 0x3u | (7u << 16);
    writeDevice(engineState().pool.flags, flags);
    struct Case {
        int max, stride;
        std::vector<uint8_t> want;
    };
    // A stride of 0 or below reads every slot, as a stride of 1 does; a stride of 3 over 10 slots
    // gives 0, 3, 6, 9; max caps the output count; a stride of 20 reaches only slot 0.
    const Case cases[] = {{10, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                          {10, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                          {10, -3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                          {10, 3, {0, 3, 6, 9}},
                          {2, 3, {0, 3}},
                          {10, 20, {0}}};
    for (const Case& c : cases) {
        std::vector<uint8_t> out(12, 255);
        const int n = readParticleMaterials(out.data(), c.max, c.stride);
        ASSERT_EQ(n, static_cast<int>(c.want.size())) << c.max << " " << c.stride;
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), c.want);
        // The byte after the n returned values keeps 255, so nothing is written past n.
        EXPECT_EQ(out[n], 255);
    }
}

TEST_F(ParticleTransfers, VoxelSlices) {
    setUpSolver(kN, 1000);
    EngineState& e = engineState();
    GridP g = grid();
    std::vector<int32_t> counts(gridCellCount(g));
    std::vector<uint8_t> solid(gridCellCount(g), 0);
    for (int k = 0; k < kN; ++k)
        for (int j = 0; j < kN; ++j)
            for (int i = 0; i < kN; ++i) counts[cellIndex(g, i, j, k)] = i + 10 * j + 40 * k;  // up to 357
    // The single solid cell (2, 3, 4) lies in the first three sliced planes, while the slice at k
    // = 0 has no solid.
    solid[cellIndex(g, 2, 3, 4)] = 1;
    writeDevice(e.grid.cellCount, counts);
    ASSERT_TRUE(uploadSolidMask(solid.data()));
    struct Case {
        int axis, slice;
    };
    for (const Case c : {Case{0, 2}, Case{1, 3}, Case{2, 4}, Case{2, 0}}) {
        SCOPED_TRACE(c.axis);
        std::vector<uint8_t> image(64, 7);
        int w = 0, h = 0;
        ASSERT_EQ(readVoxelSlice(c.axis, c.slice, image.data(), 64, &w, &h), 64);
        EXPECT_EQ(w, 8);
        EXPECT_EQ(h, 8);
        for (int r = 0; r < h; ++r)
            for (int col = 0; col < w; ++col) {
                // The pixel-to-cell mapping: axis 0 puts j on columns and k on rows, axis 1 puts i
                // on columns and k on rows, and axis 2 puts i on columns and j on rows.
                const int i = c.axis == 0 ? c.slice : col;
                const int j = c.axis == 0 ? col : (c.axis == 1 ? c.slice : r);
                const int k = c.axis == 2 ? c.slice : r;
                const int cell = cellIndex(g, i, j, k);
                // A solid cell shows as 200; any other cell shows its particle count clamped to
                // 255.
                const int want = solid[cell] ? 200 : std::min(counts[cell], 255);
                ASSERT_EQ(image[r * w + col], want) << col << "," << r;
            }
    }
    // A slice out of range is black.
    std::vector<uint8_t> image(64, 7);
    int w = 0, h = 0;
    // Slice 9 lies outside the 8 planes, yet the call still reports 64 pixels and writes all of
    // them as 0.
    ASSERT_EQ(readVoxelSlice(2, 9, image.data(), 64, &w, &h), 64);
    for (uint8_t px : image) ASSERT_EQ(px, 0);
    // Too small a buffer: sizes reported, nothing written.
    std::vector<uint8_t> small(63, 7);
    // A 63-byte buffer is one short of 64, so the call returns 0 but still reports the width and
    // height.
    EXPECT_EQ(readVoxelSlice(1, 0, small.data(), 63, &w, &h), 0);
    EXPECT_EQ(w * h, 64);
    for (uint8_t px : small) ASSERT_EQ(px, 7);
    // An unknown axis gives nothing.
    EXPECT_EQ(readVoxelSlice(3, 0, image.data(), 64, &w, &h), 0);
    EXPECT_EQ(w, 0);
}

TEST_F(ParticleTransfers, VoxelSliceShapesOfANonCubicGrid) {
    SolverConfig c = makeConfig(8, 1000);
    c.grid.nx = 9;
    c.grid.ny = 10;
    c.grid.nz = 11;
    ASSERT_TRUE(setupSolver(c));
    std::vector<uint8_t> image(200);
    int w = 0, h = 0;
    // With nx = 9, ny = 10 and nz = 11, axis 0 gives 10 x 11 = 110 pixels, axis 1 gives 9 x 11 =
    // 99, and axis 2 gives 9 x 10 = 90; a 200-byte buffer fits each.
    EXPECT_EQ(readVoxelSlice(0, 1, image.data(), 200, &w, &h), 110);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 11);
    EXPECT_EQ(readVoxelSlice(1, 1, image.data(), 200, &w, &h), 99);
    EXPECT_EQ(w, 9);
    EXPECT_EQ(h, 11);
    EXPECT_EQ(readVoxelSlice(2, 1, image.data(), 200, &w, &h), 90);
    EXPECT_EQ(w, 9);
    EXPECT_EQ(h, 10);
}

TEST_F(ParticleTransfers, UploadLeavesNothingOfThePreviousOccupants) {
    setUpSolver(kN, 1000, 0, true);
    const GridP g = grid();
    EngineState& e = engineState();
    ParticlePool& p = e.pool;
    // Fills 8 x 8 x 2 cells with 256 particles carrying stable ids.
    ASSERT_EQ(fillBox(g.originX, g.originY, 0, g.originX + 7.9f, g.originY + 7.9f, 1.9f, 1, 2), 256);
    // Gives every slot a rest entry with w = 1 and nonzero flags, so the upload is seen to reset
    // them.
    ASSERT_EQ(cudaMalloc(&clusterState().rest, p.capacity * sizeof(float4)), cudaSuccess);
    clusterState().restCapacity = p.capacity;
    writeDevice(clusterState().rest, std::vector<float4>(p.capacity, make_float4(1, 1, 1, 1)));
    writeDevice(p.flags, std::vector<uint32_t>(256, 0x12345u));

    const auto pos = numbered(100, -3.0f);
    const auto vel = numbered(100, 5.0f);
    ASSERT_TRUE(uploadParticles(pos.data(), vel.data(), 100));
    EXPECT_EQ(getParticleCount(), 100);
    const auto gotPos = livePos();
    const auto gotVel = liveVel();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(gotPos[i].x, pos[i].x);
        ASSERT_EQ(gotVel[i].x, vel[i].x);
    }
    // In the 100 uploaded slots, fuel, flags, ids and rest w must all be 0, leaving no trace of
    // the particles filled before.
    for (float f : readDevice(whitewaterState().fuel.fuel, 100)) ASSERT_EQ(f, 0.0f);
    for (uint32_t f : readDevice(p.flags, 100)) ASSERT_EQ(f, 0u);
    for (uint32_t id : readDevice(p.ids, 100)) ASSERT_EQ(id, 0u);
    for (const float4& r : readDevice(clusterState().rest, 100)) ASSERT_EQ(r.w, 0.0f);
}

TEST_F(ParticleTransfers, UploadIsCutAtMaxParticlesAndRefusesBadInput) {
    setUpSolver(kN, 1000);
    const auto pos = numbered(1500, 0.0f);
    // Null arrays and a count of 0 are refused, while 1500 particles are accepted but cut to the
    // configured 1000.
    EXPECT_FALSE(uploadParticles(nullptr, pos.data(), 10));
    EXPECT_FALSE(uploadParticles(pos.data(), nullptr, 10));
    EXPECT_FALSE(uploadParticles(pos.data(), pos.data(), 0));
    ASSERT_TRUE(uploadParticles(pos.data(), pos.data(), 1500));
    EXPECT_EQ(getParticleCount(), 1000);
}

TEST_F(ParticleTransfers, FailedUploadNeverLeavesAHalfReplacedPool) {
    setGrowPool(true);
    setUpSolver(kN, 200000);
    writePool(numbered(10, 0.0f), numbered(10, 0.0f));
    const auto pos = numbered(70000, 1.0f);
    // The pool must grow and cannot: the old particles stay.
    PfxSimConfig sim = pfxSimConfig();
    // Makes the first allocation fail, so the growth the 70000-particle upload needs cannot
    // happen.
    sim.failNthAlloc = 1;
    pfxSimConfigure(sim);
    EXPECT_FALSE(uploadParticles(pos.data(), pos.data(), 70000));
    pfxSimReset();
    // The count of 10 and slot 9's x of 9 show the old pool survived the failed upload.
    EXPECT_EQ(getParticleCount(), 10);
    EXPECT_EQ(livePos()[9].x, 9.0f);
}

TEST_F(ParticleTransfers, MasksAndColliderVelocities) {
    // The mask upload is refused before any setup.
    EXPECT_FALSE(uploadSolidMask(std::vector<uint8_t>(512, 1).data()));  // not set up
    setUpSolver(kN, 100);
    const EngineState& e = engineState();
    std::vector<uint8_t> mask(512);
    // Mask values 0, 1 and 2 check that bytes are stored exactly as given, not reduced to 0 or 1.
    for (int c = 0; c < 512; ++c) mask[c] = static_cast<uint8_t>(c % 3);
    ASSERT_TRUE(uploadSolidMask(mask.data()));
    ASSERT_TRUE(uploadInteriorMask(mask.data()));
    EXPECT_EQ(readDevice(e.grid.solid, 512), mask);
    EXPECT_EQ(readDevice(e.grid.interiorMask, 512), mask);
    // The solid velocity holds three floats per cell, 1536 in all.
    std::vector<float> vel(3 * 512);
    for (size_t i = 0; i < vel.size(); ++i) vel[i] = 0.5f * i;
    ASSERT_TRUE(uploadSolidVelocity(vel.data()));
    EXPECT_EQ(readDevice(e.grid.solidVel, vel.size()), vel);
    EXPECT_FALSE(uploadSolidMask(nullptr));
    EXPECT_FALSE(uploadSolidVelocity(nullptr));
    clearSolidMask();
    clearSolidVelocity();
    for (uint8_t b : readDevice(e.grid.solid, 512)) ASSERT_EQ(b, 0);
    for (float v : readDevice(e.grid.solidVel, vel.size())) ASSERT_EQ(v, 0.0f);
}

TEST_F(ParticleTransfers, FineSolidUploadAndItsRefusals) {
    setUpSolver(kN, 100);
    const EngineState& e = engineState();
    const GridP g = grid();
    const int s = 3;
    // 27 fine cells per coarse cell times 512 cells is 13824 bits, rounded up to whole 32-bit
    // words: 432.
    const size_t words = (static_cast<size_t>(27) * 512 + 31) / 32;
    std::vector<uint32_t> bits(words);
    // Gives each word a different bit pattern, so a misordered or partial copy fails the
    // comparison.
    for (size_t w = 0; w < words; ++w) bits[w] = static_cast<uint32_t>(w * 2654435761u);
    ASSERT_TRUE(uploadFineSolid(bits.data(), s));
    EXPECT_EQ(e.grid.fineSolidWords, static_cast<int64_t>(words));
    EXPECT_EQ(readDevice(e.grid.fineSolidBits, words), bits);
    const FineSolid& f = FluidCuda::c_fine;  // the CPU build's constant is host memory
    EXPECT_EQ(f.bits, e.grid.fineSolidBits);
    // The fine grid has 8 x 3 = 24 cells per axis.
    EXPECT_EQ(f.fineNx, 24);
    EXPECT_EQ(f.fineNz, 24);
    EXPECT_FLOAT_EQ(f.fineCellSize, g.cellSize / 3);
    EXPECT_EQ(f.originX, g.originX);
    EXPECT_EQ(f.subdivisions, 3);
    // One subdivision, no bits, or an absurd subdivision clear it and fail.
    for (int bad : {1, 0, -2, 1 << 20}) {
        ASSERT_TRUE(uploadFineSolid(bits.data(), s));
        EXPECT_FALSE(uploadFineSolid(bits.data(), bad)) << bad;
        EXPECT_EQ(FluidCuda::c_fine.bits, nullptr);
        EXPECT_EQ(FluidCuda::c_fine.subdivisions, 1);
        EXPECT_EQ(e.grid.fineSolidBits, nullptr);
        EXPECT_EQ(e.grid.fineSolidWords, 0);
    }
    // Null bits are refused even with a valid subdivision.
    EXPECT_FALSE(uploadFineSolid(nullptr, 2));
}
