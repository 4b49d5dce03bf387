// The cluster settings and counts, and the cluster pass inside the frame step.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "fluid/engine/particle_transfers.h"
#include "fluid/kernels/cluster_kernels.h"
#include "fluid/kernels/device_math.h"
#include "fluid/substances/cluster_state.h"
#include "fluid/substances/clusters.h"
#include "step_test_helper.h"

namespace {

using namespace step_test;

class Clusters : public StepTest {
protected:
    void TearDown() override {
        StepTest::TearDown();
        ClusterState& c = clusterState();
        c.perAxis = 0;
        c.bindStrength = c.shapeStiffness = c.resistRange = c.breakForce = 0.0f;
        c.smallerOnBreak = 0;
        c.breakSubdivision = 2;
    }
    static std::vector<std::string> traced(const StepParams& p) {
        std::vector<std::string> t;
        setStepTrace(&t);
        EXPECT_TRUE(stepFrame(p));
        setStepTrace(nullptr);
        return t;
    }
    static bool ran(const std::vector<std::string>& t) {
        for (const auto& s : t)
            if (s == "clusters") return true;
        return false;
    }
};

TEST_F(Clusters, SettersClampAndCount) {
    struct Case {
        int cells, count;
    };
    for (const Case c :
         {Case{7, 0}, Case{-5, 0}, Case{8, 8}, Case{27, 27}, Case{30, 27}, Case{64000, 29791}}) {
        setClusterCells(c.cells);
        EXPECT_EQ(getClusterCellCount(), c.count) << c.cells;
    }
    setClusterStiffness(NAN);
    setClusterBreaking(-1.0f, NAN);
    setClusterHardness(1.5f, true, 1);
    setClusterNoise(9.0f, 0.01f, 0.9f);
    const ClusterState& s = clusterState();
    EXPECT_EQ(s.bindStrength, 0.0f);
    EXPECT_EQ(s.resistRange, 0.0f);
    EXPECT_EQ(s.breakForce, 0.0f);
    EXPECT_EQ(s.shapeStiffness, 1.0f);
    EXPECT_EQ(s.smallerOnBreak, 1);
    EXPECT_EQ(s.breakSubdivision, 2);
    EXPECT_EQ(s.noiseAmp, 4.0f);
    EXPECT_EQ(s.noiseSize, 0.05f);
    EXPECT_EQ(s.boundaryThickness, 0.5f);
    setClusterHardness(-1.0f, false, 9);
    setClusterNoise(-1.0f, 40.0f, -1.0f);
    EXPECT_EQ(s.shapeStiffness, 0.0f);
    EXPECT_EQ(s.breakSubdivision, 8);
    EXPECT_EQ(s.noiseAmp, 0.0f);
    EXPECT_EQ(s.noiseSize, 32.0f);
    EXPECT_EQ(s.boundaryThickness, 0.0f);
}

TEST_F(Clusters, StiffnessZeroNeverRunsThePass) {
    setUpSolver(8, 8, 8, 0.1f, 20000);
    setClusterCells(8);
    ASSERT_GT(fillCells(2, 5, 2, 5, 0, 3, 4), 0);
    setClusterHardness(1.0f, true, 3);
    setClusterBreaking(0.1f, 0.01f);
    const StepParams p = factoryParams();
    const int64_t before = getClusterBrokenCount();
    EXPECT_FALSE(ran(traced(p)));
    EXPECT_EQ(clusterState().accum, nullptr);
    EXPECT_EQ(getClusterBrokenCount(), before);
    setClusterStiffness(5.0f);
    EXPECT_TRUE(ran(traced(p)));
}

TEST_F(Clusters, ABreakingBlockKeepsValidIdsAndCountsEveryBreak) {
    setUpSolver(8, 8, 8, 0.1f, 20000);
    setClusterCells(8);
    ASSERT_GT(fillCells(1, 6, 1, 6, 2, 6, 4), 0);
    setClusterStiffness(50.0f);
    setClusterBreaking(0.0f, 0.5f);
    setClusterHardness(0.5f, true, 2);
    const StepParams p = factoryParams();
    int64_t last = getClusterBrokenCount();
    const int64_t first = last;
    for (int frame = 0; frame < 40; ++frame) {
        ASSERT_TRUE(stepFrame(p));
        const int64_t now = getClusterBrokenCount();
        ASSERT_GE(now, last);
        last = now;
    }
    EXPECT_GT(last, first);
    const EngineState& e = engineState();
    const auto flags = readDevice(e.pool.flags, static_cast<size_t>(e.pool.count));
    int pieces = 0;
    for (uint32_t f : flags) {
        const uint32_t id = ParticleFlags::clusterId(f);
        ASSERT_TRUE(id <= 8u || (id >= FluidCuda::kCluPieceBase && id <= 65379u)) << id;
        pieces += id >= FluidCuda::kCluPieceBase;
    }
    EXPECT_GT(pieces, 0);
    for (const float4& q : livePos())
        ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z));
}

}  // namespace

namespace {

using namespace step_test;

// 300 frames of a clustered block breaking into sub-cluster pieces: the break count never falls,
// nothing turns NaN, and every id is free, top-level or a piece id of the layout.
TEST_F(Clusters, ThreeHundredFramesOfBreakingStayValid) {
    setUpSolver(12, 12, 12, 0.1f, 40000);
    setClusterCells(27);
    ASSERT_GT(fillCells(2, 9, 2, 9, 4, 11, 4), 0);
    setClusterStiffness(20.0f);
    setClusterBreaking(0.0f, 0.3f);
    setClusterHardness(0.8f, true, 2);
    const StepParams p = factoryParams();
    int64_t last = getClusterBrokenCount();
    const int64_t first = last;
    const EngineState& e = engineState();
    for (int frame = 0; frame < 300; ++frame) {
        ASSERT_TRUE(stepFrame(p)) << frame;
        const int64_t now = getClusterBrokenCount();
        ASSERT_GE(now, last) << frame;
        last = now;
        if (frame % 50 != 49) continue;
        for (uint32_t f : readDevice(e.pool.flags, static_cast<size_t>(e.pool.count))) {
            const uint32_t id = ParticleFlags::clusterId(f);
            // A piece id decodes to generation 0..2 and an index within its generation's table.
            const bool piece =
                id >= FluidCuda::kCluPieceBase &&
                id < FluidCuda::kCluPieceBase + FluidCuda::kCluGenerations * FluidCuda::kCluPieceSlots;
            ASSERT_TRUE(id <= 27u || piece) << id << " at " << frame;
        }
        for (const float4& q : livePos())
            ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z)) << frame;
    }
    EXPECT_GT(last, first);
}

// The extent of the middle 90 % of the particles along one axis (5th to 95th percentile).
float bulkExtent(const std::vector<float4>& pos, int axis) {
    std::vector<float> z;
    for (const float4& q : pos) {
        const float c = axis == 0 ? q.x : (axis == 1 ? q.y : q.z);
        if (std::isfinite(c)) z.push_back(c);
    }
    if (z.size() < 20) return 0.0f;
    std::sort(z.begin(), z.end());
    return z[z.size() * 95 / 100] - z[z.size() * 5 / 100];
}
float bulkHeight(const std::vector<float4>& pos) {
    return bulkExtent(pos, 2);
}

class IceBlock : public Clusters {
protected:
    static constexpr int kSide = 6;  // block edge in cells

    // The first corner cell (i, j, k >= 6) of a block of kSide cells that lies wholly inside one
    // cluster of the 2 x 2 x 2 lattice of a 24-cell domain: one piece of ice, not a stack of them.
    static std::array<int, 3> cornerInsideOneCluster() {
        const GridP g{24, 24, 24, 0.05f, 0.0f, 0.0f, 0.0f};
        const FluidCuda::ClusterBirth birth{2, 0.0f, 1.0f};
        for (int k = 6; k + kSide < 24; ++k)
            for (int j = 2; j + kSide < 22; ++j)
                for (int i = 2; i + kSide < 22; ++i) {
                    const uint32_t id = FluidCuda::clusterIdAt(
                        (i + 0.5f) * g.cellSize, (j + 0.5f) * g.cellSize, (k + 0.5f) * g.cellSize, g, birth);
                    bool one = true;  // 9 x 9 x 9 points over the cells' whole extent
                    for (int c = 0; c < 729 && one; ++c) {
                        const float x = (i + (c % 9) * kSide / 8.0f) * g.cellSize;
                        const float y = (j + (c / 9 % 9) * kSide / 8.0f) * g.cellSize;
                        const float z = (k + (c / 81) * kSide / 8.0f) * g.cellSize;
                        one = FluidCuda::clusterIdAt(x, y, z, g, birth) == id;
                    }
                    if (one) return {i, j, k};
                }
        return {-1, -1, -1};
    }

    // A block of `side` cells from `corner`, of a lattice of `cells` clusters, dropped and left
    // for 70 frames (at most 9 of them falling); returns its bulk height relative to its height
    // at release.
    float dropBlock(int cells, std::array<int, 3> corner, int side, float breakForce) {
        setUpSolver(24, 24, 24, 0.05f, 40000);
        setClusterCells(cells);
        setClusterStiffness(20.0f);  // the slider's highest
        setClusterHardness(1.0f, false, 2);
        setClusterBreaking(0.1f, breakForce);
        EXPECT_GT(fillCells(corner[0], corner[0] + side - 1, corner[1], corner[1] + side - 1, corner[2],
                            corner[2] + side - 1, 8),
                  0);
        const float start = bulkHeight(livePos());
        const StepParams p = factoryParams();
        for (int frame = 0; frame < 70; ++frame) EXPECT_TRUE(stepFrame(p));
        return bulkHeight(livePos()) / start;
    }
};

TEST_F(IceBlock, KeepsItsShapeOnLandingAndLiquidDoesNot) {
    const std::array<int, 3> corner = cornerInsideOneCluster();
    ASSERT_GE(corner[0], 0) << "no block of one cluster in the lattice";
    const int64_t before = getClusterBrokenCount();
    EXPECT_GE(dropBlock(8, corner, kSide, 0.0f), 0.8f);
    const EngineState& e = engineState();
    const auto flags = readDevice(e.pool.flags, static_cast<size_t>(e.pool.count));
    for (uint32_t f : flags) ASSERT_EQ(ParticleFlags::clusterId(f), ParticleFlags::clusterId(flags[0]));
    EXPECT_EQ(getClusterBrokenCount(), before);
    EXPECT_LT(dropBlock(0, corner, kSide, 0.0f), 0.4f);
}

TEST_F(IceBlock, ALowBreakForceBreaksIt) {
    // A block of several clusters (3 x 3 x 3 lattice): landing pushes particles beyond the resist
    // distance of their clusters.
    const int64_t before = getClusterBrokenCount();
    dropBlock(27, {8, 8, 8}, 8, 0.05f);
    EXPECT_GT(getClusterBrokenCount(), before);
}

}  // namespace

namespace {

// Radius of gyration of every cluster of at least 100 particles (a chunk some cells across; the
// slivers that a block's edge cuts from a cluster are left out), by cluster id.
std::map<uint32_t, float> clusterGyration(const std::vector<float4>& pos,
                                          const std::vector<uint32_t>& flags) {
    std::map<uint32_t, std::array<double, 5>> acc;  // sum x, y, z, |x|^2, n
    for (size_t i = 0; i < pos.size(); ++i) {
        const uint32_t id = ParticleFlags::clusterId(flags[i]);
        if (id == 0u) continue;
        auto& a = acc[id];
        a[0] += pos[i].x, a[1] += pos[i].y, a[2] += pos[i].z;
        a[3] += double(pos[i].x) * pos[i].x + double(pos[i].y) * pos[i].y + double(pos[i].z) * pos[i].z;
        a[4] += 1.0;
    }
    std::map<uint32_t, float> out;
    for (const auto& [id, a] : acc) {
        if (a[4] < 100.0) continue;
        const double n = a[4];
        const double c2 = (a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) / (n * n);
        out[id] = float(std::sqrt(std::max(0.0, a[3] / n - c2)));
    }
    return out;
}

struct IceScale {
    const char* name;
    float unit;  // scene units per metre
};

class IceAtScale : public IceBlock, public ::testing::WithParamInterface<IceScale> {};

// A one-cluster block and a block of several clusters dropped in a metre, a centimetre and a
// millimetre scene (the same block, cell and gravity in the scene's units): every cluster keeps
// its size through the fall and the landing, and the one-cluster block lands as one piece.
TEST_P(IceAtScale, ClustersKeepTheirSizeThroughLanding) {
    const float s = GetParam().unit;
    for (int cells : {8, 27}) {
        SCOPED_TRACE(cells);
        setUpSolver(24, 24, 24, 0.05f * s, 40000);
        setClusterCells(cells);
        setClusterStiffness(20.0f);
        setClusterHardness(1.0f, false, 2);
        setClusterBreaking(0.1f, 0.0f);
        const std::array<int, 3> corner = cells == 8 ? cornerInsideOneCluster() : std::array<int, 3>{8, 8, 8};
        ASSERT_GE(corner[0], 0);
        const int side = cells == 8 ? kSide : 8;
        ASSERT_GT(fillCells(corner[0], corner[0] + side - 1, corner[1], corner[1] + side - 1, corner[2],
                            corner[2] + side - 1, 8),
                  0);
        const EngineState& e = engineState();
        const auto start = clusterGyration(livePos(), readDevice(e.pool.flags, size_t(e.pool.count)));
        ASSERT_FALSE(start.empty());
        const float startHeight = bulkHeight(livePos());
        const float startWidth = std::max(bulkExtent(livePos(), 0), bulkExtent(livePos(), 1));
        StepParams p = factoryParams();
        p.gravity *= s;
        p.gravityVec[2] *= s;
        float worst = 1.0f, lowest = 1.0f;
        for (int frame = 0; frame < 30; ++frame) {  // lands at frame 7 or 8
            ASSERT_TRUE(stepFrame(p));
            const auto now = clusterGyration(livePos(), readDevice(e.pool.flags, size_t(e.pool.count)));
            for (const auto& [id, r] : start) {
                auto it = now.find(id);
                ASSERT_NE(it, now.end()) << "cluster " << id << " lost, frame " << frame;
                const float ratio = it->second / r;
                if (std::fabs(ratio - 1.0f) > std::fabs(worst - 1.0f)) worst = ratio;
            }
            // Its height once landed (the impact squeezes it for a frame or two).
            if (frame >= 15) lowest = std::min(lowest, bulkHeight(livePos()) / startHeight);
        }
        EXPECT_NEAR(worst, 1.0f, 0.1f);
        // Landed chunks stay where they fell: friction with the floor holds them, where a
        // frictionless floor let them glide apart on the push of the impact.
        const float width = std::max(bulkExtent(livePos(), 0), bulkExtent(livePos(), 1));
        EXPECT_LT(width, 1.5f * startWidth) << "the block spread over the floor";
        if (cells == 8) {
            EXPECT_GT(lowest, 0.9f) << "the one-cluster block flattened";
        }
        shutdownSolver();
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, IceAtScale,
                         ::testing::Values(IceScale{"metre", 1.0f}, IceScale{"centimetre", 100.0f},
                                           IceScale{"millimetre", 1000.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// One cluster of ice as a rigid body: its membership, its contacts and its spin.
class IceBody : public Clusters {
protected:
    static constexpr float kH = 0.05f;  // cell size of the 24-cell domain

    // The first corner (i, j, k), k from kFrom, of a box of (sx, sy, sz) cells that lies wholly
    // inside one cluster of the 2 x 2 x 2 lattice of the 24-cell domain.
    // With atWall, the box touches the -X wall (i = 0).
    static std::array<int, 3> boxInsideOneCluster(int sx, int sy, int sz, int kFrom, bool atWall = false) {
        const GridP g{24, 24, 24, kH, 0.0f, 0.0f, 0.0f};
        const FluidCuda::ClusterBirth birth{2, 0.0f, 1.0f};
        for (int k = kFrom; k + sz < 24; ++k)
            for (int j = 2; j + sy < 22; ++j)
                for (int i = atWall ? 0 : 2; i + sx < (atWall ? 1 + sx : 22); ++i) {
                    const uint32_t id =
                        FluidCuda::clusterIdAt((i + 0.5f) * kH, (j + 0.5f) * kH, (k + 0.5f) * kH, g, birth);
                    bool one = true;
                    for (int c = 0; c < 729 && one; ++c) {
                        const float x = (i + (c % 9) * sx / 8.0f) * kH;
                        const float y = (j + (c / 9 % 9) * sy / 8.0f) * kH;
                        const float z = (k + (c / 81) * sz / 8.0f) * kH;
                        one = FluidCuda::clusterIdAt(x, y, z, g, birth) == id;
                    }
                    if (one) return {i, j, k};
                }
        return {-1, -1, -1};
    }
    static void setUpIce(float breakForce) {
        setUpSolver(24, 24, 24, kH, 40000);
        setClusterCells(8);
        setClusterStiffness(20.0f);
        setClusterHardness(1.0f, false, 2);
        setClusterBreaking(0.0f, breakForce);
    }
    // Centroid (w = count) of the particles of cluster id.
    static float4 centroidOf(uint32_t id) {
        const EngineState& e = engineState();
        const auto pos = livePos();
        const auto flags = readDevice(e.pool.flags, pos.size());
        double s[4] = {0, 0, 0, 0};
        for (size_t i = 0; i < pos.size(); ++i)
            if (ParticleFlags::clusterId(flags[i]) == id)
                s[0] += pos[i].x, s[1] += pos[i].y, s[2] += pos[i].z, s[3] += 1;
        if (s[3] == 0) return make_float4(0, 0, 0, 0);
        return make_float4(float(s[0] / s[3]), float(s[1] / s[3]), float(s[2] / s[3]), float(s[3]));
    }
    // Fills the box of (sx, sy, sz) cells from corner c and makes every particle a member of the
    // cluster whose lattice cell holds the box's centre (the box need not fit in one).
    static void fillOneCluster(const std::array<int, 3>& c, int sx, int sy, int sz, int perAxis, int ppc) {
        ASSERT_GT(fillCells(c[0], c[0] + sx - 1, c[1], c[1] + sy - 1, c[2], c[2] + sz - 1, ppc), 0);
        const GridP g{24, 24, 24, kH, 0.0f, 0.0f, 0.0f};
        const uint32_t id =
            FluidCuda::clusterIdAt((c[0] + 0.5f * sx) * kH, (c[1] + 0.5f * sy) * kH, (c[2] + 0.5f * sz) * kH,
                                   g, FluidCuda::ClusterBirth{perAxis, 0.0f, 1.0f});
        EngineState& e = engineState();
        auto flags = readDevice(e.pool.flags, size_t(e.pool.count));
        for (uint32_t& f : flags) f = (f & 0xFFFFu) | (id << ParticleFlags::kClusterIdShift);
        ASSERT_EQ(cudaMemcpy(e.pool.flags, flags.data(), flags.size() * 4, cudaMemcpyHostToDevice),
                  cudaSuccess);
    }
    static float highestClustered() {
        const EngineState& e = engineState();
        const auto pos = livePos();
        const auto flags = readDevice(e.pool.flags, pos.size());
        float top = -1e30f;
        for (size_t i = 0; i < pos.size(); ++i)
            if (ParticleFlags::clusterId(flags[i]) != 0) top = std::max(top, pos[i].z);
        return top;
    }
    static uint32_t mainCluster() {
        const EngineState& e = engineState();
        const auto flags = readDevice(e.pool.flags, size_t(e.pool.count));
        std::map<uint32_t, int> n;
        for (uint32_t f : flags) ++n[ParticleFlags::clusterId(f)];
        uint32_t best = 0;
        for (const auto& [id, c] : n)
            if (id != 0 && (best == 0 || c > n[best])) best = id;
        return best;
    }
    static void setVelocities(const std::function<float4(const float4&, const float4&)>& f) {
        EngineState& e = engineState();
        const auto pos = livePos();
        auto vel = liveVel();
        for (size_t i = 0; i < pos.size(); ++i) vel[i] = f(pos[i], vel[i]);
        ASSERT_EQ(cudaMemcpy(e.pool.vel, vel.data(), vel.size() * sizeof(float4), cudaMemcpyHostToDevice),
                  cudaSuccess);
    }
};

// A one-cluster block resting on the floor whose membership changes: particles emitted into it,
// a third of it freed, the domain side it touches opened, its edge broken by a break force. What
// stays in the cluster keeps its place (the rest shape is re-centred on today's members; the
// liquid step still moves the rigid block a little as its members change: within 0.3 cells over
// 30 frames), and no clustered particle rises above the block's top.
TEST_F(IceBody, ARestingBlockStaysPutWhenItsMembershipChanges) {
    struct Row {
        const char* name;
        int side;
        bool atWall;
        float breakForce;
        std::function<void(StepParams&, const std::array<int, 3>&)> change;
    };
    const Row rows[] = {
        {"emit into it", 6, false, 0.0f,
         [](StepParams&, const std::array<int, 3>& c) {
             for (int f = 0; f < 3; ++f) {
                 emitParticles((c[0] + 1) * kH, (c[1] + 1) * kH, (c[2] + 3) * kH, (c[0] + 5) * kH,
                               (c[1] + 5) * kH, (c[2] + 6) * kH, nullptr, 0.0f, 0.0f, -1.0f, 0.0f, 300,
                               7u + f, 0, 0.0f);
                 ASSERT_TRUE(stepFrame(factoryParams()));
             }
         }},
        {"free a third", 6, false, 0.0f,
         [](StepParams&, const std::array<int, 3>& c) {
             // The freed third is carried to the far side of the domain, where its liquid
             // cannot push the ice.
             EngineState& e = engineState();
             auto pos = livePos();
             auto flags = readDevice(e.pool.flags, pos.size());
             const float far = c[0] < 12 ? 1.0f : 0.05f;
             for (size_t i = 0; i < pos.size(); ++i)
                 if (pos[i].x < (c[0] + 2) * kH) {
                     flags[i] &= 0xFFFFu;
                     pos[i].x = far + (pos[i].x - c[0] * kH);
                 }
             ASSERT_EQ(cudaMemcpy(e.pool.flags, flags.data(), flags.size() * 4, cudaMemcpyHostToDevice),
                       cudaSuccess);
             ASSERT_EQ(
                 cudaMemcpy(e.pool.pos, pos.data(), pos.size() * sizeof(float4), cudaMemcpyHostToDevice),
                 cudaSuccess);
         }},
        {"open the side it touches", 6, true, 0.0f,
         [](StepParams& p, const std::array<int, 3>&) { p.openSides = 1u; }},
        {"break its edge", 6, false, 0.02f,
         [](StepParams&, const std::array<int, 3>& c) {
             // One top edge carried to the far side of the domain: pulled harder than the break
             // force, it breaks off (and its liquid falls where it cannot push the ice).
             EngineState& e = engineState();
             auto pos = livePos();
             const float far = c[0] < 12 ? 1.0f : 0.05f;
             for (float4& q : pos)
                 if (q.z > 4.5f * kH && q.x < (c[0] + 1.5f) * kH) q.x = far + (q.x - c[0] * kH);
             ASSERT_EQ(
                 cudaMemcpy(e.pool.pos, pos.data(), pos.size() * sizeof(float4), cudaMemcpyHostToDevice),
                 cudaSuccess);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setUpIce(0.0f);
        std::array<int, 3> c = boxInsideOneCluster(row.side, row.side, row.side, 0, row.atWall);
        ASSERT_GE(c[0], 0);
        c[2] = 0;  // on the floor
        fillOneCluster(c, row.side, row.side, row.side, 2, 4);
        StepParams p = factoryParams();
        for (int f = 0; f < 10; ++f) ASSERT_TRUE(stepFrame(p));  // settled on the floor
        setClusterBreaking(0.0f, row.breakForce);
        row.change(p, c);
        const int64_t broken = getClusterBrokenCount();
        ASSERT_TRUE(stepFrame(p));
        const uint32_t id = mainCluster();
        ASSERT_NE(id, 0u);
        const float4 start = centroidOf(id);
        const float top = highestClustered();
        float highest = top;
        for (int f = 0; f < 30; ++f) {
            ASSERT_TRUE(stepFrame(p));
            highest = std::max(highest, highestClustered());
        }
        EXPECT_LT(highest, top + 0.25f * kH) << "the block rose";
        const float4 end = centroidOf(id);
        ASSERT_GT(end.w, 0.5f * start.w);
        const float moved =
            std::sqrt((end.x - start.x) * (end.x - start.x) + (end.y - start.y) * (end.y - start.y) +
                      (end.z - start.z) * (end.z - start.z));
        EXPECT_LT(moved, 0.3f * kH) << "the centroid moved " << moved / kH << " cells";
        if (row.breakForce > 0.0f) {
            EXPECT_GT(getClusterBrokenCount(), broken);
        }
        shutdownSolver();
    }
}

}  // namespace

namespace {

class IceContact : public IceBody {};

// A one-cluster block sliding at 0.5 m/s on the domain floor or on a collider slab, at friction
// 0, 0.2 and 1: it stops moving into its support (vertical speed 0) at every friction, and slides
// on as friction allows (Coulomb: slowing by friction x g).
TEST_F(IceContact, StopsOnEverySupportAndSlidesAsFrictionAllows) {
    // On a collider the transfer beside its cells drags a little as well (its faces inside the
    // collider hold the collider's velocity), so a frictionless slide there slows somewhat.
    struct Row {
        int slab;  // collider cells under the block (0: the domain floor)
        float friction;
        float lo, hi;  // sliding speed after 3 frames (0.125 s), m/s
    };
    const Row rows[] = {{0, 0.0f, 0.45f, 0.55f}, {0, 0.2f, 0.15f, 0.35f}, {0, 1.0f, 0.0f, 0.05f},
                        {4, 0.0f, 0.3f, 0.55f},  {4, 0.2f, 0.1f, 0.35f},  {4, 1.0f, 0.0f, 0.05f}};
    {
        for (const Row& row : rows) {
            const int slab = row.slab;
            SCOPED_TRACE(std::string(slab ? "collider" : "floor") + " friction " +
                         std::to_string(row.friction));
            setUpIce(0.0f);
            const std::array<int, 3> c{3, 9, slab};
            if (slab > 0) {
                std::vector<uint8_t> solid(24 * 24 * 24, 0);
                for (size_t i = 0; i < size_t(24 * 24 * slab); ++i) solid[i] = 1;
                ASSERT_TRUE(uploadSolidMask(solid.data()));
            }
            fillOneCluster(c, 6, 6, 6, 2, 8);
            StepParams p = factoryParams();
            p.colFriction = row.friction;
            for (int f = 0; f < 4; ++f) ASSERT_TRUE(stepFrame(p));  // settled on its support
            const float slide = 0.5f;
            setVelocities(
                [slide](const float4&, const float4& v) { return make_float4(slide, 0.0f, 0.0f, v.w); });
            for (int f = 0; f < 3; ++f) ASSERT_TRUE(stepFrame(p));
            const auto vel = liveVel();
            double vx = 0.0, vz = 0.0;
            for (const float4& v : vel) vx += v.x * (slide > 0 ? 1.0 : -1.0), vz += v.z;
            vx /= double(vel.size()), vz /= double(vel.size());
            EXPECT_NEAR(vz, 0.0, 0.02) << "it moves into its support";
            EXPECT_GE(vx, row.lo - 1e-6);  // stopped: zero within rounding
            EXPECT_LE(vx, row.hi);
            float lowest = 1e9f;
            for (const float4& q : livePos()) lowest = std::min(lowest, q.z);
            // Within a third of a cell of its support's face, as the liquid's particles rest.
            EXPECT_GT(lowest, (slab - 0.33f) * kH) << "it entered its support";
            shutdownSolver();
        }
    }
}

// A one-cluster block without gravity spun at 2 rad/s about z turns 1 rad in 0.5 s: the shape
// matching keeps its spin (its velocity is blended toward v + w x r, not toward the mean).
TEST_F(IceContact, ASpunBlockKeepsTurning) {
    setUpIce(0.0f);
    const std::array<int, 3> c{8, 10, 10};
    fillOneCluster(c, 8, 4, 4, 2, 8);
    StepParams p = factoryParams();
    p.gravity = 0.0f;
    p.gravityVec[2] = 0.0f;
    const float cx = (c[0] + 4) * kH, cy = (c[1] + 2) * kH;
    setVelocities([cx, cy](const float4& q, const float4& v) {
        return make_float4(-2.0f * (q.y - cy), 2.0f * (q.x - cx), 0.0f, v.w);
    });
    // The block's angle in the x-y plane from its second moments (the long axis starts along x).
    const auto angle = [] {
        const auto pos = livePos();
        double mx = 0, my = 0;
        for (const float4& q : pos) mx += q.x, my += q.y;
        mx /= double(pos.size()), my /= double(pos.size());
        double sxx = 0, syy = 0, sxy = 0;
        for (const float4& q : pos) {
            const double x = q.x - mx, y = q.y - my;
            sxx += x * x, syy += y * y, sxy += x * y;
        }
        return 0.5 * std::atan2(2.0 * sxy, sxx - syy);
    };
    const double start = angle();
    for (int f = 0; f < 12; ++f) ASSERT_TRUE(stepFrame(p));  // 0.5 s
    EXPECT_NEAR(angle() - start, 1.0, 0.1);
}

}  // namespace

namespace {

// Ice chunks as rigid bodies: blocks of chunks cut by hand (each box of the block one cluster) in
// a 24-cell domain of 5 cm cells, at the factory settings but for what a case names.
class IceChunks : public IceBody {
protected:
    // Fills the box of (sx, sy, sz) cells from corner c and cuts it into cuts[0] x cuts[1] x
    // cuts[2] equal chunks, ids 1.. (the lattice must hold that many: perAxis^3 ids).
    static void fillChunks(const std::array<int, 3>& c, const std::array<int, 3>& size,
                           const std::array<int, 3>& cuts, int ppc = 8) {
        ASSERT_GT(
            fillCells(c[0], c[0] + size[0] - 1, c[1], c[1] + size[1] - 1, c[2], c[2] + size[2] - 1, ppc), 0);
        EngineState& e = engineState();
        const auto pos = livePos();
        auto flags = readDevice(e.pool.flags, pos.size());
        for (size_t i = 0; i < pos.size(); ++i) {
            const float at[3] = {pos[i].x, pos[i].y, pos[i].z};
            int idx[3];
            for (int a = 0; a < 3; ++a) {
                const float u = (at[a] / kH - c[a]) / size[a] * cuts[a];
                idx[a] = std::clamp(int(std::floor(u)), 0, cuts[a] - 1);
            }
            const uint32_t id = 1u + uint32_t((idx[2] * cuts[1] + idx[1]) * cuts[0] + idx[0]);
            flags[i] = (flags[i] & 0xFFFFu) | (id << ParticleFlags::kClusterIdShift);
        }
        ASSERT_EQ(cudaMemcpy(e.pool.flags, flags.data(), flags.size() * 4, cudaMemcpyHostToDevice),
                  cudaSuccess);
    }
    static void setUpChunks(int perAxis, int maxParticles = 60000) {
        setUpSolver(24, 24, 24, kH, maxParticles);
        clusterState().perAxis = perAxis;
        setClusterStiffness(20.0f);
        setClusterHardness(1.0f, false, 2);
        setClusterBreaking(0.1f, 0.0f);
    }
    static double meanVz() {
        const auto vel = liveVel();
        double s = 0.0;
        for (const float4& v : vel) s += v.z;
        return vel.empty() ? 0.0 : s / double(vel.size());
    }
    // The most particles in one cube of two cells' edge.
    static int densestCell() {
        std::map<std::tuple<int, int, int>, int> n;
        int most = 0;
        const float e = 2.0f * kH;
        for (const float4& q : livePos())
            most = std::max(most, ++n[std::make_tuple(int(q.x / e), int(q.y / e), int(q.z / e))]);
        return most;
    }
    static float spread() { return std::max(bulkExtent(livePos(), 0), bulkExtent(livePos(), 1)); }
    // A slab of collider cells: x from i0 to i1 - 1, every y, z below k1.
    static std::vector<uint8_t> slab(int i0, int i1, int k1) {
        std::vector<uint8_t> solid(24 * 24 * 24, 0);
        for (int k = 0; k < k1; ++k)
            for (int j = 0; j < 24; ++j)
                for (int i = i0; i < i1; ++i) solid[size_t((k * 24 + j) * 24 + i)] = 1;
        return solid;
    }
};

// Free fall of one chunk, two side by side, two stacked and a block of eight: the mean speed
// follows g t within 5 % until the block nears the floor (contacts between chunks take nothing of
// gravity off).
TEST_F(IceChunks, BlocksOfChunksFallAtG) {
    struct Row {
        const char* name;
        std::array<int, 3> cuts;
    };
    for (const Row& row : {Row{"one", {1, 1, 1}}, Row{"side by side", {2, 1, 1}}, Row{"stacked", {1, 1, 2}},
                           Row{"eight", {2, 2, 2}}}) {
        SCOPED_TRACE(row.name);
        setUpChunks(2);
        fillChunks({8, 8, 14}, {8, 8, 8}, row.cuts);
        const StepParams p = factoryParams();
        const double g = -p.gravityVec[2];
        ASSERT_GT(g, 1.0);
        for (int f = 1; f <= 6; ++f) {  // 0.25 s: 0.31 m of the 0.7 m to the floor
            ASSERT_TRUE(stepFrame(p));
            const double t = f * double(p.frameDt);
            EXPECT_NEAR(meanVz(), -g * t, 0.05 * g * t) << "frame " << f;
        }
        shutdownSolver();
    }
}

// A block of 2, 8 and 64 chunks dropped on the floor lands, stacks and rests: at frame 150 its
// height is within 10 % of the start's and no cell holds more than 1.5 times the block's starting
// packing.
TEST_F(IceChunks, DroppedBlocksLandAndStackWithoutSinking) {
    struct Row {
        int perAxis;
        std::array<int, 3> cuts;
    };
    for (const Row& row : {Row{2, {1, 1, 2}}, Row{2, {2, 2, 2}}, Row{4, {4, 4, 4}}}) {
        SCOPED_TRACE(row.cuts[0] * row.cuts[1] * row.cuts[2]);
        setUpChunks(row.perAxis);
        const int side = row.perAxis == 4 ? 12 : 8;
        fillChunks({6, 6, 4}, {side, side, side}, row.cuts);
        const float height = bulkHeight(livePos());
        const int packing = densestCell();
        const StepParams p = factoryParams();
        for (int f = 0; f < 150; ++f) ASSERT_TRUE(stepFrame(p));
        EXPECT_NEAR(bulkHeight(livePos()), height, 0.1f * height);
        EXPECT_LE(densestCell(), 1.5f * packing);
        shutdownSolver();
    }
}

// A block cut into chunks as the cluster lattice cuts it (a noise-warped Voronoi diagram: chunks of
// every size, with ragged faces that lean on each other) dropped on the floor, at friction 0.2
// and 0: from frame 60 to 150 the pile stays where it lies (its centre moves less than half a cell
// sideways: the contacts between chunks pass no momentum the floor's friction took back to the
// pile, and add none) and keeps its width within 2 % over the last 30 frames; at frame 150 its
// height is within 10 % of the start's and no cell holds more than 1.5 times the packing the block
// has after its first steps (the fill settles in them).
TEST_F(IceChunks, AVoronoiCutBlockRestsWhereItLands) {
    for (const float friction : {0.2f, 0.0f}) {
        SCOPED_TRACE(friction);
        setUpSolver(48, 36, 30, kH, 200000);
        clusterState().perAxis = 4;
        setClusterStiffness(20.0f);
        setClusterHardness(1.0f, false, 2);
        setClusterBreaking(0.1f, 0.0f);
        ASSERT_GT(fillCells(18, 29, 12, 23, 10, 21, 27), 0);
        EngineState& e = engineState();
        {
            const auto pos = livePos();
            auto flags = readDevice(e.pool.flags, pos.size());
            const FluidCuda::ClusterBirth birth{4, 0.35f, 1.5f};  // the factory noise
            for (size_t i = 0; i < pos.size(); ++i) {
                const uint32_t id = FluidCuda::clusterIdAt(pos[i].x, pos[i].y, pos[i].z, grid(), birth);
                flags[i] = (flags[i] & 0xFFFFu) | (id << ParticleFlags::kClusterIdShift);
            }
            ASSERT_EQ(cudaMemcpy(e.pool.flags, flags.data(), flags.size() * 4, cudaMemcpyHostToDevice),
                      cudaSuccess);
        }
        const float height = bulkHeight(livePos());
        StepParams p = factoryParams();
        p.colFriction = friction;
        const auto centre = [] {
            double s[2] = {0.0, 0.0};
            const auto pos = livePos();
            for (const float4& q : pos) s[0] += q.x, s[1] += q.y;
            return std::array<double, 2>{s[0] / double(pos.size()), s[1] / double(pos.size())};
        };
        int packing = 0;
        std::array<double, 2> c60{};
        float spread120 = 0.0f;
        for (int f = 1; f <= 150; ++f) {
            ASSERT_TRUE(stepFrame(p));
            if (f == 3) packing = densestCell();
            if (f == 60) c60 = centre();
            if (f == 120) spread120 = spread();
        }
        const std::array<double, 2> c150 = centre();
        EXPECT_LT(std::hypot(c150[0] - c60[0], c150[1] - c60[1]), 0.5 * kH) << "the resting pile slid";
        EXPECT_NEAR(spread(), spread120, 0.02f * spread120);
        EXPECT_NEAR(bulkHeight(livePos()), height, 0.1f * height);
        EXPECT_LE(densestCell(), 1.5f * packing);
        shutdownSolver();
    }
}

// Two chunks stacked on the floor with the upper one sunk two cells into the lower (more than the
// contacts, which see cells, can tell): the upper is lifted out within two seconds, so the pair stands
// within 10 % of its height without overlap and no cell holds more than 1.5 times the block's
// packing.
TEST_F(IceChunks, AChunkSunkIntoAnotherIsLiftedOut) {
    setUpChunks(2);
    fillChunks({8, 8, 0}, {8, 8, 8}, {1, 1, 2});
    const float height = bulkHeight(livePos());
    const int packing = densestCell();
    EngineState& e = engineState();
    auto pos = livePos();
    const auto flags = readDevice(e.pool.flags, pos.size());
    for (size_t i = 0; i < pos.size(); ++i)
        if (ParticleFlags::clusterId(flags[i]) == 2u) pos[i].z -= 2.0f * kH;
    ASSERT_EQ(cudaMemcpy(e.pool.pos, pos.data(), pos.size() * sizeof(float4), cudaMemcpyHostToDevice),
              cudaSuccess);
    ASSERT_GT(densestCell(), 1.5f * packing);
    const StepParams p = factoryParams();
    for (int f = 0; f < 48; ++f) ASSERT_TRUE(stepFrame(p));
    EXPECT_NEAR(bulkHeight(livePos()), height, 0.1f * height);
    EXPECT_LE(densestCell(), 1.5f * packing);
}

// One chunk of 8 x 4 x 4 cells resting on a ledge (a collider slab 4 cells high whose edge is at
// x = 12 cells) with a quarter, a half and a cell, and three quarters of its length beyond the
// edge, at friction 0.2 and 0: over 1 s the quarter stays on the ledge and the others tip off it
// (the support's reaction turns the chunk about the edge).
TEST_F(IceChunks, AChunkOnALedgeTipsOffOnlyWithItsCentreBeyondTheEdge) {
    struct Row {
        int overhang;  // cells beyond the edge
        bool tips;
    };
    for (const float friction : {0.2f, 0.0f})
        for (const Row& row : {Row{2, false}, Row{5, true}, Row{6, true}}) {
            SCOPED_TRACE(std::to_string(row.overhang) + " cells over, friction " + std::to_string(friction));
            setUpChunks(2);
            ASSERT_TRUE(uploadSolidMask(slab(0, 12, 4).data()));
            fillChunks({12 + row.overhang - 8, 10, 4}, {8, 4, 4}, {1, 1, 1});
            StepParams p = factoryParams();
            p.colFriction = friction;
            float lowest = 1e9f;
            for (int f = 0; f < 24; ++f) {  // 1 s
                ASSERT_TRUE(stepFrame(p));
            }
            const float4 c = centroidOf(1);
            for (const float4& q : livePos()) lowest = std::min(lowest, q.z);
            if (row.tips) {
                EXPECT_LT(lowest, 3.0f * kH) << "it stayed on the ledge";
            } else {
                EXPECT_GT(lowest, 3.5f * kH) << "it fell off the ledge";
                EXPECT_NEAR(c.z, 6.0f * kH, 0.5f * kH) << "it tilted";
            }
            shutdownSolver();
        }
}

// EXPLODE beside a resting block of eight chunks parts them: the block's spread at least doubles
// within 10 frames.
TEST_F(IceChunks, ABlastPartsARestingBlock) {
    setUpChunks(2);
    fillChunks({8, 8, 0}, {8, 8, 8}, {2, 2, 2});
    const StepParams p = factoryParams();
    for (int f = 0; f < 10; ++f) ASSERT_TRUE(stepFrame(p));  // at rest on the floor
    const float before = spread();
    ASSERT_TRUE(applyExplosion(12 * kH, 12 * kH, 1 * kH, 12 * kH, 3.0f));
    float after = before;
    for (int f = 0; f < 10; ++f) {
        ASSERT_TRUE(stepFrame(p));
        after = std::max(after, spread());
    }
    EXPECT_GT(after, 2.0f * before);
}

// A chunk on a tray (collider cells moving at 0.3 m/s along x under it) at friction 0.2 is
// carried to the tray's speed within 0.2 s; at friction 0 it is not carried.
TEST_F(IceChunks, ATrayCarriesAChunkAtItsOwnSpeed) {
    for (const float friction : {0.2f, 0.0f}) {
        SCOPED_TRACE(friction);
        setUpChunks(2);
        const std::vector<uint8_t> tray = slab(0, 24, 2);
        ASSERT_TRUE(uploadSolidMask(tray.data()));
        fillChunks({8, 10, 2}, {4, 4, 4}, {1, 1, 1});
        StepParams p = factoryParams();
        p.colFriction = friction;
        for (int f = 0; f < 4; ++f) ASSERT_TRUE(stepFrame(p));  // settled on the tray
        const float speed = 0.3f;
        std::vector<float> vel(tray.size() * 3, 0.0f);
        for (size_t c = 0; c < tray.size(); ++c)
            if (tray[c]) vel[3 * c] = speed;
        ASSERT_TRUE(uploadSolidVelocity(vel.data()));
        for (int f = 0; f < 5; ++f) ASSERT_TRUE(stepFrame(p));  // 0.21 s
        double vx = 0.0;
        const auto v = liveVel();
        for (const float4& q : v) vx += q.x;
        vx /= double(v.size());
        if (friction > 0.0f) {
            EXPECT_NEAR(vx, speed, 0.1 * speed);
        } else {
            EXPECT_LT(std::fabs(vx), 0.3 * speed);
        }
        shutdownSolver();
    }
}

// A paddle (a collider wall 2 cells thick moving at 0.5 m/s along x) pushes a resting block of
// eight chunks for 0.5 s: the block moves along and keeps its extent along the push within 20 %.
TEST_F(IceChunks, APaddlePushesABlockWithoutCrushingIt) {
    setUpChunks(2);
    fillChunks({8, 8, 0}, {8, 8, 8}, {2, 2, 2});
    StepParams p = factoryParams();
    for (int f = 0; f < 6; ++f) ASSERT_TRUE(stepFrame(p));
    const float start = bulkExtent(livePos(), 0);
    const float4 c0 = centroidOf(1);
    const float speed = 0.5f;
    float x = 7.0f * kH;  // the paddle's front, a cell from the block
    for (int f = 0; f < 12; ++f) {
        x += speed * p.frameDt;
        const int front = int(x / kH);
        std::vector<uint8_t> solid = slab(std::max(0, front - 2), front, 24);
        std::vector<float> vel(solid.size() * 3, 0.0f);
        for (size_t c = 0; c < solid.size(); ++c)
            if (solid[c]) vel[3 * c] = speed;
        ASSERT_TRUE(uploadSolidMask(solid.data()));
        ASSERT_TRUE(uploadSolidVelocity(vel.data()));
        ASSERT_TRUE(stepFrame(p));
    }
    const float end = bulkExtent(livePos(), 0);
    EXPECT_NEAR(end, start, 0.2f * start) << "the block was crushed or torn";
    EXPECT_GT(centroidOf(1).x - c0.x, 2.0f * kH) << "the paddle did not push it";
}

// Ice hardness keyed 1 -> 0 -> 1 on a block resting on the floor (the stiffness holds the melted
// chunk together as liquid): the re-frozen ice takes the shape it has then and rises nowhere
// (its top never more than a cell above the puddle's).
TEST_F(IceChunks, IceFrozenAgainKeepsThePuddlesShape) {
    setUpChunks(2);
    fillChunks({8, 8, 0}, {8, 8, 8}, {1, 1, 1});
    const StepParams p = factoryParams();
    for (int f = 0; f < 10; ++f) ASSERT_TRUE(stepFrame(p));
    setClusterHardness(0.0f, false, 2);
    for (int f = 0; f < 30; ++f) ASSERT_TRUE(stepFrame(p));
    const float puddle = highestClustered();
    setClusterHardness(1.0f, false, 2);
    float highest = puddle;
    for (int f = 0; f < 30; ++f) {
        ASSERT_TRUE(stepFrame(p));
        highest = std::max(highest, highestClustered());
    }
    EXPECT_LT(highest, puddle + kH);
}

}  // namespace
