// The frame step on a dam break: a 64-cell closed box (1 m, cells of 1/64 m) with a 40-cell
// cube of water in one corner at 8 particles per cell (512,000 particles) and the factory
// solver settings (FLIP 0.95, a pressure budget of 60 iterations, RK2, adaptive substeps at CFL 1.5,
// separation and cohesion on). After two warm-up frames (the column starts to fall), every iteration is one
// frame.
//
// Arguments: threads (1, or 0 = all cores) and loaded (0 = quiet, 1 = under the competing load
// of competing_load.h, one busy process per processor).
//
// BM_DamBreakSize runs the same scene on other grids (nx, ny, nz: 32^3, 64^3, 128^3,
// 256 x 128 x 128 and 256^3; the shortest side 1 m, the water a corner block of 40/64 of each
// side at 8 particles per cell, dam_break_scene.h, its height cut where the block would pass
// kSizeMaxParticles: 256^3 pours 160 x 160 x 80 cells, 16.4 M particles) at one thread and all
// (256^3 at all only), so that the cost's growth with the grid shows, with the pressure solve's
// iterations (those of the last substep of each frame, averaged over the frames). The large
// grids run one frame after the warm-up.
//
// BM_DamBreakScatter times the particle-to-grid scatter alone (with its clear and normalisation)
// on the particles of frame 4, at one thread and all.
//
// BM_DamBreakTransferBack times the transfer back alone (velocity extension and kG2P) on the
// particles of frame 4, restored before every iteration, at one thread and all.
// BM_DamBreakExtension times the velocity extension alone on the grid of frame 4 or 16.
//
// Memory, beside the time (both benchmarks): the device bytes the engine holds after the run by
// its buffer groups (engineHeldBytes: grid fields and the fixed sand pool, the particle pool at
// its claimed size, the pressure solve's levels, ...), per live particle and per cell, the peak
// of the simulated card's bytes in use, and the process's peak resident set (the CPU build's
// device memory is host memory; the peak covers every benchmark run before in the process).
//
// Reported per run: particle-substeps per second, nanoseconds per particle-substep,
// milliseconds per substep in total and split by pass, and the modelled bytes moved per
// substep (bytes_per_second compares with the copy yardstick of bench_memory_yardstick).
//
// Bytes model (per substep; P particles, C cells, F faces of the three components): every array
// a pass touches counted once per pass, read and written separately; neighbour reads that hit
// the cache are not counted.
//   clear grids 8F + 4C | scatter 32P + 16F + 8C | normalise 16F | gravity 8F/3 |
//   density and divergence 8C (counts) + 16C (two blurs) + 4C (fluid count) + 4F + 17C |
//   pressure 9C (scrub) + 26C (labels, first residual) + 195L per iteration of the solve, L the
//   liquid cells its lists hold (one V-cycle: two red-black sweep pairs before and after the
//   coarse correction, residual, restriction, prolongation, coarse levels ~1/7 more; the
//   operator, update, dot product and direction; the lists' own 6 bytes per cell and walk are
//   not counted) + 8F + 9C (projection) |
//   walls and collider boundary C | transfer back 64P + 8F + 9C | separation 32P + 5C.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/dam_break_scene.h"
#include "fluid/engine/engine_buffer_groups.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/grid_view.h"
#include "fluid/engine/solver_memory.h"
#include "fluid/engine/step_passes.h"
#include "fluid/engine/step_trace.h"
#include "platform/cuda/pfx_cuda.h"
#include "platform/cuda/sim_device.h"
#include "tests/engine/step_factory_params.h"

#include "competing_load.h"

namespace {

using bench_scene::deviceHash;
using bench_scene::setUpDamBreak;

double modelBytesPerSubstep(double P, double C, double F, int iterations, double L) {
    return 8 * F + 4 * C                                              // clear grids
           + 32 * P + 16 * F + 8 * C                                  // scatter
           + 16 * F                                                   // normalise
           + 8 * F / 3                                                // gravity on w
           + 8 * C + 16 * C + 4 * C + 4 * F + 17 * C                  // density, fluid count, divergence
           + 9 * C + 26 * C + 195.0 * L * iterations + 8 * F + 9 * C  // pressure
           + 2 * C                                                    // walls and collider boundary (twice)
           + 64 * P + 8 * F + 9 * C                                   // transfer back
           + 32 * P + 5 * C;                                          // separation
}

// The timed frames of a dam break already set up and warmed up, and the counters of the step
// benchmarks (time, per-pass split, modelled bytes, solve iterations, memory).
void runDamBreakFrames(benchmark::State& state, int threads) {
    const StepParams p = factoryStepParams();
    std::map<std::string, double> passMs;
    setStepPassTimes(&passMs);
    int64_t substeps = 0, particleSubsteps = 0;
    double bytes = 0.0, iterations = 0.0;
    int frames = 0;
    uint64_t peakDevice = pfxSimBytesInUse();
    const GridP g = engineState().config.grid;
    const double C = static_cast<double>(gridCellCount(g));
    const double F = static_cast<double>(gridFacesU(g) + gridFacesV(g) + gridFacesW(g));
    for (auto _ : state) {
        const int particles = engineState().pool.count;
        if (!stepFrame(p)) {
            state.SkipWithError("step failed");
            break;
        }
        const int n = engineState().step.substepsUsed;
        substeps += n;
        particleSubsteps += static_cast<int64_t>(particles) * n;
        const int64_t solved = engineState().timers.pressureCells;
        bytes += n * modelBytesPerSubstep(particles, C, F, engineState().timers.pressureIterations,
                                          solved > 0 ? static_cast<double>(solved) : C);
        iterations += engineState().timers.pressureIterations;
        ++frames;
        peakDevice = std::max<uint64_t>(peakDevice, pfxSimBytesInUse());
    }
    setStepPassTimes(nullptr);

    const double seconds = [&] {
        double s = 0.0;
        for (const auto& [name, ms] : passMs) s += ms;
        return s / 1000.0;
    }();
    const double particles = engineState().pool.count;
    const SolverBytes held = engineHeldBytes();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.SetItemsProcessed(particleSubsteps);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["threads"] = threads;
    state.counters["nx"] = g.nx;
    state.counters["ny"] = g.ny;
    state.counters["nz"] = g.nz;
    state.counters["particles"] = particles;
    state.counters["solve_iterations"] = frames > 0 ? iterations / frames : 0.0;
    state.counters["engine_MB"] = static_cast<double>(held.total()) / 1e6;
    state.counters["engine_grid_MB"] = static_cast<double>(held.grid) / 1e6;
    state.counters["engine_pool_MB"] = static_cast<double>(held.pool) / 1e6;
    state.counters["device_peak_MB"] = static_cast<double>(peakDevice) / 1e6;
    state.counters["bytes_per_particle"] =
        particles > 0 ? static_cast<double>(held.total()) / particles : 0.0;
    state.counters["bytes_per_cell"] = static_cast<double>(held.total()) / C;
    state.counters["host_peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1e3;
    state.counters["substeps"] = static_cast<double>(substeps);
    if (substeps > 0 && particleSubsteps > 0) {
        state.counters["ns_per_particle_substep"] = seconds * 1e9 / static_cast<double>(particleSubsteps);
        state.counters["ms_per_substep"] = seconds * 1e3 / static_cast<double>(substeps);
        state.counters["MB_per_substep"] = bytes / 1e6 / static_cast<double>(substeps);
        for (const auto& [name, ms] : passMs)
            state.counters["ms_" + name] = ms / static_cast<double>(substeps);
    }
}

// Arg 0: threads (0 = all cores); arg 1: 1 = under the competing load (one busy process per
// processor, from before the warm-up frames to the end of the run).
void BM_DamBreakStep(benchmark::State& state) {
    const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : pfxAvailableProcessors();
    pfxSetWorkerCount(threads);
    if (!setUpDamBreak()) {
        shutdownSolver();
        return state.SkipWithError("solver setup failed");
    }
    std::optional<CompetingLoad> load;
    if (state.range(1) != 0) load.emplace();
    const StepParams p = factoryStepParams();
    for (int f = 0; f < 2; ++f) stepFrame(p);
    runDamBreakFrames(state, threads);
    state.counters["loaded"] = load ? load->processes() : 0;
    shutdownSolver();
}

// Args: nx, ny, nz, threads (0 = all cores); quiet.
constexpr int64_t kSizeMaxParticles = 16384000;  // the largest size case's pour
void BM_DamBreakSize(benchmark::State& state) {
    const int threads = state.range(3) > 0 ? static_cast<int>(state.range(3)) : pfxAvailableProcessors();
    pfxSetWorkerCount(threads);
    const int nx = static_cast<int>(state.range(0)), ny = static_cast<int>(state.range(1)),
              nz = static_cast<int>(state.range(2));
    const int64_t column = int64_t(bench_scene::columnCells(nx)) * bench_scene::columnCells(ny) * 8;
    const int waterZ =
        static_cast<int>(std::min<int64_t>(bench_scene::columnCells(nz), kSizeMaxParticles / column));
    if (!bench_scene::setUpDamBreakBox(nx, ny, nz, 0, waterZ)) {
        shutdownSolver();
        return state.SkipWithError("solver setup failed");
    }
    const StepParams p = factoryStepParams();
    for (int f = 0; f < 2; ++f) stepFrame(p);
    runDamBreakFrames(state, threads);
    shutdownSolver();
}

BENCHMARK(BM_DamBreakSize)
    ->ArgNames({"nx", "ny", "nz", "threads"})
    ->ArgsProduct({{32}, {32}, {32}, {1, 0}})
    ->ArgsProduct({{64}, {64}, {64}, {1, 0}})
    ->Iterations(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DamBreakSize)
    ->ArgNames({"nx", "ny", "nz", "threads"})
    ->ArgsProduct({{128}, {128}, {128}, {1, 0}})
    ->ArgsProduct({{256}, {128}, {128}, {1, 0}})
    ->Args({256, 256, 256, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_DamBreakStep)
    ->ArgNames({"threads", "loaded"})
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->Iterations(6)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same frame with the pressure solve at budgets around the factory 60 (arg 1), on arg 0
// threads (0 = all cores). Arg 2 picks the solve: 1 the step's own (conjugate gradients with a
// multigrid V-cycle, stopping at its tolerance; the budget is its most iterations), 0 the plain
// Jacobi sweeps the step falls back to when the card cannot hold the solve's levels (the budget
// is the number of sweeps; forced here by releasing the levels and refusing new allocations
// after the warm-up frames). Reported: milliseconds per frame, the relative residual that the
// frame's last pressure solve reached (largest |residual| / largest |div h^2| over the liquid
// cells) and its iterations, averaged over the frames.
void BM_DamBreakPressureBudget(benchmark::State& state) {
    pfxSetWorkerCount(state.range(0) > 0 ? static_cast<int>(state.range(0)) : pfxAvailableProcessors());
    if (!setUpDamBreak()) {
        shutdownSolver();
        return state.SkipWithError("solver setup failed");
    }
    StepParams p = factoryStepParams();
    p.pressureIters = static_cast<int>(state.range(1));
    const bool sweepsOnly = state.range(2) == 0;
    for (int f = 0; f < 2; ++f) stepFrame(p);
    const PfxSimConfig before = pfxSimConfig();
    if (sweepsOnly) {
        pressureSolveGroup().release(ReleaseScope::Teardown);
        PfxSimConfig c = before;
        c.failAllocBeyondBytes = static_cast<int64_t>(pfxSimBytesInUse());
        pfxSimConfigure(c);
    }
    double residual = 0.0, iterations = 0.0;
    int frames = 0;
    for (auto _ : state) {
        if (!stepFrame(p)) {
            state.SkipWithError("step failed");
            break;
        }
        residual += engineState().timers.pressureResidual;
        iterations += engineState().timers.pressureIterations;
        ++frames;
    }
    pfxSimConfigure(before);
    state.counters["budget"] = static_cast<double>(p.pressureIters);
    state.counters["residual"] = frames > 0 ? residual / frames : -1.0;
    state.counters["iterations"] = frames > 0 ? iterations / frames : -1.0;
    shutdownSolver();
}

// The dam break at `threads` workers after `frames` frames of p, for a benchmark of one pass alone;
// false (the benchmark skipped with an error) when the solver cannot be set up.
bool damBreakAfterFrames(benchmark::State& state, int threads, const StepParams& p, long long frames) {
    pfxSetWorkerCount(threads);
    if (!setUpDamBreak()) {
        shutdownSolver();
        state.SkipWithError("solver setup failed");
        return false;
    }
    for (long long f = 0; f < frames; ++f) stepFrame(p);
    return true;
}

// The figures of a per-particle pass over the dam break's grid, n particles: items = particles,
// bytes = the model's perParticle P + perFace F + perCell C per iteration, the thread and
// particle counts and ns per particle.
void reportParticlePass(benchmark::State& state, int threads, int n, double perParticle, double perFace,
                        double perCell) {
    const GridP g = engineState().config.grid;
    const double C = static_cast<double>(gridCellCount(g));
    const double F = static_cast<double>(gridFacesU(g) + gridFacesV(g) + gridFacesW(g));
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * (perParticle * n + perFace * F + perCell * C)));
    state.counters["threads"] = threads;
    state.counters["particles"] = n;
    state.counters["ns_per_particle"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The transfer back alone (runGridToParticle: the velocity extension and kG2P) on arg 0 threads
// (0 = all cores), after four frames of the dam break (the column falling): every iteration
// restores the particles of that frame and runs the pass once with the frame's substep length.
// Reported: items = particles, bytes = the model's 64P + 8F + 9C of the pass.
void BM_DamBreakTransferBack(benchmark::State& state) {
    const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : pfxAvailableProcessors();
    const StepParams p = factoryStepParams();
    if (!damBreakAfterFrames(state, threads, p, 4)) return;
    EngineState& e = engineState();
    const int n = e.pool.count;
    const float dt = e.config.frameDt / static_cast<float>(e.step.substepsUsed > 0 ? e.step.substepsUsed : 1);
    std::vector<float4> pos(n), vel(n);
    cudaMemcpy(pos.data(), e.pool.pos, n * sizeof(float4), cudaMemcpyDeviceToHost);
    cudaMemcpy(vel.data(), e.pool.vel, n * sizeof(float4), cudaMemcpyDeviceToHost);
    for (auto _ : state) {
        state.PauseTiming();
        cudaMemcpy(e.pool.pos, pos.data(), n * sizeof(float4), cudaMemcpyHostToDevice);
        cudaMemcpy(e.pool.vel, vel.data(), n * sizeof(float4), cudaMemcpyHostToDevice);
        state.ResumeTiming();
        runGridToParticle(p, dt, 0.125f);
        cudaDeviceSynchronize();
    }
    reportParticlePass(state, threads, n, 64, 8, 9);
    if (cudaGetLastError() != cudaSuccess) state.SkipWithError("transfer back failed");
    shutdownSolver();
}

BENCHMARK(BM_DamBreakTransferBack)
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(0)
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The velocity extension alone (runVelocityExtension) on arg 0 threads (0 = all cores) on the
// grid after arg 1 frames of the dam break. It rewrites only faces of the air layers from faces
// nearer the liquid, so running it again on its own output does the same work and leaves the
// same values. Reported: items = cells, bytes = the model's 8F + 9C of the pass, and a hash of
// the six face grids and the cell layers after the runs (the same in every build that keeps
// the pass's bits).
void BM_DamBreakExtension(benchmark::State& state) {
    const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : pfxAvailableProcessors();
    const StepParams p = factoryStepParams();
    if (!damBreakAfterFrames(state, threads, p, state.range(1))) return;
    for (auto _ : state) {
        runVelocityExtension(p);
        cudaDeviceSynchronize();
    }
    const GridViewRW g = gridFields();
    const GridP& grid = g.grid;
    const int64_t C = gridCellCount(grid), U = gridFacesU(grid), V = gridFacesV(grid), W = gridFacesW(grid);
    const size_t f = sizeof(float);
    uint32_t h = deviceHash(g.u, f * U);
    h = deviceHash(g.v, f * V, h);
    h = deviceHash(g.w, f * W, h);
    h = deviceHash(g.uOld, f * U, h);
    h = deviceHash(g.vOld, f * V, h);
    h = deviceHash(g.wOld, f * W, h);
    h = deviceHash(g.divergence, f * C, h);
    state.SetItemsProcessed(state.iterations() * C);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (8.0 * (U + V + W) + 9.0 * C)));
    state.counters["threads"] = threads;
    state.counters["hash"] = static_cast<double>(h);
    if (cudaGetLastError() != cudaSuccess) state.SkipWithError("extension failed");
    shutdownSolver();
}

BENCHMARK(BM_DamBreakExtension)
    ->ArgNames({"threads", "frames"})
    ->Args({1, 4})
    ->Args({0, 4})
    ->Args({1, 16})
    ->Iterations(40)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The step's particle-to-grid scatter alone (clearTransferGrids, then runParticleToGrid: the
// scatter, the normalisation and the FLIP base) on the particles of frame 4 of the dam break, at
// arg 0 threads (0 = all cores). The particles do not move, so every iteration does the same
// work. Items: particles; bytes: the model's scatter and normalisation, 32P + 32F + 8C, and the
// clear's 4C.
void BM_DamBreakScatter(benchmark::State& state) {
    const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : pfxAvailableProcessors();
    const StepParams p = factoryStepParams();
    if (!damBreakAfterFrames(state, threads, p, 4)) return;
    EngineState& e = engineState();
    const int n = e.pool.count;
    for (auto _ : state) {
        clearTransferGrids();
        runParticleToGrid();
        cudaDeviceSynchronize();
    }
    reportParticlePass(state, threads, n, 32, 32, 12);
    state.counters["affine"] = e.pool.affineActive ? 1 : 0;
    if (cudaGetLastError() != cudaSuccess) state.SkipWithError("scatter failed");
    shutdownSolver();
}

BENCHMARK(BM_DamBreakScatter)
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(0)
    ->Iterations(40)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_DamBreakPressureBudget)
    ->ArgNames({"threads", "budget", "multigrid"})
    ->Args({8, 60, 1})
    ->Args({8, 60, 0})
    ->Args({8, 120, 0})
    ->Args({8, 240, 0})
    ->Args({8, 480, 0})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The step's separation pass alone (runSeparation: the air masks, then the push of every
// particle) on the dam break after the warm-up frames, with the last substep's fill level, at
// arg 0 threads (0 = all cores). Each iteration starts from the same positions (restored
// outside the timing). Items: particles; bytes: the model's 32P + 5C.
void BM_DamBreakSeparation(benchmark::State& state) {
    const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : pfxAvailableProcessors();
    const StepParams p = factoryStepParams();
    if (!damBreakAfterFrames(state, threads, p, 2)) return;
    EngineState& e = engineState();
    const int n = e.pool.count;
    const int substeps = e.step.substepsUsed > 0 ? e.step.substepsUsed : 1;
    const float dt = e.config.frameDt / static_cast<float>(substeps);
    std::vector<float4> saved(n);
    cudaMemcpy(saved.data(), e.pool.pos, n * sizeof(float4), cudaMemcpyDeviceToHost);
    for (auto _ : state) {
        state.PauseTiming();
        cudaMemcpy(e.pool.pos, saved.data(), n * sizeof(float4), cudaMemcpyHostToDevice);
        state.ResumeTiming();
        runSeparation(p, dt, 1.0f / 8.0f);
        cudaDeviceSynchronize();
    }
    const double C = static_cast<double>(gridCellCount(e.config.grid));
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (32.0 * n + 5.0 * C)));
    state.counters["threads"] = threads;
    state.counters["particles"] = n;
    shutdownSolver();
}

BENCHMARK(BM_DamBreakSeparation)
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(0)
    ->Iterations(30)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
