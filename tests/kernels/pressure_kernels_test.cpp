// Pressure projection kernels: Jacobi on single cells, the volume-corrected divergence, the
// projection of interior and open-side faces, the walls and the collider boundary.
#include <gtest/gtest.h>

#include "fluid/kernels/pressure_kernels.h"
#include "kernels/kernel_test_helper.h"

namespace {

using namespace kernel_test;

// One Jacobi sweep over the grid from pPrev, with the given cells fluid and solid.
std::vector<float> sweep(const GridP& g, const std::vector<float>& pPrev, const std::vector<float>& div,
                         const std::vector<int>& count, const std::vector<uint8_t>& solid, uint32_t open) {
    DeviceArray<float> a(pPrev), b(cells(g), 123.0f), d(div);
    DeviceArray<int> c(count);
    DeviceArray<uint8_t> s(solid);
    GridViewRW f;
    f.grid = g, f.pressure = a.get(), f.divergence = d.get(), f.cellCount = c.get(), f.solid = s.get();
    FluidCuda::launchJacobi(f, b.get(), g.cellSize * g.cellSize, open);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    return b.read();
}

TEST(PressureKernels, JacobiOnSingleCells) {
    const GridP g = cubeGrid(8, 0.5f);
    struct Case {
        const char* name;
        int3 cell;
        std::vector<int3> solids;  // offsets of solid neighbours
        uint32_t open;
        float expect;  // with div = 2, h^2 = 0.25, neighbours at pPrev = 1 unless air
    } cases[] = {
        {"enclosed by solids",
         {4, 4, 4},
         {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}},
         0,
         0.0f},
        {"corner: three walls, three solids", {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0, 0.0f},
        {"open -X side is an outside neighbour at 0",
         {0, 3, 3},
         {{1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}},
         OpenSide::NegX,
         -0.5f},
        {"open side elsewhere adds nothing",
         {0, 3, 3},
         {{1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}},
         OpenSide::PosX,
         0.0f},
        {"six air neighbours", {4, 4, 4}, {}, 0, (6.0f - 0.5f) / 6.0f},
        {"floor cell with the floor closed", {4, 4, 0}, {}, 0, (5.0f - 0.5f) / 5.0f},
        {"floor cell with the floor open", {4, 4, 0}, {}, OpenSide::NegZ, (5.0f - 0.5f) / 6.0f},
    };
    for (const Case& c : cases) {
        std::vector<int> count(cells(g), 0);
        std::vector<uint8_t> solid(cells(g), 0);
        std::vector<float> pPrev(cells(g), 1.0f), div(cells(g), 0.0f);
        const int idx = cellIndex(g, c.cell.x, c.cell.y, c.cell.z);
        count[idx] = 8;
        div[idx] = 2.0f;
        for (const int3& o : c.solids) {
            const int n = cellIndex(g, c.cell.x + o.x, c.cell.y + o.y, c.cell.z + o.z);
            solid[n] = 1;
            pPrev[n] = 50.0f;  // a solid's pressure never counts
        }
        const auto p = sweep(g, pPrev, div, count, solid, c.open);
        EXPECT_FLOAT_EQ(p[idx], c.expect) << c.name;
        // Every other cell is air or solid: 0.
        double rest = 0.0;
        for (size_t i = 0; i < p.size(); ++i)
            if (static_cast<int>(i) != idx) rest += std::fabs(p[i]);
        EXPECT_EQ(rest, 0.0) << c.name;
    }
}

struct DivCase {
    const char* name;
    int3 cell;
    float density;  // particles per cell at ppc 8
    bool fluidAbove;
    bool solidNeighbour;
    float gain;
    float expectCorrection;  // in units of 1/dt
};

TEST(PressureKernels, VolumeCorrection) {
    const GridP g = cubeGrid(10, 1.0f);
    const float invDt = 10.0f, stiff = 0.5f;
    const DivCase cases[] = {
        // Excess e = d/8 - 1.18; correction = ramp * min(e, 1) * stiff * invDt * gain, <= 0.05 invDt.
        {"no excess", {5, 5, 5}, 9.0f, true, false, 1.0f, 0.0f},
        {"deep interior", {5, 5, 5}, 9.6f, true, false, 1.0f, (1.2f - 1.18f) * 0.5f},
        {"capped at 0.05 / dt", {5, 5, 5}, 16.0f, true, false, 1.0f, 0.05f},
        {"ramp one cell from the face", {1, 5, 5}, 9.6f, true, false, 1.0f, (1.0f / 3.0f) * 0.02f * 0.5f},
        {"outermost layer never", {0, 5, 5}, 16.0f, true, false, 1.0f, 0.0f},
        {"nothing above", {5, 5, 5}, 16.0f, false, false, 1.0f, 0.0f},
        {"solid neighbour", {5, 5, 5}, 16.0f, true, true, 1.0f, 0.0f},
        {"gain 0.01 is off", {5, 5, 5}, 16.0f, true, false, 0.01f, 0.0f},
        {"half gain", {5, 5, 5}, 9.6f, true, false, 0.5f, 0.02f * 0.5f * 0.5f},
    };
    for (const DivCase& c : cases) {
        std::vector<int> count(cells(g), 0);
        std::vector<uint8_t> solid(cells(g), 0);
        std::vector<float> density(cells(g), 0.0f);
        const int idx = cellIndex(g, c.cell.x, c.cell.y, c.cell.z);
        count[idx] = 8;
        density[idx] = c.density;
        if (c.fluidAbove) count[cellIndex(g, c.cell.x, c.cell.y, c.cell.z + 1)] = 8;
        if (c.solidNeighbour) solid[cellIndex(g, c.cell.x, c.cell.y + 1, c.cell.z)] = 1;
        // A uniform expansion of 0.25 per cell along x: u(i) = 0.25 i.
        std::vector<float> u(facesU(g)), v(facesV(g), 0.0f), w(facesW(g), 0.0f);
        for (int k = 0; k < g.nz; ++k)
            for (int j = 0; j < g.ny; ++j)
                for (int i = 0; i <= g.nx; ++i) u[uIndex(g, i, j, k)] = 0.25f * i;
        DeviceArray<float> du(u), dv(v), dw(w), dd(density), div(cells(g), 7.0f);
        DeviceArray<int> dc(count);
        DeviceArray<uint8_t> ds(solid);
        DeviceArray<VolumeCorrectionStats> stats(1, VolumeCorrectionStats{0, 0});
        GridViewRW f;
        f.grid = g, f.u = du.get(), f.v = dv.get(), f.w = dw.get(), f.cellCount = dc.get(),
        f.solid = ds.get();
        f.density = dd.get(), f.divergence = div.get();
        FluidCuda::launchDivergence(f, nullptr, 0.0f, 0.125f, stiff, invDt, c.gain, stats.get());
        const auto d = div.read();
        EXPECT_NEAR(d[idx], 0.25f - c.expectCorrection * invDt, 1e-4f) << c.name;
        EXPECT_EQ(d[cellIndex(g, 2, 2, 2)], 0.0f) << c.name << ": air cells have no divergence";
        const VolumeCorrectionStats st = stats.read()[0];
        EXPECT_EQ(st.correctedCells, c.expectCorrection > 0.0f ? 1u : 0u) << c.name;
        if (c.expectCorrection > 0.0f) {
            const float e = std::min(c.density / 8.0f - 1.18f, 1.0f);
            EXPECT_NEAR(st.maxExcess, static_cast<int>(e * 65536.0f), 2) << c.name;
        } else {
            EXPECT_EQ(st.maxExcess, 0) << c.name;
        }
    }
}

TEST(PressureKernels, ProjectionUsesAirPressureZero) {
    const GridP g = cubeGrid(8, 0.5f);
    std::vector<int> count(cells(g), 0);
    std::vector<uint8_t> solid(cells(g), 0);
    std::vector<float> p(cells(g), 0.0f);
    // Fluid (3,3,3) at p = 2 beside air (4,3,3); air (5,3,3) beside air (6,3,3) at stale p = 9;
    // fluid (3,3,4) beside solid (3,3,5).
    const int f = cellIndex(g, 3, 3, 3);
    count[f] = 4, p[f] = 2.0f;
    p[cellIndex(g, 6, 3, 3)] = 9.0f;
    count[cellIndex(g, 3, 3, 4)] = 4, p[cellIndex(g, 3, 3, 4)] = 1.0f;
    solid[cellIndex(g, 3, 3, 5)] = 1, p[cellIndex(g, 3, 3, 5)] = 5.0f;
    DeviceArray<float> u(facesU(g), 1.0f), v(facesV(g), 1.0f), w(facesW(g), 1.0f), dp(p);
    DeviceArray<int> dc(count);
    DeviceArray<uint8_t> ds(solid);
    GridViewRW gf;
    gf.grid = g, gf.u = u.get(), gf.v = v.get(), gf.w = w.get(), gf.pressure = dp.get(),
    gf.cellCount = dc.get();
    gf.solid = ds.get();
    FluidCuda::launchProject(gf, 2.0f);
    const auto hu = u.read(), hw = w.read();
    EXPECT_FLOAT_EQ(hu[uIndex(g, 4, 3, 3)], 1.0f - (0.0f - 2.0f) * 2.0f);  // fluid | air
    EXPECT_FLOAT_EQ(hu[uIndex(g, 3, 3, 3)], 1.0f - (2.0f - 0.0f) * 2.0f);  // air | fluid
    EXPECT_FLOAT_EQ(hu[uIndex(g, 6, 3, 3)], 1.0f);                         // air | air
    EXPECT_FLOAT_EQ(hw[wIndex(g, 3, 3, 4)], 1.0f - (1.0f - 2.0f) * 2.0f);  // fluid | fluid
    EXPECT_FLOAT_EQ(hw[wIndex(g, 3, 3, 5)], 1.0f);                         // fluid | solid
    EXPECT_FLOAT_EQ(hu[uIndex(g, 0, 3, 3)], 1.0f);                         // boundary: untouched

    // Open-side projection: a fluid cell at the open floor against outside pressure 0.
    std::vector<int> c2(cells(g), 0);
    std::vector<float> p2(cells(g), 0.0f);
    c2[cellIndex(g, 2, 2, 0)] = 3, p2[cellIndex(g, 2, 2, 0)] = 1.5f;
    c2[cellIndex(g, 2, 2, 7)] = 3, p2[cellIndex(g, 2, 2, 7)] = 1.5f;
    DeviceArray<float> w2(facesW(g), 0.0f), dp2(p2);
    DeviceArray<int> dc2(c2);
    gf.w = w2.get(), gf.pressure = dp2.get(), gf.cellCount = dc2.get();
    FluidCuda::launchProjectOpen(gf, 2.0f, OpenSide::NegZ);
    const auto hw2 = w2.read();
    EXPECT_FLOAT_EQ(hw2[wIndex(g, 2, 2, 0)], -3.0f);  // low side: -= p * invH
    EXPECT_FLOAT_EQ(hw2[wIndex(g, 2, 2, 8)], 0.0f);   // the ceiling is closed
}

TEST(PressureKernels, WallsCloseOrLetOutflowThrough) {
    const GridP g = cubeGrid(8, 1.0f);
    struct Case {
        uint32_t open;
        float value, floorAfter, ceilingAfter;
    } cases[] = {
        {0, -2.0f, 0.0f, 0.0f},                // closed: everything 0
        {OpenSide::NegZ, -2.0f, -2.0f, 0.0f},  // downward flow leaves through the floor
        {OpenSide::NegZ, 2.0f, 0.0f, 0.0f},    // upward inflow through the floor is cut
        {OpenSide::PosZ, 2.0f, 0.0f, 2.0f},    // outflow through the ceiling
        {OpenSide::PosZ, -2.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        DeviceArray<float> u(facesU(g), c.value), v(facesV(g), c.value), w(facesW(g), c.value);
        GridViewRW f;
        f.grid = g, f.u = u.get(), f.v = v.get(), f.w = w.get();
        FluidCuda::launchWalls(f, c.open);
        const auto hw = w.read(), hu = u.read();
        EXPECT_EQ(hw[wIndex(g, 3, 4, 0)], c.floorAfter) << c.open << " " << c.value;
        EXPECT_EQ(hw[wIndex(g, 3, 4, 8)], c.ceilingAfter) << c.open << " " << c.value;
        EXPECT_EQ(hw[wIndex(g, 3, 4, 4)], c.value);  // interior untouched
        EXPECT_EQ(hu[uIndex(g, 0, 4, 4)], 0.0f);     // x sides closed in every case
        EXPECT_EQ(hu[uIndex(g, 8, 4, 4)], 0.0f);
    }
}

TEST(PressureKernels, SolidBoundaryTakesTheColliderVelocity) {
    const GridP g = cubeGrid(8, 1.0f);
    std::vector<uint8_t> solid(cells(g), 0);
    std::vector<float> sv(3 * cells(g), 0.0f);
    for (int i : {3, 4}) {  // two solid cells side by side moving (1, 2, 3), the second (3, 2, 3)
        const int c = cellIndex(g, i, 4, 0);
        solid[c] = 1;
        sv[3 * c] = i == 3 ? 1.0f : 3.0f, sv[3 * c + 1] = 2.0f, sv[3 * c + 2] = 3.0f;
    }
    DeviceArray<float> u(facesU(g), 9.0f), v(facesV(g), 9.0f), w(facesW(g), 9.0f), dsv(sv);
    DeviceArray<uint8_t> ds(solid);
    GridViewRW f;
    f.grid = g, f.u = u.get(), f.v = v.get(), f.w = w.get(), f.solid = ds.get(), f.solidVel = dsv.get();
    FluidCuda::launchSolidBC(f);
    const auto hu = u.read(), hv = v.read(), hw = w.read();
    EXPECT_EQ(hu[uIndex(g, 3, 4, 0)], 1.0f);  // left face of the pair
    EXPECT_EQ(hu[uIndex(g, 5, 4, 0)], 3.0f);  // right face
    EXPECT_EQ(hu[uIndex(g, 4, 4, 0)], 2.0f);  // between the two solids: their mean
    EXPECT_EQ(hv[vIndex(g, 3, 4, 0)], 2.0f);
    EXPECT_EQ(hv[vIndex(g, 4, 5, 0)], 2.0f);
    EXPECT_EQ(hw[wIndex(g, 3, 4, 1)], 3.0f);  // top face
    EXPECT_EQ(hw[wIndex(g, 3, 4, 0)], 9.0f);  // domain boundary below: untouched
    EXPECT_EQ(hu[uIndex(g, 2, 4, 0)], 9.0f);  // not a face of a solid
}

// One blur step on the host: s + blend (mean of the neighbours inside the grid - s).
std::vector<float> blurHost(const GridP& g, const std::vector<float>& src, float blend) {
    std::vector<float> out(src.size());
    for (int k = 0; k < g.nz; ++k)
        for (int j = 0; j < g.ny; ++j)
            for (int i = 0; i < g.nx; ++i) {
                const int idx = cellIndex(g, i, j, k);
                float sum = 0.0f;
                int n = 0;
                if (i > 0) sum += src[idx - 1], ++n;
                if (i < g.nx - 1) sum += src[idx + 1], ++n;
                if (j > 0) sum += src[idx - g.nx], ++n;
                if (j < g.ny - 1) sum += src[idx + g.nx], ++n;
                if (k > 0) sum += src[idx - g.nx * g.ny], ++n;
                if (k < g.nz - 1) sum += src[idx + g.nx * g.ny], ++n;
                out[idx] = src[idx] + blend * (sum / static_cast<float>(n) - src[idx]);
            }
    return out;
}

// The CPU build's blurs equal the host's bit for bit (the same operations in the same order, in
// vector lanes for cells with six neighbours inside the grid); the card may fuse a product and a
// sum, so there they are near.
#if defined(PFX_CUDA)
#define PFX_EXPECT_BLUR(a, b) EXPECT_NEAR(a, b, 1e-5f)
#else
#define PFX_EXPECT_BLUR(a, b) EXPECT_EQ(a, b)
#endif

TEST(PressureKernels, CountsBlurDensityAndScrub) {
    // Odd sizes, so that the runs of cells a thread takes cross rows and planes, and rows long
    // enough for groups of four cells inside the grid and cells left over.
    const GridP g{13, 5, 9, 1.0f, 0.0f, 0.0f, 0.0f};
    std::vector<int> count(cells(g), 0);
    std::vector<uint8_t> solid(cells(g), 0);
    for (size_t i = 0; i < count.size(); i += 3) count[i] = static_cast<int>(2 + i % 5);
    solid[3] = 1;  // a solid cell that also has a count: scrubbed
    DeviceArray<int> dc(count), counter(1, 5);
    DeviceArray<uint8_t> ds(solid);
    DeviceArray<float> once(cells(g), -1.0f);
    GridViewRW gf;
    gf.grid = g, gf.cellCount = dc.get(), gf.solid = ds.get();
    FluidCuda::launchBlurCounts(gf, once.get(), 0.6f, counter.get());
    EXPECT_EQ(counter.read()[0], 5 + static_cast<int>((cells(g) + 2) / 3));
    const std::vector<float> counts(count.begin(), count.end());
    const std::vector<float> blur1 = blurHost(g, counts, 0.6f), blur2 = blurHost(g, blur1, 0.6f);
    const auto h1 = once.read();
    for (size_t i = 0; i < h1.size(); ++i) PFX_EXPECT_BLUR(h1[i], blur1[i]) << i;

    // The divergence pass makes the second blur into the density.
    DeviceArray<float> u(facesU(g), 0.0f), v(facesV(g), 0.0f), w(facesW(g), 0.0f), density(cells(g), -1.0f),
        div(cells(g), 7.0f);
    DeviceArray<VolumeCorrectionStats> stats(1, VolumeCorrectionStats{0, 0});
    gf.u = u.get(), gf.v = v.get(), gf.w = w.get(), gf.density = density.get(), gf.divergence = div.get();
    FluidCuda::launchDivergence(gf, once.get(), 0.6f, 0.125f, 0.5f, 10.0f, 0.0f, stats.get());
    const auto hd = density.read(), hdiv = div.read();
    for (size_t i = 0; i < hd.size(); ++i) {
        PFX_EXPECT_BLUR(hd[i], blur2[i]) << i;
        EXPECT_EQ(hdiv[i], 0.0f) << i;
    }

    DeviceArray<float> p(cells(g), 1.0f), f(cells(g), -1.0f);
    gf.pressure = p.get();
    FluidCuda::launchScrubAirP(gf);
    FluidCuda::launchCountToFloat(dc.get(), f.get(), static_cast<int>(cells(g)));
    const auto hp = p.read(), hf = f.read();
    for (size_t i = 0; i < hp.size(); ++i) {
        EXPECT_EQ(hp[i], (count[i] != 0 && solid[i] == 0) ? 1.0f : 0.0f) << i;
        EXPECT_EQ(hf[i], static_cast<float>(count[i])) << i;
    }
}

}  // namespace
