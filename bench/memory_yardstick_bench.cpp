// The memory-bandwidth yardstick: copy and triad kernels through the launcher, and the same
// loops written as plain OpenMP, at one thread and at all cores, quiet and under the competing
// load (one busy process per processor). Bytes processed count every array read or written once
// (copy 8 B per item, triad 12 B per item).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <optional>

#include "competing_load.h"

#include "fluid/kernels/memory_yardstick.h"
#include "platform/cuda/pfx_cuda.h"

namespace {

constexpr int64_t kItems = int64_t(128) << 20;  // 128 Mi floats, 512 MiB per array (beyond L3)

// Three device arrays, first touched by the OpenMP threads as the loops will use them.
struct Arrays {
    float* a = nullptr;
    float* b = nullptr;
    float* c = nullptr;
    bool ok = false;
    Arrays() {
        ok = cudaMalloc(&a, kItems * sizeof(float)) == cudaSuccess &&
             cudaMalloc(&b, kItems * sizeof(float)) == cudaSuccess &&
             cudaMalloc(&c, kItems * sizeof(float)) == cudaSuccess;
        if (!ok) return;
#pragma omp parallel for schedule(static)
        for (int64_t i = 0; i < kItems; ++i) {
            a[i] = 0.0f;
            b[i] = 1.0f;
            c[i] = 2.0f;
        }
    }
    ~Arrays() {
        cudaFree(a);
        cudaFree(b);
        cudaFree(c);
    }
};

Arrays& arrays() {
    static Arrays arr;
    return arr;
}

// Arg 0: threads (0 = all cores); arg 1: loaded (1 = under the competing load).
int setThreads(benchmark::State& state) {
    const int t = state.range(0) > 0 ? static_cast<int>(state.range(0)) : pfxAvailableProcessors();
    omp_set_num_threads(t);  // the plain loops
    pfxSetWorkerCount(t);    // the launcher
    return t;
}

// Starts the competing load when the run asks for it (it ends with the run).
void startLoad(const benchmark::State& state, std::optional<CompetingLoad>& load) {
    if (state.range(1) != 0) load.emplace();
}

void finish(benchmark::State& state, int threads, int64_t bytesPerItem) {
    state.SetBytesProcessed(state.iterations() * kItems * bytesPerItem);
    state.SetItemsProcessed(state.iterations() * kItems);
    state.counters["threads"] = threads;
}

void BM_CopyLauncher(benchmark::State& state) {
    const int threads = setThreads(state);
    Arrays& arr = arrays();
    if (!arr.ok) return state.SkipWithError("device allocation failed");
    std::optional<CompetingLoad> load;
    startLoad(state, load);
    for (auto _ : state) {
        launchCopy(arr.b, arr.a, kItems);
        benchmark::ClobberMemory();
    }
    finish(state, threads, 8);
}

void BM_CopyOpenMP(benchmark::State& state) {
    const int threads = setThreads(state);
    Arrays& arr = arrays();
    if (!arr.ok) return state.SkipWithError("device allocation failed");
    std::optional<CompetingLoad> load;
    startLoad(state, load);
    float* __restrict__ out = arr.a;
    const float* __restrict__ in = arr.b;
    for (auto _ : state) {
#pragma omp parallel for schedule(static)
        for (int64_t i = 0; i < kItems; ++i) out[i] = in[i];
        benchmark::ClobberMemory();
    }
    finish(state, threads, 8);
}

void BM_TriadLauncher(benchmark::State& state) {
    const int threads = setThreads(state);
    Arrays& arr = arrays();
    if (!arr.ok) return state.SkipWithError("device allocation failed");
    std::optional<CompetingLoad> load;
    startLoad(state, load);
    for (auto _ : state) {
        launchTriad(arr.a, arr.b, arr.c, 3.0f, kItems);
        benchmark::ClobberMemory();
    }
    finish(state, threads, 12);
}

void BM_TriadOpenMP(benchmark::State& state) {
    const int threads = setThreads(state);
    Arrays& arr = arrays();
    if (!arr.ok) return state.SkipWithError("device allocation failed");
    std::optional<CompetingLoad> load;
    startLoad(state, load);
    float* __restrict__ a = arr.a;
    const float* __restrict__ b = arr.b;
    const float* __restrict__ c = arr.c;
    const float s = 3.0f;
    for (auto _ : state) {
#pragma omp parallel for schedule(static)
        for (int64_t i = 0; i < kItems; ++i) a[i] = b[i] + s * c[i];
        benchmark::ClobberMemory();
    }
    finish(state, threads, 12);
}

// Args: 1 thread, then all cores (0); quiet (0), then loaded (1).
#define PFX_YARDSTICK(fn)                 \
    BENCHMARK(fn)                         \
        ->ArgNames({"threads", "loaded"}) \
        ->ArgsProduct({{1, 0}, {0, 1}})   \
        ->UseRealTime()                   \
        ->Unit(benchmark::kMillisecond)
PFX_YARDSTICK(BM_CopyLauncher);
PFX_YARDSTICK(BM_CopyOpenMP);
PFX_YARDSTICK(BM_TriadLauncher);
PFX_YARDSTICK(BM_TriadOpenMP);

}  // namespace

BENCHMARK_MAIN();
