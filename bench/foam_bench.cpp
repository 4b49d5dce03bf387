// The foam classes and the surface foam cohesion on the dam break of bench_step: a 64-cell closed
// box (1 m, cells of 1/64 m) with a 40-cell cube of water in one corner at 8 particles per cell,
// the factory solver settings, the foam classes on (foam band 1, depth 4) and the cohesion at 0.5
// with the factory binding settings (radius 2.5 cells, clumping 0.6, pattern 0.8 over 0.1 m).
// After 20 frames (the wave is breaking), every iteration times the classification once and the
// cohesion pass (clear, fill, bind, statistics) once on the frame's state, then steps one frame.
//
// Reported per run: nanoseconds per liquid particle for the classification (kClassifyTag), per
// foam or fringe particle for the cohesion pass, and the class counts. The benchmark's time is
// that of the two (manual time); items are the liquid particles plus the foam and fringe
// particles, bytes what the two must read and write: 24 B per liquid particle for the
// classification (position and flags read, flags written), 4 B per liquid particle for the
// cohesion's look at the flags and 48 B per binned particle (position read, velocity read and
// written). The counters classify_GBps and cohesion_GBps give each pass's own rate, to set beside
// the copy yardstick.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <vector>

#include "bench/dam_break_scene.h"
#include "fluid/engine/engine_state.h"
#include "fluid/whitewater/foam_binding.h"
#include "fluid/whitewater/whitewater_step.h"
#include "fluid/whitewater/whitewater_state.h"
#include "platform/cuda/pfx_cuda.h"

namespace {

using bench_scene::msSince;
using bench_scene::threadCpuMs;

StepParams params() {
    StepParams p = bench_scene::factoryParams();
    p.ww2Preview = 1;
    p.foamBand = 1.0f;
    p.foamDepth = 4;
    p.buoyancy = 3.5f;
    p.foamCohesion = 0.5f;
    p.foamBindRadius = 2.5f;
    p.foamClumping = 0.6f;
    p.foamErosion = 0.45f;
    p.foamPattern = 0.8f;
    p.foamPatternRadius = 0.1f;
    p.foamPatternSpeed = 0.15f;
    p.foamPatternVar = 0.5f;
    p.foamStringy = 1.0f;
    p.foamSurfaceLock = 0.5f;
    return p;
}

// Arg 0 as a thread count (0 = all cores).
int threadsArg(const benchmark::State& state) {
    return state.range(0) > 0 ? static_cast<int>(state.range(0)) : pfxAvailableProcessors();
}

// The dam break after 20 frames stepped at `workers` (0 = all cores); false (and the benchmark
// skipped) when the solver cannot be set up.
bool frame20(benchmark::State& state, const StepParams& p, int workers) {
    pfxSetWorkerCount(workers);
    if (!bench_scene::setUpDamBreak()) {
        shutdownSolver();
        state.SkipWithError("solver setup failed");
        return false;
    }
    for (int f = 0; f < 20; ++f) stepFrame(p);
    return true;
}

// Arg 0: threads (0 = all cores).
void BM_FoamDamBreak(benchmark::State& state) {
    const int threads = threadsArg(state);
    const StepParams p = params();
    if (!frame20(state, p, threads)) return;

    EngineState& e = engineState();
    double classifyCpuMs = 0, cohesionCpuMs = 0;
    double classifyMs = 0, cohesionMs = 0, particles = 0, foam = 0, classifyBytes = 0, cohesionBytes = 0;
    int frames = 0;
    for (auto _ : state) {
        // The classification once more on this frame's state (its census is the frame's classes).
        auto t0 = std::chrono::steady_clock::now();
        double c0 = threadCpuMs();
        stepFoamClasses(p);
        cudaDeviceSynchronize();
        const double classifyThis = msSince(t0);
        classifyCpuMs += threadCpuMs() - c0;
        classifyMs += classifyThis;
        particles += e.pool.count;
        foam += whitewaterState().census.counts[2] + whitewaterState().census.counts[3];
        classifyBytes += 24.0 * e.pool.count;

        t0 = std::chrono::steady_clock::now();
        c0 = threadCpuMs();
        stepFoamBinding(p);
        cudaDeviceSynchronize();
        const double cohesionThis = msSince(t0);
        cohesionCpuMs += threadCpuMs() - c0;
        cohesionMs += cohesionThis;
        cohesionBytes += 4.0 * e.pool.count + 48.0 * whitewaterState().foamBins.binned;
        state.SetIterationTime((classifyThis + cohesionThis) / 1000.0);

        if (!stepFrame(p)) {
            state.SkipWithError("step failed");
            break;
        }
        ++frames;
    }
    const double n = std::max(1, frames);
    state.SetItemsProcessed(static_cast<int64_t>(particles + foam));
    state.SetBytesProcessed(static_cast<int64_t>(classifyBytes + cohesionBytes));
    state.counters["threads"] = threads;
    state.counters["classify_GBps"] = classifyMs > 0 ? classifyBytes / classifyMs * 1e-6 : 0.0;
    state.counters["cohesion_GBps"] = cohesionMs > 0 ? cohesionBytes / cohesionMs * 1e-6 : 0.0;
    state.counters["particles"] = particles / n;
    state.counters["foam_fringe"] = foam / n;
    state.counters["spray"] = whitewaterState().census.counts[1];
    state.counters["bubble"] = whitewaterState().census.counts[4];
    state.counters["binned"] = whitewaterState().foamBins.binned;
    state.counters["ns_per_particle_classify"] = particles > 0 ? classifyMs * 1e6 / particles : 0.0;
    state.counters["ns_per_foam_cohesion"] = foam > 0 ? cohesionMs * 1e6 / foam : 0.0;
    if (threads == 1) {  // the caller's CPU time is the passes' only at one thread
        state.counters["cpu_ns_per_particle_classify"] =
            particles > 0 ? classifyCpuMs * 1e6 / particles : 0.0;
        state.counters["cpu_ns_per_foam_cohesion"] = foam > 0 ? cohesionCpuMs * 1e6 / foam : 0.0;
    }
    shutdownSolver();
}

// The classification alone, many times on the frame-20 state of BM_FoamDamBreak (each run
// tags the same particles again: the same work every time), so that its figure at all threads
// is a steady one. Arg 0: threads (0 = all cores).
void BM_FoamClassify(benchmark::State& state) {
    const int threads = threadsArg(state);
    const StepParams p = params();
    if (!frame20(state, p, threads)) return;
    EngineState& e = engineState();
    double ms = 0, cpuMs = 0, particles = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = threadCpuMs();
        stepFoamClasses(p);
        cudaDeviceSynchronize();
        const double once = msSince(t0);
        cpuMs += threadCpuMs() - c0;
        ms += once;
        particles += e.pool.count;
        state.SetIterationTime(once / 1000.0);
    }
    state.SetItemsProcessed(static_cast<int64_t>(particles));
    state.SetBytesProcessed(static_cast<int64_t>(24.0 * particles));  // as BM_FoamDamBreak
    state.counters["threads"] = threads;
    state.counters["particles"] = e.pool.count;
    state.counters["ns_per_particle_classify"] = particles > 0 ? ms * 1e6 / particles : 0.0;
    if (threads == 1)  // the caller's CPU time is the pass's only at one thread
        state.counters["cpu_ns_per_particle_classify"] = particles > 0 ? cpuMs * 1e6 / particles : 0.0;
    shutdownSolver();
}

BENCHMARK(BM_FoamClassify)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_FoamDamBreak)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The cohesion pass alone on one frame's state, for a steady figure and a profile: the dam break
// after 20 frames (stepped at all cores), then each iteration puts back the frame's velocities and
// flags (untimed) and times the pass (clear, fill, statistics, bind) at the given threads.
// Arg 0: threads (0 = all cores).
void BM_FoamCohesionPass(benchmark::State& state) {
    const StepParams p = params();
    if (!frame20(state, p, 0)) return;
    stepFoamClasses(p);
    const int threads = threadsArg(state);
    pfxSetWorkerCount(threads);

    EngineState& e = engineState();
    const size_t n = static_cast<size_t>(e.pool.count);
    std::vector<float4> vel(n);
    std::vector<uint32_t> flags(n);
    cudaMemcpy(vel.data(), e.pool.vel, n * sizeof(float4), cudaMemcpyDeviceToHost);
    cudaMemcpy(flags.data(), e.pool.flags, n * sizeof(uint32_t), cudaMemcpyDeviceToHost);
    const double foam = whitewaterState().census.counts[2] + whitewaterState().census.counts[3];
    double ms = 0, cpuMs = 0;
    int64_t passes = 0;
    for (auto _ : state) {
        cudaMemcpy(e.pool.vel, vel.data(), n * sizeof(float4), cudaMemcpyHostToDevice);
        cudaMemcpy(e.pool.flags, flags.data(), n * sizeof(uint32_t), cudaMemcpyHostToDevice);
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = threadCpuMs();
        stepFoamBinding(p);
        cudaDeviceSynchronize();
        const double thisMs = msSince(t0);
        cpuMs += threadCpuMs() - c0;
        ms += thisMs;
        ++passes;
        state.SetIterationTime(thisMs / 1000.0);
    }
    const int binned = whitewaterState().foamBins.binned;
    state.SetItemsProcessed(static_cast<int64_t>(foam) * passes);
    state.SetBytesProcessed(static_cast<int64_t>((4.0 * n + 48.0 * binned) * passes));
    state.counters["threads"] = threads;
    state.counters["foam_fringe"] = foam;
    state.counters["binned"] = binned;
    state.counters["ns_per_foam_cohesion"] = foam > 0 ? ms * 1e6 / (foam * passes) : 0.0;
    if (threads == 1)
        state.counters["cpu_ns_per_foam_cohesion"] = foam > 0 ? cpuMs * 1e6 / (foam * passes) : 0.0;
    shutdownSolver();
}

BENCHMARK(BM_FoamCohesionPass)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
