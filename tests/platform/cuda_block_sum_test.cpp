// Per-block reductions: the block sum, minimum and maximum helpers, and barriers with __shared__ memory in
// _SYNC launches, each against a serial reference, with threads that return early. The card-branch
// flavour (test_card) runs them too, with the helpers' card path.
#include <algorithm>
#include <climits>
#include <numeric>

#include "cuda_test_helper.h"

namespace {

// Values in [-50000, 50000), a third of them multiples of 3.
std::vector<int> sampleValues(int n) {
    std::vector<int> v(n);
    uint32_t h = 12345;
    for (int i = 0; i < n; ++i) {
        h = h * 1664525u + 1013904223u;
        v[i] = static_cast<int>(h >> 8) % 100000 - 50000;
    }
    return v;
}

struct Sums {
    int sumI;
    unsigned int count;
    unsigned long long sumU64;
    float halves;
    double quarters;
    int lowest = 0x7FFFFFFF, highest = -0x7FFFFFFF - 1;
};

// Threads past n and threads whose value is a multiple of 3 return before adding.
__global__ void kBlockSums(const int* v, int n, Sums* s) {
    PFX_BLOCK_SUMS;
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    if (v[i] % 3 == 0) return;
    pfxBlockAdd(&s->sumI, v[i]);
    pfxBlockAdd(&s->count, 1u);
    pfxBlockAdd(&s->sumU64, static_cast<unsigned long long>(v[i] + 50000) * 1000003ull);
    pfxBlockAdd(&s->halves, 0.5f);
    pfxBlockAdd(&s->quarters, v[i] * 0.25);
    pfxBlockMin(&s->lowest, v[i]);
    pfxBlockMax(&s->highest, v[i]);
}

// The maximum of the values that are not multiples of 3, and their count, into one record. Without
// PFX_BLOCK_SUMS: on the card path each call adds with its own atomic.
__global__ void kBlockMax(const int* v, int n, int* maxOut, int* countOut) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    if (v[i] % 3 == 0) return;
    pfxBlockMax(maxOut, v[i]);
    pfxBlockAdd(countOut, 1);
}

// More distinct targets per block than the accumulator holds.
__global__ void kManyTargets(int* bins, int nbins, int n) {
    PFX_BLOCK_SUMS;
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    pfxBlockAdd(&bins[i % nbins], i % 5);
}

// Classic shared-memory tree sum of each block; threads past n return before the first barrier.
__global__ void kTreeSum(const int* v, int n, int* blockSums, int* total) {
    PFX_BLOCK_SUMS;
    __shared__ int s[256];
    const int t = static_cast<int>(threadIdx.x);
    const int i = static_cast<int>(blockIdx.x) * 256 + t;
    if (i >= n) return;
    s[t] = v[i];
    __syncthreads();
    const int count = min(256, n - static_cast<int>(blockIdx.x) * 256);
    for (int stride = 128; stride > 0; stride >>= 1) {
        if (t < stride && t + stride < count) s[t] += s[t + stride];
        __syncthreads();
    }
    if (t == 0) blockSums[blockIdx.x] = s[0];
    pfxBlockAdd(total, v[i]);  // the helper works inside barrier kernels too
}

// Rotates the block's values by one place per round through shared memory; without a real
// barrier a thread would read its neighbour's slot before the neighbour wrote it.
__global__ void kRotate(int* out, int rounds) {
    __shared__ int s[256];
    const int t = static_cast<int>(threadIdx.x);
    s[t] = static_cast<int>(blockIdx.x) * 1000 + t;
    for (int r = 0; r < rounds; ++r) {
        __syncthreads();
        const int next = s[(t + 1) % 256];
        __syncthreads();
        s[t] = next;
    }
    __syncthreads();
    out[blockIdx.x * 256 + t] = s[t];
}

// Every thread adds 1 to its block's own target; after a barrier, thread 0 reads that target. The
// block's sum reaches the target in one add when the block ends, so thread 0 still reads 0 (with
// an atomic add per thread it would read the whole block).
__global__ void kSumReachesTheTargetAtTheBlocksEnd(int* perBlock, int* seen) {
    PFX_BLOCK_SUMS;
    pfxBlockAdd(&perBlock[blockIdx.x], 1);
    __syncthreads();
    if (threadIdx.x == 0) seen[blockIdx.x] = atomicAdd(&perBlock[blockIdx.x], 0);
}

__global__ void kBarrierOutsideSync(int* x) {
    __syncthreads();
    x[0] = 1;
}

void launchBarrierOutsideSync(int* x) {
    PFX_LAUNCH_SINGLE(kBarrierOutsideSync, x);
}

}  // namespace

using CudaBlockSum = CudaSim;
using CudaBarrier = CudaSim;

TEST_F(CudaBlockSum, SumsOverCallingThreadsMatchTheSerialReference) {
    for (int threads : threadCounts()) {
        pfxSetWorkerCount(threads);
        for (int n : {1, 255, 256, 257, 100000}) {
            const auto v = sampleValues(n);
            Sums ref{};
            for (int x : v) {
                if (x % 3 == 0) continue;
                ref.sumI += x;
                ref.count += 1;
                ref.sumU64 += static_cast<unsigned long long>(x + 50000) * 1000003ull;
                ref.halves += 0.5f;
                ref.quarters += x * 0.25;
                ref.lowest = std::min(ref.lowest, x);
                ref.highest = std::max(ref.highest, x);
            }
            int* dv = upload(v);
            Sums* ds = upload(std::vector<Sums>{Sums{}});
            PFX_LAUNCH_1D(kBlockSums, n, dv, n, ds);
            const Sums got = download(ds, 1)[0];
            SCOPED_TRACE(testing::Message() << "n " << n << ", threads " << threads);
            EXPECT_EQ(got.sumI, ref.sumI);
            EXPECT_EQ(got.count, ref.count);
            EXPECT_EQ(got.sumU64, ref.sumU64);
            EXPECT_EQ(got.halves, ref.halves);      // exact in float
            EXPECT_EQ(got.quarters, ref.quarters);  // exact in double
            EXPECT_EQ(got.lowest, ref.lowest);
            EXPECT_EQ(got.highest, ref.highest);
            EXPECT_EQ(cudaFree(dv), cudaSuccess);
            EXPECT_EQ(cudaFree(ds), cudaSuccess);
        }
    }
}

TEST_F(CudaBlockSum, BlockMaximaMatchTheSerialMaximumAndKeepAHigherStart) {
    for (int threads : threadCounts()) {
        pfxSetWorkerCount(threads);
        for (int n : {1, 255, 257, 100000}) {
            const auto v = sampleValues(n);
            int ref = INT32_MIN, count = 0;
            for (int x : v)
                if (x % 3 != 0) ref = std::max(ref, x), ++count;
            // A start below every value gives the maximum; one above every value stays.
            for (int start : {INT32_MIN, 60000}) {
                int* dv = upload(v);
                int* dm = upload(std::vector<int>{start});
                int* dc = upload(std::vector<int>{0});
                PFX_LAUNCH_1D(kBlockMax, n, dv, n, dm, dc);
                SCOPED_TRACE(testing::Message()
                             << "n " << n << ", threads " << threads << ", start " << start);
                EXPECT_EQ(download(dm, 1)[0], std::max(ref, start));
                EXPECT_EQ(download(dc, 1)[0], count);
                for (int* p : {dv, dm, dc}) EXPECT_EQ(cudaFree(p), cudaSuccess);
            }
        }
    }
}

TEST_F(CudaBlockSum, ManyTargetsInOneBlockStillSumExactly) {
    const int n = 10000, nbins = 40;
    std::vector<int> ref(nbins, 7);
    for (int i = 0; i < n; ++i) ref[i % nbins] += i % 5;
    int* bins = upload(std::vector<int>(nbins, 7));
    PFX_LAUNCH_1D(kManyTargets, n, bins, nbins, n);
    EXPECT_EQ(download(bins, nbins), ref);
    // Nothing is left over for the next launch.
    PFX_LAUNCH_1D(kManyTargets, 0, bins, nbins, 0);
    PFX_LAUNCH_SINGLE(kManyTargets, bins, nbins, 1);
    EXPECT_EQ(download(bins, nbins), ref);
    EXPECT_EQ(cudaFree(bins), cudaSuccess);
}

TEST_F(CudaBlockSum, ABlocksSumReachesItsTargetOnceWhenTheBlockEnds) {
    for (int threads : threadCounts()) {
        pfxSetWorkerCount(threads);
        const int blocks = 23;
        int* perBlock = upload(std::vector<int>(blocks, 0));
        int* seen = upload(std::vector<int>(blocks, -1));
        PFX_LAUNCH_1D_SYNC(kSumReachesTheTargetAtTheBlocksEnd, blocks * 256, perBlock, seen);
        EXPECT_EQ(download(seen, blocks), std::vector<int>(blocks, 0)) << threads;
        EXPECT_EQ(download(perBlock, blocks), std::vector<int>(blocks, 256)) << threads;
        for (int* p : {perBlock, seen}) EXPECT_EQ(cudaFree(p), cudaSuccess);
    }
}

TEST_F(CudaBarrier, SharedMemoryTreeSumsWithEarlyReturnsMatchTheSerialReference) {
    for (int threads : threadCounts()) {
        pfxSetWorkerCount(threads);
        for (int n : {1, 255, 256, 257, 100000}) {
            const auto v = sampleValues(n);
            const int blocks = (n + 255) / 256;
            std::vector<int> ref(blocks, 0);
            for (int i = 0; i < n; ++i) ref[i / 256] += v[i];
            int* dv = upload(v);
            int* sums = upload(std::vector<int>(blocks, -1));
            int* total = upload(std::vector<int>{0});
            PFX_LAUNCH_1D_SYNC(kTreeSum, n, dv, n, sums, total);
            EXPECT_EQ(cudaGetLastError(), cudaSuccess);
            EXPECT_EQ(download(sums, blocks), ref) << "n " << n << ", threads " << threads;
            EXPECT_EQ(download(total, 1)[0], std::accumulate(v.begin(), v.end(), 0));
            for (int* p : {dv, sums, total}) EXPECT_EQ(cudaFree(p), cudaSuccess);
        }
    }
}

TEST_F(CudaBarrier, BarriersMakeEveryThreadWait) {
    for (int threads : threadCounts()) {
        pfxSetWorkerCount(threads);
        const int blocks = 37, rounds = 5;
        int* out = nullptr;
        ASSERT_EQ(cudaMalloc(&out, blocks * 256 * sizeof(int)), cudaSuccess);
        PFX_LAUNCH_1D_SYNC(kRotate, blocks * 256, out, rounds);
        const auto got = download(out, blocks * 256);
        int bad = 0;
        for (int b = 0; b < blocks; ++b)
            for (int t = 0; t < 256; ++t) bad += got[b * 256 + t] != b * 1000 + (t + rounds) % 256;
        EXPECT_EQ(bad, 0) << threads;
        EXPECT_EQ(cudaFree(out), cudaSuccess);
    }
}

TEST_F(CudaBarrier, SyncLaunchesHonourSkipsAndInjectedFailures) {
    int* sums = upload(std::vector<int>{-1});
    int* total = upload(std::vector<int>{0});
    PFX_LAUNCH_1D_SYNC(kTreeSum, 0, nullptr, 0, sums, total);
    PfxSimConfig cfg;
    cfg.failNthLaunch = 1;
    pfxSimConfigure(cfg);
    int* dv = upload(std::vector<int>{4});
    PFX_LAUNCH_1D_SYNC(kTreeSum, 1, dv, 1, sums, total);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    EXPECT_EQ(download(sums, 1)[0], -1);
    PFX_LAUNCH_1D_SYNC(kTreeSum, 1, dv, 1, sums, total);
    EXPECT_EQ(download(sums, 1)[0], 4);
    for (int* p : {dv, sums, total}) EXPECT_EQ(cudaFree(p), cudaSuccess);
}

TEST(CudaBarrierDeathTest, SyncthreadsOutsideASyncLaunchStopsWithAMessage) {
    if (!PFX_CPU_SHAPES) GTEST_SKIP() << "the card-branch flavour runs every launch with barriers";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int x = 0;
    EXPECT_DEATH(launchBarrierOutsideSync(&x),
                 "__syncthreads\\(\\) was called by a kernel that was not launched with "
                 "PFX_LAUNCH_1D_SYNC");
}
