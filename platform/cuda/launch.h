// The one kernel launcher. Every launch in the code base goes through these macros; in the GPU
// flavour (PFX_CUDA) they expand to <<< >>> launches (made only from the .cu files nvcc compiles),
// in the CPU flavours to a loop over blocks with the kernel body called directly (so it inlines
// and a simple kernel costs about what the same loop written by hand costs), run on a persistent
// pool of worker threads (launch_pool.cpp):
// - the blocks are cut into chunks and the chunks into one contiguous range per participating
//   thread (the calling thread and the workers), the same split in every launch of the same
//   size and thread count; each thread claims chunks from its own range first and then steals
//   from the back of the others', so thread k works on the same slab of the grid in launch
//   after launch (a launch reading what the previous one wrote finds it in its own core's
//   cache), and a worker that the system deschedules delays only the chunk it holds;
// - waiting threads spin for a few microseconds, then look on for a tenth of a millisecond or
//   so yielding their core between looks, then sleep (futex), except while a hold keeps them
//   awake (pfxHoldWorkersAwake);
// - a launch whose blocks, as measured at its launch site, take less work than waking the
//   workers costs runs on the calling thread alone;
// - launches are one stream: a launch from another host thread waits for the running one, and a
//   launch from inside a kernel runs on the thread that makes it.
// What each of these choices was measured to cost and save is in bench/README.md ("The
// launcher"). The per-thread loop of a 1-D block stays scalar: GCC does not vectorise it past the
// kernel's own bounds guard and unsigned index arithmetic, and the launcher may not drop a guard
// it cannot see is the launch's own count.
//
//   PFX_LAUNCH_1D(kernel, n, args...)       256-thread blocks, ceil(n/256) blocks; nothing for
//                                           n <= 0 (n is converted to int64)
//   PFX_LAUNCH_2D(kernel, w, h, args...)    16 x 16 blocks over w x h columns, grid
//                                           ceil(w/16) x ceil(h/16); nothing for w or h <= 0
//   PFX_LAUNCH_SINGLE(kernel, args...)      one block of one thread
//   PFX_LAUNCH_GRID(kernel, grid, block, args...)   explicit dim3 grid and block
//   PFX_LAUNCH_1D_BLOCK(kernel, n, threads, args...)   as PFX_LAUNCH_1D with blocks of
//                                           `threads` threads (the builds may choose
//                                           different sizes, see bench/README.md)
//   PFX_LAUNCH_1D_SYNC(kernel, n, args...)  as PFX_LAUNCH_1D, for kernels that call
//                                           __syncthreads() on __shared__ memory
//
// Each is one statement. The arguments are evaluated once per launch, as on the GPU. A kernel
// is launched from the source file that defines it (see __global__ in cuda_runtime_cpu.h).
//
// A launch whose configuration cannot be pushed (a grid dimension of 0, grid.x beyond 2^31-1,
// grid.y or grid.z beyond 65535, a block of 0 or more than 1024 threads or beyond the per-axis
// limits 1024 x 1024 x 64) is skipped silently: nothing runs and no error is recorded.
//
// CPU build only: a launch that the simulated card is told to fail (sim_device.h) runs nothing
// and records cudaErrorLaunchFailure as the last error.
//
// Debug mode (environment variable PFX_SYNC_LAUNCH=1 when the runtime starts or at
// pfxSimReset, or pfxSetDebugLaunch(true)): after each launch the device is synchronised and, when an error
// is pending, the kernel's name, file and line are printed to stderr with the error (the error stays pending
// for the caller's own check).
//
// Barriers: in a _SYNC launch the threads of a block run as cooperative fibers on one OS
// thread, so __syncthreads() waits for every thread of the block; threads that returned count
// as arrived. Launches without _SYNC pay nothing for this; a kernel that calls __syncthreads()
// in such a launch stops the process with a message.
#pragma once

#include <cstdint>

namespace pfx_launch {

constexpr unsigned int kBlock1D = 256;
constexpr unsigned int kBlock2D = 16;

// True when the configuration can be pushed (see the limits above).
__host__ inline bool configOk(dim3 grid, dim3 block) {
    if (grid.x == 0 || grid.y == 0 || grid.z == 0) return false;
    if (grid.x > 2147483647u || grid.y > 65535u || grid.z > 65535u) return false;
    if (block.x == 0 || block.y == 0 || block.z == 0) return false;
    if (block.x > 1024u || block.y > 1024u || block.z > 64u) return false;
    return static_cast<unsigned long long>(block.x) * block.y * block.z <= 1024ull;
}

// Blocks of `block` threads for n items of 1-D launches; 0 for n <= 0, for a block of 0 and
// for counts no grid can hold.
__host__ inline dim3 grid1DOf(int64_t n, unsigned int block) {
    if (n <= 0 || block == 0) return dim3(0, 1, 1);
    const int64_t blocks = n / block + (n % block != 0);  // no overflow near INT64_MAX
    if (blocks > 2147483647) return dim3(0, 1, 1);
    return dim3(static_cast<unsigned int>(blocks), 1, 1);
}

// Blocks of kBlock1D threads for n items of 1-D launches.
__host__ inline dim3 grid1D(int64_t n) {
    return grid1DOf(n, kBlock1D);
}

// Blocks for w x h columns of 2-D launches; 0 when either extent is <= 0 or too large.
__host__ inline dim3 grid2D(int64_t w, int64_t h) {
    if (w <= 0 || h <= 0) return dim3(0, 0, 1);
    const int64_t bx = w / kBlock2D + (w % kBlock2D != 0), by = h / kBlock2D + (h % kBlock2D != 0);
    if (bx > 2147483647 || by > 65535) return dim3(0, 0, 1);
    return dim3(static_cast<unsigned int>(bx), static_cast<unsigned int>(by), 1);
}

}  // namespace pfx_launch

// pfxSetDebugLaunch(bool on) switches debug mode on or off for all later launches (it
// overrides PFX_SYNC_LAUNCH); pfxDebugLaunch() tells whether it is on.

#if defined(PFX_CUDA)
// ------------------------------------------------------------------------------------ GPU build
#include <cstdio>
#include <cstdlib>

namespace pfx_launch {
inline bool& debugFlag() {
    static bool on = [] {
        const char* e = std::getenv("PFX_SYNC_LAUNCH");
        return e && e[0] == '1';
    }();
    return on;
}
inline void afterLaunch(const char* kernel, const char* file, int line) {
    if (!debugFlag()) return;
    cudaDeviceSynchronize();
    const cudaError_t err = cudaPeekAtLastError();
    if (err != cudaSuccess)
        std::fprintf(stderr, "pfx: kernel %s (%s:%d) failed: %s\n", kernel, file, line,
                     cudaGetErrorString(err));
}
}  // namespace pfx_launch
inline void pfxSetDebugLaunch(bool on) {
    pfx_launch::debugFlag() = on;
}
inline bool pfxDebugLaunch() {
    return pfx_launch::debugFlag();
}
// The card runs every launch: the worker count of the CPU build has no meaning here.
inline void pfxSetWorkerCount(int) {}
inline int pfxWorkerCount() {
    return 1;
}
inline int pfxAvailableProcessors() {
    return 1;
}
inline void pfxHoldWorkersAwake(bool) {}

#define PFX_LAUNCH_GRID(kernel, grid, block, ...)                   \
    do {                                                            \
        const dim3 pfx_grid_(grid), pfx_block_(block);              \
        if (::pfx_launch::configOk(pfx_grid_, pfx_block_)) {        \
            kernel<<<pfx_grid_, pfx_block_>>>(__VA_ARGS__);         \
            ::pfx_launch::afterLaunch(#kernel, __FILE__, __LINE__); \
        }                                                           \
    } while (0)
#define PFX_LAUNCH_1D_SYNC(kernel, n, ...)                                 \
    PFX_LAUNCH_GRID(kernel, ::pfx_launch::grid1D(static_cast<int64_t>(n)), \
                    dim3(::pfx_launch::kBlock1D, 1, 1) __VA_OPT__(, ) __VA_ARGS__)
#define PFX_LAUNCH_1D(kernel, n, ...)                                      \
    PFX_LAUNCH_GRID(kernel, ::pfx_launch::grid1D(static_cast<int64_t>(n)), \
                    dim3(::pfx_launch::kBlock1D, 1, 1) __VA_OPT__(, ) __VA_ARGS__)
#define PFX_LAUNCH_1D_BLOCK(kernel, n, threads, ...)                                    \
    PFX_LAUNCH_GRID(kernel, ::pfx_launch::grid1DOf(static_cast<int64_t>(n), (threads)), \
                    dim3((threads), 1, 1) __VA_OPT__(, ) __VA_ARGS__)

#else
// ------------------------------------------------------------------------------------ CPU build
#include <tuple>
#include <type_traits>
#include <utility>

void pfxSetDebugLaunch(bool on);
bool pfxDebugLaunch();

// Worker threads (CPU build). A launch runs on the calling thread plus workers - 1 threads of a
// persistent pool. The default is every processor the process may use (its affinity mask, capped
// by its cgroup CPU quota), or PFX_WORKERS=n from the environment when set; pfxSetWorkerCount(n)
// sets n for later launches (n >= 1; n <= 0 goes back to the default). Call it between launches,
// never from a kernel. pfxWorkerCount() is the count in force, pfxAvailableProcessors() the
// processors the process may use.
void pfxSetWorkerCount(int n);
int pfxWorkerCount();
int pfxAvailableProcessors();

// A run of many short dependent launches (the pressure solve) can hold the workers awake:
// while a hold is open (pfxHoldWorkersAwake(true), nestable, closed by as many
// pfxHoldWorkersAwake(false)) idle workers and the waiting caller stay awake instead of
// sleeping (yielding their core between looks, so that other processes still get it), and a
// launch whose blocks take at least a few microseconds goes through the pool instead of the
// much larger threshold set by waking sleeping workers. Call it between launches, never from a
// kernel; keep holds short. Nothing on the card.
void pfxHoldWorkersAwake(bool on);

namespace pfx_launch {

// Runtime side of a launch (libpfx_cuda): false when the simulated card fails this launch
// (the error is then recorded); counts the launch for failure injection.
bool launchBegin();
// Debug-mode check after a launch.
void launchEnd(const char* kernel, const char* file, int line);
// Runs nthreads fibers of one block on the calling thread, fiber t calling entry(ctx, t).
void runBlockFibers(unsigned int nthreads, void (*entry)(void*, unsigned int), void* ctx);

// One launch as the runtime sees it: run(job, first, last) runs blocks [first, last) on the
// calling thread. It is an instantiation made at the launch site, so it writes the built-in
// indices of the file that launches, whichever thread calls it.
struct Job {
    void (*run)(const Job& job, long long first, long long last);
    const void* body;  // the launch site's lambda
    dim3 grid, block;
    long long blocks;
};

// What a launch site has measured of its blocks: the nanoseconds one block takes on one thread
// (0 until measured). One per launch site (a function-local static, constant-initialised);
// the runtime reads it to run small launches on the caller and to size the chunks.
struct Site {
    unsigned int nsPerBlockBits = 0;  // float bits, read and written with relaxed atomics
};

// Runs every block of the job once, on the pool or on the calling thread (launch_pool.cpp), and
// returns when all have finished.
void runJob(const Job& job, Site& site);

// Test and benchmark hooks of the pool (not for product code):
// - worker w (1 = the pool's first thread; 0 = off) sleeps for `micros` inside the first chunk
//   it runs in each launch, after the chunk's first block, as if it had been descheduled there;
// - launches whose measured work is below `nanos` run on the caller (negative: the built-in
//   threshold; 0: every launch of more than one block uses the pool).
void setTestWorkerDelay(int worker, int micros);
void setInlineThresholdForTest(long long nanos);

template <class... A>
inline std::tuple<std::decay_t<A>...> capture(A&&... a) {
    return std::tuple<std::decay_t<A>...>(std::forward<A>(a)...);
}

// The runners below are templates on the launch site's body (a lambda): each instantiation
// writes the built-in indices of the file that launches, which is the file whose kernel is
// inlined into it (see cuda_runtime_cpu.h).

// Block b of the grid, x fastest.
inline uint3 blockOf(long long b, dim3 grid) {
    const unsigned long long gx = grid.x, gy = grid.y;
    const unsigned long long ub = static_cast<unsigned long long>(b);
    return uint3{static_cast<unsigned int>(ub % gx), static_cast<unsigned int>((ub / gx) % gy),
                 static_cast<unsigned int>(ub / (gx * gy))};
}

// Runs one block's threads in order, x fastest.
template <class Body>
inline void runBlock(dim3 block, const Body& body) {
    for (unsigned int z = 0; z < block.z; ++z)
        for (unsigned int y = 0; y < block.y; ++y) {
            threadIdx = uint3{0, y, z};
            for (unsigned int x = 0; x < block.x; ++x) {
                threadIdx.x = x;
                body();
            }
        }
    if (pfx_block_sum_detail::g_used) pfx_block_sum_detail::flush();
}

template <class Body>
void blocksOfGrid(const Job& job, long long first, long long last) {
    const Body& body = *static_cast<const Body*>(job.body);
    blockDim = job.block;
    gridDim = job.grid;
    for (long long b = first; b < last; ++b) {
        blockIdx = blockOf(b, job.grid);
        runBlock(job.block, body);
    }
}

// 1-D launches: blocks of job.block.x threads, a plain loop over x per block.
template <class Body>
void blocksOfGrid1D(const Job& job, long long first, long long last) {
    const Body& body = *static_cast<const Body*>(job.body);
    const unsigned int threads = job.block.x;
    blockDim = dim3(threads, 1, 1);
    gridDim = job.grid;
    for (long long b = first; b < last; ++b) {
        blockIdx = uint3{static_cast<unsigned int>(b), 0, 0};
        threadIdx = uint3{0, 0, 0};
        for (unsigned int x = 0; x < threads; ++x) {
            threadIdx.x = x;
            body();
        }
        if (pfx_block_sum_detail::g_used) pfx_block_sum_detail::flush();
    }
}

template <class Body>
inline void fiberEntry(void* ctx, unsigned int t) {
    const unsigned int bx = blockDim.x, by = blockDim.y;
    threadIdx = uint3{t % bx, (t / bx) % by, t / (bx * by)};
    (*static_cast<const Body*>(ctx))();
}

template <class Body>
void blocksOfGridFibers(const Job& job, long long first, long long last) {
    const unsigned int threads = job.block.x * job.block.y * job.block.z;
    blockDim = job.block;
    gridDim = job.grid;
    for (long long b = first; b < last; ++b) {
        blockIdx = blockOf(b, job.grid);
        runBlockFibers(threads, &fiberEntry<Body>, const_cast<void*>(job.body));
        if (pfx_block_sum_detail::g_used) pfx_block_sum_detail::flush();
    }
}

template <class Body>
inline void runGrid(dim3 grid, dim3 block, const Body& body, Site& site) {
    const Job job{&blocksOfGrid<Body>, &body, grid, block, static_cast<long long>(grid.x) * grid.y * grid.z};
    runJob(job, site);
}

template <class Body>
inline void runGrid1D(dim3 grid, dim3 block, const Body& body, Site& site) {
    const Job job{&blocksOfGrid1D<Body>, &body, grid, block, static_cast<long long>(grid.x)};
    runJob(job, site);
}

template <class Body>
inline void runGridFibers(dim3 grid, dim3 block, const Body& body, Site& site) {
    const Job job{&blocksOfGridFibers<Body>, &body, grid, block,
                  static_cast<long long>(grid.x) * grid.y * grid.z};
    runJob(job, site);
}

}  // namespace pfx_launch

#define PFX_LAUNCH_IMPL_(runner, kernel, grid, block, ...)                                   \
    do {                                                                                     \
        const dim3 pfx_grid_(grid), pfx_block_(block);                                       \
        if (::pfx_launch::configOk(pfx_grid_, pfx_block_)) {                                 \
            if (::pfx_launch::launchBegin()) {                                               \
                static ::pfx_launch::Site pfx_site_;                                         \
                const auto pfx_args_ = ::pfx_launch::capture(__VA_ARGS__);                   \
                const auto pfx_body_ = [&pfx_args_]() {                                      \
                    std::apply([](const auto&... pfx_a_) { kernel(pfx_a_...); }, pfx_args_); \
                };                                                                           \
                ::pfx_launch::runner(pfx_grid_, pfx_block_, pfx_body_, pfx_site_);           \
            }                                                                                \
            ::pfx_launch::launchEnd(#kernel, __FILE__, __LINE__);                            \
        }                                                                                    \
    } while (0)

// The card-branch flavour runs every launch as the card does, its threads as fibers, so that any
// kernel may wait at a barrier (the block sums' closing one, for instance).
#if PFX_CPU_SHAPES
#define PFX_LAUNCH_RUNNER_ runGrid
#define PFX_LAUNCH_RUNNER_1D_ runGrid1D
#else
#define PFX_LAUNCH_RUNNER_ runGridFibers
#define PFX_LAUNCH_RUNNER_1D_ runGridFibers
#endif

#define PFX_LAUNCH_GRID(kernel, grid, block, ...) \
    PFX_LAUNCH_IMPL_(PFX_LAUNCH_RUNNER_, kernel, grid, block __VA_OPT__(, ) __VA_ARGS__)
#define PFX_LAUNCH_1D_SYNC(kernel, n, ...)                                                 \
    PFX_LAUNCH_IMPL_(runGridFibers, kernel, ::pfx_launch::grid1D(static_cast<int64_t>(n)), \
                     dim3(::pfx_launch::kBlock1D, 1, 1) __VA_OPT__(, ) __VA_ARGS__)

#define PFX_LAUNCH_1D(kernel, n, ...)                                                              \
    PFX_LAUNCH_IMPL_(PFX_LAUNCH_RUNNER_1D_, kernel, ::pfx_launch::grid1D(static_cast<int64_t>(n)), \
                     dim3(::pfx_launch::kBlock1D, 1, 1) __VA_OPT__(, ) __VA_ARGS__)
#define PFX_LAUNCH_1D_BLOCK(kernel, n, threads, ...)                             \
    PFX_LAUNCH_IMPL_(PFX_LAUNCH_RUNNER_1D_, kernel,                              \
                     ::pfx_launch::grid1DOf(static_cast<int64_t>(n), (threads)), \
                     dim3((threads), 1, 1) __VA_OPT__(, ) __VA_ARGS__)
#endif

#define PFX_LAUNCH_2D(kernel, w, h, ...)                                                            \
    PFX_LAUNCH_GRID(kernel, ::pfx_launch::grid2D(static_cast<int64_t>(w), static_cast<int64_t>(h)), \
                    dim3(::pfx_launch::kBlock2D, ::pfx_launch::kBlock2D, 1) __VA_OPT__(, ) __VA_ARGS__)
#define PFX_LAUNCH_SINGLE(kernel, ...) \
    PFX_LAUNCH_GRID(kernel, dim3(1, 1, 1), dim3(1, 1, 1) __VA_OPT__(, ) __VA_ARGS__)

// A pfxHoldWorkersAwake hold for a scope: opened here, closed on every way out. With one worker
// (the caller alone) there is nobody to keep awake, and none is opened: a hold would only wake
// the workers left from a larger count to spin beside the caller.
struct PfxWorkersAwake {
    PfxWorkersAwake() : open_(pfxWorkerCount() > 1) {
        if (open_) pfxHoldWorkersAwake(true);
    }
    ~PfxWorkersAwake() {
        if (open_) pfxHoldWorkersAwake(false);
    }
    PfxWorkersAwake(const PfxWorkersAwake&) = delete;
    PfxWorkersAwake& operator=(const PfxWorkersAwake&) = delete;

private:
    bool open_;
};
