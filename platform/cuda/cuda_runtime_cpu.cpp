// The runtime calls of the CPU runtime: devices, memory, symbols, events and errors.
#include "platform/cuda/cuda_runtime_cpu.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/cuda/pfx_cuda.h"
#include "platform/cuda/sim_state.h"

using pfx_sim::Block;
using pfx_sim::fail;
using pfx_sim::State;
using pfx_sim::state;

// An event handle points at one of these, and every live one is kept in the state's event set,
// which each event call searches before dereferencing a handle. recorded and time are set together
// by cudaEventRecord; flags keep the creation flags that cudaEventElapsedTime checks.
struct PfxCudaEvent {
    unsigned int flags = 0;
    bool recorded = false;
    std::chrono::steady_clock::time_point time;
};

namespace {

// Alignment of every block allocAligned returns, device and page-locked alike; posix_memalign
// needs a power of two that is a multiple of the pointer size, which 256 is.
constexpr size_t kDeviceAlignment = 256;
constexpr unsigned char kFreshByte = 0xFF;  // new memory reads as NaN floats and -1 integers

// A negative ordinal fails before the cast to size_t; otherwise d must be below the configured
// card count, so with three cards 0 to 2 pass and 3 fails.
bool hasCard(const State& s, int d) {
    return d >= 0 && static_cast<size_t>(d) < s.config.cards.size();
}

// cudaErrorInsufficientDriver / cudaErrorNoDevice when the machine cannot run device work.
cudaError_t machineError(const State& s) {
    // The driver check comes first, so a configuration with no driver and no cards reports the
    // driver; a zero and a negative version both count as no driver.
    if (s.config.driverVersion <= 0) return cudaErrorInsufficientDriver;
    if (s.config.cards.empty()) return cudaErrorNoDevice;
    return cudaSuccess;
}

// Free bytes of card d: total - reserved - ours, never below 0.
uint64_t freeBytes(const State& s, int d) {
    // Reserved bytes and this process's live device allocations both count against the card, and
    // the comparison keeps the unsigned subtraction from wrapping: total 8 GiB, reserved 1 GiB and
    // ours 7.5 GiB give used 8.5 GiB and 0 free.
    const uint64_t total = s.config.cards[d].totalMem;
    const uint64_t used = s.config.reservedBytes + s.deviceBytes[d];
    return used >= total ? 0 : total - used;
}

// One more allocation: true when the n-th-alloc failure hits this one.
bool nthAllocFails(State& s) {
    // The counter is shared by cudaMalloc and cudaHostAlloc and advances only for calls that reach
    // it, so zero-size requests and ones stopped by the machine check are not counted. The test is
    // equality: with failNthAlloc 3 only the third counted allocation fails and later ones go on;
    // 0 or less disables it.
    ++s.allocsSinceConfigure;
    return s.config.failNthAlloc > 0 && s.allocsSinceConfigure == s.config.failNthAlloc;
}

void* allocAligned(size_t size) {
    // Null when posix_memalign fails; otherwise every byte holds the fresh pattern before the
    // caller sees the memory.
    void* p = nullptr;
    if (posix_memalign(&p, kDeviceAlignment, size) != 0) return nullptr;
    std::memset(p, kFreshByte, size);
    return p;
}

// Whether [p, p + count) is device-accessible memory we track (device or page-locked).
bool deviceRangeOk(const State& s, const void* p, size_t count) {
    // findRange is asked about the whole span, not only its start, and the call is refused
    // whenever it finds no block for it.
    return pfx_sim::findRange(s, p, count) != nullptr;
}

// The same lookup with a zero count, used where only the pointer's side matters
// (cudaMemcpyDefault); the full length is then checked by deviceRangeOk.
bool knownPointer(const State& s, const void* p) {
    return pfx_sim::findRange(s, p, 0) != nullptr;
}

}  // namespace

// ----------------------------------------------------------------------------------- errors

cudaError_t cudaGetLastError(void) {
    // The atomic exchange reads the pending error and clears it in one step, so each code is
    // reported to one caller; cudaPeekAtLastError reads without clearing.
    return static_cast<cudaError_t>(state().lastError.exchange(cudaSuccess));
}

cudaError_t cudaPeekAtLastError(void) {
    return static_cast<cudaError_t>(state().lastError.load());
}

const char* cudaGetErrorString(cudaError_t error) {
    // No default label: codes not listed fall out of the switch to the final string, so a new
    // enumerator reads as unrecognized until a case is added.
    switch (error) {
        case cudaSuccess:
            return "no error";
        case cudaErrorInvalidValue:
            return "invalid argument";
        case cudaErrorMemoryAllocation:
            return "out of memory";
        case cudaErrorInitializationError:
            return "initialization error";
        case cudaErrorInvalidConfiguration:
            return "invalid configuration argument";
        case cudaErrorInvalidSymbol:
            return "invalid device symbol";
        case cudaErrorInvalidDevicePointer:
            return "invalid device pointer";
        case cudaErrorInvalidMemcpyDirection:
            return "invalid copy direction for memcpy";
        case cudaErrorInsufficientDriver:
            return "CUDA driver version is insufficient for CUDA runtime version";
        case cudaErrorSetOnActiveProcess:
            return "cannot set while device is active in this process";
        case cudaErrorDevicesUnavailable:
            return "CUDA-capable device(s) is/are busy or unavailable";
        case cudaErrorNoDevice:
            return "no CUDA-capable device is detected";
        case cudaErrorInvalidDevice:
            return "invalid device ordinal";
        case cudaErrorInvalidResourceHandle:
            return "invalid resource handle";
        case cudaErrorNotReady:
            return "device not ready";
        case cudaErrorLaunchOutOfResources:
            return "too many resources requested for launch";
        case cudaErrorLaunchFailure:
            return "unspecified launch failure";
        case cudaErrorUnknown:
            return "unknown error";
    }
    return "unrecognized error code";
}

const char* cudaGetErrorName(cudaError_t error) {
    switch (error) {
// Each use expands to a case returning the enumerator's own spelling, so names cannot drift from
// the codes listed; the macro is undefined right after.
#define PFX_NAME_(e) \
    case e:          \
        return #e;
        PFX_NAME_(cudaSuccess)
        PFX_NAME_(cudaErrorInvalidValue)
        PFX_NAME_(cudaErrorMemoryAllocation)
        PFX_NAME_(cudaErrorInitializationError)
        PFX_NAME_(cudaErrorInvalidConfiguration)
        PFX_NAME_(cudaErrorInvalidSymbol)
        PFX_NAME_(cudaErrorInvalidDevicePointer)
        PFX_NAME_(cudaErrorInvalidMemcpyDirection)
        PFX_NAME_(cudaErrorInsufficientDriver)
        PFX_NAME_(cudaErrorSetOnActiveProcess)
        PFX_NAME_(cudaErrorDevicesUnavailable)
        PFX_NAME_(cudaErrorNoDevice)
        PFX_NAME_(cudaErrorInvalidDevice)
        PFX_NAME_(cudaErrorInvalidResourceHandle)
        PFX_NAME_(cudaErrorNotReady)
        PFX_NAME_(cudaErrorLaunchOutOfResources)
        PFX_NAME_(cudaErrorLaunchFailure)
        PFX_NAME_(cudaErrorUnknown)
#undef PFX_NAME_
    }
    return "unrecognized error code";
}

// ---------------------------------------------------------------------------------- devices

cudaError_t cudaGetDeviceCount(int* count) {
    if (!count) return fail(cudaErrorInvalidValue);
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    *count = 0;
    // *count was zeroed above, so on a machine error the caller reads zero cards rather than its
    // old value.
    if (cudaError_t e = machineError(s)) return fail(e);
    *count = static_cast<int>(s.config.cards.size());
    return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
    if (!prop) return fail(cudaErrorInvalidValue);
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (cudaError_t e = machineError(s)) return fail(e);
    if (!hasCard(s, device)) return fail(cudaErrorInvalidDevice);
    const PfxSimCard& c = s.config.cards[device];
    // Zeroed first so every field not set below reads 0. The name is cut to leave room for the
    // terminator: a 300-character card name in a 256-byte field keeps its first 255 characters.
    std::memset(prop, 0, sizeof *prop);
    const size_t n = std::min(c.name.size(), sizeof prop->name - 1);
    std::memcpy(prop->name, c.name.data(), n);
    prop->name[n] = '\0';
    prop->totalGlobalMem = static_cast<size_t>(c.totalMem);
    // Fixed limits for every simulated card; only name, memory, compute capability and
    // multiprocessor count come from the configuration.
    prop->sharedMemPerBlock = 48 * 1024;
    prop->regsPerBlock = 65536;
    prop->warpSize = 32;
    prop->maxThreadsPerBlock = 1024;
    prop->maxThreadsDim[0] = 1024;
    prop->maxThreadsDim[1] = 1024;
    prop->maxThreadsDim[2] = 64;
    prop->maxGridSize[0] = 2147483647;
    prop->maxGridSize[1] = 65535;
    prop->maxGridSize[2] = 65535;
    prop->totalConstMem = 64 * 1024;
    prop->major = c.major;
    prop->minor = c.minor;
    prop->multiProcessorCount = c.multiProcessorCount;
    prop->integrated = 0;
    prop->canMapHostMemory = 1;
    prop->l2CacheSize = 4 * 1024 * 1024;
    prop->memoryBusWidth = 256;
    prop->maxThreadsPerMultiProcessor = 1536;
    prop->unifiedAddressing = 1;
    // Bus ids start at 1: card 0 reports bus 1, and no card reports bus 0.
    prop->pciBusID = device + 1;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (cudaError_t e = machineError(s)) return fail(e);
    if (!hasCard(s, device)) return fail(cudaErrorInvalidDevice);
    // A configured failSetDevice equal to this ordinal fails only after the ordinal is validated,
    // and s.current is left unchanged.
    if (s.config.failSetDevice == device) return fail(cudaErrorDevicesUnavailable);
    s.current = device;
    return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
    if (!device) return fail(cudaErrorInvalidValue);
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (cudaError_t e = machineError(s)) return fail(e);
    *device = s.current;
    return cudaSuccess;
}

cudaError_t cudaSetDeviceFlags(unsigned int flags) {
    constexpr unsigned int kKnown = cudaDeviceScheduleSpin | cudaDeviceScheduleYield |
                                    cudaDeviceScheduleBlockingSync | cudaDeviceMapHost |
                                    cudaDeviceLmemResizeToMax;
    // Any bit outside the listed scheduling and mapping flags is rejected before the lock;
    // accepted flags replace the earlier ones of the current device only.
    if (flags & ~kKnown) return fail(cudaErrorInvalidValue);
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (cudaError_t e = machineError(s)) return fail(e);
    s.deviceFlags[s.current] = flags;
    return cudaSuccess;
}

cudaError_t cudaGetDeviceFlags(unsigned int* flags) {
    if (!flags) return fail(cudaErrorInvalidValue);
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (cudaError_t e = machineError(s)) return fail(e);
    *flags = s.deviceFlags[s.current];
    return cudaSuccess;
}

cudaError_t cudaMemGetInfo(size_t* freeOut, size_t* totalOut) {
    if (!freeOut || !totalOut) return fail(cudaErrorInvalidValue);
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (cudaError_t e = machineError(s)) return fail(e);
    // A configured failure that comes after the machine check, so a missing driver or card still
    // takes precedence.
    if (s.config.failMemGetInfo) return fail(cudaErrorUnknown);
    *totalOut = static_cast<size_t>(s.config.cards[s.current].totalMem);
    *freeOut = static_cast<size_t>(freeBytes(s, s.current));
    return cudaSuccess;
}

cudaError_t cudaRuntimeGetVersion(int* runtimeVersion) {
    if (!runtimeVersion) return fail(cudaErrorInvalidValue);
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    *runtimeVersion = s.config.runtimeVersion;
    return cudaSuccess;
}

cudaError_t cudaDriverGetVersion(int* driverVersion) {
    if (!driverVersion) return fail(cudaErrorInvalidValue);
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    *driverVersion = std::max(0, s.config.driverVersion);  // 0: no driver installed
    return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize(void) {
    auto& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (cudaError_t e = machineError(s)) return fail(e);
    }
    // The lock covers only the machine check; the pending error is read atomically afterwards, and
    // only a launch failure is returned. load, not exchange, leaves it pending for
    // cudaGetLastError.
    const auto pending = static_cast<cudaError_t>(s.lastError.load());
    return pending == cudaErrorLaunchFailure ? pending : cudaSuccess;
}

cudaError_t cudaDeviceReset(void) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (cudaError_t e = machineError(s)) return fail(e);
    // erase returns the next iterator, so the loop advances by hand only past other devices'
    // blocks. Page-locked blocks never entered deviceBytes, so only device blocks subtract their
    // size before being freed.
    for (auto it = s.blocks.begin(); it != s.blocks.end();) {
        if (it->second.device == s.current) {
            if (!it->second.host) s.deviceBytes[s.current] -= it->second.size;
            std::free(reinterpret_cast<void*>(it->first));
            it = s.blocks.erase(it);
        } else {
            ++it;
        }
    }
    // Every event is deleted, whichever device it was created on; then the current device's flags
    // and the pending error are cleared.
    for (PfxCudaEvent* ev : s.events) delete ev;
    s.events.clear();
    s.deviceFlags[s.current] = 0;
    s.lastError = cudaSuccess;
    return cudaSuccess;
}

// ----------------------------------------------------------------------------------- memory

cudaError_t cudaMalloc(void** devPtr, size_t size) {
    if (!devPtr) return fail(cudaErrorInvalidValue);
    *devPtr = nullptr;
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (cudaError_t e = machineError(s)) return fail(e);
    // A zero size succeeds with a null pointer and neither counts toward failNthAlloc nor touches
    // the card's bytes.
    if (size == 0) return cudaSuccess;
    const int d = s.current;
    // The n-th counter advances before the space checks, so a request that would fail for space
    // still counts.
    if (nthAllocFails(s)) return fail(cudaErrorMemoryAllocation);
    if (size > freeBytes(s, d)) return fail(cudaErrorMemoryAllocation);
    // Optional per-card budget; min keeps the unsigned difference from wrapping. With
    // failAllocBeyondBytes 100 and 60 bytes in use, up to 40 more pass; with 120 in use the room
    // is 0 and any non-zero size fails. A negative setting disables it.
    if (s.config.failAllocBeyondBytes >= 0 &&
        size > static_cast<uint64_t>(s.config.failAllocBeyondBytes) -
                   std::min<uint64_t>(s.deviceBytes[d], static_cast<uint64_t>(s.config.failAllocBeyondBytes)))
        return fail(cudaErrorMemoryAllocation);
    void* p = allocAligned(size);
    if (!p) return fail(cudaErrorMemoryAllocation);
    // Keyed by start address, which cudaFree and cudaFreeHost look up; the fields are size,
    // device, page-locked and mapped.
    s.blocks[reinterpret_cast<uintptr_t>(p)] = Block{size, d, false, false};
    s.deviceBytes[d] += size;
    *devPtr = p;
    return cudaSuccess;
}

cudaError_t cudaFree(void* devPtr) {
    if (!devPtr) return cudaSuccess;
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.blocks.find(reinterpret_cast<uintptr_t>(devPtr));
    // Only the exact start of a device block passes: interior pointers and page-locked blocks are
    // rejected. The bytes go back to the card that allocated the block, not the current one.
    if (it == s.blocks.end() || it->second.host) return fail(cudaErrorInvalidValue);
    s.deviceBytes[it->second.device] -= it->second.size;
    s.blocks.erase(it);
    std::free(devPtr);
    return cudaSuccess;
}

namespace {
// Large copies and fills of the simulated card move their bytes on the launcher's workers, in
// chunks (as a card's copy engines would not hold up the host for them); smaller ones and
// overlapping copies run here. Called after the checks, without the state lock: a launch from
// here may wait for the pool.
constexpr size_t kParallelBytes = size_t(8) << 20;
constexpr size_t kChunkBytes = size_t(1) << 20;

// One copy or fill read by every chunk; a null src means fill dst with value.
struct CopyJob {
    char* dst;
    const char* src;
    int value;
    size_t count;
};

// Worker body for the chunk indices in [first, last); each chunk touches its own bytes, so chunks
// need no ordering.
void copyChunks(const pfx_launch::Job& job, long long first, long long last) {
    const CopyJob& c = *static_cast<const CopyJob*>(job.body);
    for (long long k = first; k < last; ++k) {
        // Chunk k starts k MiB in and stops at the next MiB or the end: 20 MiB plus 1 byte gives
        // 21 chunks, the last moving 1 byte.
        const size_t at = size_t(k) * kChunkBytes, n = std::min(kChunkBytes, c.count - at);
        if (c.src)
            std::memcpy(c.dst + at, c.src + at, n);
        else
            std::memset(c.dst + at, c.value, n);
    }
}

void moveBytes(void* dst, const void* src, int value, size_t count) {
    const char* d = static_cast<const char*>(dst);
    const char* sp = static_cast<const char*>(src);
    // Only copies can overlap: the spans intersect when each starts before the other ends, as with
    // dst 0x1000, src 0x1800 and count 0x1000. Those go to memmove, since parallel chunks could
    // read bytes another chunk already overwrote.
    const bool overlap = src && d < sp + count && sp < d + count;
    if (count < kParallelBytes || overlap) {
        if (src)
            std::memmove(dst, src, count);
        else
            std::memset(dst, value, count);
        return;
    }
    // One launch site shared by every large move in the process.
    static pfx_launch::Site site;
    const CopyJob c{static_cast<char*>(dst), sp, value, count};
    // Rounded up, so a count that is not a multiple of kChunkBytes gets a short last chunk.
    const long long chunks = static_cast<long long>((count + kChunkBytes - 1) / kChunkBytes);
    // One chunk per single-thread block of a one-dimensional grid; job.body points at c on this
    // frame, so every chunk must be moved before runJob returns.
    const pfx_launch::Job job{&copyChunks, &c, dim3(static_cast<unsigned int>(chunks), 1, 1), dim3(1, 1, 1),
                              chunks};
    pfx_launch::runJob(job, site);
}
}  // namespace

cudaError_t cudaMemset(void* devPtr, int value, size_t count) {
    // A zero count succeeds before any check, even with a null pointer.
    if (count == 0) return cudaSuccess;
    auto& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    // Validated under the lock, which is dropped before the bytes move because moveBytes may wait
    // for the worker pool; memset writes only value's low byte.
    if (!devPtr || !deviceRangeOk(s, devPtr, count)) return fail(cudaErrorInvalidValue);
    lock.unlock();
    moveBytes(devPtr, nullptr, value, count);
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
    if (count == 0) return cudaSuccess;
    if (!dst || !src) return fail(cudaErrorInvalidValue);
    auto& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    bool dstDevice = false, srcDevice = false;
    // The named directions decide which sides must be tracked memory; host-to-host checks neither,
    // and an unknown kind fails with the direction error.
    switch (kind) {
        case cudaMemcpyHostToHost:
            break;
        case cudaMemcpyHostToDevice:
            dstDevice = true;
            break;
        case cudaMemcpyDeviceToHost:
            srcDevice = true;
            break;
        case cudaMemcpyDeviceToDevice:
            dstDevice = srcDevice = true;
            break;
        case cudaMemcpyDefault:
            // Unified addressing: a pointer we track is device-side, anything else host memory.
            dstDevice = knownPointer(s, dst);
            srcDevice = knownPointer(s, src);
            break;
        default:
            return fail(cudaErrorInvalidMemcpyDirection);
    }
    // Device sides must be covered for the whole count, not just at their start.
    if (dstDevice && !deviceRangeOk(s, dst, count)) return fail(cudaErrorInvalidValue);
    if (srcDevice && !deviceRangeOk(s, src, count)) return fail(cudaErrorInvalidValue);
    lock.unlock();
    moveBytes(dst, src, 0, count);
    return cudaSuccess;
}

cudaError_t cudaHostAlloc(void** pHost, size_t size, unsigned int flags) {
    constexpr unsigned int kKnown = cudaHostAllocPortable | cudaHostAllocMapped | cudaHostAllocWriteCombined;
    if (!pHost) return fail(cudaErrorInvalidValue);
    *pHost = nullptr;
    // Checked after *pHost is nulled, so a rejected call still leaves a null pointer.
    if (flags & ~kKnown) return fail(cudaErrorInvalidValue);
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (cudaError_t e = machineError(s)) return fail(e);
    // Page-locked blocks are tracked but never added to deviceBytes, so they leave the card's free
    // bytes alone; they are recorded under the current device, which cudaDeviceReset uses to free
    // them.
    if (size == 0) return cudaSuccess;
    if (nthAllocFails(s)) return fail(cudaErrorMemoryAllocation);
    void* p = allocAligned(size);
    if (!p) return fail(cudaErrorMemoryAllocation);
    s.blocks[reinterpret_cast<uintptr_t>(p)] =
        Block{size, s.current, true, (flags & cudaHostAllocMapped) != 0};
    *pHost = p;
    return cudaSuccess;
}

cudaError_t cudaMallocHost(void** ptr, size_t size) {
    return cudaHostAlloc(ptr, size, cudaHostAllocDefault);
}

cudaError_t cudaHostGetDevicePointer(void** pDevice, void* pHost, unsigned int flags) {
    if (!pDevice) return fail(cudaErrorInvalidValue);
    *pDevice = nullptr;
    // Only flags 0 and a non-null pointer pass; the block must be page-locked and allocated with
    // cudaHostAllocMapped, and the device pointer is the host address itself.
    if (flags != 0 || !pHost) return fail(cudaErrorInvalidValue);
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const Block* b = pfx_sim::findRange(s, pHost, 0);
    if (!b || !b->host || !b->mapped) return fail(cudaErrorInvalidValue);
    *pDevice = pHost;  // one address space
    return cudaSuccess;
}

cudaError_t cudaFreeHost(void* ptr) {
    if (!ptr) return cudaSuccess;
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.blocks.find(reinterpret_cast<uintptr_t>(ptr));
    // Only the start of a page-locked block; nothing is subtracted, since such blocks never
    // entered deviceBytes.
    if (it == s.blocks.end() || !it->second.host) return fail(cudaErrorInvalidValue);
    s.blocks.erase(it);
    std::free(ptr);
    return cudaSuccess;
}

cudaError_t pfxMemcpyToSymbol(void* symbol, size_t symbolSize, const void* src, size_t count, size_t offset,
                              cudaMemcpyKind kind) {
    if (!symbol) return fail(cudaErrorInvalidSymbol);
    if (kind != cudaMemcpyHostToDevice && kind != cudaMemcpyDeviceToDevice && kind != cudaMemcpyDefault)
        return fail(cudaErrorInvalidMemcpyDirection);
    // offset is tested first so symbolSize - offset cannot wrap: with symbolSize 64 and offset 48,
    // 16 bytes remain and a count of 20 fails. These bounds apply even to a zero count.
    if (offset > symbolSize || count > symbolSize - offset) return fail(cudaErrorInvalidValue);
    if (count == 0) return cudaSuccess;
    if (!src) return fail(cudaErrorInvalidValue);
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Only a device-to-device source must be tracked memory; memmove keeps overlapping spans
    // correct.
    if (kind == cudaMemcpyDeviceToDevice && !deviceRangeOk(s, src, count)) return fail(cudaErrorInvalidValue);
    std::memmove(static_cast<char*>(symbol) + offset, src, count);
    return cudaSuccess;
}

cudaError_t pfxMemcpyFromSymbol(void* dst, const void* symbol, size_t symbolSize, size_t count, size_t offset,
                                cudaMemcpyKind kind) {
    if (!symbol) return fail(cudaErrorInvalidSymbol);
    if (kind != cudaMemcpyDeviceToHost && kind != cudaMemcpyDeviceToDevice && kind != cudaMemcpyDefault)
        return fail(cudaErrorInvalidMemcpyDirection);
    if (offset > symbolSize || count > symbolSize - offset) return fail(cudaErrorInvalidValue);
    if (count == 0) return cudaSuccess;
    if (!dst) return fail(cudaErrorInvalidValue);
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // As in pfxMemcpyToSymbol, but the destination is the side checked for device-to-device.
    if (kind == cudaMemcpyDeviceToDevice && !deviceRangeOk(s, dst, count)) return fail(cudaErrorInvalidValue);
    std::memmove(dst, static_cast<const char*>(symbol) + offset, count);
    return cudaSuccess;
}

// ----------------------------------------------------------------------------------- events

cudaError_t cudaEventCreate(cudaEvent_t* event) {
    return cudaEventCreateWithFlags(event, cudaEventDefault);
}

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags) {
    if (!event) return fail(cudaErrorInvalidValue);
    *event = nullptr;
    // Flags other than blocking sync and disabled timing are rejected.
    if (flags & ~(cudaEventBlockingSync | cudaEventDisableTiming)) return fail(cudaErrorInvalidValue);
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (cudaError_t e = machineError(s)) return fail(e);
    // A configured creation failure reports out of memory, the same code a failed nothrow new
    // gives below.
    if (s.config.failEventCreate) return fail(cudaErrorMemoryAllocation);
    auto* ev = new (std::nothrow) PfxCudaEvent;
    if (!ev) return fail(cudaErrorMemoryAllocation);
    ev->flags = flags;
    s.events.insert(ev);
    *event = ev;
    return cudaSuccess;
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Only the default (null) stream is accepted; recording again overwrites the stored time.
    if (stream != nullptr || !s.events.count(event)) return fail(cudaErrorInvalidResourceHandle);
    event->recorded = true;
    event->time = std::chrono::steady_clock::now();
    return cudaSuccess;
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Work here runs synchronously, so a registered event, recorded or not, counts as complete;
    // only the handle is checked.
    if (!s.events.count(event)) return fail(cudaErrorInvalidResourceHandle);
    return cudaSuccess;
}

cudaError_t cudaEventQuery(cudaEvent_t event) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // As in cudaEventSynchronize, any registered event reports ready.
    if (!s.events.count(event)) return fail(cudaErrorInvalidResourceHandle);
    return cudaSuccess;
}

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
    if (!ms) return fail(cudaErrorInvalidValue);
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.events.count(start) || !s.events.count(end)) return fail(cudaErrorInvalidResourceHandle);
    // Both must be recorded and created without cudaEventDisableTiming; the result is end minus
    // start in float milliseconds, negative if end was recorded first.
    if (!start->recorded || !end->recorded || (start->flags & cudaEventDisableTiming) ||
        (end->flags & cudaEventDisableTiming))
        return fail(cudaErrorInvalidResourceHandle);
    *ms = std::chrono::duration<float, std::milli>(end->time - start->time).count();
    return cudaSuccess;
}

cudaError_t cudaEventDestroy(cudaEvent_t event) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.events.find(event);
    if (it == s.events.end()) return fail(cudaErrorInvalidResourceHandle);
    // Unregistered before deletion, so destroying the same handle again fails with the handle
    // error.
    s.events.erase(it);
    delete event;
    return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
    // Only the default stream exists, and synchronizing it synchronizes the device.
    if (stream != nullptr) return fail(cudaErrorInvalidResourceHandle);
    return cudaDeviceSynchronize();
}
