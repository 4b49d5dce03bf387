// Open domain sides in the frame step: a particle that leaves through an open side is removed
// by the compaction of the same substep and booked in the open-wall ledger; through a closed
// side it stays inside the walls.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "step_test_helper.h"

namespace {

using namespace step_test;

class OpenSides : public StepTest {
protected:
    void SetUp() override {
        StepTest::SetUp();
        setUpSolver(8, 8, 8, 0.1f, 1000);  // a 0.8 m cube
    }
    static void writeParticles(const std::vector<float4>& pos, const std::vector<float4>& vel) {
        EngineState& e = engineState();
        ASSERT_TRUE(growParticlePool(static_cast<int>(pos.size()), false));
        ASSERT_EQ(cudaMemcpy(e.pool.pos, pos.data(), pos.size() * sizeof(float4), cudaMemcpyHostToDevice),
                  cudaSuccess);
        ASSERT_EQ(cudaMemcpy(e.pool.vel, vel.data(), vel.size() * sizeof(float4), cudaMemcpyHostToDevice),
                  cudaSuccess);
        e.pool.count = static_cast<int>(pos.size());
    }
    // The live count at the start of every substep.
    static void noteCount(void* user, int, int, float) {
        static_cast<std::vector<int>*>(user)->push_back(engineState().pool.count);
    }
};

TEST_F(OpenSides, LeaverIsRemovedInTheSameSubstepAndCounted) {
    const uint32_t sides[6] = {OpenSide::NegX, OpenSide::PosX, OpenSide::NegY,
                               OpenSide::PosY, OpenSide::NegZ, OpenSide::PosZ};
    for (int side = 0; side < 6; ++side) {
        for (bool open : {true, false}) {
            SCOPED_TRACE(testing::Message() << "side " << side << (open ? " open" : " closed"));
            const int axis = side / 2;
            const float dir = (side % 2 == 0) ? -1.0f : 1.0f;
            // The leaver starts 0.7 cell inside the side and crosses it within the first
            // substep (two cells per substep); the stayer rests away from its path.
            float p[3] = {0.4f, 0.4f, 0.4f}, v[3] = {0.0f, 0.0f, 0.0f};
            p[axis] = dir < 0 ? 0.07f : 0.73f;
            v[axis] = 10.0f * dir;
            writeParticles({make_float4(p[0], p[1], p[2], 1.0f), make_float4(0.15f, 0.2f, 0.25f, 1.0f)},
                           {make_float4(v[0], v[1], v[2], 0.5f), make_float4(0.0f, 0.0f, 0.0f, 0.5f)});
            engineState().ledger = ParticleLedger{};
            resetPressureWarmStart();

            StepParams params = factoryParams();
            params.cfl = 0.0f;
            params.substeps = 2;
            params.sepStrength = params.cohesion = 0.0f;
            params.openSides = open ? OpenSide::All : (OpenSide::All & ~sides[side]);
            std::vector<int> counts;
            params.substepCallback = noteCount;
            params.callbackUser = &counts;
            ASSERT_TRUE(stepFrame(params));

            ASSERT_EQ(counts.size(), 2u);
            EXPECT_EQ(counts[0], 2);
            EXPECT_EQ(counts[1], open ? 1 : 2);  // gone before the second substep began
            EXPECT_EQ(engineState().pool.count, open ? 1 : 2);
            EXPECT_EQ(engineState().ledger.openWall, open ? 1 : 0);
            const GridP& g = grid();
            for (const float4& q : livePos()) {
                // Whatever is left lies inside the walls (0.51 cell from a closed side).
                EXPECT_GE(q.x, g.originX);
                EXPECT_GE(q.y, g.originY);
                EXPECT_GE(q.z, g.originZ);
                EXPECT_LE(q.x, g.originX + 0.8f);
                EXPECT_LE(q.y, g.originY + 0.8f);
                EXPECT_LE(q.z, g.originZ + 0.8f);
            }
            if (!open) {
                // The leaver was stopped at the closed side: it is no farther from it than it
                // started (the wall's pressure may stop it before the wall's half-cell clamp).
                bool nearWall = false;
                for (const float4& q : livePos()) {
                    const float c[3] = {q.x, q.y, q.z};
                    nearWall = nearWall || (dir < 0 ? c[axis] <= 0.0701f : c[axis] >= 0.7299f);
                }
                EXPECT_TRUE(nearWall);
            }
        }
    }
}

}  // namespace
