// The sand bed and the avalanche solver.
//
// - sand step: 2,000,000 grains in a 128 x 128 x 64 grid of unit cells (the bed the fill lays in
//   the lower 30 %, 1,245,184 grains, and a copy of its first 754,816 grains shifted up by 20
//   cells), in a flow of 1 unit/s along x, half the cells holding water; one grain step per
//   iteration. ns per grain.
// - splat and drag: the same bed summed per cell, then one blend of every face. ns per grain plus
//   face (both counted as items).
// - avalanche sub-step: a 1024 x 1024 grid on a 35-degree plane, every cell holding a flowing
//   layer 1 deep (wet) or none (dry); one frame of exactly one sub-step (release, erosion and
//   powder off, the two mass sums included). ns per cell.
// Arguments: worker threads (0 = every processor).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "fluid/engine/engine_state.h"
#include "fluid/engine/solver_setup.h"
#include "fluid/substances/avalanche_solver.h"
#include "fluid/substances/avalanche_state.h"
#include "fluid/substances/sand_bed.h"
#include "fluid/substances/sand_state.h"
#include "platform/cuda/pfx_cuda.h"

namespace {

bool setUpBed() {
    shutdownSolver();
    SolverConfig c{};
    c.grid = GridP{128, 128, 64, 1.0f, 0.0f, 0.0f, 0.0f};
    c.maxParticles = 1000;
    c.frameDt = 1.0f / 24.0f;
    if (!setupSolver(c)) return false;
    const uint32_t laid = fillSandBed(0.3f, 1.0f, 2027);
    if (laid < static_cast<uint32_t>(kSandPoolGrains) / 2) return false;
    EngineState& e = engineState();
    std::vector<float4> pos(kSandPoolGrains), vel(kSandPoolGrains);
    cudaMemcpy(pos.data(), sandState().pos, laid * sizeof(float4), cudaMemcpyDeviceToHost);
    cudaMemcpy(vel.data(), sandState().vel, laid * sizeof(float4), cudaMemcpyDeviceToHost);
    for (size_t k = laid; k < pos.size(); ++k) {
        pos[k] = pos[k - laid];
        pos[k].z += 20.0f;
        vel[k] = vel[k - laid];
    }
    cudaMemcpy(sandState().pos, pos.data(), pos.size() * sizeof(float4), cudaMemcpyHostToDevice);
    cudaMemcpy(sandState().vel, vel.data(), vel.size() * sizeof(float4), cudaMemcpyHostToDevice);
    sandState().count = kSandPoolGrains;
    const GridP& g = e.config.grid;
    std::vector<float> u(static_cast<size_t>(gridFacesU(g)), 1.0f);
    cudaMemcpy(e.grid.u, u.data(), u.size() * sizeof(float), cudaMemcpyHostToDevice);
    std::vector<int32_t> cells(static_cast<size_t>(gridCellCount(g)));
    for (size_t k = 0; k < cells.size(); ++k) cells[k] = static_cast<int32_t>(k & 1) * 8;
    cudaMemcpy(e.grid.cellCount, cells.data(), cells.size() * sizeof(int32_t), cudaMemcpyHostToDevice);
    return true;
}

void BM_SandStep(benchmark::State& state) {
    pfxSetWorkerCount(static_cast<int>(state.range(0)));
    if (!setUpBed()) {
        state.SkipWithError("no bed");
        return;
    }
    StepParams p{};
    p.frameDt = 1.0f / 24.0f;
    p.gravityVec[2] = -9.81f;
    p.sandBed = 1;
    for (auto _ : state) {
        stepSandBed(p);
        cudaDeviceSynchronize();
    }
    // Per grain: the count reads its position (16 B) and adds to its cell; the step reads and
    // writes position and velocity (64 B) and reads its cell's flags and counts and the flow
    // around it (about 16 B more, shared with its neighbours). Per cell the counts are cleared.
    state.SetItemsProcessed(state.iterations() * getSandCount());
    state.SetBytesProcessed(state.iterations() * (int64_t(getSandCount()) * (16 + 64 + 16) +
                                                  int64_t(gridCellCount(engineState().config.grid)) * 4));
    shutdownSolver();
}

// Not a timing: 20 grain steps of the bed, then a 64-bit FNV-1a hash of the positions,
// velocities and grains per cell (counters hash_hi and hash_lo, 32 bits each), so that a change
// to the step can be checked bit for bit at one thread and at all.
void BM_SandStepHash(benchmark::State& state) {
    uint64_t h = 1469598103934665603ull;
    const auto mix = [&h](const void* data, size_t bytes) {
        const unsigned char* b = static_cast<const unsigned char*>(data);
        for (size_t k = 0; k < bytes; ++k) h = (h ^ b[k]) * 1099511628211ull;
    };
    for (auto _ : state) {
        // The fill hands out pool slots by an atomic counter: laid at one thread, the pool's
        // order is the same every time.
        pfxSetWorkerCount(1);
        if (!setUpBed()) {
            state.SkipWithError("no bed");
            return;
        }
        pfxSetWorkerCount(static_cast<int>(state.range(0)));
        StepParams p{};
        p.frameDt = 1.0f / 24.0f;
        p.gravityVec[2] = -9.81f;
        p.sandBed = 1;
        for (int s = 0; s < 20; ++s) stepSandBed(p);
        cudaDeviceSynchronize();
        const size_t n = static_cast<size_t>(getSandCount());
        std::vector<float4> pos(n), vel(n);
        std::vector<int32_t> counts(static_cast<size_t>(gridCellCount(engineState().config.grid)));
        cudaMemcpy(pos.data(), sandState().pos, n * sizeof(float4), cudaMemcpyDeviceToHost);
        cudaMemcpy(vel.data(), sandState().vel, n * sizeof(float4), cudaMemcpyDeviceToHost);
        cudaMemcpy(counts.data(), sandState().cellGrains, counts.size() * sizeof(int32_t),
                   cudaMemcpyDeviceToHost);
        h = 1469598103934665603ull;
        mix(pos.data(), n * sizeof(float4));
        mix(vel.data(), n * sizeof(float4));
        mix(counts.data(), counts.size() * sizeof(int32_t));
        shutdownSolver();
    }
    state.counters["hash_hi"] = static_cast<double>(h >> 32);
    state.counters["hash_lo"] = static_cast<double>(h & 0xffffffffull);
}

void BM_SandSplatAndDrag(benchmark::State& state) {
    pfxSetWorkerCount(static_cast<int>(state.range(0)));
    if (!setUpBed()) {
        state.SkipWithError("no bed");
        return;
    }
    setSandBed(2.0f, 3.0f, 0.4f, 0.0f, 0.0f);
    const GridP& g = engineState().config.grid;
    const long long faces = gridFacesU(g) + gridFacesV(g) + gridFacesW(g);
    for (auto _ : state) {
        splatSand();
        applySandDrag(0.01f);
        cudaDeviceSynchronize();
    }
    state.counters["grains"] = getSandCount();
    state.counters["faces"] = static_cast<double>(faces);
    state.SetItemsProcessed(state.iterations() * (getSandCount() + faces));
    setSandBed(0.0f, 3.0f, 0.4f, 0.0f, 0.0f);
    shutdownSolver();
}

void BM_AvalancheSubstep(benchmark::State& state) {
    pfxSetWorkerCount(static_cast<int>(state.range(0)));
    const bool wet = state.range(1) != 0;
    const int n = 1024;
    if (!initAvalancheGrid(n, n, 1.0f, 0.0f, 0.0f)) {
        state.SkipWithError("no grid");
        return;
    }
    std::vector<float> plane(static_cast<size_t>(n) * n), layer(plane.size(), wet ? 1.0f : 0.0f);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) plane[static_cast<size_t>(j) * n + i] = -0.7002f * i;
    uploadTerrain(plane.data());
    AvalancheParams p{};
    p.gravity = 981.0f;
    p.cfl = 0.4f;
    p.voellmyMu = 0.26f;
    p.voellmyXi = 1000.0f;
    p.minDepth = 1e-4f;
    p.refDepth = 9.0f;
    p.refSpeed = 490.5f;
    p.frameTime = avalancheSubstepDt(1.0f, p);  // one sub-step per frame
    for (auto _ : state) {
        state.PauseTiming();
        cudaMemcpy(avalancheState().flowH, layer.data(), layer.size() * sizeof(float),
                   cudaMemcpyHostToDevice);
        state.ResumeTiming();
        stepAvalanche(p, nullptr);
        cudaDeviceSynchronize();
    }
    // Per cell: the two mass sums read depth and pack twice (16 B). A wet cell's sub-step reads
    // the flow (12 B), its normal and slope (16 B) and writes the flow back (12 B); a dry one
    // reads its depth (4 B) and the back fields (12 B), which already hold what it would write.
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(n) * n);
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(n) * n * (wet ? 56 : 32));
    freeAvalanche();
}

}  // namespace

BENCHMARK(BM_SandStep)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SandStepHash)->ArgName("threads")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SandSplatAndDrag)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_AvalancheSubstep)
    ->ArgNames({"threads", "wet"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
