// The CUDA runtime on CPU threads: the subset of the runtime API and of the device-code
// vocabulary that the engine uses, with the runtime's own names and signatures, so that the
// same sources compile with nvcc against the real runtime (see pfx_cuda.h).
//
// Model:
// - Device memory is host memory counted against the current card of the simulated machine
//   (sim_device.h). A kernel launch (launch.h) runs its blocks in parallel on the launcher's
//   worker threads and the threads of a block one after another on one core, so a launch is
//   synchronous; events and cudaDeviceSynchronize only measure or report.
// - Every runtime call that fails records its error as the process-wide "last error", which
//   stays set until cudaGetLastError reads it (cudaPeekAtLastError reads without clearing).
//   The engine calls the runtime from one host thread.
// - Device code: a kernel is a plain function inlined into the launcher, the other qualifiers
//   are empty, __shared__ is a thread-local static (all threads of a block run on one OS
//   thread), the built-in indices are thread-local variables set by the launcher, and atomics are real
//   atomics because blocks run in parallel. Vector types have the sizes and alignments of the GPU types, so
//   records that hold them have one layout in both builds.
// Only what the runtime itself offers is here (no vector arithmetic, for instance): code that
// compiles against this header must also compile with nvcc.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// Errors

enum cudaError_t {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInitializationError = 3,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidSymbol = 13,
    cudaErrorInvalidDevicePointer = 17,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorInsufficientDriver = 35,
    cudaErrorSetOnActiveProcess = 36,
    cudaErrorDevicesUnavailable = 46,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorInvalidResourceHandle = 400,
    cudaErrorNotReady = 600,
    cudaErrorLaunchOutOfResources = 701,
    cudaErrorLaunchFailure = 719,
    cudaErrorUnknown = 999,
};
typedef enum cudaError_t cudaError;

// The last error recorded by a failing call, cleared by reading it; cudaSuccess when none.
cudaError_t cudaGetLastError(void);
// The last error without clearing it.
cudaError_t cudaPeekAtLastError(void);
// A short English text for an error code ("unrecognized error code" for unknown values).
const char* cudaGetErrorString(cudaError_t error);
// The enumerator's name ("cudaErrorMemoryAllocation").
const char* cudaGetErrorName(cudaError_t error);

// ---------------------------------------------------------------------------------------------
// Devices

struct cudaDeviceProp {
    char name[256];
    size_t totalGlobalMem;
    size_t sharedMemPerBlock;
    int regsPerBlock;
    int warpSize;
    int maxThreadsPerBlock;
    int maxThreadsDim[3];
    int maxGridSize[3];
    size_t totalConstMem;
    int major;
    int minor;
    int multiProcessorCount;
    int integrated;
    int canMapHostMemory;
    int l2CacheSize;
    int memoryBusWidth;
    int maxThreadsPerMultiProcessor;
    int unifiedAddressing;
    int pciBusID;
    int pciDeviceID;
    int pciDomainID;
};

enum : unsigned int {
    cudaDeviceScheduleAuto = 0x00,
    cudaDeviceScheduleSpin = 0x01,
    cudaDeviceScheduleYield = 0x02,
    cudaDeviceScheduleBlockingSync = 0x04,
    cudaDeviceMapHost = 0x08,
    cudaDeviceLmemResizeToMax = 0x10,
};

// cudaErrorNoDevice (and *count = 0) when the simulated machine has no card;
// cudaErrorInsufficientDriver when its driver version is 0 (no driver).
cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDeviceFlags(unsigned int flags);
cudaError_t cudaGetDeviceFlags(unsigned int* flags);
// Free and total bytes of the current card; free = total - reserved - our live allocations.
cudaError_t cudaMemGetInfo(size_t* free, size_t* total);
cudaError_t cudaRuntimeGetVersion(int* runtimeVersion);
cudaError_t cudaDriverGetVersion(int* driverVersion);
// Launches are synchronous here. Returns a pending launch failure (without clearing it), as the
// GPU reports an error raised by an earlier kernel at the next synchronisation; other pending
// errors are not a kernel's and give cudaSuccess.
cudaError_t cudaDeviceSynchronize(void);
// Frees every device allocation and page-locked block made on the current card, destroys all
// events, clears the device flags and the last error.
cudaError_t cudaDeviceReset(void);

// ---------------------------------------------------------------------------------------------
// Memory

enum cudaMemcpyKind {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4,
};

enum : unsigned int {
    cudaHostAllocDefault = 0x00,
    cudaHostAllocPortable = 0x01,
    cudaHostAllocMapped = 0x02,
    cudaHostAllocWriteCombined = 0x04,
};

// Device memory: 256-byte aligned, filled with 0xFF bytes, counted against the current card.
// size 0 gives *devPtr = nullptr and success.
cudaError_t cudaMalloc(void** devPtr, size_t size);
template <class T>
inline cudaError_t cudaMalloc(T** devPtr, size_t size) {
    return cudaMalloc(reinterpret_cast<void**>(devPtr), size);
}
// nullptr is fine; a pointer that is not the start of a live device allocation is
// cudaErrorInvalidValue.
cudaError_t cudaFree(void* devPtr);
// Every device-side range must lie inside one live device allocation or mapped host block
// (cudaErrorInvalidValue otherwise, nothing copied).
cudaError_t cudaMemset(void* devPtr, int value, size_t count);
cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind);

// Page-locked host memory; with cudaHostAllocMapped its device pointer is the same address.
// Not counted as device memory (and not subject to failAllocBeyondBytes), but the n-th-alloc
// failure counts it. New blocks are filled with 0xFF bytes, like device memory.
cudaError_t cudaHostAlloc(void** pHost, size_t size, unsigned int flags);
template <class T>
inline cudaError_t cudaHostAlloc(T** pHost, size_t size, unsigned int flags) {
    return cudaHostAlloc(reinterpret_cast<void**>(pHost), size, flags);
}
cudaError_t cudaMallocHost(void** ptr, size_t size);
template <class T>
inline cudaError_t cudaMallocHost(T** ptr, size_t size, unsigned int flags = cudaHostAllocDefault) {
    return cudaHostAlloc(reinterpret_cast<void**>(ptr), size, flags);
}
cudaError_t cudaHostGetDevicePointer(void** pDevice, void* pHost, unsigned int flags);
template <class T>
inline cudaError_t cudaHostGetDevicePointer(T** pDevice, void* pHost, unsigned int flags) {
    return cudaHostGetDevicePointer(reinterpret_cast<void**>(pDevice), pHost, flags);
}
cudaError_t cudaFreeHost(void* ptr);

// The symbol copies behind the templates below: symbol is the address of a __constant__ or
// __device__ variable of symbolSize bytes; [offset, offset + count) must lie inside it.
cudaError_t pfxMemcpyToSymbol(void* symbol, size_t symbolSize, const void* src, size_t count, size_t offset,
                              cudaMemcpyKind kind);
cudaError_t pfxMemcpyFromSymbol(void* dst, const void* symbol, size_t symbolSize, size_t count, size_t offset,
                                cudaMemcpyKind kind);

template <class T>
inline cudaError_t cudaMemcpyToSymbol(const T& symbol, const void* src, size_t count, size_t offset = 0,
                                      cudaMemcpyKind kind = cudaMemcpyHostToDevice) {
    return pfxMemcpyToSymbol(const_cast<void*>(static_cast<const void*>(&symbol)), sizeof(T), src, count,
                             offset, kind);
}
template <class T>
inline cudaError_t cudaMemcpyFromSymbol(void* dst, const T& symbol, size_t count, size_t offset = 0,
                                        cudaMemcpyKind kind = cudaMemcpyDeviceToHost) {
    return pfxMemcpyFromSymbol(dst, static_cast<const void*>(&symbol), sizeof(T), count, offset, kind);
}
// The symbol is the variable itself; a temporary (such as its address) is refused at compile
// time rather than copied into.
template <class T>
cudaError_t cudaMemcpyToSymbol(const T&& symbol, const void* src, size_t count, size_t offset = 0,
                               cudaMemcpyKind kind = cudaMemcpyHostToDevice) = delete;
template <class T>
cudaError_t cudaMemcpyFromSymbol(void* dst, const T&& symbol, size_t count, size_t offset = 0,
                                 cudaMemcpyKind kind = cudaMemcpyDeviceToHost) = delete;
template <class T>
inline cudaError_t cudaGetSymbolAddress(void** devPtr, const T& symbol) {
    if (!devPtr) return cudaErrorInvalidValue;
    *devPtr = const_cast<void*>(static_cast<const void*>(&symbol));
    return cudaSuccess;
}

// ---------------------------------------------------------------------------------------------
// Streams and events (only the default stream 0 exists)

struct PfxCudaStream;
typedef PfxCudaStream* cudaStream_t;
struct PfxCudaEvent;
typedef PfxCudaEvent* cudaEvent_t;

enum : unsigned int {
    cudaEventDefault = 0x00,
    cudaEventBlockingSync = 0x01,
    cudaEventDisableTiming = 0x02,
};

cudaError_t cudaEventCreate(cudaEvent_t* event);
cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags);
// Records the host clock (work before it has finished, launches being synchronous).
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream = 0);
cudaError_t cudaEventSynchronize(cudaEvent_t event);
// cudaSuccess once recorded (work is synchronous, so a recorded event is complete).
cudaError_t cudaEventQuery(cudaEvent_t event);
// Milliseconds from start to end; cudaErrorInvalidResourceHandle when either was never
// recorded, was created with cudaEventDisableTiming or is not a live event.
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);
cudaError_t cudaEventDestroy(cudaEvent_t event);
cudaError_t cudaStreamSynchronize(cudaStream_t stream);

// ---------------------------------------------------------------------------------------------
// Device-code qualifiers

// A kernel is a plain function that is always inlined into the launcher's loop over the threads
// of a block (launch.h), so a simple kernel costs what the same loop written by hand costs. A
// kernel is therefore launched from the source file that defines it (as its thin launch
// function does); launching it from another file is a compile error ("function body not
// available"), never a silent fault. (Write `__global__ void k(...)`, not `inline __global__`.)
#define __global__ inline __attribute__((always_inline))
#define __device__
#define __host__
#define __constant__
#define __shared__ static thread_local
#define __forceinline__ inline __attribute__((always_inline))
// __noinline__ is not defined: the standard library spells __attribute__((__noinline__)) and a
// macro of that name would break every header included after this one. No kernel uses it.
#define __launch_bounds__(...)
// __restrict__ is a keyword of g++ already.

// ---------------------------------------------------------------------------------------------
// Vector types, with the sizes and alignments of the GPU types

struct alignas(2) char2 {
    signed char x, y;
};
struct alignas(2) uchar2 {
    unsigned char x, y;
};
struct alignas(4) char4 {
    signed char x, y, z, w;
};
struct alignas(4) uchar4 {
    unsigned char x, y, z, w;
};
struct alignas(8) int2 {
    int x, y;
};
struct int3 {
    int x, y, z;
};
struct alignas(16) int4 {
    int x, y, z, w;
};
struct alignas(8) uint2 {
    unsigned int x, y;
};
struct uint3 {
    unsigned int x, y, z;
};
struct alignas(16) uint4 {
    unsigned int x, y, z, w;
};
struct alignas(8) float2 {
    float x, y;
};
struct float3 {
    float x, y, z;
};
struct alignas(16) float4 {
    float x, y, z, w;
};
struct alignas(16) double2 {
    double x, y;
};
struct double3 {
    double x, y, z;
};
struct alignas(16) longlong2 {
    long long x, y;
};
struct alignas(16) ulonglong2 {
    unsigned long long x, y;
};

static_assert(sizeof(float3) == 12 && alignof(float3) == 4, "float3 layout");
static_assert(sizeof(float4) == 16 && alignof(float4) == 16, "float4 layout");
static_assert(sizeof(float2) == 8 && alignof(float2) == 8, "float2 layout");
static_assert(sizeof(int4) == 16 && sizeof(uint4) == 16 && sizeof(uchar4) == 4, "vector layout");

struct dim3 {
    unsigned int x, y, z;
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
    constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
    constexpr operator uint3() const { return uint3{x, y, z}; }
};

inline char2 make_char2(signed char x, signed char y) {
    return char2{x, y};
}
inline uchar2 make_uchar2(unsigned char x, unsigned char y) {
    return uchar2{x, y};
}
inline char4 make_char4(signed char x, signed char y, signed char z, signed char w) {
    return char4{x, y, z, w};
}
inline uchar4 make_uchar4(unsigned char x, unsigned char y, unsigned char z, unsigned char w) {
    return uchar4{x, y, z, w};
}
inline int2 make_int2(int x, int y) {
    return int2{x, y};
}
inline int3 make_int3(int x, int y, int z) {
    return int3{x, y, z};
}
inline int4 make_int4(int x, int y, int z, int w) {
    return int4{x, y, z, w};
}
inline uint2 make_uint2(unsigned int x, unsigned int y) {
    return uint2{x, y};
}
inline uint3 make_uint3(unsigned int x, unsigned int y, unsigned int z) {
    return uint3{x, y, z};
}
inline uint4 make_uint4(unsigned int x, unsigned int y, unsigned int z, unsigned int w) {
    return uint4{x, y, z, w};
}
inline float2 make_float2(float x, float y) {
    return float2{x, y};
}
inline float3 make_float3(float x, float y, float z) {
    return float3{x, y, z};
}
inline float4 make_float4(float x, float y, float z, float w) {
    return float4{x, y, z, w};
}
inline double2 make_double2(double x, double y) {
    return double2{x, y};
}
inline double3 make_double3(double x, double y, double z) {
    return double3{x, y, z};
}
inline longlong2 make_longlong2(long long x, long long y) {
    return longlong2{x, y};
}
inline ulonglong2 make_ulonglong2(unsigned long long x, unsigned long long y) {
    return ulonglong2{x, y};
}

// ---------------------------------------------------------------------------------------------
// Built-in indices, set by the launcher for the thread that runs.
//
// They are thread-local and private to each source file (internal linkage). That is what lets
// the compiler keep the per-thread index out of memory in the launcher's loop: a variable whose
// address no other file can hold cannot be written through the kernel's pointer arguments, so
// the store of threadIdx.x is hoisted out of the loop (with a public variable, any store through
// a kernel pointer might overwrite it; the copy yardstick then ran at about half the bandwidth
// of a hand-written loop, see bench/README.md).
// The price is one rule, close to what the GPU build without relocatable device code demands
// anyway: only the kernel and functions of the kernel's own source file read the indices.
// Helpers in headers take indices as parameters (a non-inlined copy of a header function could
// come from another file and read that file's indices); a test scans the headers for this.
// The default TLS model is used: initial-exec copies in every file of a dlopen'ed plug-in would
// exhaust the loader's static TLS reserve.
[[maybe_unused]] static thread_local uint3 threadIdx = {0, 0, 0};
[[maybe_unused]] static thread_local uint3 blockIdx = {0, 0, 0};
[[maybe_unused]] static thread_local dim3 blockDim = dim3(1, 1, 1);
[[maybe_unused]] static thread_local dim3 gridDim = dim3(1, 1, 1);

// Thread-local state shared by all files of one shared library (the block-sum accumulator's
// fill level): hidden, so each plug-in has its own. It keeps the default (dynamic) TLS model on
// purpose: one initial-exec variable would mark the whole plug-in as needing static TLS, and
// the loader then refuses to dlopen it once its thread-locals outgrow the small static reserve.
#define PFX_TLS_FAST __attribute__((visibility("hidden")))
constexpr int warpSize = 32;

// ---------------------------------------------------------------------------------------------
// Atomics: relaxed read-modify-write, as on the GPU; the float and double forms are CAS loops.

namespace pfx_atomic_detail {
template <class T>
inline T add(T* a, T v) {
    return __atomic_fetch_add(a, v, __ATOMIC_RELAXED);
}
template <class T>
inline T sub(T* a, T v) {
    return __atomic_fetch_sub(a, v, __ATOMIC_RELAXED);
}
template <class T>
inline T exch(T* a, T v) {
    return __atomic_exchange_n(a, v, __ATOMIC_RELAXED);
}
template <class T>
inline T cas(T* a, T expected, T desired) {
    __atomic_compare_exchange_n(a, &expected, desired, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    return expected;  // the old value, whether or not the swap happened
}
template <class T>
inline T max(T* a, T v) {
    T old = __atomic_load_n(a, __ATOMIC_RELAXED);
    while (old < v && !__atomic_compare_exchange_n(a, &old, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
    return old;
}
template <class T>
inline T min(T* a, T v) {
    T old = __atomic_load_n(a, __ATOMIC_RELAXED);
    while (v < old && !__atomic_compare_exchange_n(a, &old, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
    return old;
}
// Floating-point add through the integer image of the value.
template <class F, class I>
inline F addFloat(F* a, F v) {
    static_assert(sizeof(F) == sizeof(I));
    I* p = reinterpret_cast<I*>(a);
    I oldBits = __atomic_load_n(p, __ATOMIC_RELAXED);
    for (;;) {
        F oldVal;
        std::memcpy(&oldVal, &oldBits, sizeof(F));
        F newVal = oldVal + v;
        I newBits;
        std::memcpy(&newBits, &newVal, sizeof(F));
        if (__atomic_compare_exchange_n(p, &oldBits, newBits, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
            return oldVal;
    }
}
}  // namespace pfx_atomic_detail

inline int atomicAdd(int* a, int v) {
    return pfx_atomic_detail::add(a, v);
}
inline unsigned int atomicAdd(unsigned int* a, unsigned int v) {
    return pfx_atomic_detail::add(a, v);
}
inline unsigned long long atomicAdd(unsigned long long* a, unsigned long long v) {
    return pfx_atomic_detail::add(a, v);
}
inline float atomicAdd(float* a, float v) {
    return pfx_atomic_detail::addFloat<float, uint32_t>(a, v);
}
inline double atomicAdd(double* a, double v) {
    return pfx_atomic_detail::addFloat<double, uint64_t>(a, v);
}
inline int atomicSub(int* a, int v) {
    return pfx_atomic_detail::sub(a, v);
}
inline unsigned int atomicSub(unsigned int* a, unsigned int v) {
    return pfx_atomic_detail::sub(a, v);
}
inline int atomicExch(int* a, int v) {
    return pfx_atomic_detail::exch(a, v);
}
inline unsigned int atomicExch(unsigned int* a, unsigned int v) {
    return pfx_atomic_detail::exch(a, v);
}
inline unsigned long long atomicExch(unsigned long long* a, unsigned long long v) {
    return pfx_atomic_detail::exch(a, v);
}
inline float atomicExch(float* a, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    uint32_t old = pfx_atomic_detail::exch(reinterpret_cast<uint32_t*>(a), bits);
    float r;
    std::memcpy(&r, &old, 4);
    return r;
}
inline int atomicMax(int* a, int v) {
    return pfx_atomic_detail::max(a, v);
}
inline unsigned int atomicMax(unsigned int* a, unsigned int v) {
    return pfx_atomic_detail::max(a, v);
}
inline unsigned long long atomicMax(unsigned long long* a, unsigned long long v) {
    return pfx_atomic_detail::max(a, v);
}
inline long long atomicMax(long long* a, long long v) {
    return pfx_atomic_detail::max(a, v);
}
inline int atomicMin(int* a, int v) {
    return pfx_atomic_detail::min(a, v);
}
inline unsigned int atomicMin(unsigned int* a, unsigned int v) {
    return pfx_atomic_detail::min(a, v);
}
inline unsigned long long atomicMin(unsigned long long* a, unsigned long long v) {
    return pfx_atomic_detail::min(a, v);
}
inline long long atomicMin(long long* a, long long v) {
    return pfx_atomic_detail::min(a, v);
}
inline int atomicCAS(int* a, int compare, int val) {
    return pfx_atomic_detail::cas(a, compare, val);
}
inline unsigned int atomicCAS(unsigned int* a, unsigned int compare, unsigned int val) {
    return pfx_atomic_detail::cas(a, compare, val);
}
inline unsigned long long atomicCAS(unsigned long long* a, unsigned long long compare,
                                    unsigned long long val) {
    return pfx_atomic_detail::cas(a, compare, val);
}
inline int atomicAnd(int* a, int v) {
    return __atomic_fetch_and(a, v, __ATOMIC_RELAXED);
}
inline unsigned int atomicAnd(unsigned int* a, unsigned int v) {
    return __atomic_fetch_and(a, v, __ATOMIC_RELAXED);
}
inline int atomicOr(int* a, int v) {
    return __atomic_fetch_or(a, v, __ATOMIC_RELAXED);
}
inline unsigned int atomicOr(unsigned int* a, unsigned int v) {
    return __atomic_fetch_or(a, v, __ATOMIC_RELAXED);
}
inline int atomicXor(int* a, int v) {
    return __atomic_fetch_xor(a, v, __ATOMIC_RELAXED);
}
inline unsigned int atomicXor(unsigned int* a, unsigned int v) {
    return __atomic_fetch_xor(a, v, __ATOMIC_RELAXED);
}

// Memory fences: launches are synchronous and atomics relaxed; a fence orders plain accesses
// around it for the other CPU threads, as on the GPU.
inline void __threadfence() {
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
inline void __threadfence_block() {
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
}

// ---------------------------------------------------------------------------------------------
// Bit reinterpretation and integer intrinsics

inline int __float_as_int(float x) {
    int r;
    std::memcpy(&r, &x, 4);
    return r;
}
inline float __int_as_float(int x) {
    float r;
    std::memcpy(&r, &x, 4);
    return r;
}
inline unsigned int __float_as_uint(float x) {
    unsigned int r;
    std::memcpy(&r, &x, 4);
    return r;
}
inline float __uint_as_float(unsigned int x) {
    float r;
    std::memcpy(&r, &x, 4);
    return r;
}
inline long long __double_as_longlong(double x) {
    long long r;
    std::memcpy(&r, &x, 8);
    return r;
}
inline double __longlong_as_double(long long x) {
    double r;
    std::memcpy(&r, &x, 8);
    return r;
}
inline int __popc(unsigned int x) {
    return __builtin_popcount(x);
}
inline int __popcll(unsigned long long x) {
    return __builtin_popcountll(x);
}
inline int __clz(int x) {
    return x == 0 ? 32 : __builtin_clz(static_cast<unsigned int>(x));
}
inline int __ffs(int x) {
    return __builtin_ffs(x);
}
inline unsigned int __brev(unsigned int x) {
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
    return (x >> 16) | (x << 16);
}
inline unsigned int __umulhi(unsigned int a, unsigned int b) {
    return static_cast<unsigned int>((static_cast<unsigned long long>(a) * b) >> 32);
}

// ---------------------------------------------------------------------------------------------
// Maths. The <cmath> float functions (sqrtf, floorf, expf, ...) are used directly; these are the
// GPU's own additions. The fast intrinsics are computed exactly here.

inline float rsqrtf(float x) {
    return 1.0f / std::sqrt(x);
}
inline double rsqrt(double x) {
    return 1.0 / std::sqrt(x);
}
inline float __expf(float x) {
    return std::exp(x);
}
inline float __exp10f(float x) {
    return std::pow(10.0f, x);
}
inline float __logf(float x) {
    return std::log(x);
}
inline float __log2f(float x) {
    return std::log2(x);
}
inline float __log10f(float x) {
    return std::log10(x);
}
inline float __sinf(float x) {
    return std::sin(x);
}
inline float __cosf(float x) {
    return std::cos(x);
}
inline float __tanf(float x) {
    return std::tan(x);
}
inline void __sincosf(float x, float* s, float* c) {
    *s = std::sin(x);
    *c = std::cos(x);
}
inline float __powf(float x, float y) {
    return std::pow(x, y);
}
inline float __fdividef(float x, float y) {
    return x / y;
}
inline float __frcp_rn(float x) {
    return 1.0f / x;
}
inline float __fsqrt_rn(float x) {
    return std::sqrt(x);
}
// Clamps to [0, 1]; NaN gives 0.
inline float __saturatef(float x) {
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}
// sincosf is the C library's own (a GNU extension that the GPU's maths library also has).
extern "C" void sincosf(float x, float* s, float* c) noexcept;

// Float to integer conversions with an explicit rounding mode; out-of-range and NaN inputs
// follow the GPU: they saturate, and NaN gives 0 (a plain cast is undefined for them in C++).
namespace pfx_convert_detail {
inline int toIntSat(float r) {  // r already rounded to an integral value (or NaN/inf)
    if (!(r == r)) return 0;
    if (r >= 2147483648.0f) return 2147483647;
    if (r <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int>(r);
}
inline unsigned int toUintSat(float r) {
    if (!(r > 0.0f)) return 0u;  // NaN and negatives
    if (r >= 4294967296.0f) return 4294967295u;
    return static_cast<unsigned int>(r);
}
}  // namespace pfx_convert_detail
inline int __float2int_rz(float x) {
    return pfx_convert_detail::toIntSat(std::trunc(x));
}
inline int __float2int_rn(float x) {
    return pfx_convert_detail::toIntSat(std::nearbyint(x));
}
inline int __float2int_rd(float x) {
    return pfx_convert_detail::toIntSat(std::floor(x));
}
inline int __float2int_ru(float x) {
    return pfx_convert_detail::toIntSat(std::ceil(x));
}
inline unsigned int __float2uint_rz(float x) {
    return pfx_convert_detail::toUintSat(std::trunc(x));
}
inline unsigned int __float2uint_rn(float x) {
    return pfx_convert_detail::toUintSat(std::nearbyint(x));
}
inline float __int2float_rn(int x) {
    return static_cast<float>(x);
}
inline float __uint2float_rn(unsigned int x) {
    return static_cast<float>(x);
}

// The GPU's integer and float min/max overloads (one type per call, as written in kernels).
inline int min(int a, int b) {
    return a < b ? a : b;
}
inline int max(int a, int b) {
    return a > b ? a : b;
}
inline unsigned int min(unsigned int a, unsigned int b) {
    return a < b ? a : b;
}
inline unsigned int max(unsigned int a, unsigned int b) {
    return a > b ? a : b;
}
inline long long min(long long a, long long b) {
    return a < b ? a : b;
}
inline long long max(long long a, long long b) {
    return a > b ? a : b;
}
inline unsigned long long min(unsigned long long a, unsigned long long b) {
    return a < b ? a : b;
}
inline unsigned long long max(unsigned long long a, unsigned long long b) {
    return a > b ? a : b;
}
inline float min(float a, float b) {
    return std::fmin(a, b);
}
inline float max(float a, float b) {
    return std::fmax(a, b);
}
inline double min(double a, double b) {
    return std::fmin(a, b);
}
inline double max(double a, double b) {
    return std::fmax(a, b);
}

// ---------------------------------------------------------------------------------------------
// Barrier. Works inside kernels launched with PFX_LAUNCH_1D_SYNC (launch.h), whose threads run
// as cooperative fibers on one OS thread; anywhere else it stops the process with a message
// naming the problem, since a barrier that does not wait would give wrong results silently.

// Switches to the next fiber of the block until every thread of the block has arrived or
// returned. Defined in the runtime library.
void pfxFiberBarrier();
// Always inlined: it restores this file's own threadIdx.
inline __attribute__((always_inline)) void __syncthreads() {
    const uint3 me = threadIdx;  // the other fibers set threadIdx while this one waits
    pfxFiberBarrier();
    threadIdx = me;
}
