// The extension of the face velocities into the air: layer by layer from the liquid, the FLIP
// base alike, walls and faces next to solids untouched, nothing beyond the asked layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "fluid/kernels/velocity_extension.h"
#include "engine/same_on_all_cores.h"
#include "kernel_test_helper.h"

namespace {

using namespace kernel_test;
using namespace FluidCuda;

struct Faces {
    explicit Faces(const GridP& g, float u0, float old0)
        : u(facesU(g), u0), v(facesV(g), 0.0f), w(facesW(g), 0.0f), uOld(facesU(g), old0), vOld(facesV(g), 0.0f),
          wOld(facesW(g), 0.0f) {}
    ExtendFaces args() const {
        ExtendFaces f;
        f.u = u.get();
        f.v = v.get();
        f.w = w.get();
        f.uOld = uOld.get();
        f.vOld = vOld.get();
        f.wOld = wOld.get();
        return f;
    }
    DeviceArray<float> u, v, w, uOld, vOld, wOld;
};

TEST(VelocityExtension, FillsTheAirLayerByLayer) {
    // One liquid cell (4, 4, 4) in a 10^3 grid; its two u faces carry 2 and 4 (base 1 and 3),
    // every other face 0.
    const GridP g = cubeGrid(10);
    std::vector<int> count(cells(g), 0);
    count[cellIndex(g, 4, 4, 4)] = 8;
    DeviceArray<int> cnt(count);
    std::vector<uint8_t> solidHost(cells(g), 0);
    solidHost[cellIndex(g, 4, 6, 4)] = 1;  // a solid cell two rows over
    DeviceArray<uint8_t> solid(solidHost);
    Faces f(g, 0.0f, 0.0f);
    std::vector<float> u(facesU(g), 0.0f), uOld(facesU(g), 0.0f);
    u[uIndex(g, 4, 4, 4)] = 2.0f;
    u[uIndex(g, 5, 4, 4)] = 4.0f;
    uOld[uIndex(g, 4, 4, 4)] = 1.0f;
    uOld[uIndex(g, 5, 4, 4)] = 3.0f;
    u[uIndex(g, 4, 6, 4)] = 7.0f;  // next to the solid: keeps its value
    f.u.upload(u);
    f.uOld.upload(uOld);
    DeviceArray<float> layer(cells(g), 0.0f);

    ASSERT_EQ(launchExtendVelocity(f.args(), cnt.get(), solid.get(), layer.get(), g, 2), cudaSuccess);
    const auto U = f.u.read(), O = f.uOld.read(), L = layer.read();
    EXPECT_EQ(L[cellIndex(g, 4, 4, 4)], 0.0f);
    EXPECT_EQ(L[cellIndex(g, 4, 5, 4)], 1.0f);
    EXPECT_EQ(L[cellIndex(g, 4, 4, 6)], 2.0f);
    EXPECT_EQ(L[cellIndex(g, 4, 4, 7)], kFarLayer);
    EXPECT_EQ(L[cellIndex(g, 4, 6, 4)], kFarLayer) << "solid cells have no layer";
    // Layer 0 faces keep their values.
    EXPECT_EQ(U[uIndex(g, 4, 4, 4)], 2.0f);
    EXPECT_EQ(U[uIndex(g, 5, 4, 4)], 4.0f);
    // Layer 1: face (6, 4, 4) has one lower neighbour, (5, 4, 4); face (4, 5, 4) has (4, 4, 4).
    EXPECT_FLOAT_EQ(U[uIndex(g, 6, 4, 4)], 4.0f);
    EXPECT_FLOAT_EQ(O[uIndex(g, 6, 4, 4)], 3.0f);
    EXPECT_FLOAT_EQ(U[uIndex(g, 4, 5, 4)], 2.0f);
    EXPECT_FLOAT_EQ(O[uIndex(g, 4, 5, 4)], 1.0f);
    // Layer 2 takes the mean of its layer-1 neighbours: (7, 4, 4) has only (6, 4, 4).
    EXPECT_FLOAT_EQ(U[uIndex(g, 7, 4, 4)], 4.0f);
    // Beyond two layers nothing changes; the face next to the solid keeps its value.
    EXPECT_EQ(U[uIndex(g, 8, 4, 4)], 0.0f);
    EXPECT_EQ(U[uIndex(g, 4, 6, 4)], 7.0f);
    // The FLIP difference at an extended face is its neighbours' difference.
    EXPECT_FLOAT_EQ(U[uIndex(g, 5, 5, 4)] - O[uIndex(g, 5, 5, 4)], 1.0f);
}

TEST(VelocityExtension, DomainWallsKeepTheirValues) {
    // A liquid cell against the -x wall: the wall face stays 0 and the faces of the wall plane
    // beside it are not filled, while the interior face next to the liquid is.
    const GridP g = cubeGrid(8);
    std::vector<int> count(cells(g), 0);
    count[cellIndex(g, 0, 3, 3)] = 8;
    DeviceArray<int> cnt(count);
    DeviceArray<uint8_t> solid(cells(g), uint8_t{0});
    Faces f(g, 0.0f, 0.0f);
    std::vector<float> u(facesU(g), 0.0f);
    u[uIndex(g, 1, 3, 3)] = -5.0f;
    f.u.upload(u);
    DeviceArray<float> layer(cells(g), 0.0f);
    ASSERT_EQ(launchExtendVelocity(f.args(), cnt.get(), solid.get(), layer.get(), g, 3), cudaSuccess);
    const auto U = f.u.read();
    EXPECT_EQ(U[uIndex(g, 0, 3, 3)], 0.0f);
    EXPECT_EQ(U[uIndex(g, 0, 4, 3)], 0.0f);
    EXPECT_FLOAT_EQ(U[uIndex(g, 1, 4, 3)], -5.0f);
    EXPECT_FLOAT_EQ(U[uIndex(g, 2, 3, 3)], -5.0f);
}

// A ragged blob of liquid with solid cells in the air and random face values, on a grid of many
// blocks: the layers and every extended face are the same on one worker and on all.
TEST(VelocityExtension, SameOnOneAndAllCores) {
    const GridP g{37, 30, 26, 1.0f, 0.0f, 0.0f, 0.0f};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> val(-2.0f, 2.0f);
    std::uniform_int_distribution<int> pick(0, 99);
    std::vector<int> count(cells(g), 0);
    std::vector<uint8_t> solidHost(cells(g), 0);
    for (int k = 0; k < g.nz; ++k)
        for (int j = 0; j < g.ny; ++j)
            for (int i = 0; i < g.nx; ++i) {
                const int c = cellIndex(g, i, j, k);
                if (i < 15 && j < 18 && k < 12 + (i + j) % 5)
                    count[c] = pick(rng) < 90 ? 8 : 0;
                else if (pick(rng) < 3)
                    solidHost[c] = 1;
            }
    const auto randomFaces = [&](size_t n) {
        std::vector<float> f(n);
        for (float& x : f) x = val(rng);
        return f;
    };
    const std::vector<float> u0 = randomFaces(facesU(g)), v0 = randomFaces(facesV(g)), w0 = randomFaces(facesW(g));
    const std::vector<float> uo0 = randomFaces(facesU(g)), vo0 = randomFaces(facesV(g)), wo0 = randomFaces(facesW(g));
    const auto run = [&] {
        DeviceArray<int> cnt(count);
        DeviceArray<uint8_t> solid(solidHost);
        Faces f(g, 0.0f, 0.0f);
        f.u.upload(u0), f.v.upload(v0), f.w.upload(w0);
        f.uOld.upload(uo0), f.vOld.upload(vo0), f.wOld.upload(wo0);
        DeviceArray<float> layer(cells(g), 0.0f);
        EXPECT_EQ(launchExtendVelocity(f.args(), cnt.get(), solid.get(), layer.get(), g, 4), cudaSuccess);
        std::vector<float> out = layer.read();
        for (const DeviceArray<float>* a : {&f.u, &f.v, &f.w, &f.uOld, &f.vOld, &f.wOld}) {
            const std::vector<float> r = a->read();
            out.insert(out.end(), r.begin(), r.end());
        }
        return out;
    };
    const auto [one, all] = same_on_all_cores::onOneAndAllCores(run);
    EXPECT_TRUE(same_on_all_cores::bitIdentical(one, all));
    EXPECT_GT(std::count(one.begin(), one.begin() + static_cast<long>(cells(g)), 4.0f), 0) << "no fourth layer";
}

}  // namespace
