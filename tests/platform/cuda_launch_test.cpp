// The launcher: grid shapes, skipped configurations, argument evaluation, injected launch
// failures and debug mode.
#include <cstdlib>
#include <string>

#include "cuda_test_helper.h"

namespace {

// Adds i + 1 to out[i] for i < n (so a double visit shows) and counts every thread that ran.
__global__ void kStamp(int* out, int* calls, int64_t n) {
    // Counted before the bounds check, so threads in the padded tail of the last block count too;
    // the tests compare calls with the whole launched thread count, rounded up to full blocks.
    atomicAdd(calls, 1);
    // Widened to 64 bits before multiplying so that large launches such as 1 << 20 items cannot
    // overflow the index.
    const int64_t i = static_cast<int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (i >= n) return;
    // Index 4 holds 5 after one visit and 10 after two, which the exact comparison in the test
    // catches.
    out[i] += static_cast<int>(i) + 1;
}

// Counts the threads that ran.
__global__ void kCount(int* calls) {
    atomicAdd(calls, 1);
}

// Column kernel over w x h.
__global__ void kColumns(int* out, int* calls, int w, int h) {
    // Every thread counts, including those outside w x h that return at once, so the caller can
    // check the rounded-up block count.
    atomicAdd(calls, 1);
    const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const int y = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
    if (x >= w || y >= h) return;
    // Row-major cell index: for w = 17, cell (x = 3, y = 2) is 2 * 17 + 3 = 37 and receives 38.
    out[y * w + x] += y * w + x + 1;
}

// Marks slot (block, thread) of an explicit 3-D launch and checks the built-in sizes.
__global__ void kGrid3(int* slots, int* wrong) {
    // Any thread that sees sizes other than grid 3 x 2 x 2 and block 4 x 3 x 2 adds to wrong,
    // which the test expects to stay 0.
    if (gridDim.x != 3 || gridDim.y != 2 || gridDim.z != 2 || blockDim.x != 4 || blockDim.y != 3 ||
        blockDim.z != 2)
        atomicAdd(wrong, 1);
    // Linear block number in 0..11 with x fastest, e.g. blockIdx (2, 1, 1) gives 2 + 3 * (1 + 2 *
    // 1) = 11.
    const int block = static_cast<int>(blockIdx.x + 3 * (blockIdx.y + 2 * blockIdx.z));
    // Linear thread number in 0..23 with x fastest, e.g. threadIdx (3, 2, 1) gives 3 + 4 * (2 + 3
    // * 1) = 23.
    const int thread = static_cast<int>(threadIdx.x + 4 * (threadIdx.y + 3 * threadIdx.z));
    // The 12 * 24 = 288 slots each belong to one (block, thread) pair, so any count other than 1
    // shows a missed or repeated thread.
    atomicAdd(&slots[block * 24 + thread], 1);
}

// Writes what a single-thread launch sees.
__global__ void kSingle(int* rec) {
    // Incremented rather than set, so more than one run would leave a value above 1.
    rec[0] += 1;
    rec[1] = static_cast<int>(threadIdx.x + threadIdx.y + threadIdx.z);
    rec[2] = static_cast<int>(blockIdx.x + blockIdx.y + blockIdx.z);
    // Product of the block sizes, so 1 means a 1 x 1 x 1 block; rec[4] does the same for the grid.
    rec[3] = static_cast<int>(blockDim.x * blockDim.y * blockDim.z);
    rec[4] = static_cast<int>(gridDim.x * gridDim.y * gridDim.z);
}

// Device global written by kNoArgs; the test sets and reads it straight from host code.
__device__ int g_noArgRuns;
__global__ void kNoArgs() {
    g_noArgRuns += 1;
}

// Templated so the launch macros are shown to accept a kernel named with template arguments.
template <class T>
__global__ void kFill(T* out, T value, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    out[i] = value;
}

// Increments the counter and returns the new value, letting a test see how many times a macro
// argument was evaluated.
int bump(int& counter) {
    return ++counter;
}

// Allocates n ints of device memory and zeroes them; failures are recorded as test failures and
// the pointer is still returned.
int* zeros(size_t n) {
    int* d = nullptr;
    EXPECT_EQ(cudaMalloc(&d, n * sizeof(int)), cudaSuccess);
    EXPECT_EQ(cudaMemset(d, 0, n * sizeof(int)), cudaSuccess);
    return d;
}

}  // namespace

using CudaLaunch = CudaSim;

// PFX_LAUNCH_1D (blocks of 256) and PFX_LAUNCH_1D_BLOCK with other block sizes.
TEST_F(CudaLaunch, OneDimensionalLaunchesCoverEachItemOnce) {
    // Sizes on both sides of the block sizes 32 and 256, plus 0 and sizes that are no multiple of
    // any block.
    const int64_t sizes[] = {0, 1, 31, 32, 33, 255, 256, 257, 100003, 1 << 20};
    // 256 goes through PFX_LAUNCH_1D, the others through PFX_LAUNCH_1D_BLOCK; 1000 is not a power
    // of two.
    const unsigned int blockSizes[] = {256, 32, 1000};
    constexpr int64_t kTail = 300;  // untouched slots after n
    // Repeats every case for each worker count that threadCounts returns.
    for (int threads : threadCounts()) {
        pfxSetWorkerCount(threads);
        for (unsigned int block : blockSizes)
            for (int64_t n : sizes) {
                // The kTail extra slots catch any write past n; for n = 0 only the tail exists.
                int* out = zeros(n + kTail);
                int* calls = zeros(1);
                if (block == 256)
                    PFX_LAUNCH_1D(kStamp, n, out, calls, n);
                else
                    PFX_LAUNCH_1D_BLOCK(kStamp, n, block, out, calls, n);
                EXPECT_EQ(cudaGetLastError(), cudaSuccess);
                const auto host = download(out, n + kTail);
                int64_t bad = 0;
                for (int64_t i = 0; i < n + kTail; ++i)
                    bad += host[i] != (i < n ? static_cast<int>(i) + 1 : 0);
                EXPECT_EQ(bad, 0) << "n " << n << ", block " << block << ", threads " << threads;
                // Whole blocks run: n = 33 with block 32 gives (33 + 31) / 32 = 2 blocks, so 64
                // calls; n = 0 gives none.
                EXPECT_EQ(download(calls, 1)[0], (n + block - 1) / block * block)
                    << "n " << n << ", block " << block;
                EXPECT_EQ(cudaFree(out), cudaSuccess);
                EXPECT_EQ(cudaFree(calls), cudaSuccess);
            }
    }
}

TEST_F(CudaLaunch, TwoDimensionalLaunchesCoverRaggedColumnGrids) {
    // Ragged shapes that do not divide by 16, plus empty and negative sides, which must launch
    // nothing.
    const int shapes[][2] = {{1, 1}, {16, 16}, {17, 33}, {100, 3}, {3, 100}, {0, 5}, {5, 0}, {-4, 9}};
    for (int threads : threadCounts()) {
        pfxSetWorkerCount(threads);
        for (const auto& s : shapes) {
            const int w = s[0], h = s[1];
            // A zero or negative side means no cells; the size_t product avoids int overflow.
            const size_t cells = (w > 0 && h > 0) ? size_t(w) * h : 0;
            int* out = zeros(cells + 64);
            int* calls = zeros(1);
            PFX_LAUNCH_2D(kColumns, w, h, out, calls, w, h);
            const auto host = download(out, cells + 64);
            size_t bad = 0;
            for (size_t i = 0; i < cells + 64; ++i)
                bad += host[i] != (i < cells ? static_cast<int>(i) + 1 : 0);
            EXPECT_EQ(bad, 0u) << w << " x " << h;
            // Blocks are 16 x 16: for 17 x 33 that is 2 * 3 = 6 blocks, so 6 * 256 = 1536 thread
            // calls.
            const int blocks = cells ? ((w + 15) / 16) * ((h + 15) / 16) : 0;
            EXPECT_EQ(download(calls, 1)[0], blocks * 256) << w << " x " << h;
            EXPECT_EQ(cudaFree(out), cudaSuccess);
            EXPECT_EQ(cudaFree(calls), cudaSuccess);
        }
    }
    // Checked once after all shapes, so no empty or ragged launch may leave an error pending.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(CudaLaunch, SingleLaunchRunsOneThreadOfOneBlock) {
    int* rec = zeros(5);
    PFX_LAUNCH_SINGLE(kSingle, rec);
    const auto host = download(rec, 5);
    // The kernel ran once, from thread (0, 0, 0) of block (0, 0, 0), in a grid of one block of one
    // thread.
    EXPECT_EQ(host[0], 1);
    EXPECT_EQ(host[1], 0);
    EXPECT_EQ(host[2], 0);
    EXPECT_EQ(host[3], 1);
    EXPECT_EQ(host[4], 1);
    EXPECT_EQ(cudaFree(rec), cudaSuccess);

    // Reset from the host before two launches, so 2 shows that each launch without arguments ran
    // exactly once.
    g_noArgRuns = 0;
    PFX_LAUNCH_SINGLE(kNoArgs);
    PFX_LAUNCH_SINGLE(kNoArgs);
    EXPECT_EQ(g_noArgRuns, 2);
}

TEST_F(CudaLaunch, ExplicitGridVisitsEveryBlockAndThreadOnce) {
    int* slots = zeros(12 * 24);
    int* wrong = zeros(1);
    // 3 x 2 x 2 blocks of 4 x 3 x 2 threads, the sizes kGrid3 checks.
    PFX_LAUNCH_GRID(kGrid3, dim3(3, 2, 2), dim3(4, 3, 2), slots, wrong);
    const auto host = download(slots, 12 * 24);
    for (int i = 0; i < 12 * 24; ++i) EXPECT_EQ(host[i], 1) << "slot " << i;
    EXPECT_EQ(download(wrong, 1)[0], 0);
    EXPECT_EQ(cudaFree(slots), cudaSuccess);
    EXPECT_EQ(cudaFree(wrong), cudaSuccess);
}

TEST_F(CudaLaunch, TemplateKernelsLaunch) {
    float* out = nullptr;
    ASSERT_EQ(cudaMalloc(&out, 300 * sizeof(float)), cudaSuccess);
    // 300 items take two blocks of 256; the 212 threads past 300 return without writing.
    PFX_LAUNCH_1D(kFill<float>, 300, out, 2.5f, 300);
    for (float v : download(out, 300)) ASSERT_EQ(v, 2.5f);
    EXPECT_EQ(cudaFree(out), cudaSuccess);
}

TEST_F(CudaLaunch, ConfigurationsThatCannotBePushedAreSkippedSilently) {
    int* calls = zeros(1);
    // Remembers the launch counter to show that none of the configurations below is counted as a
    // launch.
    const uint64_t launches = pfxSimLaunchCount();
    PFX_LAUNCH_GRID(kCount, dim3(1), dim3(1025), calls);         // too many threads
    PFX_LAUNCH_GRID(kCount, dim3(1), dim3(32, 32, 2), calls);    // 2048 threads
    PFX_LAUNCH_GRID(kCount, dim3(1), dim3(1, 1, 65), calls);     // z beyond 64
    PFX_LAUNCH_GRID(kCount, dim3(1, 65536), dim3(1), calls);     // grid.y beyond 65535
    PFX_LAUNCH_GRID(kCount, dim3(1, 1, 65536), dim3(1), calls);  // grid.z beyond 65535
    PFX_LAUNCH_GRID(kCount, dim3(2147483648u), dim3(1), calls);  // grid.x beyond 2^31-1
    PFX_LAUNCH_GRID(kCount, dim3(0), dim3(64), calls);           // empty grid
    PFX_LAUNCH_GRID(kCount, dim3(4), dim3(0), calls);            // empty block
    PFX_LAUNCH_1D(kCount, int64_t(1) << 40, calls);              // 2^32 blocks
    // A negative item count launches nothing.
    PFX_LAUNCH_1D(kCount, -7, calls);
    PFX_LAUNCH_2D(kCount, 16, 16 * 65535 + 1, calls);  // 65536 block rows
    // No thread ran, no error is pending and the launch count has not moved: refused
    // configurations are silent.
    EXPECT_EQ(download(calls, 1)[0], 0);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(pfxSimLaunchCount(), launches);
    // The largest configurations that can be pushed are accepted.
    PFX_LAUNCH_GRID(kCount, dim3(1), dim3(1024), calls);
    PFX_LAUNCH_GRID(kCount, dim3(1, 65535), dim3(1), calls);
    // One block of 1024 threads plus 65535 blocks of one thread each.
    EXPECT_EQ(download(calls, 1)[0], 1024 + 65535);
    EXPECT_EQ(cudaFree(calls), cudaSuccess);
}

TEST(CudaLaunchShapes, GridSizesFollowTheItemCounts) {
    struct Case {
        int64_t n;
        unsigned int blocks;
    };
    // Each case gives an item count and the blocks of 256 it needs; 0 is expected both for empty
    // counts and for counts needing more than 2147483647 blocks.
    const Case oneD[] = {{-1, 0},
                         {0, 0},
                         {1, 1},
                         {255, 1},
                         {256, 1},
                         {257, 2},
                         {65536, 256},
                         {int64_t(256) * 2147483647, 2147483647u},
                         {int64_t(256) * 2147483647 + 1, 0},
                         {INT64_MAX, 0}};
    // For n = 257: (257 + 255) / 256 = 2 blocks.
    for (const Case& c : oneD) EXPECT_EQ(pfx_launch::grid1D(c.n).x, c.blocks) << c.n;
    // grid1DOf takes an explicit block size: 65 items in blocks of 32 need 3 blocks, and block
    // size 0 gives 0.
    EXPECT_EQ(pfx_launch::grid1DOf(64, 32).x, 2u);
    EXPECT_EQ(pfx_launch::grid1DOf(65, 32).x, 3u);
    EXPECT_EQ(pfx_launch::grid1DOf(65, 0).x, 0u);
    EXPECT_EQ(pfx_launch::grid1DOf(int64_t(32) * 2147483647 + 1, 32).x, 0u);
    // 17 x 33 items in 16 x 16 blocks: 2 columns and 3 rows of blocks, z 1.
    const dim3 g = pfx_launch::grid2D(17, 33);
    EXPECT_EQ(g.x, 2u);
    EXPECT_EQ(g.y, 3u);
    EXPECT_EQ(g.z, 1u);
    // grid2D with a zero side yields a configuration configOk refuses.
    EXPECT_FALSE(pfx_launch::configOk(pfx_launch::grid2D(0, 3), dim3(16, 16)));
    // 16 * 65535 + 1 rows need 65536 block rows, one beyond the grid.y limit.
    EXPECT_FALSE(pfx_launch::configOk(pfx_launch::grid2D(1, 16 * 65535 + 1), dim3(16, 16)));
    // 65536 block columns pass since grid.x may reach 2^31 - 1, and 65535 rows is exactly the
    // grid.y limit.
    EXPECT_TRUE(pfx_launch::configOk(pfx_launch::grid2D(16 * 65536, 16 * 65535), dim3(16, 16)));
}

TEST_F(CudaLaunch, ArgumentsAreEvaluatedOncePerLaunch) {
    int evaluations = 0;
    int* calls = zeros(1);
    // bump runs once and returns 1, so n is 0 in the kernel and nothing is written through the
    // null out; the 1000 items still round up to 4 blocks, so 1024 threads count.
    PFX_LAUNCH_1D(kStamp, 1000, nullptr, calls, bump(evaluations) - 1);  // n = 0 in the kernel
    EXPECT_EQ(evaluations, 1);
    EXPECT_EQ(download(calls, 1)[0], 1024);
    // A launch of 0 items is skipped before its arguments are evaluated, so the counter stays 1.
    PFX_LAUNCH_1D(kStamp, 0, nullptr, calls, bump(evaluations));  // not launched: not evaluated
    EXPECT_EQ(evaluations, 1);
    EXPECT_EQ(cudaFree(calls), cudaSuccess);
}

TEST_F(CudaLaunch, TheNthLaunchFailsRunsNothingAndReportsLaunchFailure) {
    PfxSimConfig cfg;
    // The second real launch fails; launches skipped for an empty grid do not advance the count.
    cfg.failNthLaunch = 2;
    pfxSimConfigure(cfg);
    int* calls = zeros(1);
    PFX_LAUNCH_1D(kCount, 0, calls);   // skipped launches do not count
    PFX_LAUNCH_1D(kCount, 10, calls);  // 1
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
    PFX_LAUNCH_1D(kCount, 10, calls);  // 2: fails
    // Only the first launch ran: 10 items round up to one block of 256 threads.
    EXPECT_EQ(download(calls, 1)[0], 256);
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);  // reported, not cleared
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    // The GetLastError above cleared the failure, so synchronizing now succeeds.
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    // The failure is injected once; the third launch runs and adds one thread, giving 257.
    PFX_LAUNCH_SINGLE(kCount, calls);  // 3: runs
    EXPECT_EQ(download(calls, 1)[0], 257);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaFree(calls), cudaSuccess);
}

TEST_F(CudaLaunch, LaunchesWithoutACardFailWithNoDevice) {
    int calls = 0;  // host memory: nothing may write it
    PfxSimConfig cfg;
    cfg.cards.clear();
    pfxSimConfigure(cfg);
    // With no card configured the launch is refused before any thread runs, so the host int stays
    // 0.
    PFX_LAUNCH_1D(kCount, 100, &calls);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(cudaGetLastError(), cudaErrorNoDevice);
}

TEST_F(CudaLaunch, DebugModeNamesTheFailingKernelWithFileAndLine) {
    int* calls = zeros(1);
    PfxSimConfig cfg;
    cfg.failNthLaunch = 2;
    pfxSimConfigure(cfg);
    // Debug mode makes a failing launch print one line to stderr naming the kernel and its call
    // site.
    pfxSetDebugLaunch(true);
    EXPECT_TRUE(pfxDebugLaunch());
    testing::internal::CaptureStderr();
    PFX_LAUNCH_1D(kCount, 5, calls);  // succeeds: nothing printed
    // The line number of the launch on the next line, which the message must contain.
    const int line = __LINE__ + 1;
    PFX_LAUNCH_1D(kCount, 5, calls);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kernel kCount ("), std::string::npos) << err;
    EXPECT_NE(err.find("cuda_launch_test.cpp:" + std::to_string(line) + ")"), std::string::npos) << err;
    EXPECT_NE(err.find("unspecified launch failure"), std::string::npos) << err;
    // The only newline is the last character, so the report is a single line.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line only: " << err;
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);  // still pending for the caller

    pfxSetDebugLaunch(false);
    // Reconfiguring restarts the launch count, so the next launch is the first and fails; with
    // debug mode off nothing is printed.
    cfg.failNthLaunch = 1;
    pfxSimConfigure(cfg);
    testing::internal::CaptureStderr();
    PFX_LAUNCH_1D(kCount, 5, calls);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaFree(calls), cudaSuccess);
}

TEST_F(CudaLaunch, DebugModeFollowsTheEnvironmentOnReset) {
    // pfxSimReset reads PFX_SYNC_LAUNCH: "1" turns debug mode on, while "0" or no variable leave
    // it off.
    ASSERT_EQ(setenv("PFX_SYNC_LAUNCH", "1", 1), 0);
    pfxSimReset();
    EXPECT_TRUE(pfxDebugLaunch());
    ASSERT_EQ(setenv("PFX_SYNC_LAUNCH", "0", 1), 0);
    pfxSimReset();
    EXPECT_FALSE(pfxDebugLaunch());
    // Removed last so the variable does not stay set for later tests.
    ASSERT_EQ(unsetenv("PFX_SYNC_LAUNCH"), 0);
    pfxSimReset();
    EXPECT_FALSE(pfxDebugLaunch());
}
