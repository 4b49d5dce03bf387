// The shared device maths: hash, uniform numbers, value noise, the fine collider test, the
// birth-time cluster rule, and the grid layout helpers; plus the engine's utility kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "fluid/kernels/device_math.h"
#include "engine_test_helper.h"
#include "fluid/kernels/engine_kernels.h"

using namespace FluidCuda;

// Fixed input and output pairs pin the hash rounds, so any change to the rounds or their constants
// makes this fail.
TEST(DeviceMath, Triple32MatchesIndependentValues) {
    // Computed with a separate implementation of the same rounds.
    struct Case {
        uint32_t in, out;
    };
    for (const Case c : {Case{0u, 0x00000000u}, Case{1u, 0x042741D6u}, Case{2u, 0xF1DFE8E9u},
                         Case{12345u, 0xF904EB67u}, Case{0xFFFFFFFFu, 0x127F588Fu}})
        EXPECT_EQ(triple32(c.in), c.out) << c.in;
}

// hashUniform keeps the low 24 bits of triple32 and divides by 2^24; such integers and the
// power-of-two division are exact in float, so results lie in [0, 1). Over 200000 keyed samples
// they must also come within 0.001 of both ends.
TEST(DeviceMath, HashUniformUses24BitsInHalfOpenRange) {
    EXPECT_EQ(hashUniform(1u), static_cast<float>(0x042741D6u & 0xFFFFFFu) / 16777216.0f);
    float lo = 1.0f, hi = 0.0f;
    for (uint32_t k = 0; k < 200000; ++k) {
        const float u = hashUniform(itemKey(k, 77u));
        lo = std::min(lo, u);
        hi = std::max(hi, u);
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
    }
    EXPECT_LT(lo, 0.001f);
    EXPECT_GT(hi, 0.999f);
}

// Every key helper multiplies and adds in uint32, so it wraps modulo 2^32; latticeKey XORs the
// three axis products, and an axis of -1 enters as 0xFFFFFFFF.
TEST(DeviceMath, KeyConventionsWrapModulo32Bits) {
    EXPECT_EQ(itemKey(3u, 5u), 3u * 0x9E3779B1u + 5u);
    EXPECT_EQ(slotKey(0xFFFFFFFFu, 1u), 0xFFFFFFFFu * 0x85EBCA77u + 1u);
    EXPECT_EQ(retryKey(7u), 7u * 0x85EBCA77u + 0xC2B2AE3Du);
    EXPECT_EQ(latticeKey(1, 0, 0), 73856093u);
    EXPECT_EQ(latticeKey(0, 1, 0), 19349663u);
    EXPECT_EQ(latticeKey(0, 0, 1), 83492791u);
    EXPECT_EQ(latticeKey(-1, 2, 3), (0xFFFFFFFFu * 73856093u) ^ (2u * 19349663u) ^ (3u * 83492791u));
}

// At integer coordinates the blend weights vanish, so the noise equals the lattice hash. Elsewhere
// it blends values in [0, 1) and stays in that range. At 4.5 the smoothstep 3t^2 - 2t^3 with t =
// 0.5 gives exactly 0.5.
TEST(DeviceMath, ValueNoiseEqualsTheHashAtLatticePoints) {
    for (int x = -3; x <= 3; ++x)
        for (int y = -2; y <= 2; ++y)
            for (int z = 0; z <= 2; ++z)
                EXPECT_EQ(valueNoise(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)),
                          hashUniform(latticeKey(x, y, z)));
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-100.0f, 100.0f);
    for (int i = 0; i < 100000; ++i) {
        const float v = valueNoise(d(rng), d(rng), d(rng));
        ASSERT_GE(v, 0.0f);
        ASSERT_LT(v, 1.0f);
    }
    // Halfway between two lattice values along x the smoothstep weight is one half.
    const float a = hashUniform(latticeKey(4, 1, 1)), b = hashUniform(latticeKey(5, 1, 1));
    EXPECT_FLOAT_EQ(valueNoise(4.5f, 1.0f, 1.0f), 0.5f * (a + b));
}

TEST(DeviceMath, FineSolidAtReadsTheBitOfTheVoxel) {
    // A 2 x 2 x 2 grid at subdivision 2: 4 x 4 x 4 fine voxels, 64 bits.
    uint32_t words[2] = {0u, 0u};
    // Bit b = fx + 4 * (fy + 4 * fz) sits in word b >> 5 at bit b & 31; voxel (3, 2, 3) gives b =
    // 59, so word 1, bit 27.
    auto setBit = [&](int fx, int fy, int fz) {
        const int b = fx + 4 * (fy + 4 * fz);
        words[b >> 5] |= 1u << (b & 31);
    };
    setBit(0, 0, 0);
    setBit(3, 2, 3);
    FineSolid fs{words, 4, 4, 4, 0.5f, -1.0f, -1.0f, 0.0f, 2};
    struct Case {
        float x, y, z;
        bool solid;
    };
    // With voxels 0.5 wide from corner (-1, -1, 0), the point (0.9, 0.2, 1.9) gives 1.9 / 0.5 =
    // 3.8, 1.2 / 0.5 = 2.4 and 1.9 / 0.5 = 3.8, which is voxel (3, 2, 3); x = 1.0 lands on index
    // 4, past the last voxel.
    const Case cases[] = {
        {-0.9f, -0.9f, 0.1f, true},     // voxel (0, 0, 0)
        {0.9f, 0.2f, 1.9f, true},       // voxel (3, 2, 3)
        {0.9f, 0.2f, 1.4f, false},      // voxel (3, 2, 2)
        {-1.1f, -0.9f, 0.1f, false},    // just below the corner: outside, free
        {1.0f, 0.2f, 1.9f, false},      // x at the far face: outside
        {-0.9f, -0.9f, -0.01f, false},  // below the floor
    };
    for (const Case& c : cases) EXPECT_EQ(fineSolidAt(fs, c.x, c.y, c.z), c.solid) << c.x << " " << c.z;
    // The same solid voxel must read as free when subdivisions is 1 or when there are no bits.
    fs.subdivisions = 1;
    EXPECT_FALSE(fineSolidAt(fs, -0.9f, -0.9f, 0.1f));
    fs.subdivisions = 2;
    fs.bits = nullptr;
    EXPECT_FALSE(fineSolidAt(fs, -0.9f, -0.9f, 0.1f));
}

TEST(DeviceMath, ClusterIdIsOffBelowTwoPerAxis) {
    const GridP g{16, 16, 16, 1.0f, -8.0f, -8.0f, 0.0f};
    // Per-axis counts of 1 or less give id 0 for any point.
    for (int n : {-1, 0, 1}) EXPECT_EQ(clusterIdAt(1.0f, 2.0f, 3.0f, g, ClusterBirth{n, 0.0f, 1.0f}), 0u);
}

TEST(DeviceMath, ClusterIdIsTheNearestFeaturePoint) {
    const GridP g{16, 16, 16, 1.0f, -8.0f, -8.0f, 0.0f};
    const int n = 4;
    // Independent search over the 5 x 5 x 5 cells around the point: a feature point three
    // cells away is at least 2 away, farther than the home cell's (at most sqrt(3)), so this
    // finds the true nearest of the rule's lattice (neighbours beyond the edge hash as the
    // clamped edge cell, placed at their own position).
    auto reference = [&](float px, float py, float pz) {
        // The point is scaled so that the 16-unit grid spans n = 4 rule cells per axis; for
        // example x = 0 maps to (0 + 8) / 16 * 4 = 2.
        const float q[3] = {(px - g.originX) / 16.0f * n, (py - g.originY) / 16.0f * n,
                            (pz - g.originZ) / 16.0f * n};
        const int q0[3] = {static_cast<int>(std::floor(q[0])), static_cast<int>(std::floor(q[1])),
                           static_cast<int>(std::floor(q[2]))};
        double best = 1e30;
        uint32_t id = 0;
        for (int dz = -2; dz <= 2; ++dz)
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int nb[3] = {q0[0] + dx, q0[1] + dy, q0[2] + dz};
                    int m[3];
                    for (int a = 0; a < 3; ++a) m[a] = std::clamp(nb[a], 0, n - 1);
                    const uint32_t k = latticeKey(m[0], m[1], m[2]);
                    double d = 0;
                    for (int a = 0; a < 3; ++a) {
                        // A neighbour's feature point sits at its own cell plus one hashUniform
                        // per axis, keyed k, k + 1 and k + 2 from the clamped cell.
                        const double f = nb[a] + hashUniform(k + a) - q[a];
                        d += f * f;
                    }
                    // Ids are the clamped cell's linear index plus one, so they run from 1 to 64,
                    // and seeing all 64 shows every cell wins somewhere.
                    if (d < best) best = d, id = (m[2] * n + m[1]) * n + m[0] + 1;
                }
        return id;
    };
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> ux(-8.0f, 8.0f), uz(0.0f, 16.0f);
    std::set<uint32_t> seen;
    for (int i = 0; i < 20000; ++i) {
        const float x = ux(rng), y = ux(rng), z = uz(rng);
        const uint32_t id = clusterIdAt(x, y, z, g, ClusterBirth{n, 0.0f, 1.0f});
        ASSERT_EQ(id, reference(x, y, z)) << x << " " << y << " " << z;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 64u);
    // A point at a feature point takes that cell's id.
    const uint32_t k = latticeKey(2, 1, 3);
    // The feature point of cell (2, 1, 3) is converted back to world units (4 units per rule cell,
    // origin -8 on x and y), and its id is (3 * 4 + 1) * 4 + 2 + 1 = 55.
    const float fx = (2 + hashUniform(k)) * 4.0f - 8.0f, fy = (1 + hashUniform(k + 1)) * 4.0f - 8.0f,
                fz = (3 + hashUniform(k + 2)) * 4.0f;
    EXPECT_EQ(clusterIdAt(fx, fy, fz, g, ClusterBirth{n, 0.0f, 1.0f}), (3u * 4 + 1) * 4 + 2 + 1);
}

// With a nonzero warp, points up to a grid beyond the edges, and even a NaN coordinate, must still
// give ids in 1 to 31^3 = 29791.
TEST(DeviceMath, WarpedClusterIdsStayInRange) {
    const GridP g{8, 8, 8, 0.5f, 0.0f, 0.0f, 0.0f};
    const int n = 31;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 5.0f);  // some points beyond the grid
    for (int i = 0; i < 20000; ++i) {
        const uint32_t id = clusterIdAt(u(rng), u(rng), u(rng), g, ClusterBirth{n, 4.0f, 0.01f});
        ASSERT_GE(id, 1u);
        ASSERT_LE(id, static_cast<uint32_t>(n * n * n));
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const uint32_t id = clusterIdAt(nan, 1.0f, 1.0f, g, ClusterBirth{n, 1.0f, 1.0f});
    EXPECT_GE(id, 1u);
    EXPECT_LE(id, static_cast<uint32_t>(n * n * n));
}

TEST(GridLayout, IndicesAndCellsOfPoints) {
    // The cell count is 8 * 10 * 12 = 960, and each face array is one longer on its own axis;
    // columnIndex(3, 4) is 3 + 8 * 4 = 35. For (-1.5, -2, 2): (-1.5 + 2) / 0.5 = 1, (-2 + 2.5) /
    // 0.5 = 1 and (2 - 1) / 0.5 = 2, giving cell (1, 1, 2).
    const GridP g{8, 10, 12, 0.5f, -2.0f, -2.5f, 1.0f};
    EXPECT_EQ(gridCellCount(g), 960);
    EXPECT_EQ(gridFacesU(g), 9 * 10 * 12);
    EXPECT_EQ(gridFacesV(g), 8 * 11 * 12);
    EXPECT_EQ(gridFacesW(g), 8 * 10 * 13);
    EXPECT_EQ(cellIndex(g, 1, 2, 3), 1 + 8 * (2 + 10 * 3));
    EXPECT_EQ(uIndex(g, 8, 9, 11), 8 + 9 * (9 + 10 * 11));
    EXPECT_EQ(vIndex(g, 7, 10, 11), 7 + 8 * (10 + 11 * 11));
    EXPECT_EQ(wIndex(g, 7, 9, 12), 7 + 8 * (9 + 10 * 12));
    EXPECT_EQ(columnIndex(g, 3, 4), 35);
    // Beyond the grid on any axis: the nearest boundary cell.
    struct Case {
        float x, y, z;
        int i, j, k;
    };
    for (const Case c : {Case{-1.99f, -2.49f, 1.01f, 0, 0, 0}, Case{-100.0f, 50.0f, 0.0f, 0, 9, 0},
                         Case{1.99f, 2.49f, 6.99f, 7, 9, 11}, Case{-1.5f, -2.0f, 2.0f, 1, 1, 2}}) {
        const int3 cell = cellOf(g, c.x, c.y, c.z);
        EXPECT_EQ(cell.x, c.i);
        EXPECT_EQ(cell.y, c.j);
        EXPECT_EQ(cell.z, c.k);
    }
    // The lower corner counts as inside, but x = -2 + 8 * 0.5 = 2 is outside, so the box is
    // half-open.
    EXPECT_TRUE(insideGrid(g, -2.0f, -2.5f, 1.0f));
    EXPECT_FALSE(insideGrid(g, 2.0f, 0.0f, 2.0f));
    EXPECT_FALSE(insideGrid(g, -2.01f, 0.0f, 2.0f));
}

TEST(EngineKernels, ClearsScalesAndFreesSlots) {
    // The simulator is reset at the start and at the end so counters and failure settings do not
    // cross into other tests.
    pfxSimReset();
    // The counts straddle 256, and each array has one extra item n that the kernels must leave
    // untouched.
    for (int n : {1, 255, 256, 257, 1000}) {
        SCOPED_TRACE(n);
        float* f = nullptr;
        int* i = nullptr;
        float4* p = nullptr;
        ASSERT_EQ(cudaMalloc(&f, (n + 1) * sizeof(float)), cudaSuccess);
        ASSERT_EQ(cudaMalloc(&i, (n + 1) * sizeof(int)), cudaSuccess);
        ASSERT_EQ(cudaMalloc(&p, (n + 1) * sizeof(float4)), cudaSuccess);
        std::vector<float> fh(n + 1);
        std::vector<float4> ph(n + 1);
        for (int k = 0; k <= n; ++k) fh[k] = 1.5f * k, ph[k] = make_float4(k, k, k, 2.0f);
        cudaMemcpy(f, fh.data(), fh.size() * 4, cudaMemcpyHostToDevice);
        cudaMemcpy(p, ph.data(), ph.size() * 16, cudaMemcpyHostToDevice);

        ASSERT_EQ(launchScaleF(f, n, -2.0f), cudaSuccess);
        auto scaled = engine_test::readDevice(f, n + 1);
        // Scaling by -2 turns each seeded 1.5k into -3k.
        for (int k = 0; k < n; ++k) ASSERT_EQ(scaled[k], -3.0f * k);
        EXPECT_EQ(scaled[n], 1.5f * n) << "item n is not touched";

        ASSERT_EQ(launchClearF(f, n), cudaSuccess);
        ASSERT_EQ(launchClearI(i, n), cudaSuccess);
        const auto cf = engine_test::readDevice(f, n + 1);
        const auto ci = engine_test::readDevice(i, n + 1);
        for (int k = 0; k < n; ++k) {
            ASSERT_EQ(cf[k], 0.0f);
            ASSERT_EQ(ci[k], 0);
        }
        EXPECT_EQ(cf[n], 1.5f * n);
        EXPECT_EQ(ci[n], -1) << "new memory is 0xFF";

        // The clear kernel sets only w to -1 and keeps x, so the slot's position stays readable.
        ASSERT_EQ(launchWWClear(p, n), cudaSuccess);
        const auto pc = engine_test::readDevice(p, n + 1);
        for (int k = 0; k < n; ++k) {
            ASSERT_EQ(pc[k].w, -1.0f);
            ASSERT_EQ(pc[k].x, static_cast<float>(k));
        }
        EXPECT_EQ(pc[n].w, 2.0f);
        cudaFree(f);
        cudaFree(i);
        cudaFree(p);
    }
    EXPECT_EQ(launchClearF(nullptr, 0), cudaSuccess);  // nothing launched for n = 0
    // A failed launch comes back as an error.
    PfxSimConfig sim;
    // The first launch after this setting fails, and the wrapper must return
    // cudaErrorLaunchFailure rather than success.
    sim.failNthLaunch = 1;
    pfxSimConfigure(sim);
    float* f = nullptr;
    ASSERT_EQ(cudaMalloc(&f, 64), cudaSuccess);
    EXPECT_EQ(launchClearF(f, 16), cudaErrorLaunchFailure);
    cudaFree(f);
    pfxSimReset();
}

// NaN fails every comparison and ends at the low bound, while the infinities clamp to the matching
// end of the range.
TEST(DeviceMath, ClampsKeepTheRangeAndSendNaNToTheLowBound) {
    EXPECT_EQ(FluidCuda::clampf(0.25f, -1.0f, 2.0f), 0.25f);
    EXPECT_EQ(FluidCuda::clampf(-3.0f, -1.0f, 2.0f), -1.0f);
    EXPECT_EQ(FluidCuda::clampf(5.0f, -1.0f, 2.0f), 2.0f);
    EXPECT_EQ(FluidCuda::clampf(std::nanf(""), -1.0f, 2.0f), -1.0f);
    EXPECT_EQ(FluidCuda::clamp01(0.5f), 0.5f);
    EXPECT_EQ(FluidCuda::clamp01(-0.5f), 0.0f);
    EXPECT_EQ(FluidCuda::clamp01(1.5f), 1.0f);
    EXPECT_EQ(FluidCuda::clamp01(std::nanf("")), 0.0f);
    EXPECT_EQ(FluidCuda::clamp01(INFINITY), 1.0f);
    EXPECT_EQ(FluidCuda::clamp01(-INFINITY), 0.0f);
}
