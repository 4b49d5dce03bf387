// Rotating-frame terms on a set-up 8 x 8 x 8 grid of unit cells at the origin: the centrifugal
// term's direction and size, the Coriolis term, the Euler term of an angular acceleration, the
// order of the three component passes, and the FLIP base left alone.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fluid/engine/forcing.h"
#include "step_test_helper.h"

namespace {

using namespace step_test;

class RotatingFrame : public StepTest {
protected:
    void SetUp() override {
        StepTest::SetUp();
        setUpSolver(8, 8, 8, 1.0f, 20000);
    }
    static void setGrid(float* dst, long long n, float value) {
        const std::vector<float> v(static_cast<size_t>(n), value);
        ASSERT_EQ(cudaMemcpy(dst, v.data(), v.size() * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
    }
    // u = U, v = V, w = W everywhere, FLIP bases 0.
    static void uniformGrid(float U, float V, float W) {
        EngineState& e = engineState();
        const GridP& g = grid();
        setGrid(e.grid.u, gridFacesU(g), U);
        setGrid(e.grid.v, gridFacesV(g), V);
        setGrid(e.grid.w, gridFacesW(g), W);
        setGrid(e.grid.uOld, gridFacesU(g), 0.0f);
        setGrid(e.grid.vOld, gridFacesV(g), 0.0f);
        setGrid(e.grid.wOld, gridFacesW(g), 0.0f);
    }
    static StepParams spinning(float wx, float wy, float wz, float cx, float cy, float cz) {
        StepParams p;
        std::memset(&p, 0, sizeof(p));
        p.frameDt = 1.0f / 24.0f;
        p.frameOmega[0] = wx, p.frameOmega[1] = wy, p.frameOmega[2] = wz;
        p.rotationCentre[0] = cx, p.rotationCentre[1] = cy, p.rotationCentre[2] = cz;
        return p;
    }
    static std::vector<float> u() { return readDevice(engineState().grid.u, gridFacesU(grid())); }
    static std::vector<float> v() { return readDevice(engineState().grid.v, gridFacesV(grid())); }
    static std::vector<float> w() { return readDevice(engineState().grid.w, gridFacesW(grid())); }
};

// Spin about the vertical through (4, 4) at omega = 2 rad/s with the liquid at rest: the u
// faces gain omega^2 (x - 4) dt, pointing away from the axis; nothing acts vertically.
TEST_F(RotatingFrame, CentrifugalTermPointsAwayFromTheAxis) {
    const GridP& g = grid();
    uniformGrid(0.0f, 0.0f, 0.0f);
    const float dt = 0.1f, omega = 2.0f;
    stepRotatingFrame(spinning(0.0f, 0.0f, omega, 4.0f, 4.0f, 123.0f), dt);
    const auto ru = u(), rv = v(), rw = w();
    for (int k = 0; k < 8; k += 3)
        for (int j = 0; j < 8; j += 2)
            for (int i = 0; i <= 8; ++i)
                ASSERT_NEAR(ru[uIndex(g, i, j, k)], omega * omega * (i - 4.0f) * dt, 1e-5f) << i << "," << j;
    EXPECT_NEAR(ru[uIndex(g, 8, 2, 5)], 1.6f, 1e-5f);   // 4 cells out: 4 * 4 * 0.1
    EXPECT_NEAR(ru[uIndex(g, 0, 2, 5)], -1.6f, 1e-5f);  // the other side: toward -x
    for (float x : rw) ASSERT_EQ(x, 0.0f);
    // The v pass sees the updated u: besides omega^2 (y - 4) dt it gets the Coriolis term
    // -2 omega u of the u already spun up, sampled at the v face (x = i + 0.5).
    for (int j = 0; j <= 8; ++j)
        for (int i = 0; i < 8; ++i) {
            const float uAtFace = omega * omega * (i + 0.5f - 4.0f) * dt;
            const float expect = (omega * omega * (j - 4.0f) - 2.0f * omega * uAtFace) * dt;
            ASSERT_NEAR(rv[vIndex(g, i, j, 2)], expect, 1e-5f) << i << "," << j;
        }
}

// A liquid moving along +x in a frame spinning counter-clockwise is pushed toward -y by
// -2 omega x vel; on the line through the centre the centrifugal term is 0.
TEST_F(RotatingFrame, CoriolisTermTurnsTheFlowClockwise) {
    const GridP& g = grid();
    uniformGrid(1.0f, 0.0f, 0.0f);
    const float dt = 0.05f, omega = 2.0f;
    // Centre at x = 4.5 so that the v face (4, 4) lies on the axis (x = 4.5, y = 4).
    stepRotatingFrame(spinning(0.0f, 0.0f, omega, 4.5f, 4.0f, 0.0f), dt);
    const auto rv = v();
    EXPECT_NEAR(rv[vIndex(g, 4, 4, 3)], -2.0f * omega * 1.0f * dt, 1e-5f);
}

// A spin about x acts in the y-z plane: a flow along x feels no Coriolis push and no
// centrifugal pull along x; the w pass meets the v already spun up.
TEST_F(RotatingFrame, SpinAboutXActsInTheYZPlane) {
    const GridP& g = grid();
    uniformGrid(1.0f, 0.0f, 0.0f);
    const float dt = 0.05f, omega = 2.0f;
    stepRotatingFrame(spinning(omega, 0.0f, 0.0f, 4.0f, 4.0f, 4.0f), dt);
    const auto ru = u(), rv = v(), rw = w();
    EXPECT_NEAR(ru[uIndex(g, 6, 5, 2)], 1.0f, 1e-6f);
    // v face (3, 6, 5) at (3.5, 6, 5.5): r = (-0.5, 2, 1.5), a_y = omega^2 ry.
    EXPECT_NEAR(rv[vIndex(g, 3, 6, 5)], omega * omega * 2.0f * dt, 1e-5f);
    // w faces at (3.5, 6.5, z): a_z = omega^2 rz - 2 omega v, with v = omega^2 (6.5 - 4) dt
    // sampled from the updated v grid.
    const float vAt = omega * omega * 2.5f * dt;
    EXPECT_NEAR(rw[wIndex(g, 3, 6, 4)], (0.0f - 2.0f * omega * vAt) * dt, 1e-5f);
    EXPECT_NEAR(rw[wIndex(g, 3, 6, 6)], (omega * omega * 2.0f - 2.0f * omega * vAt) * dt, 1e-5f);
}

// An angular acceleration alpha about z pushes the liquid against the turn: -alpha x r.
TEST_F(RotatingFrame, EulerTermOpposesTheAngularAcceleration) {
    const GridP& g = grid();
    uniformGrid(0.0f, 0.0f, 0.0f);
    StepParams p = spinning(0.0f, 0.0f, 0.0f, 4.0f, 4.0f, 0.0f);
    p.frameAlpha[2] = 3.0f;
    const float dt = 0.1f;
    stepRotatingFrame(p, dt);
    const auto ru = u(), rv = v();
    EXPECT_NEAR(ru[uIndex(g, 2, 5, 1)], 3.0f * 1.5f * dt, 1e-5f);   // north of the axis: +x
    EXPECT_NEAR(rv[vIndex(g, 5, 2, 1)], -3.0f * 1.5f * dt, 1e-5f);  // east: -y
}

// Like gravity, the rotating-frame terms stay out of the FLIP base.
TEST_F(RotatingFrame, ChangesTheGridNotTheFlipBase) {
    const GridP& g = grid();
    uniformGrid(0.5f, -0.5f, 0.25f);
    StepParams p = spinning(0.3f, -1.0f, 2.0f, 1.0f, 2.0f, 3.0f);
    p.frameAlpha[0] = 0.7f;
    stepRotatingFrame(p, 0.1f);
    const auto ru = u();
    EXPECT_NE(ru[uIndex(g, 7, 7, 7)], 0.5f);
    for (float x : readDevice(engineState().grid.uOld, gridFacesU(g))) ASSERT_EQ(x, 0.0f);
    for (float x : readDevice(engineState().grid.vOld, gridFacesV(g))) ASSERT_EQ(x, 0.0f);
    for (float x : readDevice(engineState().grid.wOld, gridFacesW(g))) ASSERT_EQ(x, 0.0f);
}

}  // namespace
