// The cluster pass kernels: the pull and break of strayed particles, sub-cluster pieces, the
// polar rotation and shape matching.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <limits>
#include <random>
#include <string>
#include <set>
#include <vector>

#include "fluid/kernels/cluster_kernels.h"
#include "fluid/kernels/device_math.h"
#include "kernel_test_helper.h"

namespace {

using namespace FluidCuda;
using kernel_test::DeviceArray;

uint32_t word(uint32_t cid) {
    return (cid << ParticleFlags::kClusterIdShift) | 0x1234u;
}

// Ten particles' worth of cluster 1 centred at (0.4, 0.4, 0.4) on an 8^3 grid of 0.1 (N 2: L 0.4).
struct Bind {
    GridP grid = kernel_test::cubeGrid(8, 0.1f);
    ClusterBind b{};
    std::vector<float4> accum;
    Bind(int slots, float breakForce, bool smaller)
        : accum(static_cast<size_t>(slots), make_float4(0, 0, 0, 0)) {
        b.slots = slots;
        b.perAxis = 2;
        b.bindStrength = 10.0f;
        b.halfSize = 0.2f;
        b.resist = 0.05f;
        b.breakForce = breakForce;
        b.dt = 0.04f;
        b.smallerOnBreak = smaller ? 1 : 0;
        b.subdivision = 2;
        b.grid = grid;
        accum[1] = make_float4(4.0f, 4.0f, 4.0f, 10.0f);
    }
};

TEST(ClusterBind, PullsOnlyBeyondHalfSizePlusResist) {
    Bind k(9, 0.0f, false);
    const std::vector<float4> pos0 = {
        make_float4(0.4f + 0.24f, 0.4f, 0.4f, 7.0f),  // inside 0.25: untouched
        make_float4(0.4f + 0.35f, 0.4f, 0.4f, 7.0f),  // excess 0.1, force 1: moves 0.04
        make_float4(0.4f, 0.4f - 3.0f, 0.4f, 7.0f),   // force 27.5: capped at 0.33 x 3; never breaks
        make_float4(0.4f + 0.35f, 0.4f, 0.4f, 7.0f),  // no cluster
    };
    DeviceArray<float4> pos(pos0);
    DeviceArray<float4> vel(4, make_float4(0, 0, 0, 0.25f));
    DeviceArray<uint32_t> flags(std::vector<uint32_t>{word(1), word(1), word(1), word(0)});
    DeviceArray<float4> acc(k.accum);
    DeviceArray<int32_t> breaks(1, 0);
    ASSERT_EQ(launchClusterBind(pos.get(), vel.get(), flags.get(), nullptr, 0, 4, acc.get(), nullptr, k.b,
                                breaks.get()),
              cudaSuccess);
    const auto p = pos.read();
    const auto v = vel.read();
    EXPECT_EQ(p[0].x, pos0[0].x);
    EXPECT_EQ(v[0].x, 0.0f);
    EXPECT_NEAR(p[1].x, 0.75f - 0.04f, 1e-6f);
    EXPECT_NEAR(v[1].x, -0.5f * 0.04f / 0.04f, 1e-5f);
    EXPECT_EQ(v[1].w, 0.25f);
    EXPECT_NEAR(p[2].y, 0.4f - 3.0f + 0.99f, 1e-5f);
    EXPECT_NEAR(v[2].y, 0.5f * 0.99f / 0.04f, 1e-3f);
    EXPECT_EQ(p[3].x, pos0[3].x);
    EXPECT_EQ(breaks.read()[0], 0);
    EXPECT_EQ(flags.read()[2], word(1));
}

TEST(ClusterBind, ABreakWithoutSmallerClustersFreesTheParticle) {
    Bind k(9, 0.5f, false);
    const float4 far = make_float4(0.75f, 0.4f, 0.4f, 7.0f);
    DeviceArray<float4> pos(1, far);
    DeviceArray<float4> vel(1, make_float4(0, 0, 0, 0));
    DeviceArray<uint32_t> flags(1, word(1));
    DeviceArray<float4> rest(1, make_float4(1, 2, 3, 1));
    DeviceArray<float4> acc(k.accum);
    DeviceArray<int32_t> breaks(1, 0);
    for (int pass = 0; pass < 2; ++pass)
        ASSERT_EQ(launchClusterBind(pos.get(), vel.get(), flags.get(), rest.get(), 1, 1, acc.get(), nullptr,
                                    k.b, breaks.get()),
                  cudaSuccess);
    EXPECT_EQ(flags.read()[0], word(0));  // bits 0-15 kept
    EXPECT_EQ(breaks.read()[0], 1);       // broken once, never pulled again
    EXPECT_EQ(pos.read()[0].x, far.x);
    EXPECT_EQ(vel.read()[0].x, 0.0f);
    EXPECT_EQ(rest.read()[0].w, 0.0f);
}

TEST(ClusterBind, PiecesGoThroughThreeGenerationsThenFree) {
    Bind k(65536, 0.5f, true);
    DeviceArray<uint32_t> table(static_cast<size_t>(kCluGenerations) * kCluPieceSlots, 0u);
    const float4 at = make_float4(0.75f, 0.4f, 0.4f, 7.0f);
    DeviceArray<float4> pos(1, at);
    DeviceArray<float4> vel(1, make_float4(0, 0, 0, 0));
    DeviceArray<uint32_t> flags(1, word(1));
    DeviceArray<int32_t> breaks(1, 0);
    for (int gen = 0; gen <= 3; ++gen) {
        SCOPED_TRACE(gen);
        // The particle's current cluster holds ten particles centred at (0.4, 0.4, 0.4).
        const uint32_t cid = ParticleFlags::clusterId(flags.read()[0]);
        std::vector<float4> a(65536, make_float4(0, 0, 0, 0));
        a[cid] = make_float4(4.0f, 4.0f, 4.0f, 10.0f);
        DeviceArray<float4> acc(a);
        ASSERT_EQ(launchClusterBind(pos.get(), vel.get(), flags.get(), nullptr, 0, 1, acc.get(), table.get(),
                                    k.b, breaks.get()),
                  cudaSuccess);
        const uint32_t now = ParticleFlags::clusterId(flags.read()[0]);
        if (gen < 3) {
            ASSERT_GE(now, kCluPieceBase);
            EXPECT_EQ(clusterGeneration(now), gen);
            EXPECT_EQ((now - kCluPieceBase) / kCluPieceSlots,
                      static_cast<uint32_t>(gen));  // staging's decoding
        } else {
            EXPECT_EQ(now, 0u);
        }
        EXPECT_EQ(breaks.read()[0], gen + 1);
        EXPECT_EQ(pos.read()[0].x, at.x);
    }
}

TEST(ClusterBind, DistantPiecesNeverShareAnId) {
    // N 31, subdivision 2: a generation-1 cluster breaks into generation-2 pieces of a 248 grid,
    // far more cells than the 10,922 indices of a generation.
    Bind k(65536, 0.001f, true);
    k.b.perAxis = 31;
    k.b.halfSize = 0.0f;
    k.b.resist = 0.0f;
    k.b.bindStrength = 1000.0f;
    const uint32_t parent = kCluPieceBase + kCluPieceSlots + 5;
    k.accum.assign(65536, make_float4(0, 0, 0, 0));
    k.accum[parent] = make_float4(-100.0f, -100.0f, -100.0f, 10.0f);  // centre (-10, -10, -10): all break
    const int n = 3000;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 0.8f);
    std::vector<float4> pos0(n);
    for (auto& q : pos0) q = make_float4(u(rng), u(rng), u(rng), 0.0f);
    DeviceArray<float4> pos(pos0);
    DeviceArray<float4> vel(n, make_float4(0, 0, 0, 0));
    DeviceArray<uint32_t> flags(n, word(parent));
    DeviceArray<float4> acc(k.accum);
    DeviceArray<uint32_t> table(static_cast<size_t>(kCluGenerations) * kCluPieceSlots, 0u);
    DeviceArray<int32_t> breaks(1, 0);
    ASSERT_EQ(launchClusterBind(pos.get(), vel.get(), flags.get(), nullptr, 0, n, acc.get(), table.get(), k.b,
                                breaks.get()),
              cudaSuccess);
    EXPECT_EQ(breaks.read()[0], n);
    const auto f = flags.read();
    std::map<uint32_t, uint32_t> cellOfId, idOfCell;
    for (int i = 0; i < n; ++i) {
        const ClusterCell c = nearestClusterCell(pos0[i].x, pos0[i].y, pos0[i].z, k.grid, 248, 0.0f, 1.0f);
        const uint32_t cell = (static_cast<uint32_t>(c.z) * 248u + c.y) * 248u + c.x;
        const uint32_t id = ParticleFlags::clusterId(f[i]);
        ASSERT_EQ(clusterGeneration(id), 2);
        auto [it, fresh] = cellOfId.emplace(id, cell);
        EXPECT_EQ(it->second, cell) << "two pieces share id " << id;
        auto [jt, freshCell] = idOfCell.emplace(cell, id);
        EXPECT_EQ(jt->second, id) << "one piece got two ids";
    }
    EXPECT_GT(cellOfId.size(), 2000u);

    // A pass that counts nobody on a piece frees its index.
    std::vector<float4> empty(65536, make_float4(0, 0, 0, 0));
    DeviceArray<float4> none(empty);
    ASSERT_EQ(launchClusterPieceRelease(table.get(), none.get()), cudaSuccess);
    for (uint32_t key : table.read()) ASSERT_EQ(key, 0u);
}

// A rotation about a unit axis.
void rotation(float ax, float ay, float az, float angle, float* r) {
    const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    const float n = std::sqrt(ax * ax + ay * ay + az * az);
    ax /= n, ay /= n, az /= n;
    const float m[9] = {t * ax * ax + c,      t * ax * ay - s * az, t * ax * az + s * ay,
                        t * ax * ay + s * az, t * ay * ay + c,      t * ay * az - s * ax,
                        t * ax * az - s * ay, t * ay * az + s * ax, t * az * az + c};
    for (int k = 0; k < 9; ++k) r[k] = m[k];
}
void mul(const float* a, const float* b, float* out) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            out[i * 3 + j] = 0.0f;
            for (int k = 0; k < 3; ++k) out[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
        }
}

TEST(ClusterPolar, RecoversTheRotationOfRS) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int trial = 0; trial < 20; ++trial) {
        float R[9], Q[9], QT[9], D[9] = {0}, S[9], tmp[9], A[9];
        rotation(u(rng), u(rng), u(rng) + 0.01f, 3.0f * u(rng), R);
        rotation(u(rng), u(rng) + 0.01f, u(rng), 3.0f * u(rng), Q);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) QT[i * 3 + j] = Q[j * 3 + i];
        D[0] = 0.5f + std::fabs(u(rng)), D[4] = 0.5f + std::fabs(u(rng)), D[8] = 0.5f + std::fabs(u(rng));
        mul(Q, D, tmp);
        mul(tmp, QT, S);  // symmetric positive-definite
        mul(R, S, A);
        clusterPolar(A);
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(A[k], R[k], 1e-5f) << "trial " << trial;
    }
}

// R^T R = I within 1e-4 and det R = 1.
void expectRotation(const float* R, const std::string& where) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float d = 0.0f;
            for (int k = 0; k < 3; ++k) d += R[k * 3 + i] * R[k * 3 + j];
            EXPECT_NEAR(d, i == j ? 1.0f : 0.0f, 1e-4f) << where << " (" << i << ", " << j << ")";
        }
    const float det = R[0] * (R[4] * R[8] - R[5] * R[7]) - R[1] * (R[3] * R[8] - R[5] * R[6]) +
                      R[2] * (R[3] * R[7] - R[4] * R[6]);
    EXPECT_NEAR(det, 1.0f, 1e-4f) << where;
}

// The shape matrix of a cluster grows with its particle count times its size squared: the
// rotation must come out the same at any of them, for reflections and for flat, collinear and
// one-particle clusters.
TEST(ClusterPolar, GivesARotationAtEveryScaleAndShape) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    struct Shape {
        const char* name;
        float d[3];  // stretches along the principal axes (a negative one mirrors)
    };
    const Shape shapes[] = {
        {"round", {1.0f, 0.9f, 1.1f}}, {"long", {3.0f, 0.5f, 0.4f}},       {"mirrored", {1.0f, 0.8f, -0.6f}},
        {"flat", {1.0f, 0.7f, 0.0f}},  {"thin flat", {1.0f, 1e-4f, 0.0f}}, {"collinear", {1.0f, 0.0f, 0.0f}},
    };
    for (int e = -6; e <= 6; ++e) {  // 12 orders of magnitude
        const float scale = std::pow(10.0f, float(e));
        for (const Shape& sh : shapes) {
            for (int trial = 0; trial < 4; ++trial) {
                const std::string where =
                    std::string(sh.name) + " 1e" + std::to_string(e) + " #" + std::to_string(trial);
                float R[9], Q[9], QT[9], D[9] = {0}, S[9], tmp[9], A[9];
                rotation(u(rng), u(rng), u(rng) + 0.01f, 3.0f * u(rng), R);
                rotation(u(rng), u(rng) + 0.01f, u(rng), 3.0f * u(rng), Q);
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) QT[i * 3 + j] = Q[j * 3 + i];
                for (int k = 0; k < 3; ++k) D[k * 4] = sh.d[k] * scale;
                mul(Q, D, tmp);
                mul(tmp, QT, S);
                mul(R, S, A);
                float q1[3] = {Q[0], Q[3], Q[6]};  // the longest rest axis
                float a1[3];
                for (int r = 0; r < 3; ++r)
                    a1[r] = A[r * 3] * q1[0] + A[r * 3 + 1] * q1[1] + A[r * 3 + 2] * q1[2];
                clusterPolar(A);
                expectRotation(A, where);
                if (std::fabs(sh.d[1]) >= 0.5f) {
                    // Full rank 2 or 3 with the mirrored axis the shortest: R itself.
                    for (int k = 0; k < 9; ++k) EXPECT_NEAR(A[k], R[k], 2e-4f) << where;
                } else {
                    // The longest axis still lands where the matrix carries it.
                    const float n = std::sqrt(a1[0] * a1[0] + a1[1] * a1[1] + a1[2] * a1[2]);
                    for (int r = 0; r < 3; ++r) {
                        const float got = A[r * 3] * q1[0] + A[r * 3 + 1] * q1[1] + A[r * 3 + 2] * q1[2];
                        EXPECT_NEAR(got, a1[r] / n, 2e-4f) << where;
                    }
                }
            }
        }
    }
    // One particle (or a cluster collapsed to its centre) and a poisoned matrix: the identity.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float cases[][9] = {{0, 0, 0, 0, 0, 0, 0, 0, 0},
                              {1e-38f, 0, 0, 0, 0, 0, 0, 0, 0},
                              {1, 2, nan, 0, 1, 0, 0, 0, 1},
                              {inf, 0, 0, 0, 1, 0, 0, 0, 1}};
    for (const auto& c : cases) {
        float m[9];
        std::copy(c, c + 9, m);
        clusterPolar(m);
        for (int k = 0; k < 9; ++k) EXPECT_EQ(m[k], k % 4 == 0 ? 1.0f : 0.0f);
    }
    // A half turn of a collinear cluster (its line reversed) is still a rotation.
    float reversed[9] = {-1, 0, 0, 0, 0, 0, 0, 0, 0};
    clusterPolar(reversed);
    expectRotation(reversed, "reversed line");
    EXPECT_NEAR(reversed[0], -1.0f, 1e-5f);
}

TEST(ClusterShape, ARigidlyRotatedClusterDoesNotMoveAndNaNStaysOut) {
    const float centre[3] = {0.4f, 0.5f, 0.3f};
    float R[9];
    rotation(1.0f, 2.0f, 0.5f, 0.7f, R);
    const std::vector<float3> q = {
        {0.05f, 0.0f, 0.0f}, {0.0f, 0.06f, 0.0f}, {0.0f, 0.0f, 0.07f}, {-0.05f, -0.06f, -0.07f}};
    std::vector<float4> pos, rest;
    float4 sum = make_float4(0, 0, 0, 0);
    for (const float3& o : q) {
        const float p[3] = {centre[0] + R[0] * o.x + R[1] * o.y + R[2] * o.z,
                            centre[1] + R[3] * o.x + R[4] * o.y + R[5] * o.z,
                            centre[2] + R[6] * o.x + R[7] * o.y + R[8] * o.z};
        pos.push_back(make_float4(p[0], p[1], p[2], 0.0f));
        rest.push_back(make_float4(o.x, o.y, o.z, 1.0f));
        sum.x += p[0], sum.y += p[1], sum.z += p[2], sum.w += 1.0f;
    }
    pos.push_back(make_float4(NAN, 0.0f, 0.0f, 0.0f));  // a NaN particle of the same cluster
    rest.push_back(make_float4(0, 0, 0, 0));
    std::vector<float4> accum(9, make_float4(0, 0, 0, 0));
    DeviceArray<float4> dpos(pos);
    DeviceArray<float4> vel(pos.size(), make_float4(0, 0, 0, 0));
    DeviceArray<uint32_t> flags(pos.size(), word(3));
    DeviceArray<float4> drest(rest);
    DeviceArray<float4> acc(accum);
    DeviceArray<float> apq(81, 0.0f);
    DeviceArray<float4> velSum(9 * kCluVelRecords, make_float4(0, 0, 0, 0));
    ClusterContact walls{};  // walls far from the cluster
    walls.grid = GridP{16, 16, 16, 0.1f, -0.4f, -0.4f, -0.4f};
    walls.gravity[2] = -9.81f;
    walls.friction = 0.2f;
    walls.dt = 0.04f;
    ASSERT_EQ(
        launchClusterAccumulate(acc.get(), 9, dpos.get(), flags.get(), static_cast<int32_t>(pos.size())),
        cudaSuccess);
    const auto a = acc.read();
    EXPECT_EQ(a[3].w, 4.0f);  // the NaN particle is left out of the sums
    EXPECT_NEAR(a[3].x, sum.x, 1e-5f);
    ASSERT_EQ(
        launchClusterShape(dpos.get(), vel.get(), flags.get(), drest.get(), static_cast<int32_t>(pos.size()),
                           acc.get(), velSum.get(), apq.get(), 9, 1.0f, 0.1f, walls),
        cudaSuccess);
    const auto after = dpos.read();
    for (size_t i = 0; i < q.size(); ++i) {
        EXPECT_NEAR(after[i].x, pos[i].x, 1e-5f);
        EXPECT_NEAR(after[i].y, pos[i].y, 1e-5f);
        EXPECT_NEAR(after[i].z, pos[i].z, 1e-5f);
    }
    EXPECT_TRUE(std::isnan(after[4].x));
    EXPECT_EQ(drest.read()[4].w, 0.0f);  // never captured
    const auto R2 = apq.read();
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(R2[27 + k], R[k], 1e-5f);
}

}  // namespace

namespace {

using namespace FluidCuda;
using kernel_test::DeviceArray;

// A cube of eight particles of cluster 1, sliding along +x at 1 and moving into the floor at 0.5
// (a grid of 0.1 cells at the origin, floor particles held at 0.51 cells): touching a closed
// wall, the cluster stops moving into it and loses friction x push of its slide, the push being
// gravity's share of the substep plus the stopped approach; an open floor or a cluster clear of
// the floor keeps its velocity.
TEST(ClusterShape, AChunkOnTheFloorStopsAndSlidesAgainstFriction) {
    struct Case {
        const char* name;
        float lift;  // height above the held floor layer
        uint32_t openSides;
        float friction, slide;
        float wantX, wantZ;
    };
    const float dt = 0.04f, g = 9.81f;
    const float push = g * dt + 0.5f;
    const Case cases[] = {
        {"resting on the floor", 0.0f, 0u, 0.2f, 1.0f, 1.0f - 0.2f * push, 0.0f},
        {"friction stops a slow slide", 0.0f, 0u, 1.0f, 0.5f, 0.0f, 0.0f},
        {"open floor", 0.0f, 1u << 4, 0.2f, 1.0f, 1.0f, -0.5f},
        {"clear of the floor", 0.05f, 0u, 0.2f, 1.0f, 1.0f, -0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float h = 0.1f;
        std::vector<float4> pos;
        for (int k = 0; k < 8; ++k)
            pos.push_back(make_float4(0.5f + 0.1f * (k & 1), 0.5f + 0.1f * ((k >> 1) & 1),
                                      0.51f * h + c.lift + 0.1f * (k >> 2), 0.0f));
        std::vector<float4> accum(9, make_float4(0, 0, 0, 0));
        DeviceArray<float4> dpos(pos);
        DeviceArray<float4> vel(pos.size(), make_float4(c.slide, 0.0f, -0.5f, 0.5f));
        DeviceArray<uint32_t> flags(pos.size(), word(1));
        DeviceArray<float4> rest(pos.size(), make_float4(0, 0, 0, 0));
        DeviceArray<float4> acc(accum);
        DeviceArray<float> apq(81, 0.0f);
        DeviceArray<float4> velSum(9 * kCluVelRecords, make_float4(0, 0, 0, 0));
        ClusterContact walls{};
        walls.grid = GridP{16, 16, 16, h, 0.0f, 0.0f, 0.0f};
        walls.openSides = c.openSides;
        walls.gravity[2] = -g;
        walls.friction = c.friction;
        walls.dt = dt;
        ASSERT_EQ(launchClusterAccumulate(acc.get(), 9, dpos.get(), flags.get(), 8), cudaSuccess);
        ASSERT_EQ(launchClusterShape(dpos.get(), vel.get(), flags.get(), rest.get(), 8, acc.get(),
                                     velSum.get(), apq.get(), 9, 1.0f, h, walls),
                  cudaSuccess);
        for (const float4& v : vel.read()) {
            EXPECT_NEAR(v.x, c.wantX, 1e-5f);
            EXPECT_NEAR(v.y, 0.0f, 1e-6f);
            EXPECT_NEAR(v.z, c.wantZ, 1e-5f);
            EXPECT_EQ(v.w, 0.5f);  // the random key stays
        }
    }
}

// Two chunks of eight particles side by side along x in free space (no gravity, no walls near),
// moving into each other and sliding past each other along z at unequal masses' worth of speed:
// the pass stops their approach (equal x velocities), keeps their momentum, and without friction
// leaves their sliding alone. The pair is found through the cell owners and the pair table, which
// the pass leaves empty for the next.
TEST(ClusterShape, TouchingChunksStopTheirApproachAndKeepTheirMomentum) {
    const float h = 0.1f;
    const GridP grid = kernel_test::cubeGrid(16, h);
    std::vector<float4> pos;
    std::vector<uint32_t> flags;
    std::vector<float4> vel;
    const float4 v1 = make_float4(1.0f, 0.0f, 0.4f, 0.5f), v2 = make_float4(-0.5f, 0.0f, -0.4f, 0.5f);
    for (int chunk = 0; chunk < 2; ++chunk)
        for (int k = 0; k < 8; ++k) {  // cell centres of a 2 x 2 x 2 block, x cells 4-5 or 6-7
            pos.push_back(make_float4((4.5f + 2.0f * chunk + (k & 1)) * h, (4.5f + ((k >> 1) & 1)) * h,
                                      (4.5f + (k >> 2)) * h, 0.0f));
            flags.push_back(word(1u + static_cast<uint32_t>(chunk)));
            vel.push_back(chunk == 0 ? v1 : v2);
        }
    const int n = static_cast<int>(pos.size());
    DeviceArray<float4> dpos(pos), dvel(vel), rest(pos.size(), make_float4(0, 0, 0, 0));
    DeviceArray<uint32_t> dflags(flags);
    DeviceArray<float4> acc(9, make_float4(0, 0, 0, 0));
    DeviceArray<float> apq(81, 0.0f);
    DeviceArray<float4> records(9 * kCluVelRecords, make_float4(0, 0, 0, 0));
    DeviceArray<uint32_t> owner(2 * 16 * 16 * 16, 0u);
    DeviceArray<uint32_t> pairs(kCluPairWords, 0u);
    ClusterContact k{};
    k.grid = grid;
    k.dt = 0.04f;
    k.owner = owner.get();
    k.pairs = pairs.get();
    ASSERT_EQ(launchClusterAccumulate(acc.get(), 9, dpos.get(), dflags.get(), n, owner.get(), &grid),
              cudaSuccess);
    ASSERT_EQ(launchClusterShape(dpos.get(), dvel.get(), dflags.get(), rest.get(), n, acc.get(),
                                 records.get(), apq.get(), 9, 1.0f, h, k),
              cudaSuccess);
    const std::vector<float4> after = dvel.read();
    double momentum[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i) {
        const float4 v = after[size_t(i)];
        momentum[0] += v.x, momentum[1] += v.y, momentum[2] += v.z;
        EXPECT_NEAR(v.x, 0.25f, 1e-5f) << i;  // the momentum's velocity along x: both move at it
        EXPECT_NEAR(v.z, i < 8 ? v1.z : v2.z, 1e-5f) << i;
        EXPECT_EQ(v.w, 0.5f);
    }
    EXPECT_NEAR(momentum[0], 8.0 * (v1.x + v2.x), 1e-4);
    EXPECT_NEAR(momentum[1], 0.0, 1e-4);
    EXPECT_NEAR(momentum[2], 8.0 * (v1.z + v2.z), 1e-4);
    for (uint32_t w : pairs.read()) ASSERT_EQ(w, 0u);
}

}  // namespace
