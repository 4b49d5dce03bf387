// The pressure solve on closed boxes of 64^3 and 128^3 cells whose lower half holds water at
// rest (one particle per cell; the solve reads only which cells are liquid and the divergence).
// The substep's pressure problem is built once as the step builds it (transfer, gravity, walls,
// divergence); each iteration then clears the warm start and solves it with the factory budget
// (conjugate gradients with a multigrid V-cycle, stopping at its tolerance), without the
// projection around it.
//
// Reported: ms per solve, the iterations it took, the relative residual it reached and
// ns_per_cell_iteration (solve time over cells x iterations), to set against the cost of one
// Jacobi sweep (bench/README.md).
#include <benchmark/benchmark.h>

#include <chrono>

#include "fluid/engine/engine_state.h"
#include "fluid/engine/particle_fill.h"
#include "fluid/engine/pressure_solve.h"
#include "fluid/engine/solver_setup.h"
#include "fluid/engine/step_frame.h"
#include "fluid/engine/step_passes.h"
#include "fluid/engine/step_rules.h"
#include "platform/cuda/pfx_cuda.h"
#include "tests/engine/step_factory_params.h"

namespace {

// Arg 0: cells per axis; arg 1: threads (0 = all cores).
void BM_PressureSolve(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int threads = state.range(1) > 0 ? static_cast<int>(state.range(1)) : pfxAvailableProcessors();
    pfxSetWorkerCount(threads);
    const float h = 1.0f / static_cast<float>(n);
    SolverConfig c{};
    c.grid = GridP{n, n, n, h, 0.0f, 0.0f, 0.0f};
    c.maxParticles = n * n * n / 2 + n * n;
    c.frameDt = 1.0f / 24.0f;
    if (!setupSolver(c) ||
        fillBox(0.5f * h, 0.5f * h, 0.5f * h, 1.0f - 0.5f * h, 1.0f - 0.5f * h, 0.5f - 0.5f * h, 3, 1) <= 0) {
        shutdownSolver();
        return state.SkipWithError("solver setup failed");
    }
    const StepParams p = factoryStepParams();
    const float dt = p.frameDt / 2.0f;
    clearTransferGrids();
    runParticleToGrid();
    runBodyForces(p, dt);
    runBoundaries(p.openSides);
    runDensityAndDivergence(p, dt, particlesPerCellInverse(engineState().pool.particlesPerCell));

    const double cells = static_cast<double>(n) * n * n;
    const size_t bytes = static_cast<size_t>(cells) * sizeof(float);
    double seconds = 0.0, iterations = 0.0, residual = 0.0;
    for (auto _ : state) {
        cudaMemset(engineState().grid.pressure, 0, bytes);
        cudaDeviceSynchronize();
        const auto t0 = std::chrono::steady_clock::now();
        const PressureSolveReport r = solvePressure(p.pressureIters, p.openSides, restCalmSpeed(p, h));
        cudaDeviceSynchronize();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        seconds += s;
        iterations += r.iterations;
        residual += measurePressureResidual(p.openSides);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["threads"] = threads;
    state.counters["fluid_cells"] = cells / 2;
    state.counters["iterations"] = iterations / runs;
    state.counters["residual"] = residual / runs;
    state.counters["ns_per_cell_iteration"] = iterations > 0.0 ? seconds * 1e9 / (cells * iterations) : 0.0;
    shutdownSolver();
}

BENCHMARK(BM_PressureSolve)
    ->ArgNames({"cells", "threads"})
    ->ArgsProduct({{64, 128}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
