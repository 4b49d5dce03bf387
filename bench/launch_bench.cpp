// The cost of a launch, and where the launcher's small-launch threshold comes from: the copy
// kernel (the cheapest per block of the engine's kernels) over 1 to 1,024 blocks of 256 items,
// run three ways: on the caller alone (one worker), always through the worker pool (threshold
// 0, all workers), and as the launcher decides (all workers, the measured threshold). Quiet and
// under the competing load. The pool pays off from the size where its time per launch drops
// below the caller's; the caller's time at that size is the threshold (bench/README.md).
//
// BM_LaunchClearGrid: the step's grid clear as it runs (seven clears of the 64^3 transfer grids
// back to back: u, v, w and their weights, then the cell counts; about 1,040 blocks each), at
// one thread and all, quiet: the cost of short launches that follow each other, per launch.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "fluid/kernels/engine_kernels.h"
#include "fluid/kernels/memory_yardstick.h"
#include "platform/cuda/pfx_cuda.h"

#include "competing_load.h"

namespace {

enum Mode { kCaller = 0, kPool = 1, kDecided = 2 };

// Arg 0: blocks; arg 1: mode; arg 2: loaded.
void BM_LaunchCopy(benchmark::State& state) {
    const int64_t n = state.range(0) * 256;
    const auto mode = static_cast<Mode>(state.range(1));
    pfxSetWorkerCount(mode == kCaller ? 1 : pfxAvailableProcessors());
    pfx_launch::setInlineThresholdForTest(mode == kPool ? 0 : -1);
    float *in = nullptr, *out = nullptr;
    if (cudaMalloc(&in, n * sizeof(float)) != cudaSuccess ||
        cudaMalloc(&out, n * sizeof(float)) != cudaSuccess)
        return state.SkipWithError("device allocation failed");
    launchCopy(in, out, n);  // measures the launch site's blocks
    std::optional<CompetingLoad> load;
    if (state.range(2) != 0) load.emplace();
    for (auto _ : state) {
        launchCopy(in, out, n);
        benchmark::ClobberMemory();
    }
    load.reset();
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["us_per_launch"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    pfx_launch::setInlineThresholdForTest(-1);
    pfxSetWorkerCount(0);
    cudaFree(in);
    cudaFree(out);
}

BENCHMARK(BM_LaunchCopy)
    ->ArgNames({"blocks", "mode", "loaded"})
    ->ArgsProduct({{1, 2, 4, 8, 16, 32, 64, 128, 256, 1024}, {kCaller, kPool, kDecided}, {0, 1}})
    ->UseRealTime()
    ->MinTime(0.2);

// Arg 0: threads (0 = all cores); arg 1: cells per side.
void BM_LaunchClearGrid(benchmark::State& state) {
    const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : pfxAvailableProcessors();
    const int n = static_cast<int>(state.range(1));
    pfxSetWorkerCount(threads);
    const int faces = (n + 1) * n * n, cells = n * n * n;
    std::vector<float*> f(6, nullptr);
    int* count = nullptr;
    bool ok = cudaMalloc(&count, cells * sizeof(int)) == cudaSuccess;
    for (float*& a : f) ok = ok && cudaMalloc(&a, faces * sizeof(float)) == cudaSuccess;
    if (!ok) return state.SkipWithError("device allocation failed");
    auto clear = [&] {
        for (float* a : f) FluidCuda::launchClearF(a, faces);
        FluidCuda::launchClearI(count, cells);
    };
    clear();  // measures the launch sites' blocks
    for (auto _ : state) {
        clear();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (6ll * faces * 4 + 4ll * cells));
    state.counters["threads"] = threads;
    state.counters["us_per_launch"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 7e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    pfxSetWorkerCount(0);
    for (float* a : f) cudaFree(a);
    cudaFree(count);
}

BENCHMARK(BM_LaunchClearGrid)
    ->ArgNames({"threads", "n"})
    ->ArgsProduct({{1, 2, 4, 0}, {32, 64, 128}})
    ->UseRealTime()
    ->MinTime(0.3);

}  // namespace

BENCHMARK_MAIN();
