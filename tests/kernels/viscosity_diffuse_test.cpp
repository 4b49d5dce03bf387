// The diffusion kernel: the unmasked blur of a cell field and the masked, yield-limited
// smoothing of a velocity component across the liquid.
#include <gtest/gtest.h>

#include <memory>

#include "fluid/kernels/viscosity_diffuse.h"
#include "kernels/kernel_test_helper.h"

namespace {

using namespace kernel_test;

std::vector<float> diffuse(const GridP& g, const std::vector<float>& src, int sx, int sy, int sz, float blend,
                           const std::vector<int>* mask, int axis, float tau) {
    DeviceArray<float> a(src), b(src.size(), -99.0f);
    std::unique_ptr<DeviceArray<int>> m;
    if (mask) m = std::make_unique<DeviceArray<int>>(*mask);
    FluidCuda::launchDiffuseF(a.get(), b.get(), sx, sy, sz, blend, m ? m->get() : nullptr, g, axis, tau);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    return b.read();
}

TEST(ViscosityDiffuse, UnmaskedBlur) {
    const GridP g = cubeGrid(8, 1.0f);
    std::vector<float> f(cells(g), 2.0f);
    auto out = diffuse(g, f, 8, 8, 8, 0.6f, nullptr, 0, 0.0f);
    for (float x : out) EXPECT_FLOAT_EQ(x, 2.0f);  // constant stays constant

    f[cellIndex(g, 0, 0, 0)] = 8.0f;  // a corner spike: three neighbours
    f[cellIndex(g, 4, 4, 4)] = 8.0f;  // an interior spike: six neighbours
    out = diffuse(g, f, 8, 8, 8, 0.6f, nullptr, 0, 0.0f);
    EXPECT_FLOAT_EQ(out[cellIndex(g, 0, 0, 0)], 8.0f + 0.6f * (2.0f - 8.0f));
    EXPECT_FLOAT_EQ(out[cellIndex(g, 1, 0, 0)], 2.0f + 0.6f * ((8.0f + 2.0f + 2.0f + 2.0f) / 4.0f - 2.0f));
    EXPECT_FLOAT_EQ(out[cellIndex(g, 4, 4, 5)], 2.0f + 0.6f * (1.0f));
    // The blur keeps the total of an interior spike.
    double sum = 0.0;
    for (int k = 3; k <= 5; ++k)
        for (int j = 3; j <= 5; ++j)
            for (int i = 3; i <= 5; ++i) sum += out[cellIndex(g, i, j, k)] - 2.0f;
    EXPECT_NEAR(sum, 6.0 - 0.6 * 6.0 + 6 * 0.6, 1e-4);
}

TEST(ViscosityDiffuse, MaskedSmoothingStaysInTheLiquid) {
    const GridP g = cubeGrid(8, 1.0f);
    std::vector<int> count(cells(g), 0);
    // A liquid slab of layers k = 0..2.
    for (int k = 0; k <= 2; ++k)
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i) count[cellIndex(g, i, j, k)] = 8;
    // u varies with x inside the liquid; air faces hold a wild value.
    std::vector<float> u(facesU(g), 100.0f);
    for (int k = 0; k <= 2; ++k)
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i <= 8; ++i) u[uIndex(g, i, j, k)] = (i == 4) ? 1.0f : 0.0f;
    const auto out = diffuse(g, u, 9, 8, 8, 0.5f, &count, 0, 0.0f);
    // The peak at i = 4 (k = 1) moves halfway to the mean of its six liquid neighbours.
    EXPECT_FLOAT_EQ(out[uIndex(g, 4, 3, 1)], 1.0f + 0.5f * (4.0f / 6.0f - 1.0f));
    // At k = 2 the face above (k = 3) is air and does not count: 5 neighbours.
    EXPECT_FLOAT_EQ(out[uIndex(g, 4, 3, 2)], 1.0f + 0.5f * (3.0f / 5.0f - 1.0f));
    // Air faces never change, whatever their neighbours.
    EXPECT_FLOAT_EQ(out[uIndex(g, 4, 3, 3)], 100.0f);
    EXPECT_FLOAT_EQ(out[uIndex(g, 4, 3, 7)], 100.0f);

    // A lone liquid cell: each of its faces sees only the opposite face of the cell.
    std::vector<int> lone(cells(g), 0);
    lone[cellIndex(g, 4, 4, 4)] = 3;
    std::vector<float> w(facesW(g), 0.0f);
    w[wIndex(g, 4, 4, 4)] = 5.0f;   // bottom face of the lone cell
    w[wIndex(g, 4, 4, 5)] = -5.0f;  // top face
    const auto wout = diffuse(g, w, 8, 8, 9, 0.5f, &lone, 2, 0.0f);
    EXPECT_FLOAT_EQ(wout[wIndex(g, 4, 4, 4)], 5.0f + 0.5f * (-5.0f - 5.0f));
    EXPECT_FLOAT_EQ(wout[wIndex(g, 4, 4, 5)], -5.0f + 0.5f * (5.0f + 5.0f));
    EXPECT_FLOAT_EQ(wout[wIndex(g, 3, 4, 4)], 0.0f);  // an air face beside it
}

// The grid's launch (launchDiffuseFaces) smooths each component as the field launch does, into
// that component's weight array, on a grid with unequal sides.
TEST(ViscosityDiffuse, FacesLaunchMatchesTheFieldLaunch) {
    const GridP g{9, 7, 8, 1.0f, 0.0f, 0.0f, 0.0f};
    std::vector<int> count(cells(g), 0);
    for (size_t i = 0; i < count.size(); i += 2) count[i] = static_cast<int>(i % 5);
    const size_t n[3] = {facesU(g), facesV(g), facesW(g)};
    const int3 dims[3] = {{g.nx + 1, g.ny, g.nz}, {g.nx, g.ny + 1, g.nz}, {g.nx, g.ny, g.nz + 1}};
    for (int axis = 0; axis < 3; ++axis) {
        std::vector<float> face(n[axis]);
        for (size_t i = 0; i < face.size(); ++i) face[i] = static_cast<float>((i * 37) % 11) - 5.0f;
        const auto expect =
            diffuse(g, face, dims[axis].x, dims[axis].y, dims[axis].z, 0.4f, &count, axis, 0.3f);
        DeviceArray<float> src(face), dst(face.size(), -99.0f), other(1, 0.0f);
        DeviceArray<int> dc(count);
        GridViewRW f;
        f.grid = g, f.cellCount = dc.get();
        f.u = f.v = f.w = other.get();
        f.uWeight = f.vWeight = f.wWeight = other.get();
        (axis == 0 ? f.u : axis == 1 ? f.v : f.w) = src.get();
        (axis == 0 ? f.uWeight : axis == 1 ? f.vWeight : f.wWeight) = dst.get();
        ASSERT_EQ(FluidCuda::launchDiffuseFaces(f, axis, 0.4f, 0.3f), cudaSuccess);
        EXPECT_EQ(dst.read(), expect) << "axis " << axis;
    }
}

TEST(ViscosityDiffuse, YieldThresholdKeepsSmallDifferences) {
    const GridP g = cubeGrid(8, 1.0f);
    std::vector<int> count(cells(g), 8);
    std::vector<float> v(facesV(g), 1.0f);
    v[vIndex(g, 4, 4, 4)] = 1.2f;  // mean of neighbours 1.0: D = -0.2
    struct Case {
        float tau, expect;
    } cases[] = {{0.0f, 1.2f - 0.5f * 0.2f}, {0.25f, 1.2f}, {0.2f, 1.2f}, {0.15f, 1.2f - 0.5f * 0.05f}};
    for (const Case& c : cases) {
        const auto out = diffuse(g, v, 8, 9, 8, 0.5f, &count, 1, c.tau);
        EXPECT_NEAR(out[vIndex(g, 4, 4, 4)], c.expect, 1e-6f) << "tau " << c.tau;
        EXPECT_FLOAT_EQ(out[vIndex(g, 1, 1, 1)], 1.0f);
    }
}

}  // namespace
