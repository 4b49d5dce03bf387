// The memory-bandwidth yardstick: copy and triad kernels through the launcher, and the same
// loops written as plain OpenMP, at one thread and at all cores. Bytes processed count every
// array read or written once (copy 8 B per item, triad 12 B per item).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>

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

// Arg 0: threads (0 = all cores).
int setThreads(benchmark::State& state) {
    const int t = state.range(0) > 0 ? static_cast<int>(state.range(0)) : pfxAvailableProcessors();
    omp_set_num_threads(t);  // the plain loops
    pfxSetWorkerCount(t);    // the launcher
    return t;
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

// Arg: 1 thread, then all cores (0).
BENCHMARK(BM_CopyLauncher)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyOpenMP)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TriadLauncher)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TriadOpenMP)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
