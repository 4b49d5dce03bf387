// The cluster pass (accumulate, bind, shape matching), grain crushing with nothing breaking and
// the deformation statistics, on 1 Mi particles in N = 8 clusters, at one thread and at all
// cores. Items are particles; ns per particle is 1e9 / items_per_second. The cluster pass runs
// twice: on particles in random order, and in the order of their cells of a 64^3 grid (the
// pool's order after fills and compactions). Bytes are what a pass must read and write.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "fluid/kernels/cluster_kernels.h"
#include "fluid/kernels/device_math.h"
#include "fluid/kernels/grain_crush.h"
#include "platform/cuda/pfx_cuda.h"

namespace {

using namespace FluidCuda;

constexpr int32_t kParticles = 1 << 20;
constexpr int kPerAxis = 8;
constexpr int32_t kSlots = kPerAxis * kPerAxis * kPerAxis + 1;

template <class T>
T* upload(const std::vector<T>& v) {
    T* p = nullptr;
    if (cudaMalloc(&p, v.size() * sizeof(T)) != cudaSuccess) return nullptr;
    cudaMemcpy(p, v.data(), v.size() * sizeof(T), cudaMemcpyHostToDevice);
    return p;
}

struct Scene {
    GridP grid{64, 64, 64, 1.0f / 64.0f, 0.0f, 0.0f, 0.0f};
    float4 *pos, *vel, *rest, *accum, *velAccum;
    uint32_t* flags;
    float* apq;
    DeformationRecord* deform;
    int32_t *counters, *breaks;
    float* stat;
    explicit Scene(bool cellOrder = false) {
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        std::vector<float4> p(kParticles);
        std::vector<uint32_t> f(kParticles);
        std::vector<DeformationRecord> d(kParticles);
        const ClusterBirth cb{kPerAxis, 0.0f, 1.0f};
        for (int i = 0; i < kParticles; ++i) p[i] = make_float4(u(rng), u(rng), u(rng), 0.0f);
        if (cellOrder) {
            const auto cellOf = [](const float4& q) {
                const auto axis = [](float c) { return std::min(63, static_cast<int>(c * 64.0f)); };
                return axis(q.x) + 64 * (axis(q.y) + 64 * axis(q.z));
            };
            std::stable_sort(p.begin(), p.end(),
                             [&](const float4& a, const float4& b) { return cellOf(a) < cellOf(b); });
        }
        for (int i = 0; i < kParticles; ++i) {
            f[i] = ParticleFlags::birth(clusterIdAt(p[i].x, p[i].y, p[i].z, grid, cb));
            DeformationRecord r{};
            r.F[0] = r.F[4] = r.F[8] = 1.0f + 0.01f * u(rng);
            r.grainSize = 0.1f;  // below the minimum: nothing breaks
            r.plasticStrain = 1.0f;
            d[i] = r;
        }
        pos = upload(p);
        vel = upload(std::vector<float4>(kParticles, make_float4(0, 0, 0, 0)));
        rest = upload(std::vector<float4>(kParticles, make_float4(0, 0, 0, 0)));
        accum = upload(std::vector<float4>(kSlots, make_float4(0, 0, 0, 0)));
        velAccum = upload(std::vector<float4>(size_t(kSlots) * kCluVelRecords, make_float4(0, 0, 0, 0)));
        flags = upload(f);
        apq = upload(std::vector<float>(static_cast<size_t>(kSlots) * 9, 0.0f));
        deform = upload(d);
        counters = upload(std::vector<int32_t>(2, 0));
        breaks = upload(std::vector<int32_t>(1, 0));
        stat = upload(std::vector<float>{0.0f, 1e30f, 0.0f});
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

Scene& cellOrderScene() {
    static Scene s(true);
    return s;
}

int setThreads(benchmark::State& state) {
    const int t = state.range(0) > 0 ? static_cast<int>(state.range(0)) : pfxAvailableProcessors();
    pfxSetWorkerCount(t);
    return t;
}

void finish(benchmark::State& state, int threads, int64_t bytesPerParticle = 0) {
    state.SetItemsProcessed(state.iterations() * kParticles);
    if (bytesPerParticle > 0) state.SetBytesProcessed(state.iterations() * kParticles * bytesPerParticle);
    state.counters["threads"] = threads;
}

// Per particle the four kernels of the cluster pass read the flags four times (16 B), the
// positions four times and write them once (80 B), read the velocities twice and write them once
// (48 B) and read the rest offsets twice (32 B); the per-slot records are small beside them.
constexpr int64_t kClusterPassBytes = 16 + 80 + 48 + 32;
// The statistics read F, nine of the twelve floats of each record; the records lie end to end, so
// the pass streams all 48 bytes of each.
constexpr int64_t kDefStatBytes = 48;

void runClusterPass(benchmark::State& state, Scene& s) {
    const int threads = setThreads(state);
    ClusterBind b{kSlots, kPerAxis, 50.0f, 0.0625f, 0.0f, 0.0f, 1.0f / 24.0f, 0, 2, s.grid};
    ClusterContact walls{s.grid, 0u, {0.0f, 0.0f, -9.81f}, 0.2f, 1.0f / 24.0f};
    for (auto _ : state) {
        launchClusterAccumulate(s.accum, kSlots, s.pos, s.flags, kParticles);
        launchClusterBind(s.pos, s.vel, s.flags, s.rest, kParticles, kParticles, s.accum, nullptr, b,
                          s.breaks);
        launchClusterShape(s.pos, s.vel, s.flags, s.rest, kParticles, s.accum, s.velAccum, s.apq, kSlots,
                           0.5f, s.grid.cellSize, walls);
        cudaDeviceSynchronize();
    }
    finish(state, threads, kClusterPassBytes);
}

void BM_ClusterPass(benchmark::State& state) {
    runClusterPass(state, scene());
}

void BM_ClusterPassCellOrder(benchmark::State& state) {
    runClusterPass(state, cellOrderScene());
}

void BM_GrainCrushNothingBreaks(benchmark::State& state) {
    const int threads = setThreads(state);
    Scene& s = scene();
    const GrainCrushPool p{s.pos,   s.vel, nullptr, s.flags, nullptr,    nullptr,       s.deform,
                           nullptr, 0,     nullptr, 0,       kParticles, kParticles + 1};
    const GrainCrushConstants c{5000.0f, 5.0f, 1.2f, 1.0f, 1.5f, 4, 0.15f, 0.0f};
    for (auto _ : state) {
        launchGrainCrush(p, c, nullptr, s.grid, 1.0f / 24.0f, 1u, s.counters);
        cudaDeviceSynchronize();
    }
    finish(state, threads);
}

void BM_DefFStat(benchmark::State& state) {
    const int threads = setThreads(state);
    Scene& s = scene();
    for (auto _ : state) {
        launchDefFStat(s.deform, kParticles, s.counters, s.stat);
        cudaDeviceSynchronize();
    }
    finish(state, threads, kDefStatBytes);
}

BENCHMARK(BM_ClusterPass)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClusterPassCellOrder)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrainCrushNothingBreaks)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DefFStat)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
