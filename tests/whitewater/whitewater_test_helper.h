// Shared fixtures of the whitewater tests: a hand-built grid (particle counts, solids, density
// and face velocities held on the host and uploaded), a small pool of slots with its free list,
// and the argument records of the births and update kernels filled for them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fluid/kernels/engine_records.h"
#include "fluid/kernels/whitewater_birth.h"
#include "fluid/kernels/whitewater_device.h"
#include "fluid/kernels/whitewater_update.h"
#include "kernels/kernel_test_helper.h"
#include "platform/cuda/pfx_cuda.h"

namespace ww_test {

using kernel_test::DeviceArray;

// A grid of n^3 unit cells at the origin with its per-cell and per-face fields on the host.
struct HandGrid {
    GridP g;
    std::vector<int32_t> count;
    std::vector<uint8_t> solid;
    std::vector<float> density;
    std::vector<float> u, v, w;

    explicit HandGrid(int n, float h = 1.0f)
        : g{n, n, n, h, 0.0f, 0.0f, 0.0f},
          count(kernel_test::cells(g), 0),
          solid(kernel_test::cells(g), 0),
          density(kernel_test::cells(g), 0.0f),
          u(kernel_test::facesU(g), 0.0f),
          v(kernel_test::facesV(g), 0.0f),
          w(kernel_test::facesW(g), 0.0f) {}

    int cell(int i, int j, int k) const { return cellIndex(g, i, j, k); }
    // Water (8 particles, density d) in every cell of layers 0..top.
    void fillWater(int top, float d = 8.0f) {
        for (int k = 0; k <= top; ++k)
            for (int j = 0; j < g.ny; ++j)
                for (int i = 0; i < g.nx; ++i) {
                    count[size_t(cell(i, j, k))] = 8;
                    density[size_t(cell(i, j, k))] = d;
                }
    }
    // Centre of cell (i, j, k).
    float3 centre(int i, int j, int k) const {
        return make_float3(g.originX + (i + 0.5f) * g.cellSize, g.originY + (j + 0.5f) * g.cellSize,
                           g.originZ + (k + 0.5f) * g.cellSize);
    }
};

// The grid's fields on the device.
struct DeviceGrid {
    DeviceArray<int32_t> count;
    DeviceArray<uint8_t> solid;
    DeviceArray<float> density, u, v, w;
    explicit DeviceGrid(const HandGrid& h)
        : count(h.count), solid(h.solid), density(h.density), u(h.u), v(h.v), w(h.w) {}
};

// A pool of W slots, all free, with a free list holding every slot and the counters of a scan
// that found them all.
struct DevicePool {
    int W;
    DeviceArray<float4> pos, vel, aux;
    DeviceArray<int32_t> freeList;
    DeviceArray<WhitewaterCounters> counters;
    DeviceArray<int32_t> events;
    explicit DevicePool(int slots)
        : W(slots),
          pos(size_t(slots), make_float4(0, 0, 0, -1.0f)),
          vel(size_t(slots), make_float4(0, 0, 0, 0)),
          aux(size_t(slots), make_float4(1, 0, 0, 1)),
          freeList(size_t(slots), 0),
          counters(1),
          events(1, 0) {
        std::vector<int32_t> list(static_cast<size_t>(slots));
        for (int k = 0; k < slots; ++k) list[size_t(k)] = k;
        freeList.upload(list);
        WhitewaterCounters c{slots, 0, 0};
        counters.upload({c});
    }
    WhitewaterCounters readCounters() const { return counters.read()[0]; }
    int eventCount() const { return events.read()[0]; }
    // Live slots (position w >= 0).
    std::vector<int> liveSlots() const {
        std::vector<int> out;
        const std::vector<float4> p = pos.read();
        for (int k = 0; k < W; ++k)
            if (p[size_t(k)].w >= 0.0f) out.push_back(k);
        return out;
    }
    // Live slots of a class.
    int countClass(WhitewaterClass c) const {
        const std::vector<float4> p = pos.read(), v = vel.read();
        int n = 0;
        for (int k = 0; k < W; ++k)
            if (p[size_t(k)].w >= 0.0f && FluidCuda::whitewaterClassOf(v[size_t(k)].w) == static_cast<int>(c))
                ++n;
        return n;
    }
};

// Births arguments for the grid, pool and particles with every switch off, weights 0, the cap
// and threshold generous; tests turn on what they examine.
inline FluidCuda::WWEmitArgs emitArgs(const HandGrid& hg, const DeviceGrid& dg, DevicePool& pool,
                                      const DeviceArray<float4>& pos, const DeviceArray<float4>& vel) {
    FluidCuda::WWEmitArgs a{};
    a.pos = pos.get();
    a.vel = vel.get();
    a.count = static_cast<int32_t>(pos.size());
    a.grid = hg.g;
    a.cellCount = dg.count.get();
    a.solid = dg.solid.get();
    a.u = dg.u.get();
    a.v = dg.v.get();
    a.w = dg.w.get();
    a.wwPos = pool.pos.get();
    a.wwVel = pool.vel.get();
    a.rate = 1.0f;
    a.threshold = 10.0f;
    a.dt = 1.0f / 30.0f;
    a.seed = 1u;
    a.eventCounter = pool.events.get();
    a.cap = 1 << 30;
    a.freeList = pool.freeList.get();
    a.counters = pool.counters.get();
    a.density = dg.density.get();
    a.wChurn = 1.0f;
    a.aux = pool.aux.get();
    return a;
}

// Update arguments for the grid and pool: lives 2.5 / 1.2 / 1.6 s, no gravity, no drag, no
// turbulence, no erosion, no tearing, no lace, closed sides.
inline FluidCuda::WWUpdateArgs updateArgs(const HandGrid& hg, const DeviceGrid& dg, DevicePool& pool) {
    FluidCuda::WWUpdateArgs a{};
    a.wwPos = pool.pos.get();
    a.wwVel = pool.vel.get();
    a.room = pool.W;
    a.grid = hg.g;
    a.cellCount = dg.count.get();
    a.solid = dg.solid.get();
    a.density = dg.density.get();
    a.u = dg.u.get();
    a.v = dg.v.get();
    a.w = dg.w.get();
    a.dt = 1.0f / 30.0f;
    a.foamLife = 2.5f;
    a.sprayLife = 1.2f;
    a.bubbleLife = 1.6f;
    a.emberLife = 1.0f;
    a.smokeLife = 1.0f;
    a.mistLife = 1.2f;
    a.bubbleOn = 1;
    a.aux = pool.aux.get();
    a.tear = 1.0f;
    return a;
}

// Runs f with the launcher's worker count set to `threads`, then restores it.
template <class F>
void withThreads(int threads, F&& f) {
    const int before = pfxWorkerCount();
    pfxSetWorkerCount(threads);
    f();
    pfxSetWorkerCount(before);
}

// The first seed from `start` for which the births' random test of particle i passes at chance P.
inline uint32_t passingSeed(int i, float P, uint32_t start = 1u) {
    for (uint32_t s = start;; ++s)
        if (FluidCuda::hashUniform((static_cast<uint32_t>(i) * 0x9E3779B1u) ^ s) <= P) return s;
}

}  // namespace ww_test
