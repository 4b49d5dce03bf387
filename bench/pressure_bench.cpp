// The pressure solve: Jacobi sweeps on closed boxes of 64^3 and 128^3 cells whose lower half
// holds water at rest (one particle per cell; a sweep reads only which cells are fluid). After
// one frame has set up the counts and the divergence, each iteration runs the engine's pressure
// pass with 1 and with 1 + kSweeps sweeps; the difference over kSweeps x cells is the cost of
// one cell-sweep, without the warm start, projection and boundaries around the sweeps.
//
// Reported: ns_per_cell_sweep and bytes_per_second after the step benchmark's model of a sweep
// (17 bytes per cell: pressure read and written, divergence, count, solid flag), to set against
// the copy yardstick of bench_memory_yardstick (bench/README.md).
#include <benchmark/benchmark.h>

#include <chrono>

#include "fluid/engine/engine_state.h"
#include "fluid/engine/particle_fill.h"
#include "fluid/engine/solver_setup.h"
#include "fluid/engine/step_frame.h"
#include "fluid/engine/step_passes.h"
#include "platform/cuda/pfx_cuda.h"
#include "tests/engine/step_factory_params.h"

namespace {

constexpr int kSweeps = 100;
constexpr double kBytesPerCellSweep = 17.0;

double secondsOfSolve(const StepParams& p) {
    const auto t0 = std::chrono::steady_clock::now();
    runPressureSolve(p);
    cudaDeviceSynchronize();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Arg 0: cells per axis; arg 1: threads (0 = all cores).
void BM_PressureSweeps(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int threads = state.range(1) > 0 ? static_cast<int>(state.range(1)) : pfxAvailableProcessors();
    pfxSetWorkerCount(threads);
    const float h = 1.0f / static_cast<float>(n);
    SolverConfig c{};
    c.grid = GridP{n, n, n, h, 0.0f, 0.0f, 0.0f};
    c.maxParticles = n * n * n / 2 + n * n;
    c.frameDt = 1.0f / 24.0f;
    if (!setupSolver(c) || fillBox(0.5f * h, 0.5f * h, 0.5f * h, 1.0f - 0.5f * h, 1.0f - 0.5f * h, 0.5f - 0.5f * h,
                                   3, 1) <= 0) {
        shutdownSolver();
        return state.SkipWithError("solver setup failed");
    }
    resetPressureWarmStart();
    StepParams p = factoryStepParams();
    if (!stepFrame(p)) {
        shutdownSolver();
        return state.SkipWithError("step failed");
    }
    StepParams one = p, many = p;
    one.pressureIters = 1;
    many.pressureIters = 1 + kSweeps;
    const double cells = static_cast<double>(n) * n * n;
    double sweepSeconds = 0.0;
    for (auto _ : state) {
        const double s = secondsOfSolve(many) - secondsOfSolve(one);
        sweepSeconds += s;
        state.SetIterationTime(s > 0.0 ? s : 1e-9);
    }
    const double cellSweeps = cells * kSweeps * static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(cellSweeps));
    state.SetBytesProcessed(static_cast<int64_t>(cellSweeps * kBytesPerCellSweep));
    state.counters["threads"] = threads;
    state.counters["fluid_cells"] = cells / 2;
    state.counters["ns_per_cell_sweep"] = sweepSeconds * 1e9 / cellSweeps;
    shutdownSolver();
}

BENCHMARK(BM_PressureSweeps)
    ->ArgNames({"cells", "threads"})
    ->ArgsProduct({{64, 128}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
