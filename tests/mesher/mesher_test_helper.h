// Shared fixture of the mesher tests: a set-up solver on an n^3 grid of unit cells whose floor
// centre is the origin, and helpers that place particles and read the mesher's triangle soup.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "engine/engine_test_helper.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/mesher/mesher.h"
#include "fluid/mesher/mesher_state.h"
#include "fluid/mesher/weld_mesh.h"
#include "mesh_checker.h"

namespace mesher_test {

using namespace engine_test;

// Particles on a lattice of spacing 1/2 (8 per cell) whose points satisfy inside(x, y, z).
template <class Inside>
std::vector<float4> latticeParticles(const GridP& g, Inside inside) {
    std::vector<float4> out;
    for (int k = 0; k < 2 * g.nz; ++k)
        for (int j = 0; j < 2 * g.ny; ++j)
            for (int i = 0; i < 2 * g.nx; ++i) {
                const float x = g.originX + 0.5f * (i + 0.5f), y = g.originY + 0.5f * (j + 0.5f),
                            z = g.originZ + 0.5f * (k + 0.5f);
                if (inside(x, y, z)) out.push_back(float4{x, y, z, 0.f});
            }
    return out;
}

// Every triangle of the last build (nine floats each).
inline std::vector<float> soup() {
    const int n = mesherState().triangleCount;
    std::vector<float> t(static_cast<size_t>(std::max(n, 0)) * 9);
    if (n > 0) {
        EXPECT_EQ(readMeshTriangles(t.data(), n), n);
    }
    return t;
}

// The welded surface of one mesher run as checker input, cleaned up as the surface stage does.
inline mesh_check::Surface weldedSurface(const MesherParams& p) {
    WeldMesh w;
    std::vector<float> tris, attrs;
    weldMesherTriangles(w, p, true, 0, tris, attrs);
    compactWeldMesh(w, degenerateNormal2(getMesherCellSize()));
    mesh_check::Surface s;
    for (const Point3& v : w.vertices) s.vertices.push_back({v.x, v.y, v.z});
    for (size_t f = 0; f < w.faceIds.size(); ++f)
        s.faces.push_back({w.faces[3 * f], w.faces[3 * f + 1], w.faces[3 * f + 2]});
    return s;
}

class MesherTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        setMesherTriangleLimit(0);
    }
    void TearDown() override {
        setMesherTriangleLimit(0);
        EngineTest::TearDown();
    }
    // A solver on an n^3 unit grid with its floor centred on the origin.
    void setUp(int n, int maxWhitewater = 0) {
        ASSERT_TRUE(setupSolver(makeConfig(n, 400000, maxWhitewater)));
        grid = engineState().config.grid;
    }
    void upload(const std::vector<float4>& pos, const std::vector<float4>* vel = nullptr) {
        std::vector<float4> zero(pos.size(), float4{0.f, 0.f, 0.f, 0.f});
        ASSERT_TRUE(
            uploadParticles(pos.data(), vel ? vel->data() : zero.data(), static_cast<int>(pos.size())));
    }
    GridP grid{};
};

// Factory mesh settings of a request, with the blur and the sparse-region shrink off unless a
// test turns them on.
inline MesherParams plainParams(int mode) {
    MesherParams p;
    p.mode = mode;
    p.isoLevel = 1.f;
    p.splatRadius = 2.8f;
    p.detail = 1.5f;
    p.smoothing = 0.f;
    p.thinSheet = 1.f;
    p.featureKeep = 0.6f;
    return p;
}

}  // namespace mesher_test
