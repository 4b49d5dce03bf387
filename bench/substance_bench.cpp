// The per-cell substance passes on 1 Mi particles of four substances in a 64^3 grid (four
// particles per cell, in cell order with random offsets, substances mixed at random), at one
// thread and at all cores: heat exchange (both kernels), density separation (both kernels) and
// the substance map (count, argmax and the copy back). The display readback with substances
// stages 2 Mi particles with their substance bytes. Items are particles; ns per particle is
// 1e9 / items_per_second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fluid/engine/engine_state.h"
#include "fluid/engine/particle_staging.h"
#include "fluid/engine/solver_setup.h"
#include "fluid/substances/substance_mixing.h"
#include "fluid/substances/substance_presets.h"
#include "fluid/substances/substance_table.h"
#include "platform/cuda/pfx_cuda.h"
#include "tests/engine/step_factory_params.h"

namespace {

constexpr int kGrid = 64;
constexpr int32_t kMaxParticles = 1 << 21;

// The positions the scene was built with (a pass that moves particles is timed from them).
std::vector<float4>& builtPositions() {
    static std::vector<float4> pos;
    return pos;
}

// Sets the engine up once with `particles` live particles (rebuilt when the count changes, or
// always when fresh).
void ensureScene(int particles, bool fresh = false) {
    static int built = 0;
    if (built == particles && !fresh) return;
    EngineState& e = engineState();
    if (e.status.setUp) shutdownSolver();
    SolverConfig c{};
    c.grid = GridP{kGrid, kGrid, kGrid, 1.0f / kGrid, 0.0f, 0.0f, 0.0f};
    c.maxParticles = kMaxParticles;
    c.frameDt = 1.0f / 24.0f;
    if (!setupSolver(c) || !growParticlePool(particles, false)) return;
    resetMaterials();
    const int rows[4] = {0, 1, 4, 11};  // WATER, LAVA, OIL, MERCURY
    for (int r : rows) {
        const SubstancePreset& p = substancePresets[size_t(r)];
        setMaterial(r + 1, p.density, p.viscosity, p.yieldStress, p.cohesion, p.granular != 0, p.colour[0],
                    p.colour[1], p.colour[2], p.hot, p.heatExchange);
    }
    setHeatExchange(true, 4.0f);
    setMaterialSeparation(1.0f);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float4> hostPos(static_cast<size_t>(particles)), hostVel(static_cast<size_t>(particles));
    std::vector<uint32_t> hostFlags(static_cast<size_t>(particles));
    const int cells = kGrid * kGrid * kGrid;
    const float h = 1.0f / kGrid;
    for (int i = 0; i < particles; ++i) {
        const int cell = int(int64_t(i) * cells / particles);
        const int x = cell % kGrid, y = (cell / kGrid) % kGrid, z = cell / (kGrid * kGrid);
        hostPos[size_t(i)] = make_float4((x + u(rng)) * h, (y + u(rng)) * h, (z + u(rng)) * h, u(rng));
        hostVel[size_t(i)] = make_float4(0.0f, 0.0f, 0.0f, u(rng));
        hostFlags[size_t(i)] = uint32_t(rows[rng() % 4] + 1) << ParticleFlags::kMaterialShift;
    }
    cudaMemcpy(e.pool.pos, hostPos.data(), hostPos.size() * sizeof(float4), cudaMemcpyHostToDevice);
    cudaMemcpy(e.pool.vel, hostVel.data(), hostVel.size() * sizeof(float4), cudaMemcpyHostToDevice);
    cudaMemcpy(e.pool.flags, hostFlags.data(), hostFlags.size() * sizeof(uint32_t), cudaMemcpyHostToDevice);
    e.pool.count = particles;
    builtPositions() = hostPos;
    built = particles;
}

int setThreads(benchmark::State& state) {
    const int t = state.range(0) > 0 ? static_cast<int>(state.range(0)) : pfxAvailableProcessors();
    pfxSetWorkerCount(t);
    return t;
}

// bytes: what the pass must read and write per iteration (0: not reported).
void finish(benchmark::State& state, int threads, int particles, int64_t bytes = 0) {
    state.SetItemsProcessed(state.iterations() * particles);
    if (bytes > 0) state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["threads"] = threads;
}

constexpr int64_t kCells = int64_t(kGrid) * kGrid * kGrid;
// Heat exchange: the sums read each particle's position and flags (20 B) and clear and add three
// floats per cell (24 B); the apply reads them again with the three cell floats and writes the
// temperature (40 B).
constexpr int64_t heatBytes(int64_t n) {
    return n * (20 + 40) + kCells * 24;
}
// Density separation: the sums read position and flags (20 B) and clear and add two floats per
// cell (16 B); the means read and write them (12 B); the drift reads position, flags and its
// cell's two floats and writes the position (44 B).
constexpr int64_t separationBytes(int64_t n) {
    return n * (20 + 44) + kCells * (16 + 12);
}
// The substance map: position and flags per particle (20 B); per cell the 16 counters cleared
// and read (128 B) and the map byte written and copied back (2 B).
constexpr int64_t mapBytes(int64_t n) {
    return n * 20 + kCells * 130;
}

void BM_HeatExchange(benchmark::State& state) {
    const int threads = setThreads(state);
    ensureScene(1 << 20);
    const StepParams p = factoryStepParams();
    for (auto _ : state) {
        stepHeatMixing(p);
        cudaDeviceSynchronize();
    }
    finish(state, threads, 1 << 20, heatBytes(1 << 20));
}

// Each frame starts from the built pool, untimed: the substances mixed and the particles in cell
// order, as the step leaves a pool it has just sorted (it does so every second frame). Frames run
// one after another would sort the substances into layers, which cost less, and take the
// particles out of cell order, which costs more, so the figure would depend on how many ran.
void BM_DensitySeparation(benchmark::State& state) {
    const int threads = setThreads(state);
    ensureScene(1 << 20);
    const StepParams p = factoryStepParams();
    const std::vector<float4>& built = builtPositions();
    for (auto _ : state) {
        state.PauseTiming();
        cudaMemcpy(engineState().pool.pos, built.data(), built.size() * sizeof(float4),
                   cudaMemcpyHostToDevice);
        cudaDeviceSynchronize();
        state.ResumeTiming();
        stepDensitySeparation(p);
        cudaDeviceSynchronize();
    }
    finish(state, threads, 1 << 20, separationBytes(1 << 20));
}

void BM_ReadMaterialMap(benchmark::State& state) {
    const int threads = setThreads(state);
    ensureScene(1 << 20);
    std::vector<uint8_t> map(size_t(kGrid) * kGrid * kGrid);
    for (auto _ : state) benchmark::DoNotOptimize(readMaterialMap(map.data()));
    finish(state, threads, 1 << 20, mapBytes(1 << 20));
    state.counters["cells"] = double(map.size());
}

// The map of a pool the separation has stirred (a fresh scene after 20 passes), so that the figure
// does not depend on how many passes the separation's own benchmark ran before it.
void BM_ReadMaterialMapStirred(benchmark::State& state) {
    const int threads = setThreads(state);
    ensureScene(1 << 20, true);
    const StepParams p = factoryStepParams();
    for (int pass = 0; pass < 20; ++pass) stepDensitySeparation(p);
    cudaDeviceSynchronize();
    std::vector<uint8_t> map(size_t(kGrid) * kGrid * kGrid);
    for (auto _ : state) benchmark::DoNotOptimize(readMaterialMap(map.data()));
    finish(state, threads, 1 << 20, mapBytes(1 << 20));
    state.counters["cells"] = double(map.size());
}

void BM_StageWithSubstances(benchmark::State& state) {
    const int threads = setThreads(state);
    ensureScene(kMaxParticles);
    std::vector<float4> out(static_cast<size_t>(kMaxParticles)), vel(static_cast<size_t>(kMaxParticles));
    std::vector<uint8_t> materials(static_cast<size_t>(kMaxParticles));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            stageParticles(out.data(), kMaxParticles, 0, vel.data(), nullptr, materials.data()));
    finish(state, threads, kMaxParticles);
}

BENCHMARK(BM_HeatExchange)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DensitySeparation)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadMaterialMap)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadMaterialMapStirred)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StageWithSubstances)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
