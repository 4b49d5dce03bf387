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
        : u(facesU(g), u0),
          v(facesV(g), 0.0f),
          w(facesW(g), 0.0f),
          uOld(facesU(g), old0),
          vOld(facesV(g), 0.0f),
          wOld(facesW(g), 0.0f) {}
    // The faces as the launch's grid, with the cells' counts and solids.
    GridViewRW args(const GridP& g, int* count, uint8_t* solid) const {
        GridViewRW f;
        f.grid = g;
        f.cellCount = count;
        f.solid = solid;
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

// Liquid (8 particles) in `percent` % of the cells where inLiquid holds, solid cells at random
// in 3 % of the others.
template <class InLiquid>
void fillScene(const GridP& g, std::mt19937& rng, InLiquid inLiquid, int percent, std::vector<int>& count,
               std::vector<uint8_t>& solid) {
    std::uniform_int_distribution<int> pick(0, 99);
    count.assign(cells(g), 0);
    solid.assign(cells(g), 0);
    for (int k = 0; k < g.nz; ++k)
        for (int j = 0; j < g.ny; ++j)
            for (int i = 0; i < g.nx; ++i) {
                const int c = cellIndex(g, i, j, k);
                if (inLiquid(i, j, k))
                    count[c] = pick(rng) < percent ? 8 : 0;
                else if (pick(rng) < 3)
                    solid[c] = 1;
            }
}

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

    ASSERT_EQ(launchExtendVelocity(f.args(g, cnt.get(), solid.get()), layer.get(), 2), cudaSuccess);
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
    ASSERT_EQ(launchExtendVelocity(f.args(g, cnt.get(), solid.get()), layer.get(), 3), cudaSuccess);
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
    std::vector<int> count;
    std::vector<uint8_t> solidHost;
    fillScene(
        g, rng, [](int i, int j, int k) { return i < 15 && j < 18 && k < 12 + (i + j) % 5; }, 90, count,
        solidHost);
    const auto randomFaces = [&](size_t n) {
        std::vector<float> f(n);
        for (float& x : f) x = val(rng);
        return f;
    };
    const std::vector<float> u0 = randomFaces(facesU(g)), v0 = randomFaces(facesV(g)),
                             w0 = randomFaces(facesW(g));
    const std::vector<float> uo0 = randomFaces(facesU(g)), vo0 = randomFaces(facesV(g)),
                             wo0 = randomFaces(facesW(g));
    const auto run = [&] {
        DeviceArray<int> cnt(count);
        DeviceArray<uint8_t> solid(solidHost);
        Faces f(g, 0.0f, 0.0f);
        f.u.upload(u0), f.v.upload(v0), f.w.upload(w0);
        f.uOld.upload(uo0), f.vOld.upload(vo0), f.wOld.upload(wo0);
        DeviceArray<float> layer(cells(g), 0.0f);
        EXPECT_EQ(launchExtendVelocity(f.args(g, cnt.get(), solid.get()), layer.get(), 4), cudaSuccess);
        std::vector<float> out = layer.read();
        for (const DeviceArray<float>* a : {&f.u, &f.v, &f.w, &f.uOld, &f.vOld, &f.wOld}) {
            const std::vector<float> r = a->read();
            out.insert(out.end(), r.begin(), r.end());
        }
        return out;
    };
    const auto [one, all] = same_on_all_cores::onOneAndAllCores(run);
    EXPECT_TRUE(same_on_all_cores::bitIdentical(one, all));
    EXPECT_GT(std::count(one.begin(), one.begin() + static_cast<long>(cells(g)), 4.0f), 0)
        << "no fourth layer";
}

// The layers and the extended faces computed on the host over the whole grid, in the order the
// kernels add (neighbours -x, +x, -y, +y, -z, +z).
struct HostExtension {
    std::vector<float> layer, faces[6];  // u, v, w, uOld, vOld, wOld
};
HostExtension hostExtension(const GridP& g, const std::vector<int>& count, const std::vector<uint8_t>& solid,
                            HostExtension h, int layers) {
    h.layer.assign(cells(g), kFarLayer);
    for (size_t c = 0; c < count.size(); ++c)
        if (count[c] != 0 && solid[c] == 0) h.layer[c] = 0.0f;
    const int n[3] = {g.nx, g.ny, g.nz};
    const auto cellAt = [&](int i, int j, int k) { return h.layer[cellIndex(g, i, j, k)]; };
    const auto faceLayer = [&](int axis, int i, int j, int k, bool* fixed) {
        int a[3] = {i, j, k};
        const int s = a[axis];
        float best = kFarLayer;
        bool fix = s == 0 || s == n[axis];
        if (s > 0) {
            --a[axis];
            best = cellAt(a[0], a[1], a[2]);
            fix = fix || solid[cellIndex(g, a[0], a[1], a[2])] != 0;
            ++a[axis];
        }
        if (s < n[axis]) {
            best = std::min(best, cellAt(a[0], a[1], a[2]));
            fix = fix || solid[cellIndex(g, a[0], a[1], a[2])] != 0;
        }
        *fixed = fix;
        return best;
    };
    for (int L = 1; L <= layers; ++L) {
        const float l = static_cast<float>(L);
        const std::vector<float> before = h.layer;
        for (int k = 0; k < g.nz; ++k)
            for (int j = 0; j < g.ny; ++j)
                for (int i = 0; i < g.nx; ++i) {
                    const int c = cellIndex(g, i, j, k);
                    if (before[c] != kFarLayer || solid[c] != 0) continue;
                    const auto was = [&](int a, int b, int d) {
                        return a >= 0 && a < g.nx && b >= 0 && b < g.ny && d >= 0 && d < g.nz &&
                               before[cellIndex(g, a, b, d)] == l - 1.0f;
                    };
                    if (was(i - 1, j, k) || was(i + 1, j, k) || was(i, j - 1, k) || was(i, j + 1, k) ||
                        was(i, j, k - 1) || was(i, j, k + 1))
                        h.layer[c] = l;
                }
        for (int axis = 0; axis < 3; ++axis) {
            const int fx = g.nx + (axis == 0), fy = g.ny + (axis == 1), fz = g.nz + (axis == 2);
            const auto index = [&](int i, int j, int k) {
                return axis == 0 ? uIndex(g, i, j, k) : (axis == 1 ? vIndex(g, i, j, k) : wIndex(g, i, j, k));
            };
            std::vector<float>& cur = h.faces[axis];
            std::vector<float>& old = h.faces[axis + 3];
            for (int k = 0; k < fz; ++k)
                for (int j = 0; j < fy; ++j)
                    for (int i = 0; i < fx; ++i) {
                        bool fixed = false;
                        if (faceLayer(axis, i, j, k, &fixed) != l || fixed) continue;
                        const int di[6] = {-1, 1, 0, 0, 0, 0}, dj[6] = {0, 0, -1, 1, 0, 0},
                                  dk[6] = {0, 0, 0, 0, -1, 1};
                        float sum = 0.0f, sumOld = 0.0f;
                        int m = 0;
                        for (int q = 0; q < 6; ++q) {
                            const int a = i + di[q], b = j + dj[q], c = k + dk[q];
                            if (a < 0 || a >= fx || b < 0 || b >= fy || c < 0 || c >= fz) continue;
                            bool f2 = false;
                            if (!(faceLayer(axis, a, b, c, &f2) < l)) continue;
                            sum += cur[index(a, b, c)];
                            sumOld += old[index(a, b, c)];
                            ++m;
                        }
                        if (m == 0) continue;
                        const float inv = 1.0f / static_cast<float>(m);
                        cur[index(i, j, k)] = sum * inv;
                        old[index(i, j, k)] = sumOld * inv;
                    }
        }
    }
    return h;
}

// Liquid away from every wall (the launches may cover only the cells near it) and against the
// walls, a grid of many blocks, random faces and solid cells: the kernels give exactly the
// host's whole-grid result.
TEST(VelocityExtension, MatchesTheWholeGridOnTheHost) {
    struct Case {
        const char* name;
        bool (*liquid)(int i, int j, int k);
    };
    const Case cases[] = {
        {"a ragged blob in the middle",
         [](int i, int j, int k) {
             return i >= 12 && i < 22 && j >= 10 && j < 19 && k >= 8 && k < 11 + (i + j) % 4;
         }},
        {"two drops far apart",
         [](int i, int j, int k) { return (i == 6 && j == 5 && k == 7) || (i == 31 && j == 26 && k == 20); }},
        {"a layer on the floor", [](int, int j, int k) { return k < 3 && j > 4; }},
        // Fronts on every wall's first and second rows (the layers reach the domain boundary).
        {"a block in the upper corner and a sheet on a side wall",
         [](int i, int j, int k) { return (i > 30 && j > 24 && k > 18) || (j == 0 && k > 10 && i < 20); }},
    };
    const GridP g{40, 33, 29, 1.0f, 0.0f, 0.0f, 0.0f};
    const int layers = 4;
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> val(-2.0f, 2.0f);
        std::vector<int> count;
        std::vector<uint8_t> solidHost;
        fillScene(g, rng, tc.liquid, 100, count, solidHost);
        HostExtension start;
        const size_t sizes[6] = {facesU(g), facesV(g), facesW(g), facesU(g), facesV(g), facesW(g)};
        for (int a = 0; a < 6; ++a) {
            start.faces[a].resize(sizes[a]);
            for (float& x : start.faces[a]) x = val(rng);
        }
        const HostExtension want = hostExtension(g, count, solidHost, start, layers);

        DeviceArray<int> cnt(count);
        DeviceArray<uint8_t> solid(solidHost);
        Faces f(g, 0.0f, 0.0f);
        DeviceArray<float>* arrays[6] = {&f.u, &f.v, &f.w, &f.uOld, &f.vOld, &f.wOld};
        for (int a = 0; a < 6; ++a) arrays[a]->upload(start.faces[a]);
        DeviceArray<float> layer(cells(g), 0.0f);
        ASSERT_EQ(launchExtendVelocity(f.args(g, cnt.get(), solid.get()), layer.get(), layers), cudaSuccess);
        EXPECT_TRUE(same_on_all_cores::bitIdentical(layer.read(), want.layer)) << "layers";
        for (int a = 0; a < 6; ++a)
            EXPECT_TRUE(same_on_all_cores::bitIdentical(arrays[a]->read(), want.faces[a])) << "faces " << a;
        EXPECT_GT(std::count(want.layer.begin(), want.layer.end(), static_cast<float>(layers)), 0);
    }
}

}  // namespace
