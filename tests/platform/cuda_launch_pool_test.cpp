// The launcher's worker pool: every launch shape gives the same results with 1, 2, 3 and all
// workers, with and without a worker held up inside a chunk, through the pool and on the
// caller; the worker count follows its setter and the environment; launches from other host
// threads are serialised and launches from inside a kernel run where they are made; a held-up
// worker's range of chunks is taken by the others; a hold sends short launches to the awake
// workers; sleeping workers are all woken for a launch that needs them; idle workers give their
// cores back once their look for the next launch is over.
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <time.h>

#include "cuda_test_helper.h"

namespace {

// An order-free kernel with float arithmetic (its results must be bit-identical however the
// blocks are shared), an integer count of every thread that ran, a float sum with atomics and a
// block sum (equal up to the order of additions).
__global__ void kShape1D(float* out, int* visits, float* atomicSum, double* blockSum, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    atomicAdd(visits, 1);
    if (i >= n) return;
    const float x = static_cast<float>(i);
    out[i] += std::sin(x * 0.001f) * 3.0f + x * 0.5f;
    atomicAdd(atomicSum, 0.25f * static_cast<float>(i % 17));
    pfxBlockAdd(blockSum, static_cast<double>(i) * 0.5);
}

__global__ void kShape2D(float* out, int* visits, int w, int h) {
    atomicAdd(visits, 1);
    const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const int y = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
    if (x >= w || y >= h) return;
    out[y * w + x] += std::sqrt(static_cast<float>(x * 3 + y)) + static_cast<float>(gridDim.x * blockIdx.y);
}

// Barrier kernel: each block mirrors its values through shared memory `rounds` times, adding
// the round number, then one thread writes the block's sum (order-free: a fixed tree in shared
// memory).
__global__ void kShapeSync(int* out, int* blockTotals, int n, int rounds) {
    __shared__ int s[256];
    const int t = static_cast<int>(threadIdx.x);
    const int i = static_cast<int>(blockIdx.x) * 256 + t;
    s[t] = i * 7 % 1000;
    for (int r = 0; r < rounds; ++r) {
        __syncthreads();
        const int mirrored = s[255 - t] + r;
        __syncthreads();
        s[t] = mirrored;
    }
    __syncthreads();
    if (i < n) out[i] = s[t];
    for (int stride = 128; stride > 0; stride >>= 1) {
        __syncthreads();
        if (t < stride) s[t] += s[t + stride];
    }
    if (t == 0) blockTotals[blockIdx.x] = s[0];
}

// Explicit 3-D grid of 3-D blocks: every (block, thread) slot once.
__global__ void kShape3D(int* slots) {
    const int block = static_cast<int>(blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z));
    const int thread = static_cast<int>(threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z));
    atomicAdd(&slots[block * static_cast<int>(blockDim.x * blockDim.y * blockDim.z) + thread], 1);
}

struct Result {
    std::vector<float> values;
    std::vector<int> ints;
    int visits = 0;
    float atomicSum = 0.0f;
    double blockSum = 0.0;
};

enum class Shape { k1D, k2D, kSync, k3D };
struct Case {
    const char* name;
    Shape shape;
    int n, w, h;
};
const Case kCases[] = {
    {"n 0", Shape::k1D, 0, 0, 0},           {"n 1", Shape::k1D, 1, 0, 0},
    {"n 255", Shape::k1D, 255, 0, 0},       {"n 256", Shape::k1D, 256, 0, 0},
    {"n 257", Shape::k1D, 257, 0, 0},       {"n 1M+3", Shape::k1D, (1 << 20) + 3, 0, 0},
    {"2-D 17 x 33", Shape::k2D, 0, 17, 33}, {"2-D 1000 x 3", Shape::k2D, 0, 1000, 3},
    {"2-D 3 x 999", Shape::k2D, 0, 3, 999}, {"sync 1", Shape::kSync, 1, 0, 0},
    {"sync 257", Shape::kSync, 257, 0, 0},  {"sync 40000", Shape::kSync, 40000, 0, 0},
    {"3-D grid", Shape::k3D, 0, 0, 0},
};

class CudaLaunchPool : public CudaSim {
protected:
    void TearDown() override {
        pfx_launch::setTestWorkerDelay(0, 0);
        pfx_launch::setInlineThresholdForTest(-1);
        CudaSim::TearDown();
    }

    Result run(const Case& c) {
        Result r;
        switch (c.shape) {
            case Shape::k1D: {
                float* out = upload(std::vector<float>(c.n + 300, 1.0f));
                int* visits = upload(std::vector<int>{0});
                float* fsum = upload(std::vector<float>{0.0f});
                double* dsum = upload(std::vector<double>{0.0});
                PFX_LAUNCH_1D(kShape1D, c.n, out, visits, fsum, dsum, c.n);
                r.values = download(out, c.n + 300);
                r.visits = download(visits, 1)[0];
                r.atomicSum = download(fsum, 1)[0];
                r.blockSum = download(dsum, 1)[0];
                for (void* p : {static_cast<void*>(out), static_cast<void*>(visits), static_cast<void*>(fsum),
                                static_cast<void*>(dsum)})
                    EXPECT_EQ(cudaFree(p), cudaSuccess);
                break;
            }
            case Shape::k2D: {
                float* out = upload(std::vector<float>(static_cast<size_t>(c.w) * c.h + 64, 2.0f));
                int* visits = upload(std::vector<int>{0});
                PFX_LAUNCH_2D(kShape2D, c.w, c.h, out, visits, c.w, c.h);
                r.values = download(out, static_cast<size_t>(c.w) * c.h + 64);
                r.visits = download(visits, 1)[0];
                EXPECT_EQ(cudaFree(out), cudaSuccess);
                EXPECT_EQ(cudaFree(visits), cudaSuccess);
                break;
            }
            case Shape::kSync: {
                const int blocks = (c.n + 255) / 256;
                int* out = upload(std::vector<int>(c.n, -1));
                int* totals = upload(std::vector<int>(blocks, -1));
                PFX_LAUNCH_1D_SYNC(kShapeSync, c.n, out, totals, c.n, 3);
                r.ints = download(out, c.n);
                const auto t = download(totals, blocks);
                r.ints.insert(r.ints.end(), t.begin(), t.end());
                EXPECT_EQ(cudaFree(out), cudaSuccess);
                EXPECT_EQ(cudaFree(totals), cudaSuccess);
                break;
            }
            case Shape::k3D: {
                const dim3 grid(5, 3, 4), block(4, 3, 2);
                int* slots = upload(std::vector<int>(60 * 24, 0));
                PFX_LAUNCH_GRID(kShape3D, grid, block, slots);
                r.ints = download(slots, 60 * 24);
                EXPECT_EQ(cudaFree(slots), cudaSuccess);
                break;
            }
        }
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        return r;
    }
};

// What a launch must give, computed on the host.
void expectMatchesReference(const Case& c, const Result& r) {
    switch (c.shape) {
        case Shape::k1D: {
            int bad = 0;
            float fsum = 0.0f;
            double dsum = 0.0;
            for (int i = 0; i < c.n + 300; ++i) {
                const float x = static_cast<float>(i);
                const float want = i < c.n ? 1.0f + (std::sin(x * 0.001f) * 3.0f + x * 0.5f) : 1.0f;
                bad += r.values[i] != want;
                if (i < c.n) {
                    fsum += 0.25f * static_cast<float>(i % 17);
                    dsum += static_cast<double>(i) * 0.5;
                }
            }
            EXPECT_EQ(bad, 0);
            EXPECT_EQ(r.visits, (c.n + 255) / 256 * 256);
            EXPECT_NEAR(r.atomicSum, fsum, 1e-5 * fsum + 1e-6);
            EXPECT_EQ(r.blockSum, dsum);  // halves of integers below 2^21: exact in double
            break;
        }
        case Shape::k2D: {
            const int gx = (c.w + 15) / 16, gy = (c.h + 15) / 16;
            int bad = 0;
            for (int i = 0; i < c.w * c.h + 64; ++i) {
                const int x = i % c.w, y = i / c.w;
                const float want = i < c.w * c.h ? 2.0f + (std::sqrt(static_cast<float>(x * 3 + y)) +
                                                           static_cast<float>(gx * (y / 16)))
                                                 : 2.0f;
                bad += r.values[i] != want;
            }
            EXPECT_EQ(bad, 0);
            EXPECT_EQ(r.visits, gx * gy * 256);
            break;
        }
        case Shape::kSync: {
            const int blocks = (c.n + 255) / 256;
            ASSERT_EQ(r.ints.size(), static_cast<size_t>(c.n + blocks));
            int bad = 0;
            // Three rounds: mirrored an odd number of times, plus 0 + 1 + 2.
            for (int i = 0; i < c.n; ++i) {
                const int b = i / 256, t = i % 256;
                bad += r.ints[i] != (b * 256 + 255 - t) * 7 % 1000 + 3;
            }
            for (int b = 0; b < blocks; ++b) {
                int sum = 0;
                for (int t = 0; t < 256; ++t) sum += (b * 256 + t) * 7 % 1000 + 3;
                bad += r.ints[c.n + b] != sum;
            }
            EXPECT_EQ(bad, 0);
            break;
        }
        case Shape::k3D: {
            int bad = 0;
            for (int v : r.ints) bad += v != 1;
            EXPECT_EQ(bad, 0);
            break;
        }
    }
}

}  // namespace

TEST_F(CudaLaunchPool, EveryShapeGivesTheSameResultsWithAnyWorkerCountAndAHeldUpWorker) {
    struct Mode {
        int workers;  // 0: all the processors available
        int delayMicros;
        bool pool;  // every launch of more than one block through the pool
    };
    const Mode modes[] = {{1, 0, true},    {2, 0, true},    {3, 0, true},    {0, 0, true},    {0, 0, false},
                          {2, 3000, true}, {3, 3000, true}, {0, 3000, true}, {0, 3000, false}};
    std::vector<Result> first(std::size(kCases));
    bool haveFirst = false;
    for (const Mode& m : modes) {
        const int workers = m.workers > 0 ? m.workers : pfxAvailableProcessors();
        pfxSetWorkerCount(workers);
        pfx_launch::setTestWorkerDelay(1, m.delayMicros);
        pfx_launch::setInlineThresholdForTest(m.pool ? 0 : -1);
        for (size_t k = 0; k < std::size(kCases); ++k) {
            const Case& c = kCases[k];
            SCOPED_TRACE(testing::Message()
                         << c.name << ", " << workers << " workers, delay " << m.delayMicros << " us, "
                         << (m.pool ? "pool" : "measured threshold"));
            const Result r = run(c);
            expectMatchesReference(c, r);
            if (!haveFirst) {
                first[k] = r;
                continue;
            }
            // Order-free results bit for bit; the sums with atomics to rounding.
            EXPECT_EQ(r.values, first[k].values);
            EXPECT_EQ(r.ints, first[k].ints);
            EXPECT_EQ(r.visits, first[k].visits);
            EXPECT_NEAR(r.atomicSum, first[k].atomicSum, 1e-5 * std::fabs(first[k].atomicSum));
            EXPECT_EQ(r.blockSum, first[k].blockSum);
        }
        haveFirst = true;
    }
}

TEST_F(CudaLaunchPool, InjectedFailuresAndDebugModeHoldOnThePool) {
    pfxSetWorkerCount(3);
    pfx_launch::setInlineThresholdForTest(0);
    PfxSimConfig cfg;
    cfg.failNthLaunch = 2;
    pfxSimConfigure(cfg);
    const Case big{"n 100000", Shape::k1D, 100000, 0, 0};
    expectMatchesReference(big, run(big));  // launch 1
    float* out = upload(std::vector<float>(1000, 0.0f));
    int* visits = upload(std::vector<int>{0});
    float* fsum = upload(std::vector<float>{0.0f});
    double* dsum = upload(std::vector<double>{0.0});
    pfxSetDebugLaunch(true);
    testing::internal::CaptureStderr();
    PFX_LAUNCH_1D(kShape1D, 1000, out, visits, fsum, dsum, 1000);  // launch 2: fails
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kernel kShape1D"), std::string::npos) << err;
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    EXPECT_EQ(download(visits, 1)[0], 0);                          // nothing ran
    PFX_LAUNCH_1D(kShape1D, 1000, out, visits, fsum, dsum, 1000);  // launch 3 runs
    EXPECT_EQ(download(visits, 1)[0], 1024);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    for (void* p : {static_cast<void*>(out), static_cast<void*>(visits), static_cast<void*>(fsum),
                    static_cast<void*>(dsum)})
        EXPECT_EQ(cudaFree(p), cudaSuccess);
}

TEST_F(CudaLaunchPool, WorkerCountFollowsTheSetterAndTheEnvironment) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const int available = pfxAvailableProcessors();
    EXPECT_GE(available, 1);
    EXPECT_LE(available, CPU_COUNT(&set));

    struct Step {
        const char* env;  // nullptr: unset
        int set;
        int want;  // 0: the processors available
    };
    const Step steps[] = {{nullptr, 3, 3}, {nullptr, 1, 1}, {nullptr, 0, 0}, {"2", 0, 2},
                          {"2", 5, 5},     {"zero", 0, 0},  {"-4", 0, 0},    {nullptr, -1, 0}};
    for (const Step& s : steps) {
        if (s.env)
            ASSERT_EQ(setenv("PFX_WORKERS", s.env, 1), 0);
        else
            ASSERT_EQ(unsetenv("PFX_WORKERS"), 0);
        pfxSetWorkerCount(s.set);
        EXPECT_EQ(pfxWorkerCount(), s.want > 0 ? s.want : available)
            << "PFX_WORKERS " << (s.env ? s.env : "unset") << ", set " << s.set;
    }
    ASSERT_EQ(unsetenv("PFX_WORKERS"), 0);
    pfxSetWorkerCount(0);
    {
        ScopedWorkerCount two(2);
        EXPECT_EQ(pfxWorkerCount(), 2);
    }
    EXPECT_EQ(pfxWorkerCount(), available);
}

namespace {

// Blocks of kBusy count themselves in and out of `active`; kProbe counts the moments it saw a
// kBusy block in progress.
__global__ void kBusy(int* active, int* done, int spin) {
    atomicAdd(active, 1);
    volatile int sink = 0;
    for (int k = 0; k < spin; ++k) sink = sink + k;
    atomicAdd(done, 1);
    atomicSub(active, 1);
}
__global__ void kProbe(const int* active, int* overlaps, int* done) {
    if (__atomic_load_n(active, __ATOMIC_SEQ_CST) != 0) atomicAdd(overlaps, 1);
    atomicAdd(done, 1);
}

__global__ void kInner(int* out, int base, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) out[base + i] += 1;
}
void launchInner(int* out, int base, int n) {
    PFX_LAUNCH_1D(kInner, n, out, base, n);
}
// Thread 0 of each block launches a 300-item kernel over the block's own slice, from inside
// the kernel (as a host callback reached from device code would on this runtime).
// Marks each block with whether the pool's first worker ran it.
__global__ void kWhoRan(int* byFirstWorker, int* visits) {
    if (threadIdx.x != 0) return;
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    atomicAdd(&visits[blockIdx.x], 1);
    byFirstWorker[blockIdx.x] = std::string(name) == "pfx-worker-1";
}

__global__ void kOuter(int* out) {
    if (threadIdx.x != 0) return;
    launchInner(out, static_cast<int>(blockIdx.x) * 300, 300);
}

}  // namespace

TEST_F(CudaLaunchPool, LaunchesFromAnotherHostThreadWaitForTheRunningLaunch) {
    pfxSetWorkerCount(std::max(3, pfxAvailableProcessors()));
    pfx_launch::setInlineThresholdForTest(0);
    pfx_launch::setTestWorkerDelay(1, 2000);  // keeps the busy launches running a while
    int* active = upload(std::vector<int>{0});
    int* overlaps = upload(std::vector<int>{0});
    int* busyDone = upload(std::vector<int>{0});
    int* probeDone = upload(std::vector<int>{0});
    constexpr int kRounds = 10, kBusyItems = 64 * 256, kProbeItems = 16 * 256;
    std::atomic<bool> go{false};
    std::thread other([&] {
        while (!go.load()) std::this_thread::yield();
        for (int r = 0; r < kRounds; ++r) PFX_LAUNCH_1D(kProbe, kProbeItems, active, overlaps, probeDone);
    });
    go = true;
    for (int r = 0; r < kRounds; ++r) PFX_LAUNCH_1D(kBusy, kBusyItems, active, busyDone, 300);
    other.join();
    EXPECT_EQ(download(overlaps, 1)[0], 0) << "a launch ran while another was running";
    EXPECT_EQ(download(busyDone, 1)[0], kRounds * kBusyItems);
    EXPECT_EQ(download(probeDone, 1)[0], kRounds * kProbeItems);
    for (int* p : {active, overlaps, busyDone, probeDone}) EXPECT_EQ(cudaFree(p), cudaSuccess);
}

// Each participant owns a contiguous range of the chunks and takes from it first; a worker held
// up inside its first chunk keeps only that chunk: the caller takes the rest of its range.
TEST_F(CudaLaunchPool, AHeldUpWorkersRangeIsTakenByTheOthers) {
    pfxSetWorkerCount(2);
    pfx_launch::setInlineThresholdForTest(0);
    pfx_launch::setTestWorkerDelay(1, 100000);
    constexpr int kBlocks = 64;  // 16 chunks of 4 blocks: blocks 32 to 63 are the worker's range
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        int* byWorker = upload(std::vector<int>(kBlocks, 0));
        int* visits = upload(std::vector<int>(kBlocks, 0));
        PFX_LAUNCH_1D(kWhoRan, kBlocks * 256, byWorker, visits);
        const auto who = download(byWorker, kBlocks), seen = download(visits, kBlocks);
        int byTheWorker = 0, workersRangeByOthers = 0;
        for (int b = 0; b < kBlocks; ++b) {
            EXPECT_EQ(seen[b], 1) << "block " << b;
            byTheWorker += who[b];
            workersRangeByOthers += b >= kBlocks / 2 && !who[b];
        }
        EXPECT_LE(byTheWorker, 4) << "the held-up worker ran more than its one chunk";
        EXPECT_GE(workersRangeByOthers, kBlocks / 2 - 4);
        for (int* q : {byWorker, visits}) EXPECT_EQ(cudaFree(q), cudaSuccess);
    }
}

TEST_F(CudaLaunchPool, ALaunchFromInsideAKernelRunsWhereItIsMade) {
    for (int workers : {1, 3, pfxAvailableProcessors()}) {
        pfxSetWorkerCount(workers);
        pfx_launch::setInlineThresholdForTest(0);
        constexpr int kBlocks = 50;
        int* out = upload(std::vector<int>(kBlocks * 300, 0));
        const uint64_t before = pfxSimLaunchCount();
        PFX_LAUNCH_1D(kOuter, kBlocks * 256, out);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(pfxSimLaunchCount() - before, 1u + kBlocks);
        const auto got = download(out, kBlocks * 300);
        int bad = 0;
        for (int v : got) bad += v != 1;
        EXPECT_EQ(bad, 0) << workers << " workers";
        EXPECT_EQ(cudaFree(out), cudaSuccess);
    }
}

// Each block's thread 0 works for about 3 us and marks whether a pool worker ran the block.
__global__ void kBusyWho(int* byWorker) {
    if (threadIdx.x != 0) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(3);
    while (std::chrono::steady_clock::now() < until) {
    }
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    byWorker[blockIdx.x] = std::string(name).rfind("pfx-worker", 0) == 0;
}

// A launch of about 15 us of work runs on the caller (waking sleeping workers costs more), but
// through the pool while a hold keeps the workers awake; holds nest. (Without a hold a launch
// may still reach the pool after a block was descheduled and measured long: the launch site's
// estimate then stays high for a dozen launches, so on a busy machine the test looks for one
// window of 20 launches, among up to thirty, in which at most 5 reached a worker: a machine
// loaded several times over, as when the test command runs its flavours side by side, needs more
// than a few.)
TEST_F(CudaLaunchPool, AHoldSendsShortLaunchesToTheAwakeWorkers) {
    pfxSetWorkerCount(2);
    constexpr int kBlocks = 5;
    int* byWorker = upload(std::vector<int>(kBlocks, 0));
    // Runs the launch `tries` times (held: until a worker runs a block); the launches in which a
    // worker ran a block.
    auto launchesAWorkerJoined = [&](int tries, bool untilOne) {
        int joined = 0;
        for (int t = 0; t < tries && !(untilOne && joined > 0); ++t) {
            EXPECT_EQ(cudaMemset(byWorker, 0, kBlocks * sizeof(int)), cudaSuccess);
            PFX_LAUNCH_1D(kBusyWho, kBlocks * 256, byWorker);
            int any = 0;
            for (int v : download(byWorker, kBlocks)) any |= v;
            joined += any;
        }
        return joined;
    };
    auto aQuietWindow = [&] {
        for (int window = 0; window < 30; ++window)
            if (launchesAWorkerJoined(20, false) <= 5) return true;
        return false;
    };
    launchesAWorkerJoined(3, false);  // the launch site measures its blocks
    EXPECT_TRUE(aQuietWindow()) << "no hold: the launch stays on the caller";
    pfxHoldWorkersAwake(true);
    pfxHoldWorkersAwake(true);
    EXPECT_EQ(launchesAWorkerJoined(2000, true), 1) << "held";
    pfxHoldWorkersAwake(false);
    EXPECT_EQ(launchesAWorkerJoined(2000, true), 1) << "one of two holds still open";
    pfxHoldWorkersAwake(false);
    pfxHoldWorkersAwake(false);  // one close too many changes nothing
    EXPECT_TRUE(aQuietWindow()) << "every hold closed";
    EXPECT_EQ(cudaFree(byWorker), cudaSuccess);
}

// Each block's thread 0 notes its thread, arrives, and waits (yielding its core, for at most two
// seconds) until `expected` blocks have arrived: the blocks finish together only when every
// participant runs one at the same time.
__global__ void kMeetAll(unsigned long* who, int* arrived, int expected) {
    if (threadIdx.x != 0) return;
    who[blockIdx.x] = static_cast<unsigned long>(pthread_self());
    atomicAdd(arrived, 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (__atomic_load_n(arrived, __ATOMIC_ACQUIRE) < expected && std::chrono::steady_clock::now() < until)
        sched_yield();
}

// Workers asleep when a launch comes are all woken for it, those the caller does not wake
// itself by the workers it woke (a relay): a launch of one block per participant, each block
// waiting for all the others, meets on as many threads as there are participants, launch after
// launch and whether or not a hold is open.
TEST_F(CudaLaunchPool, SleepingWorkersAreAllWokenForALaunch) {
    constexpr int kWorkers = 7;  // the caller and six workers: two wakes, then two hops of the relay
    pfxSetWorkerCount(kWorkers);
    pfx_launch::setInlineThresholdForTest(0);
    unsigned long* who = upload(std::vector<unsigned long>(kWorkers, 0));
    int* arrived = upload(std::vector<int>{0});
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const bool held = round == 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // every worker falls asleep
        if (held) pfxHoldWorkersAwake(true);
        EXPECT_EQ(cudaMemset(arrived, 0, sizeof(int)), cudaSuccess);
        const auto t0 = std::chrono::steady_clock::now();
        PFX_LAUNCH_1D_BLOCK(kMeetAll, kWorkers, 1, who, arrived, kWorkers);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        if (held) pfxHoldWorkersAwake(false);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1)) << "a block waited in vain";
        const auto threads = download(who, kWorkers);
        EXPECT_EQ(std::set<unsigned long>(threads.begin(), threads.end()).size(),
                  static_cast<size_t>(kWorkers));
    }
    for (void* q : {static_cast<void*>(who), static_cast<void*>(arrived)})
        EXPECT_EQ(cudaFree(q), cudaSuccess);
}

// Idle workers look for the next launch only for a bounded while (yielding their core), then
// sleep: after a launch on seven workers and a pause longer than any look, the process uses
// almost no processor time over the next 100 ms (workers that kept looking would use several
// hundred milliseconds of it).
TEST_F(CudaLaunchPool, IdleWorkersGiveBackTheirCores) {
    constexpr int kWorkers = 7;
    pfxSetWorkerCount(kWorkers);
    pfx_launch::setInlineThresholdForTest(0);
    unsigned long* who = upload(std::vector<unsigned long>(kWorkers, 0));
    int* arrived = upload(std::vector<int>{0});
    PFX_LAUNCH_1D_BLOCK(kMeetAll, kWorkers, 1, who, arrived, kWorkers);  // every worker ran
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    auto processMs = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // past every look
    const double before = processMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LT(processMs() - before, 20.0) << "idle workers kept their cores";
    for (void* q : {static_cast<void*>(who), static_cast<void*>(arrived)})
        EXPECT_EQ(cudaFree(q), cudaSuccess);
}
