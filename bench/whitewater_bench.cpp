// The whitewater pass on the dam break of bench_step: a 64-cell closed box (1 m, cells of
// 1/64 m) with a 40-cell cube of water in one corner at 8 particles per cell, the factory solver
// settings and whitewater on with its factory settings (lengths in metres: threshold 1.2 m/s,
// buoyancy 3.5 m/s^2) and a pool of 800,000 slots. After 20 frames (the wave is breaking),
// every iteration times the births and the update kernels once each on the frame's state, then
// steps one frame.
//
// Reported per run: nanoseconds per liquid particle for the births (kWWEmit), per live slot for
// the update (kWWUpdate), the live slots, and the whitewater pass's share of the frame (from the
// step's pass timings). The benchmark's time is that of the two kernels (manual time); items are
// the liquid particles plus the live slots, bytes what the two must read and write: 32 B per
// liquid particle (position and velocity), 16 B per slot of the room (the age test) and per live
// slot 80 B (velocity read, position and velocity written, stretch read and written). The
// counters emit_GBps and update_GBps give each kernel's own rate, to set beside the copy yardstick.
//
// BM_WhitewaterEmit times the births alone on the frame-20 state, twenty times over (the same
// work each time), for profiles and for bit-for-bit checks of the births (births_hash).
// BM_WhitewaterUpdate times the update alone on the frame-20 whitewater (slots restored before
// each iteration), with a checksum of the updated slots.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/dam_break_scene.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/step_trace.h"
#include "fluid/kernels/whitewater_device.h"
#include "fluid/whitewater/whitewater_pass.h"
#include "fluid/whitewater/whitewater_pool.h"
#include "fluid/whitewater/whitewater_rules.h"
#include "fluid/whitewater/whitewater_state.h"
#include "platform/cuda/pfx_cuda.h"

namespace {

using bench_scene::deviceHash;
using bench_scene::msSince;
using bench_scene::threadCpuMs;

StepParams params() {
    StepParams p = bench_scene::factoryParams();
    // Whitewater, factory values.
    p.wwEnable = p.foamOn = p.splashOn = p.bubbleOn = p.mistOn = 1;
    p.wwRate = 1.5f;
    p.wwThresh = 1.2f;
    p.foamLife = 2.5f;
    p.sprayLife = 1.2f;
    p.bubbleLife = 1.6f;
    p.mistLife = 1.2f;
    p.foamStreakSpacing = 6.0f;
    p.foamStreakLength = 5.0f;
    p.buoyancy = 3.5f;
    p.airDrag = 1.2f;
    p.foamSpawnSpread = 0.12f;
    p.wwEmitSpeedWeight = 0.4f;
    p.wwEmitChurnWeight = 1.2f;
    p.wwEmitConvergeWeight = 1.0f;
    p.wwEmitEdgeWeight = 1.0f;
    p.mistSpawn = 5;
    p.deepBubbles = 1;
    p.foamField = 1;
    p.laceSharpen = 0.35f;
    p.laceFade = 0.55f;
    p.laceTear = 6.0f;
    p.foamErosion = 0.45f;
    p.sprayAirTurb = 0.6f;
    p.frothGravity = 1.0f;
    p.foamPerParticle = 1.5f;
    return p;
}

bool setUpDamBreak() {
    if (!bench_scene::setUpDamBreak(800000)) return false;
    setWhitewaterAutoThreshold(0.35f);
    setWhitewaterEnabled(true);
    return true;
}

// The dam break with whitewater at arg 0 threads (0 = all cores; the count in *threads) after 20
// frames of p; false (the benchmark skipped with an error) when the solver cannot be set up.
bool afterTwentyFrames(benchmark::State& state, const StepParams& p, int* threads) {
    *threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : pfxAvailableProcessors();
    pfxSetWorkerCount(*threads);
    if (!setUpDamBreak()) {
        shutdownSolver();
        state.SkipWithError("solver setup failed");
        return false;
    }
    for (int f = 0; f < 20; ++f) stepFrame(p);
    return true;
}

// Arg 0: threads (0 = all cores).
void BM_WhitewaterDamBreak(benchmark::State& state) {
    const StepParams p = params();
    int threads = 0;
    if (!afterTwentyFrames(state, p, &threads)) return;

    EngineState& e = engineState();
    std::map<std::string, double> passMs;
    double emitCpuMs = 0, updateCpuMs = 0;
    double emitMs = 0, updateMs = 0, particles = 0, live = 0, emitBytes = 0, updateBytes = 0;
    int frames = 0;
    for (auto _ : state) {
        // The births on this frame's state, from the counters of the last scan (restored after).
        WhitewaterCounters saved{};
        cudaMemcpy(&saved, whitewaterState().pool.counters, sizeof saved, cudaMemcpyDeviceToHost);
        cudaMemset(e.step.devCounters, 0, sizeof(int32_t));
        const FluidCuda::WWEmitArgs ea =
            whitewaterEmitArgs(p, 12345u, whitewaterBirthsCap(p, e.pool.count, e.config.maxWhitewater));
        auto t0 = std::chrono::steady_clock::now();
        double c0 = threadCpuMs();
        FluidCuda::launchWWEmit(ea);
        cudaDeviceSynchronize();
        const double emitThis = msSince(t0);
        emitCpuMs += threadCpuMs() - c0;
        emitMs += emitThis;
        particles += e.pool.count;
        emitBytes += 32.0 * e.pool.count;
        cudaMemcpy(whitewaterState().pool.counters, &saved, sizeof saved, cudaMemcpyHostToDevice);

        int32_t poolSize = 0, alive = 0, births = 0;
        readWhitewaterCounts(&poolSize, &alive, &births);
        t0 = std::chrono::steady_clock::now();
        c0 = threadCpuMs();
        const FluidCuda::WWUpdateArgs ua = whitewaterUpdateArgs(p);
        FluidCuda::launchWWUpdate(ua);
        cudaDeviceSynchronize();
        const double updateThis = msSince(t0);
        updateCpuMs += threadCpuMs() - c0;
        updateMs += updateThis;
        live += alive + births;
        updateBytes += 16.0 * ua.room + (ua.aux != nullptr ? 80.0 : 48.0) * (alive + births);
        state.SetIterationTime((emitThis + updateThis) / 1000.0);

        setStepPassTimes(&passMs);
        if (!stepFrame(p)) {
            state.SkipWithError("step failed");
            break;
        }
        setStepPassTimes(nullptr);
        ++frames;
    }
    double total = 0.0;
    for (const auto& [name, ms] : passMs) total += ms;
    state.SetItemsProcessed(static_cast<int64_t>(particles + live));
    state.SetBytesProcessed(static_cast<int64_t>(emitBytes + updateBytes));
    state.counters["threads"] = threads;
    state.counters["emit_GBps"] = emitMs > 0 ? emitBytes / emitMs * 1e-6 : 0.0;
    state.counters["update_GBps"] = updateMs > 0 ? updateBytes / updateMs * 1e-6 : 0.0;
    state.counters["particles"] = particles / std::max(1, frames);
    state.counters["live_slots"] = live / std::max(1, frames);
    state.counters["ns_per_particle_emit"] = particles > 0 ? emitMs * 1e6 / particles : 0.0;
    state.counters["ns_per_slot_update"] = live > 0 ? updateMs * 1e6 / live : 0.0;
    if (threads == 1) {  // the caller's CPU time is the kernels' only at one thread
        state.counters["cpu_ns_per_particle_emit"] = particles > 0 ? emitCpuMs * 1e6 / particles : 0.0;
        state.counters["cpu_ns_per_slot_update"] = live > 0 ? updateCpuMs * 1e6 / live : 0.0;
    }
    state.counters["ms_whitewater_pass"] = frames > 0 ? passMs["whitewater"] / frames : 0.0;
    state.counters["pass_share"] = total > 0 ? passMs["whitewater"] / total : 0.0;
    shutdownSolver();
}

BENCHMARK(BM_WhitewaterDamBreak)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The births alone, for profiling and bit-for-bit checks: after the same 20 frames every
// iteration restores the counters, the events counter and the lace field, then times one kWWEmit
// on the frame's state, so each iteration does the same work. At one thread births_hash (the
// slots of the room, the stretch and the lace field after the last launch) is the same number
// from run to run and before and after a change that keeps the births bit for bit; births is the
// slots claimed per launch. Arg 0: threads (0 = all cores).
void BM_WhitewaterEmit(benchmark::State& state) {
    const StepParams p = params();
    int threads = 0;
    if (!afterTwentyFrames(state, p, &threads)) return;

    EngineState& e = engineState();
    WhitewaterPool& ww = whitewaterState().pool;
    WhitewaterCounters saved{};
    cudaMemcpy(&saved, ww.counters, sizeof saved, cudaMemcpyDeviceToHost);
    const size_t laceBytes =
        whitewaterState().lace.field != nullptr ? sizeof(float) * FluidCuda::kLaceTexels : 0;
    std::vector<float> lace(laceBytes / sizeof(float));
    if (laceBytes > 0)
        cudaMemcpy(lace.data(), whitewaterState().lace.field, laceBytes, cudaMemcpyDeviceToHost);
    const FluidCuda::WWEmitArgs ea =
        whitewaterEmitArgs(p, 12345u, whitewaterBirthsCap(p, e.pool.count, e.config.maxWhitewater));
    double emitMs = 0, emitCpuMs = 0, particles = 0, births = 0;
    for (auto _ : state) {
        cudaMemcpy(ww.counters, &saved, sizeof saved, cudaMemcpyHostToDevice);
        cudaMemset(e.step.devCounters, 0, sizeof(int32_t));
        if (laceBytes > 0)
            cudaMemcpy(whitewaterState().lace.field, lace.data(), laceBytes, cudaMemcpyHostToDevice);
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = threadCpuMs();
        FluidCuda::launchWWEmit(ea);
        cudaDeviceSynchronize();
        const double ms = msSince(t0);
        emitCpuMs += threadCpuMs() - c0;
        emitMs += ms;
        particles += e.pool.count;
        state.SetIterationTime(ms / 1000.0);
        WhitewaterCounters after{};
        cudaMemcpy(&after, ww.counters, sizeof after, cudaMemcpyDeviceToHost);
        births += after.cursor - saved.cursor;
    }
    const size_t room = static_cast<size_t>(std::max(ww.room, 0));
    uint32_t h = deviceHash(ww.pos, sizeof(float4) * room);
    h = deviceHash(ww.vel, sizeof(float4) * room, h);
    if (ww.aux != nullptr) h = deviceHash(ww.aux, sizeof(float4) * room, h);
    if (laceBytes > 0) h = deviceHash(whitewaterState().lace.field, laceBytes, h);
    state.SetItemsProcessed(static_cast<int64_t>(particles));
    state.SetBytesProcessed(static_cast<int64_t>(32.0 * particles));
    state.counters["threads"] = threads;
    state.counters["particles"] = e.pool.count;
    state.counters["births"] = births / std::max<double>(1, static_cast<double>(state.iterations()));
    state.counters["ns_per_particle_emit"] = particles > 0 ? emitMs * 1e6 / particles : 0.0;
    state.counters["emit_GBps"] = emitMs > 0 ? 32.0 * particles / emitMs * 1e-6 : 0.0;
    if (threads == 1) {
        state.counters["cpu_ns_per_particle_emit"] = particles > 0 ? emitCpuMs * 1e6 / particles : 0.0;
        char label[32];
        std::snprintf(label, sizeof label, "births_hash=%08x", h);
        state.SetLabel(label);
    }
    shutdownSolver();
}

BENCHMARK(BM_WhitewaterEmit)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The update alone, for profiling and for checking its output: the dam break's whitewater after
// 20 frames is kept, and every iteration puts the slots below the highest live one back as they
// were and times one kWWUpdate on them (the grid is that of frame 20 throughout). Reported: ns per
// live slot (and the calling thread's CPU time per live slot at one thread), the live slots, and
// `checksum`, a 32-bit hash of the updated slots' bytes (position, velocity, stretch), which is the
// same before and after a change that keeps the update's bits (the state of frame 20 is the same
// run to run at one thread). Items are the live slots; bytes, 16 B per slot of the room (the age
// test) and 80 B per live slot. cpu_ns_per_slot_all_threads is the CPU time of the whole process
// (every worker) per live slot; min_ns_per_slot_update the fastest iteration's time per live slot
// (the steadier figure on a loaded machine).
// Arg 0: threads (0 = all cores).
void BM_WhitewaterUpdate(benchmark::State& state) {
    const StepParams p = params();
    int threads = 0;
    if (!afterTwentyFrames(state, p, &threads)) return;

    const FluidCuda::WWUpdateArgs ua = whitewaterUpdateArgs(p);
    std::vector<float4> pos(ua.room), vel(ua.room), aux(ua.aux != nullptr ? ua.room : 0);
    cudaMemcpy(pos.data(), ua.wwPos, sizeof(float4) * ua.room, cudaMemcpyDeviceToHost);
    cudaMemcpy(vel.data(), ua.wwVel, sizeof(float4) * ua.room, cudaMemcpyDeviceToHost);
    if (ua.aux != nullptr) cudaMemcpy(aux.data(), ua.aux, sizeof(float4) * ua.room, cudaMemcpyDeviceToHost);
    int32_t n = ua.room, live = 0;
    while (n > 0 && pos[n - 1].w < 0.0f) --n;
    for (int32_t i = 0; i < n; ++i) live += pos[i].w < 0.0f ? 0 : 1;
    const size_t bytes = sizeof(float4) * static_cast<size_t>(n);

    double ms = 0.0, cpuMs = 0.0, procMs = 0.0, minMs = 1e30;
    uint32_t hash = 0;
    for (auto _ : state) {
        cudaMemcpy(ua.wwPos, pos.data(), bytes, cudaMemcpyHostToDevice);
        cudaMemcpy(ua.wwVel, vel.data(), bytes, cudaMemcpyHostToDevice);
        if (ua.aux != nullptr) cudaMemcpy(ua.aux, aux.data(), bytes, cudaMemcpyHostToDevice);
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = threadCpuMs();
        timespec pc0{}, pc1{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &pc0);
        FluidCuda::launchWWUpdate(ua);
        cudaDeviceSynchronize();
        const double t = msSince(t0);
        cpuMs += threadCpuMs() - c0;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &pc1);
        procMs += (pc1.tv_sec - pc0.tv_sec) * 1e3 + (pc1.tv_nsec - pc0.tv_nsec) * 1e-6;
        ms += t;
        minMs = std::min(minMs, t);
        state.SetIterationTime(t / 1000.0);
        if (hash == 0) {  // the updated slots after the first update
            hash = deviceHash(ua.wwPos, bytes);
            hash = deviceHash(ua.wwVel, bytes, hash);
            if (ua.aux != nullptr) hash = deviceHash(ua.aux, bytes, hash);
        }
    }
    const double iters = static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(live * iters));
    state.SetBytesProcessed(static_cast<int64_t>((16.0 * ua.room + 80.0 * live) * iters));
    state.counters["threads"] = threads;
    state.counters["live_slots"] = live;
    state.counters["ns_per_slot_update"] = live > 0 ? ms * 1e6 / (live * iters) : 0.0;
    if (threads == 1)
        state.counters["cpu_ns_per_slot_update"] = live > 0 ? cpuMs * 1e6 / (live * iters) : 0.0;
    state.counters["min_ns_per_slot_update"] = live > 0 ? minMs * 1e6 / live : 0.0;
    state.counters["cpu_ns_per_slot_all_threads"] = live > 0 ? procMs * 1e6 / (live * iters) : 0.0;
    state.counters["checksum"] = static_cast<double>(hash);
    shutdownSolver();
}

BENCHMARK(BM_WhitewaterUpdate)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
