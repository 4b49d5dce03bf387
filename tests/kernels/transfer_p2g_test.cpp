// Particle-to-grid scatter and normalisation against a brute-force reference: every face sums
// the tent weight prod(max(0, 1 - |x_face - p| / h)) of every particle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "fluid/kernels/transfer_p2g.h"
#include "fluid/kernels/transfer_sampling.h"
#include "engine/same_on_all_cores.h"
#include "kernels/kernel_test_helper.h"

namespace {

using namespace kernel_test;
using FluidCuda::faceDims;
using FluidCuda::facePosition;

struct Scatter {
    std::vector<float> face[3], weight[3];
    std::vector<int> count;
};

// The private copy for the worker count in force (one worker: one; several: none), as the
// engine makes it.
struct Copies {
    explicit Copies(const GridP& g)
        : slots(FluidCuda::p2gCopySlots()),
          rec(FluidCuda::p2gCopiesLayout(g, slots)),
          pairs(static_cast<size_t>(std::max(slots, 1)) * rec.stride) {
        rec.pairs = slots > 0 ? pairs.get() : nullptr;
    }
    int slots;
    FluidCuda::P2GCopies rec;
    DeviceArray<float2> pairs;
};

Scatter runScatter(const GridP& g, const std::vector<float4>& pos, const std::vector<float4>& vel,
                   const std::vector<float>* affine = nullptr, Copies* copies = nullptr) {
    DeviceArray<float4> dp(pos), dv(vel);
    DeviceArray<float> u(facesU(g)), uw(facesU(g)), v(facesV(g)), vw(facesV(g)), w(facesW(g)), ww(facesW(g));
    DeviceArray<int> cnt(cells(g));
    std::unique_ptr<DeviceArray<float>> da;
    if (affine) da = std::make_unique<DeviceArray<float>>(*affine);
    FluidCuda::P2GArgs a;
    a.grid = g;
    a.u = u.get(), a.uWeight = uw.get(), a.v = v.get(), a.vWeight = vw.get(), a.w = w.get(),
    a.wWeight = ww.get();
    a.cellCount = cnt.get();
    a.pos = dp.get(), a.vel = dv.get(), a.count = static_cast<int>(pos.size());
    a.affine = da ? da->get() : nullptr;
    a.copies = copies ? &copies->rec : nullptr;
    FluidCuda::launchP2G(a);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    Scatter s;
    s.face[0] = u.read(), s.face[1] = v.read(), s.face[2] = w.read();
    s.weight[0] = uw.read(), s.weight[1] = vw.read(), s.weight[2] = ww.read();
    s.count = cnt.read();
    return s;
}

// The scatter and its normalisation: launchP2GNormalized (fused) or launchP2G followed by
// launchNormalize per component. The FLIP base starts as 99 everywhere, so that a face the pass
// leaves unwritten shows, and the fused pass's sums start as a previous substep's, so that a face
// it does not clear shows.
struct Normalized {
    std::vector<float> face[3], weight[3], old[3];
    std::vector<int> count;
};
Normalized runNormalized(const GridP& g, const std::vector<float4>& pos, const std::vector<float4>& vel,
                         const std::vector<float>* affine, Copies* copies, bool fused) {
    DeviceArray<float4> dp(pos), dv(vel);
    const size_t n[3] = {static_cast<size_t>(facesU(g)), static_cast<size_t>(facesV(g)),
                         static_cast<size_t>(facesW(g))};
    std::unique_ptr<DeviceArray<float>> face[3], weight[3], old[3];
    for (int c = 0; c < 3; ++c) {
        // The fused scatter clears its sums itself: they start as the last substep's would.
        face[c] = std::make_unique<DeviceArray<float>>(n[c], fused ? 5.0f : 0.0f);
        weight[c] = std::make_unique<DeviceArray<float>>(n[c], fused ? 0.5f : 0.0f);
        old[c] = std::make_unique<DeviceArray<float>>(n[c], 99.0f);
    }
    DeviceArray<int> cnt(cells(g));
    std::unique_ptr<DeviceArray<float>> da;
    if (affine) da = std::make_unique<DeviceArray<float>>(*affine);
    FluidCuda::P2GArgs a;
    a.grid = g;
    a.u = face[0]->get(), a.v = face[1]->get(), a.w = face[2]->get();
    a.uWeight = weight[0]->get(), a.vWeight = weight[1]->get(), a.wWeight = weight[2]->get();
    a.uOld = old[0]->get(), a.vOld = old[1]->get(), a.wOld = old[2]->get();
    a.cellCount = cnt.get();
    a.pos = dp.get(), a.vel = dv.get(), a.count = static_cast<int>(pos.size());
    a.affine = da ? da->get() : nullptr;
    a.copies = copies ? &copies->rec : nullptr;
    if (fused) {
        FluidCuda::launchP2GNormalized(a);
    } else {
        a.uOld = a.vOld = a.wOld = nullptr;  // the plain scatter leaves the FLIP base
        FluidCuda::launchP2G(a);
        for (int c = 0; c < 3; ++c)
            FluidCuda::launchNormalize(face[c]->get(), weight[c]->get(), old[c]->get(),
                                       static_cast<int>(n[c]));
    }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    Normalized r;
    for (int c = 0; c < 3; ++c)
        r.face[c] = face[c]->read(), r.weight[c] = weight[c]->read(), r.old[c] = old[c]->read();
    r.count = cnt.read();
    return r;
}

// Brute-force reference for particles well inside the grid.
Scatter reference(const GridP& g, const std::vector<float4>& pos, const std::vector<float4>& vel,
                  const std::vector<float>* affine = nullptr) {
    Scatter s;
    s.count.assign(cells(g), 0);
    for (int c = 0; c < 3; ++c) {
        const int3 d = faceDims(g, c);
        const size_t n = static_cast<size_t>(d.x) * d.y * d.z;
        s.face[c].assign(n, 0.0f);
        s.weight[c].assign(n, 0.0f);
        for (int k = 0; k < d.z; ++k)
            for (int j = 0; j < d.y; ++j)
                for (int i = 0; i < d.x; ++i) {
                    const float3 xf = facePosition(g, c, i, j, k);
                    double m = 0.0, wsum = 0.0;
                    for (size_t p = 0; p < pos.size(); ++p) {
                        const double wx = std::max(0.0, 1.0 - std::fabs(xf.x - pos[p].x) / g.cellSize);
                        const double wy = std::max(0.0, 1.0 - std::fabs(xf.y - pos[p].y) / g.cellSize);
                        const double wz = std::max(0.0, 1.0 - std::fabs(xf.z - pos[p].z) / g.cellSize);
                        const double wt = wx * wy * wz;
                        if (wt == 0.0) continue;
                        double vc = c == 0 ? vel[p].x : (c == 1 ? vel[p].y : vel[p].z);
                        if (affine) {
                            const float* C = &(*affine)[p * 9 + 3 * c];
                            vc += C[0] * (xf.x - pos[p].x) + C[1] * (xf.y - pos[p].y) +
                                  C[2] * (xf.z - pos[p].z);
                        }
                        m += vc * wt;
                        wsum += wt;
                    }
                    const size_t idx = i + static_cast<size_t>(d.x) * (j + static_cast<size_t>(d.y) * k);
                    s.face[c][idx] = static_cast<float>(m);
                    s.weight[c][idx] = static_cast<float>(wsum);
                }
    }
    for (const float4& p : pos) {
        const int3 c = cellOf(g, p.x, p.y, p.z);
        s.count[cellIndex(g, c.x, c.y, c.z)]++;
    }
    return s;
}

void expectSame(const Scatter& a, const Scatter& b, float tol) {
    EXPECT_EQ(a.count, b.count);
    for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(a.face[c].size(), b.face[c].size());
        for (size_t i = 0; i < a.face[c].size(); ++i) {
            ASSERT_NEAR(a.weight[c][i], b.weight[c][i], tol) << "component " << c << " face " << i;
            ASSERT_NEAR(a.face[c][i], b.face[c][i], tol * 10) << "component " << c << " face " << i;
        }
    }
}

std::vector<float4> randomInterior(const GridP& g, int n, uint32_t seed, float margin) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> ux(margin, g.nx * g.cellSize - margin);
    std::uniform_real_distribution<float> uy(margin, g.ny * g.cellSize - margin);
    std::uniform_real_distribution<float> uz(margin, g.nz * g.cellSize - margin);
    std::vector<float4> p(n);
    for (auto& q : p) q = make_float4(ux(rng), uy(rng), uz(rng), 0.5f);
    return p;
}

std::vector<float4> randomVel(int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-3.0f, 3.0f);
    std::vector<float4> v(n);
    for (auto& q : v) q = make_float4(d(rng), d(rng), d(rng), 0.25f);
    return v;
}

TEST(TransferP2G, MatchesTentWeightReference) {
    const GridP g{8, 9, 10, 0.5f, 0.0f, 0.0f, 0.0f};
    for (int n : {1, 300, 2000}) {
        const auto pos = randomInterior(g, n, 11u + n, 0.8f);
        const auto vel = randomVel(n, 7u + n);
        expectSame(runScatter(g, pos, vel), reference(g, pos, vel), 2e-3f);
    }
}

// One worker scatters with plain adds, straight into the grid or into its copy (twice with the
// same copy: the first scatter must leave it zero); several by slabs of cell layers: the sums
// agree up to the order of the float additions, the counts exactly. The particles are in random
// order, so every chunk of the pool reaches every slab.
TEST(TransferP2G, SameOnOneAndAllCores) {
    const GridP g = cubeGrid(24, 0.5f);
    const int n = 40000;  // many blocks, particles in random order
    const auto pos = randomInterior(g, n, 21, 0.0f);
    const auto vel = randomVel(n, 22);
    const std::vector<float> affine = [&] {
        std::mt19937 rng(23);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        std::vector<float> a(9 * static_cast<size_t>(n));
        for (float& x : a) x = d(rng);
        return a;
    }();
    for (const bool withCopies : {false, true})
        for (const bool withAffine : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "copies " << withCopies << ", affine " << withAffine);
            const std::vector<float>* a = withAffine ? &affine : nullptr;
            const auto [one, all] = same_on_all_cores::onOneAndAllCores([&] {
                if (!withCopies) return std::vector<Scatter>{runScatter(g, pos, vel, a)};
                Copies copies(g);
                if (PFX_CPU_SHAPES) {
                    EXPECT_EQ(copies.slots, pfxWorkerCount() == 1 ? 1 : 0);
                }
                return std::vector<Scatter>{runScatter(g, pos, vel, a, &copies),
                                            runScatter(g, pos, vel, a, &copies)};
            });
            for (const Scatter& s : all) {
                EXPECT_TRUE(same_on_all_cores::bitIdentical(one[0].count, s.count));
                for (int c = 0; c < 3; ++c) {
                    EXPECT_TRUE(same_on_all_cores::closeElements(one[0].weight[c], s.weight[c], 1e-5, 1e-4))
                        << "component " << c;
                    EXPECT_TRUE(same_on_all_cores::closeElements(one[0].face[c], s.face[c], 1e-5, 1e-3))
                        << "component " << c;
                }
            }
        }
}

// One worker: the scatter into its copy (four rows of a component at once, as vectors; on the
// CPU eight particles at a time in vector lanes) adds the same bits as the plain adds straight
// into the grid, with and without the affine term; particles outside the grid's upper sides
// clamp there, where both faces of a row are one; a position that is not a number clamps to the
// lower side, a velocity that is not finite scatters 0. The particles do not fill whole groups
// of eight, and neighbours in the array share cells (as in the step), so the same faces take
// adds from several particles in a row.
TEST(TransferP2G, CopyGivesThePlainAddsBits) {
    if (!PFX_CPU_SHAPES) GTEST_SKIP() << "the card's scatter keeps no copies";
    const GridP g{12, 10, 9, 0.5f, 0.0f, 0.0f, 0.0f};
    const int n = 6003;
    auto pos = randomInterior(g, n, 41, 0.0f);
    for (int i = 0; i < n; i += 7) {  // some beyond the upper side of one axis or more
        if (i % 3 == 0) pos[i].x = g.nx * g.cellSize + 0.3f;
        if (i % 2 == 0) pos[i].y = g.ny * g.cellSize + 0.1f;
        if (i % 5 == 0) pos[i].z = g.nz * g.cellSize + 2.0f;
    }
    std::sort(pos.begin() + n / 2, pos.end(), [&](const float4& a, const float4& b) {
        const int3 ca = cellOf(g, a.x, a.y, a.z), cb = cellOf(g, b.x, b.y, b.z);
        return cellIndex(g, ca.x, ca.y, ca.z) < cellIndex(g, cb.x, cb.y, cb.z);
    });
    pos[n - 20].y = std::numeric_limits<float>::quiet_NaN();
    auto vel = randomVel(n, 42);
    for (int i = 3; i < n; i += 97) vel[i].y = (i % 2) ? std::numeric_limits<float>::infinity() : NAN;
    std::vector<float> affine(9 * static_cast<size_t>(n));
    std::mt19937 rng(43);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (float& x : affine) x = d(rng);
    const int previous = pfxWorkerCount();
    pfxSetWorkerCount(1);
    for (const bool withAffine : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "affine " << withAffine);
        const std::vector<float>* a = withAffine ? &affine : nullptr;
        Copies copies(g);
        ASSERT_EQ(copies.slots, 1);
        const Scatter plain = runScatter(g, pos, vel, a), copied = runScatter(g, pos, vel, a, &copies);
        EXPECT_TRUE(same_on_all_cores::bitIdentical(plain.count, copied.count));
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE(::testing::Message() << "component " << c);
            EXPECT_TRUE(same_on_all_cores::bitIdentical(plain.face[c], copied.face[c]));
            EXPECT_TRUE(same_on_all_cores::bitIdentical(plain.weight[c], copied.weight[c]));
        }
    }
    pfxSetWorkerCount(previous);
}

// The scatter with its normalisation in one (on the CPU, the copies' reduction normalises) gives
// what the scatter followed by the normalisation gives: bit for bit on one worker, up to the order
// of the float additions on all cores; with and without copies and the affine term. The water
// fills a corner only, so most faces have no weight and must come out 0 in face and base.
TEST(TransferP2G, NormalizedScatterIsScatterThenNormalize) {
    const GridP g = cubeGrid(24, 0.5f);
    const int n = 30000;
    const auto pos = randomInterior(cubeGrid(12, 0.5f), n, 31, 0.0f);  // the lower corner of g
    const auto vel = randomVel(n, 32);
    std::vector<float> affine(9 * static_cast<size_t>(n));
    std::mt19937 rng(33);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (float& x : affine) x = d(rng);
    for (const bool withCopies : {false, true})
        for (const bool withAffine : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "copies " << withCopies << ", affine " << withAffine);
            const std::vector<float>* a = withAffine ? &affine : nullptr;
            const auto [one, all] = same_on_all_cores::onOneAndAllCores([&] {
                std::vector<Normalized> r;
                for (const bool fused : {false, true}) {
                    std::unique_ptr<Copies> copies;
                    if (withCopies) copies = std::make_unique<Copies>(g);
                    r.push_back(runNormalized(g, pos, vel, a, copies.get(), fused));
                }
                return r;
            });
            // one[0], one[1]: one worker, separate and fused; all[0], all[1]: all cores.
            EXPECT_TRUE(same_on_all_cores::bitIdentical(one[0].count, one[1].count));
            for (int c = 0; c < 3; ++c) {
                SCOPED_TRACE(::testing::Message() << "component " << c);
                EXPECT_TRUE(same_on_all_cores::bitIdentical(one[0].face[c], one[1].face[c]));
                EXPECT_TRUE(same_on_all_cores::bitIdentical(one[0].old[c], one[1].old[c]));
                EXPECT_TRUE(same_on_all_cores::bitIdentical(one[0].weight[c], one[1].weight[c]));
                EXPECT_TRUE(same_on_all_cores::bitIdentical(one[0].face[c], one[0].old[c]));
                size_t empty = 0;
                for (size_t i = 0; i < one[0].weight[c].size(); ++i)
                    if (one[0].weight[c][i] == 0.0f) {
                        ++empty;
                        ASSERT_EQ(one[0].face[c][i], 0.0f) << i;
                    }
                EXPECT_GT(empty, one[0].weight[c].size() / 2);
                for (const Normalized& r : all) {
                    EXPECT_TRUE(same_on_all_cores::bitIdentical(one[0].count, r.count));
                    EXPECT_TRUE(same_on_all_cores::closeElements(one[0].weight[c], r.weight[c], 1e-5, 1e-4));
                    EXPECT_TRUE(same_on_all_cores::closeElements(one[0].face[c], r.face[c], 1e-4, 1e-3));
                    EXPECT_TRUE(same_on_all_cores::closeElements(one[0].old[c], r.old[c], 1e-4, 1e-3));
                }
            }
        }
}

// Several workers scatter by slabs of cell layers and find their particles by chunks of the
// pool. Here the pool is in cell order as the step's sort leaves it, then every particle moved a
// little (up to half a layer, so that chunks spread over two or three layers and past their
// slab's top), the first quarter's every nineteenth far (up to eight layers either way), one out
// past the bottom and one past the top, and newly emitted ones were appended in emission order;
// the water fills the lowest quarter of the grid. On tall grids two workers scatter into their own
// sums of each slab (of four layers or more, chunks reaching two layers past their slab's top
// kept whole), three into sums of slabs of two and three layers; on a shallow one eight workers'
// sums would pass their bound, and they add straight into the grid in two rounds. On the
// tallest, the stray at the top spreads its chunk over more layers than a byte per particle tells
// apart, and the slabs find that chunk's layers afresh. The normalised scatter writes every face
// (the FLIP base starts as 99), agrees with one worker's up to the order of the float additions,
// counts exactly, and (the CPU build) repeats its bits on a second run, whichever slab of a band
// comes first; its scratch stays within a float per face of the grid and a byte per particle.
TEST(TransferP2G, SlabsOfASortedPoolWithStraysMatchOneWorker) {
    struct Case {
        int workers, nz;
    };
    for (const Case k : {Case{2, 96}, Case{3, 50}, Case{8, 48}, Case{8, 65}, Case{8, 24}, Case{2, 400}}) {
        SCOPED_TRACE(::testing::Message() << k.workers << " workers, " << k.nz << " layers");
        const GridP g{32, 32, k.nz, 0.25f, 0.0f, 0.0f, 0.0f};
        const int sorted = 40000, emitted = 3000, n = sorted + emitted;
        GridP water = g;
        water.nz = k.nz / 4;
        std::vector<float4> pos = randomInterior(water, sorted, 51, 0.0f);
        std::sort(pos.begin(), pos.end(), [&](const float4& a, const float4& b) {
            const int3 ca = cellOf(g, a.x, a.y, a.z), cb = cellOf(g, b.x, b.y, b.z);
            return cellIndex(g, ca.x, ca.y, ca.z) < cellIndex(g, cb.x, cb.y, cb.z);
        });
        std::mt19937 rng(52);
        std::uniform_real_distribution<float> move(-2.0f, 2.0f), unit(0.0f, 1.0f), nudge(-0.125f, 0.125f);
        for (float4& p : pos) p.z += nudge(rng);                         // half a layer
        for (int i = 0; i < sorted / 4; i += 19) pos[i].z += move(rng);  // a metre is four layers
        pos[sorted / 2].z = -1.0f;
        pos[sorted / 3].z = g.nz * g.cellSize + 1.0f;
        const float emitterZ = g.nz * g.cellSize - 2.0f;
        for (int i = 0; i < emitted; ++i)  // a small emitter near the top
            pos.push_back(
                make_float4(1.0f + 0.5f * unit(rng), 1.0f + 0.5f * unit(rng), emitterZ + unit(rng), 0.5f));
        const auto vel = randomVel(n, 53);
        std::vector<float> affine(9 * static_cast<size_t>(n));
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        for (float& x : affine) x = d(rng);
        for (const bool withAffine : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "affine " << withAffine);
            const std::vector<float>* a = withAffine ? &affine : nullptr;
            const int previous = pfxWorkerCount();
            pfxSetWorkerCount(1);
            const Normalized one = runNormalized(g, pos, vel, a, nullptr, true);
            pfxSetWorkerCount(k.workers);
            FluidCuda::p2gReleaseSlabScratch();  // sized by this grid's scatters alone
#if !defined(PFX_CUDA)
            pfx_launch::setInlineThresholdForTest(0);
#endif
            const Normalized all[2] = {runNormalized(g, pos, vel, a, nullptr, true),
                                       runNormalized(g, pos, vel, a, nullptr, true)};
#if !defined(PFX_CUDA)
            pfx_launch::setInlineThresholdForTest(-1);
#endif
            pfxSetWorkerCount(previous);
            // The workers' sums stay within a float per face of the grid (a byte per particle
            // and a few bytes per layer and chunk of the pool besides); released, nothing is kept.
            const uint64_t faces = facesU(g) + facesV(g) + facesW(g);
            EXPECT_LE(FluidCuda::p2gSlabScratchBytes(), 4 * faces + static_cast<uint64_t>(n) + 4096);
            FluidCuda::p2gReleaseSlabScratch();
            EXPECT_EQ(FluidCuda::p2gSlabScratchBytes(), 0u);
            EXPECT_TRUE(same_on_all_cores::bitIdentical(one.count, all[0].count));
            for (int c = 0; c < 3; ++c) {
                SCOPED_TRACE(::testing::Message() << "component " << c);
                EXPECT_TRUE(same_on_all_cores::bitIdentical(one.face[c], one.old[c]));
                EXPECT_TRUE(same_on_all_cores::bitIdentical(all[0].face[c], all[0].old[c]));
                EXPECT_TRUE(same_on_all_cores::closeElements(one.weight[c], all[0].weight[c], 1e-5, 1e-4));
                EXPECT_TRUE(same_on_all_cores::closeElements(one.face[c], all[0].face[c], 1e-4, 1e-3));
                if (PFX_CPU_SHAPES) {  // the card's atomic adds take any order
                    EXPECT_TRUE(same_on_all_cores::bitIdentical(all[0].face[c], all[1].face[c]));
                    EXPECT_TRUE(same_on_all_cores::bitIdentical(all[0].weight[c], all[1].weight[c]));
                }
            }
        }
    }
}

TEST(TransferP2G, AffineFieldEntersTheMomentum) {
    const GridP g = cubeGrid(8, 1.0f);
    const int n = 257;
    const auto pos = randomInterior(g, n, 3u, 1.6f);
    const auto vel = randomVel(n, 4u);
    std::vector<float> C(9 * n);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (float& c : C) c = d(rng);
    expectSame(runScatter(g, pos, vel, &C), reference(g, pos, vel, &C), 2e-3f);
}

TEST(TransferP2G, OutsideParticleGoesToTheBoundary) {
    const GridP g = cubeGrid(8, 1.0f);
    // Far below x = 0 and above z = 8: counted in boundary cell (0, 4, 7).
    const std::vector<float4> pos = {make_float4(-3.0f, 4.5f, 9.7f, 0.0f)};
    const std::vector<float4> vel = {make_float4(2.0f, 0.0f, 0.0f, 0.0f)};
    const Scatter s = runScatter(g, pos, vel);
    EXPECT_EQ(s.count[cellIndex(g, 0, 4, 7)], 1);
    double total = 0.0;
    for (int k = 0; k < g.nz; ++k)
        for (int j = 0; j < g.ny; ++j)
            for (int i = 0; i <= g.nx; ++i) {
                const float wt = s.weight[0][uIndex(g, i, j, k)];
                total += wt;
                if (wt > 0.0f) {
                    EXPECT_EQ(i, 0) << "u weight off the boundary plane";
                    EXPECT_EQ(k, 7);
                    EXPECT_FLOAT_EQ(s.face[0][uIndex(g, i, j, k)], 2.0f * wt);
                }
            }
    EXPECT_NEAR(total, 1.0, 1e-6);  // the whole weight lands on the boundary faces
    // w: the own axis clamps at the top face k = 8.
    double wTop = 0.0;
    for (int j = 0; j < g.ny; ++j)
        for (int i = 0; i < g.nx; ++i) wTop += s.weight[2][wIndex(g, i, j, 8)];
    EXPECT_NEAR(wTop, 1.0, 1e-6);
}

TEST(TransferP2G, NonFiniteVelocityScattersZero) {
    const GridP g = cubeGrid(8, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float4> pos = {make_float4(3.3f, 3.6f, 3.2f, 0.0f),
                                     make_float4(3.4f, 3.5f, 3.3f, 0.0f)};
    const std::vector<float4> vel = {make_float4(nan, 1.0f, 1.0f, 0.0f), make_float4(1.0f, inf, 1.0f, 0.0f)};
    // Both particles carry an affine matrix too; it must not bring the bad value back.
    const std::vector<float> C(18, 0.5f);
    const Scatter s = runScatter(g, pos, vel, &C);
    double weight = 0.0;
    for (int c = 0; c < 3; ++c)
        for (size_t i = 0; i < s.face[c].size(); ++i) {
            ASSERT_TRUE(std::isfinite(s.face[c][i]));
            weight += s.weight[c][i];
        }
    EXPECT_NEAR(weight, 6.0, 1e-5);  // both still count, with full weight
}

TEST(TransferP2G, NormalizeStoresTheBase) {
    const std::vector<float> mom = {2.0f, 3.0f, 1.0f, -4.0f, 5.0f};
    const std::vector<float> wt = {0.5f, 1e-8f, 0.0f, 2.0f, 1.1e-8f};
    DeviceArray<float> face(mom), weight(wt), old(mom.size(), 99.0f);
    FluidCuda::launchNormalize(face.get(), weight.get(), old.get(), static_cast<int>(mom.size()));
    const std::vector<float> expect = {4.0f, 0.0f, 0.0f, -2.0f, 5.0f / 1.1e-8f};
    const auto f = face.read(), o = old.read();
    for (size_t i = 0; i < expect.size(); ++i) {
        EXPECT_FLOAT_EQ(f[i], expect[i]) << i;
        EXPECT_FLOAT_EQ(o[i], expect[i]) << i;
    }
}

}  // namespace

namespace {

TEST(TransferSampling, ScrambledBlocksVisitEveryBlockOnce) {
    for (unsigned int nb : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 1000u, 1024u, 1025u, 4097u, 131072u}) {
        std::vector<int> seen(nb, 0);
        for (unsigned int b = 0; b < nb; ++b) {
            const unsigned int s = FluidCuda::scrambledBlock(b, nb);
            ASSERT_LT(s, nb);
            ++seen[s];
        }
        for (unsigned int b = 0; b < nb; ++b) ASSERT_EQ(seen[b], 1) << "block " << b << " of " << nb;
    }
    // The first eighth of a launch (what one of eight CPU threads runs) reaches into several eighths
    // of the grid, not just the first one: that is the point of the scramble.
    std::vector<int> eighths(8, 0);
    for (unsigned int b = 0; b < 1024 / 8; ++b) eighths[FluidCuda::scrambledBlock(b, 1024) / 128] = 1;
    EXPECT_GE(std::count(eighths.begin(), eighths.end(), 1), 3);  // its 4 groups of 32 blocks
}

TEST(TransferSampling, DecodeIndexIsExact) {
    struct Shape {
        int sx, sy, sz;
    } shapes[] = {{8, 8, 8},          {9, 8, 10},         {64, 65, 64},
                  {1025, 1024, 1024}, {1024, 1025, 1024}, {7, 1024, 1024}};
    std::mt19937 rng(9);
    for (const Shape& s : shapes) {
        const long long n = static_cast<long long>(s.sx) * s.sy * s.sz;
        ASSERT_LT(n, 1ll << 31);
        std::vector<long long> idx = {0, 1, n - 1, n - 2};
        for (long long layer : {1ll, 2ll, static_cast<long long>(s.sz - 1)})
            for (long long d : {-1ll, 0ll, 1ll}) idx.push_back(layer * s.sx * s.sy + d);
        for (long long row : {1ll, 3ll, static_cast<long long>(s.sy) * s.sz - 1})
            for (long long d : {-1ll, 0ll, 1ll}) idx.push_back(row * s.sx + d);
        std::uniform_int_distribution<long long> any(0, n - 1);
        for (int r = 0; r < 20000; ++r) idx.push_back(any(rng));
        for (long long i : idx) {
            const int3 c = FluidCuda::decodeIndex(static_cast<int>(i), s.sx, s.sy);
            ASSERT_EQ(c.x, i % s.sx) << i << " in " << s.sx << "x" << s.sy;
            ASSERT_EQ(c.y, (i / s.sx) % s.sy) << i;
            ASSERT_EQ(c.z, i / (static_cast<long long>(s.sx) * s.sy)) << i;
        }
    }
}

}  // namespace
