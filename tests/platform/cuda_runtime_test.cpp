// The CPU runtime's API: devices, memory, symbols, events and errors on the simulated machine.
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "cuda_test_helper.h"

namespace {

// Builds a two-card machine: card A keeps the default fields apart from its name and 4 GiB, card B
// is 9.0 with 2 GiB and 3 multiprocessors; assigning cards drops the default card.
PfxSimConfig twoCards() {
    PfxSimConfig cfg;
    PfxSimCard a;
    a.name = "Card A";
    a.totalMem = 4ull << 30;
    PfxSimCard b;
    b.name = "Card B";
    b.major = 9;
    b.minor = 0;
    b.totalMem = 2ull << 30;
    b.multiProcessorCount = 3;
    cfg.cards = {a, b};
    return cfg;
}

// Fields of different types, so symbol copies at offsetof offsets are seen to land on the right
// members.
struct ConstRecord {
    float gravity[3];
    int steps;
    float table[16];
};
// Constant symbol that the symbol tests copy into and out of, and also read directly from host
// code.
__constant__ ConstRecord c_record;

}  // namespace

using CudaDevices = CudaSim;
using CudaMemory = CudaSim;
using CudaSymbols = CudaSim;
using CudaEvents = CudaSim;
using CudaErrors = CudaSim;
using CudaInjectedFailures = CudaSim;

// ----------------------------------------------------------------------------------- devices

TEST_F(CudaDevices, DefaultMachineHasOneCard86With8GiB) {
    // Starts at -1 so a call that wrote nothing would show.
    int count = -1;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 1);
    cudaDeviceProp prop;
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
    EXPECT_STREQ(prop.name, "Simulated RTX 8.6");
    EXPECT_EQ(prop.major, 8);
    EXPECT_EQ(prop.minor, 6);
    EXPECT_EQ(prop.totalGlobalMem, size_t(8) << 30);
    EXPECT_EQ(prop.multiProcessorCount, 8);
    EXPECT_EQ(prop.maxThreadsPerBlock, 1024);
    EXPECT_EQ(prop.warpSize, 32);
    EXPECT_EQ(prop.canMapHostMemory, 1);
    int dev = -1;
    ASSERT_EQ(cudaGetDevice(&dev), cudaSuccess);
    EXPECT_EQ(dev, 0);
    int rt = 0, drv = 0;
    EXPECT_EQ(cudaRuntimeGetVersion(&rt), cudaSuccess);
    EXPECT_EQ(cudaDriverGetVersion(&drv), cudaSuccess);
    // The default runtime and driver versions are equal; runtimeVersion can be configured, as a
    // later test shows.
    EXPECT_EQ(rt, 12080);
    EXPECT_EQ(drv, 12080);
}

TEST_F(CudaDevices, TwoCardsHaveTheirOwnNamesAndMemory) {
    pfxSimConfigure(twoCards());
    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    ASSERT_EQ(count, 2);
    cudaDeviceProp p0, p1;
    ASSERT_EQ(cudaGetDeviceProperties(&p0, 0), cudaSuccess);
    ASSERT_EQ(cudaGetDeviceProperties(&p1, 1), cudaSuccess);
    EXPECT_STREQ(p0.name, "Card A");
    EXPECT_STREQ(p1.name, "Card B");
    EXPECT_EQ(p1.major, 9);
    EXPECT_EQ(p1.minor, 0);
    EXPECT_EQ(p1.multiProcessorCount, 3);

    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    int dev = -1;
    ASSERT_EQ(cudaGetDevice(&dev), cudaSuccess);
    EXPECT_EQ(dev, 1);
    size_t freeB = 0, totalB = 0;
    ASSERT_EQ(cudaMemGetInfo(&freeB, &totalB), cudaSuccess);
    // Memory info reports the current card, here card B's 2 GiB.
    EXPECT_EQ(totalB, size_t(2) << 30);

    // Allocations count against the card that was current when they were made.
    void* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 1000), cudaSuccess);
    // Without an argument pfxSimBytesInUse reports the current card, so it falls to 0 once card 0
    // is current again.
    EXPECT_EQ(pfxSimBytesInUse(1), 1000u);
    EXPECT_EQ(pfxSimBytesInUse(0), 0u);
    EXPECT_EQ(pfxSimBytesInUse(), 1000u);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(pfxSimBytesInUse(), 0u);
    // Freeing succeeds while card 0 is current although the block was made on card 1, and card 1's
    // count returns to 0.
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    EXPECT_EQ(pfxSimBytesInUse(1), 0u);
    // An index beyond the cards reports 0 rather than failing.
    EXPECT_EQ(pfxSimBytesInUse(7), 0u);  // not a card
}

TEST_F(CudaDevices, InvalidIndicesAreRejectedAndLeaveTheCurrentDevice) {
    pfxSimConfigure(twoCards());
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    // -1, one past the last card and a far index are all refused.
    for (int bad : {-1, 2, 100}) {
        EXPECT_EQ(cudaSetDevice(bad), cudaErrorInvalidDevice) << bad;
        cudaDeviceProp prop;
        EXPECT_EQ(cudaGetDeviceProperties(&prop, bad), cudaErrorInvalidDevice) << bad;
    }
    int dev = -1;
    ASSERT_EQ(cudaGetDevice(&dev), cudaSuccess);
    // The failed calls leave card 1 current.
    EXPECT_EQ(dev, 1);
    // The refusals leave their error pending for GetLastError.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
}

TEST_F(CudaDevices, NoCardMeansNoDeviceEverywhere) {
    PfxSimConfig cfg;
    cfg.cards.clear();
    pfxSimConfigure(cfg);
    // Outputs start non-zero and non-null so the test sees the runtime clear them on failure.
    int count = 5;
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorNoDevice);
    EXPECT_EQ(count, 0);
    cudaDeviceProp prop;
    EXPECT_EQ(cudaGetDeviceProperties(&prop, 0), cudaErrorNoDevice);
    EXPECT_EQ(cudaSetDevice(0), cudaErrorNoDevice);
    void* d = reinterpret_cast<void*>(1);
    EXPECT_EQ(cudaMalloc(&d, 64), cudaErrorNoDevice);
    // A failed allocation sets the pointer to null.
    EXPECT_EQ(d, nullptr);
    size_t f = 0, t = 0;
    EXPECT_EQ(cudaMemGetInfo(&f, &t), cudaErrorNoDevice);
    cudaEvent_t ev;
    EXPECT_EQ(cudaEventCreate(&ev), cudaErrorNoDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorNoDevice);
}

TEST_F(CudaDevices, MissingDriverReportsVersionZero) {
    PfxSimConfig cfg;
    // Driver version 0 describes a machine without a driver.
    cfg.driverVersion = 0;
    pfxSimConfigure(cfg);
    int drv = -1;
    // The version query still succeeds and reports 0, while counting devices fails with
    // cudaErrorInsufficientDriver and sets count to 0.
    EXPECT_EQ(cudaDriverGetVersion(&drv), cudaSuccess);
    EXPECT_EQ(drv, 0);
    int count = 3;
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorInsufficientDriver);
    EXPECT_EQ(count, 0);
}

TEST_F(CudaDevices, LongNamesAreCutTo255Characters) {
    PfxSimConfig cfg;
    // A 400-character name comes back cut to 255 characters.
    cfg.cards[0].name = std::string(400, 'x');
    pfxSimConfigure(cfg);
    cudaDeviceProp prop;
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
    EXPECT_EQ(std::strlen(prop.name), 255u);
}

TEST_F(CudaDevices, DeviceFlagsAcceptMapHostAndRejectUnknownBits) {
    // cudaDeviceMapHost is accepted and read back unchanged.
    EXPECT_EQ(cudaSetDeviceFlags(cudaDeviceMapHost), cudaSuccess);
    unsigned int flags = 0;
    ASSERT_EQ(cudaGetDeviceFlags(&flags), cudaSuccess);
    EXPECT_EQ(flags, unsigned(cudaDeviceMapHost));
    // An unknown bit fails with cudaErrorInvalidValue and leaves that error pending.
    EXPECT_EQ(cudaSetDeviceFlags(0x8000u), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST_F(CudaDevices, ReconfiguringToFewerCardsMovesTheCurrentDeviceTo0) {
    pfxSimConfigure(twoCards());
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    // The default config has one card, so the current index 1 is no longer valid and the current
    // device becomes 0.
    pfxSimConfigure(PfxSimConfig{});
    int dev = -1;
    ASSERT_EQ(cudaGetDevice(&dev), cudaSuccess);
    EXPECT_EQ(dev, 0);
}

// ------------------------------------------------------------------------------------ memory

TEST_F(CudaMemory, FreeMemoryFollowsAllocations) {
    PfxSimConfig cfg;
    // A 1 MiB card with 1000 bytes reserved: free starts at 1048576 - 1000 = 1047576.
    cfg.cards[0].totalMem = 1 << 20;
    cfg.reservedBytes = 1000;
    pfxSimConfigure(cfg);
    size_t freeB = 0, totalB = 0;
    ASSERT_EQ(cudaMemGetInfo(&freeB, &totalB), cudaSuccess);
    EXPECT_EQ(totalB, size_t(1) << 20);
    EXPECT_EQ(freeB, (size_t(1) << 20) - 1000);

    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 4096), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&b, 100), cudaSuccess);
    ASSERT_EQ(cudaMemGetInfo(&freeB, &totalB), cudaSuccess);
    // 4096 + 100 = 4196 bytes in use lower free memory byte for byte; sizes are not rounded up.
    EXPECT_EQ(freeB, (size_t(1) << 20) - 1000 - 4096 - 100);
    EXPECT_EQ(pfxSimBytesInUse(), 4196u);
    EXPECT_EQ(cudaFree(a), cudaSuccess);
    ASSERT_EQ(cudaMemGetInfo(&freeB, &totalB), cudaSuccess);
    // Freeing a gives back its 4096 bytes.
    EXPECT_EQ(freeB, (size_t(1) << 20) - 1000 - 100);
    EXPECT_EQ(cudaFree(b), cudaSuccess);
    EXPECT_EQ(pfxSimBytesInUse(), 0u);
}

TEST_F(CudaMemory, AllocationsBeyondTheFreeMemoryFailAndCountNothing) {
    PfxSimConfig cfg;
    cfg.cards[0].totalMem = 1 << 20;
    // Reserving all but 4096 bytes leaves exactly 4096 free.
    cfg.reservedBytes = (1 << 20) - 4096;
    pfxSimConfigure(cfg);
    void* d = nullptr;
    // One byte over the free amount fails, nulls the pointer and counts nothing.
    EXPECT_EQ(cudaMalloc(&d, 4097), cudaErrorMemoryAllocation);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(pfxSimBytesInUse(), 0u);
    ASSERT_EQ(cudaMalloc(&d, 4096), cudaSuccess);
    size_t freeB = 1, totalB = 0;
    ASSERT_EQ(cudaMemGetInfo(&freeB, &totalB), cudaSuccess);
    // An allocation of exactly the free amount succeeds and leaves 0 free.
    EXPECT_EQ(freeB, 0u);
    EXPECT_EQ(cudaFree(d), cudaSuccess);

    cfg.reservedBytes = 2ull << 20;  // others use more than the card has: free is 0, not negative
    pfxSimConfigure(cfg);
    ASSERT_EQ(cudaMemGetInfo(&freeB, &totalB), cudaSuccess);
    EXPECT_EQ(freeB, 0u);
}

TEST_F(CudaMemory, NewDeviceMemoryIsAlignedAndFilledWithFF) {
    // Sizes below, at and above the 256-byte alignment.
    for (size_t size : {size_t(1), size_t(3), size_t(256), size_t(1000), size_t(1) << 20}) {
        unsigned char* d = nullptr;
        ASSERT_EQ(cudaMalloc(&d, size), cudaSuccess);
        // Every block starts on a 256-byte boundary.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 256, 0u) << size;
        std::vector<unsigned char> host(size, 0);
        ASSERT_EQ(cudaMemcpy(host.data(), d, size, cudaMemcpyDeviceToHost), cudaSuccess);
        // Fresh memory reads as 0xFF bytes, so code that reads before writing sees non-zero data.
        for (size_t i = 0; i < size; ++i) ASSERT_EQ(host[i], 0xFF) << "byte " << i;
        EXPECT_EQ(cudaFree(d), cudaSuccess);
    }
}

TEST_F(CudaMemory, ZeroSizeAllocationIsNullAndFreeOfNullIsFine) {
    // Set non-null so the test sees a zero-byte allocation return null.
    void* d = reinterpret_cast<void*>(16);
    EXPECT_EQ(cudaMalloc(&d, 0), cudaSuccess);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(nullptr), cudaSuccess);
    // A null output pointer is refused even for a valid size.
    EXPECT_EQ(cudaMalloc(static_cast<void**>(nullptr), 4), cudaErrorInvalidValue);
}

TEST_F(CudaMemory, FreeRejectsPointersThatAreNotLiveAllocations) {
    char* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 1024), cudaSuccess);
    int onStack = 0;
    // Only the start of a live block can be freed; d + 16 lies inside it.
    EXPECT_EQ(cudaFree(d + 16), cudaErrorInvalidValue);  // interior pointer
    EXPECT_EQ(cudaFree(&onStack), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    EXPECT_EQ(cudaFree(d), cudaErrorInvalidValue);  // twice
    void* h = nullptr;
    ASSERT_EQ(cudaHostAlloc(&h, 64, cudaHostAllocMapped), cudaSuccess);
    // A mapped host block is refused by cudaFree and is freed with cudaFreeHost.
    EXPECT_EQ(cudaFree(h), cudaErrorInvalidValue);  // page-locked memory is not device memory
    EXPECT_EQ(cudaFreeHost(h), cudaSuccess);
    // Every refusal set cudaErrorInvalidValue and the later successes did not clear it.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST_F(CudaMemory, MemsetStaysInsideItsAllocation) {
    unsigned char* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 100), cudaSuccess);
    EXPECT_EQ(cudaMemset(d + 10, 0x5A, 20), cudaSuccess);
    // Bytes 90..100 reach one past the 100-byte block, so the call fails and writes nothing.
    EXPECT_EQ(cudaMemset(d + 90, 0, 11), cudaErrorInvalidValue);  // one byte past the end
    // Zero bytes is accepted and writes nothing.
    EXPECT_EQ(cudaMemset(d, 0, 0), cudaSuccess);
    const auto host = download(d, 100);
    // Bytes 10..29 hold 0x5A from the first memset; the rest keep the fresh 0xFF fill, so the
    // refused memset wrote none of bytes 90..99.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(host[i], (i >= 10 && i < 30) ? 0x5A : 0xFF) << i;
    EXPECT_EQ(cudaFree(d), cudaSuccess);
}

TEST_F(CudaMemory, CopiesInEveryDirection) {
    std::vector<int> src(64);
    // Values i * 3 - 7 include negatives, so every byte of each int is checked.
    for (int i = 0; i < 64; ++i) src[i] = i * 3 - 7;
    int *d1 = nullptr, *d2 = nullptr;
    ASSERT_EQ(cudaMalloc(&d1, 64 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&d2, 64 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(d1, src.data(), 64 * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(d2, d1, 64 * sizeof(int), cudaMemcpyDeviceToDevice), cudaSuccess);
    std::vector<int> back(64, 0), viaDefault(64, 0), hostCopy(64, 0);
    ASSERT_EQ(cudaMemcpy(back.data(), d2, 64 * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    // cudaMemcpyDefault works out the direction from the pointers, here device to host.
    ASSERT_EQ(cudaMemcpy(viaDefault.data(), d2, 64 * sizeof(int), cudaMemcpyDefault), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(hostCopy.data(), src.data(), 64 * sizeof(int), cudaMemcpyHostToHost), cudaSuccess);
    EXPECT_EQ(back, src);
    EXPECT_EQ(viaDefault, src);
    EXPECT_EQ(hostCopy, src);
    EXPECT_EQ(cudaFree(d1), cudaSuccess);
    EXPECT_EQ(cudaFree(d2), cudaSuccess);
}

TEST_F(CudaMemory, CopiesOutsideLiveAllocationsFailAndTouchNothing) {
    char* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 128), cudaSuccess);
    ASSERT_EQ(cudaMemset(d, 0, 128), cudaSuccess);
    char* freed = nullptr;
    ASSERT_EQ(cudaMalloc(&freed, 128), cudaSuccess);
    ASSERT_EQ(cudaFree(freed), cudaSuccess);
    std::vector<char> host(256, 'h');
    struct Case {
        const char* what;
        void* dst;
        const void* src;
        size_t count;
        cudaMemcpyKind kind;
        cudaError_t expected;
    };
    // Each case names a copy, its arguments and the expected code; the failing ones overrun an end
    // by one byte, give a host, freed or null pointer, or an unknown direction.
    const Case cases[] = {
        {"upload past the end", d + 64, host.data(), 65, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"download past the end", host.data(), d + 1, 128, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {"host pointer as device destination", host.data(), host.data() + 128, 8, cudaMemcpyHostToDevice,
         cudaErrorInvalidValue},
        {"freed allocation", host.data(), freed, 8, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {"device to device past the end", d, d + 100, 29, cudaMemcpyDeviceToDevice, cudaErrorInvalidValue},
        {"null source", d, nullptr, 8, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"unknown direction", d, host.data(), 8, static_cast<cudaMemcpyKind>(7),
         cudaErrorInvalidMemcpyDirection},
        {"nothing to copy", nullptr, nullptr, 0, cudaMemcpyHostToDevice, cudaSuccess},
        {"last byte exactly", d + 127, host.data(), 1, cudaMemcpyHostToDevice, cudaSuccess},
    };
    // The pending error is cleared before each copy, so the check after it sees only that copy's
    // result, and a successful copy must leave cudaSuccess.
    for (const Case& c : cases) {
        (void)cudaGetLastError();
        EXPECT_EQ(cudaMemcpy(c.dst, c.src, c.count, c.kind), c.expected) << c.what;
        EXPECT_EQ(cudaGetLastError(), c.expected) << c.what;
    }
    const auto back = download(d, 128);
    // Only the last-byte case wrote to d: bytes 0..126 keep the zeros from cudaMemset and byte 127
    // holds 'h'.
    for (int i = 0; i < 127; ++i) ASSERT_EQ(back[i], 0) << "device byte " << i;
    EXPECT_EQ(back[127], 'h');
    // No refused download touched the host buffer.
    for (char ch : host) ASSERT_EQ(ch, 'h');
    EXPECT_EQ(cudaFree(d), cudaSuccess);
}

TEST_F(CudaMemory, MappedHostMemoryHasTheSameDeviceAddressAndIsNotDeviceMemory) {
    ASSERT_EQ(cudaSetDeviceFlags(cudaDeviceMapHost), cudaSuccess);
    size_t free0 = 0, total = 0;
    ASSERT_EQ(cudaMemGetInfo(&free0, &total), cudaSuccess);
    float* h = nullptr;
    ASSERT_EQ(cudaHostAlloc(&h, 1000 * sizeof(float), cudaHostAllocMapped), cudaSuccess);
    float* dp = nullptr;
    ASSERT_EQ(cudaHostGetDevicePointer(&dp, h, 0), cudaSuccess);
    // The device pointer is the host address itself, and an interior pointer maps to the same
    // interior address.
    EXPECT_EQ(dp, h);
    float* inner = nullptr;
    ASSERT_EQ(cudaHostGetDevicePointer(&inner, h + 10, 0), cudaSuccess);
    EXPECT_EQ(inner, h + 10);
    size_t free1 = 0;
    ASSERT_EQ(cudaMemGetInfo(&free1, &total), cudaSuccess);
    // Mapped host memory lowers neither free memory nor bytes in use, but counts as one tracked
    // allocation.
    EXPECT_EQ(free1, free0);
    EXPECT_EQ(pfxSimBytesInUse(), 0u);
    EXPECT_EQ(pfxSimAllocationCount(), 1u);

    // A device-side copy into the mapped block is checked against its size.
    std::vector<float> v(1000, 2.5f);
    EXPECT_EQ(cudaMemcpy(dp, v.data(), 1000 * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(h[999], 2.5f);
    // 1001 floats overrun the 1000-float block by one element, so the copy is refused.
    EXPECT_EQ(cudaMemcpy(dp, v.data(), 1001 * sizeof(float), cudaMemcpyHostToDevice), cudaErrorInvalidValue);

    void* plain = nullptr;
    ASSERT_EQ(cudaHostAlloc(&plain, 64, cudaHostAllocDefault), cudaSuccess);
    void* none = reinterpret_cast<void*>(1);
    // A block allocated with default flags is not mapped; the query fails and nulls the output.
    EXPECT_EQ(cudaHostGetDevicePointer(&none, plain, 0), cudaErrorInvalidValue);
    EXPECT_EQ(none, nullptr);
    // Flags other than 0 are refused.
    EXPECT_EQ(cudaHostGetDevicePointer(&none, h, 1), cudaErrorInvalidValue);
    void* refused = reinterpret_cast<void*>(1);
    EXPECT_EQ(cudaHostAlloc(&refused, 64, 0x400u), cudaErrorInvalidValue);  // unknown flag
    EXPECT_EQ(refused, nullptr);
    // Freeing from an interior pointer is refused.
    EXPECT_EQ(cudaFreeHost(h + 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFreeHost(h), cudaSuccess);
    EXPECT_EQ(pfxSimAllocationCount(), 1u);  // the default-flag block
    void* pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(&pinned, 8), cudaSuccess);
    // cudaMallocHost blocks are counted like cudaHostAlloc blocks.
    EXPECT_EQ(pfxSimAllocationCount(), 2u);
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(plain), cudaSuccess);
}

TEST_F(CudaMemory, DeviceResetFreesTheCurrentCardsAllocations) {
    pfxSimConfigure(twoCards());
    void *a = nullptr, *b = nullptr, *h = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 100), cudaSuccess);
    ASSERT_EQ(cudaHostAlloc(&h, 100, cudaHostAllocMapped), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&b, 100), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    (void)cudaMemset(nullptr, 0, 4);  // leaves an error pending
    // Reset frees what was allocated while card 0 was current, a and the mapped block h, leaving
    // only b on card 1, and clears the pending error.
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
    EXPECT_EQ(pfxSimBytesInUse(0), 0u);
    EXPECT_EQ(pfxSimBytesInUse(1), 100u);
    EXPECT_EQ(pfxSimAllocationCount(), 1u);
    // a was freed by the reset.
    EXPECT_EQ(cudaFree(a), cudaErrorInvalidValue);  // already gone
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_EQ(cudaFree(b), cudaSuccess);
}

// ----------------------------------------------------------------------------------- symbols

TEST_F(CudaSymbols, CopiesToAndFromAConstantRecord) {
    // Value-initialised so untouched fields are zero and the byte comparison below is
    // deterministic.
    ConstRecord host{};
    host.gravity[2] = -9.81f;
    host.steps = 4;
    for (int i = 0; i < 16; ++i) host.table[i] = float(i) * 0.5f;
    ASSERT_EQ(cudaMemcpyToSymbol(c_record, &host, sizeof host), cudaSuccess);
    ConstRecord back{};
    ASSERT_EQ(cudaMemcpyFromSymbol(&back, c_record, sizeof back), cudaSuccess);
    EXPECT_EQ(std::memcmp(&back, &host, sizeof host), 0);

    // A part of the record at an offset.
    const int steps = 9;
    // The offset argument writes only steps, and host code sees the new value in c_record at once.
    ASSERT_EQ(cudaMemcpyToSymbol(c_record, &steps, sizeof steps, offsetof(ConstRecord, steps)), cudaSuccess);
    EXPECT_EQ(c_record.steps, 9);
    float t15 = 0;
    // Table entry 15 holds 15 * 0.5 = 7.5 from the first copy.
    ASSERT_EQ(
        cudaMemcpyFromSymbol(&t15, c_record, sizeof t15, offsetof(ConstRecord, table) + 15 * sizeof(float)),
        cudaSuccess);
    EXPECT_EQ(t15, 7.5f);

    // From device memory.
    float* d = upload(std::vector<float>{1.f, 2.f, 3.f});
    // Three floats from device memory at offset 0 overwrite gravity[0..2], so gravity[2] becomes
    // 3.
    ASSERT_EQ(cudaMemcpyToSymbol(c_record, d, 3 * sizeof(float), 0, cudaMemcpyDeviceToDevice), cudaSuccess);
    EXPECT_EQ(c_record.gravity[2], 3.f);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
}

TEST_F(CudaSymbols, CopiesBeyondTheSymbolFailAndLeaveItUnchanged) {
    ConstRecord host{};
    host.steps = 1;
    ASSERT_EQ(cudaMemcpyToSymbol(c_record, &host, sizeof host), cudaSuccess);
    std::vector<char> big(sizeof(ConstRecord) + 8, 0x7F);
    // One byte more than the symbol holds.
    EXPECT_EQ(cudaMemcpyToSymbol(c_record, big.data(), sizeof(ConstRecord) + 1), cudaErrorInvalidValue);
    // Offset sizeof - 4 plus 8 bytes ends 4 bytes past the symbol.
    EXPECT_EQ(cudaMemcpyToSymbol(c_record, big.data(), 8, sizeof(ConstRecord) - 4), cudaErrorInvalidValue);
    // An offset of size_t(-1) wraps when the count is added; the copy is still refused.
    EXPECT_EQ(cudaMemcpyToSymbol(c_record, big.data(), 1, size_t(-1)), cudaErrorInvalidValue);
    // A copy into a symbol cannot be device to host.
    EXPECT_EQ(cudaMemcpyToSymbol(c_record, big.data(), 4, 0, cudaMemcpyDeviceToHost),
              cudaErrorInvalidMemcpyDirection);
    EXPECT_EQ(cudaMemcpyToSymbol(c_record, big.data(), 4, 0, cudaMemcpyDeviceToDevice),
              cudaErrorInvalidValue);  // a host pointer is not device memory
    // Reading one byte too many is refused as well.
    EXPECT_EQ(cudaMemcpyFromSymbol(big.data(), c_record, sizeof(ConstRecord) + 1), cudaErrorInvalidValue);
    // None of the refused copies changed steps.
    EXPECT_EQ(c_record.steps, 1);
    // The latest failure wins: cudaErrorInvalidValue, not the earlier direction error.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

// ------------------------------------------------------------------------------------ events

TEST_F(CudaEvents, ElapsedTimeMeasuresTheHostClock) {
    cudaEvent_t a = nullptr, b = nullptr;
    ASSERT_EQ(cudaEventCreate(&a), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&b), cudaSuccess);
    // a is recorded on the default stream; b names stream 0, which is the same stream.
    ASSERT_EQ(cudaEventRecord(a), cudaSuccess);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(cudaEventRecord(b, 0), cudaSuccess);
    ASSERT_EQ(cudaEventSynchronize(b), cudaSuccess);
    EXPECT_EQ(cudaEventQuery(b), cudaSuccess);
    float ms = -1;
    ASSERT_EQ(cudaEventElapsedTime(&ms, a, b), cudaSuccess);
    EXPECT_GE(ms, 19.5f);  // sleep_for waits at least as long as asked
    EXPECT_EQ(cudaEventDestroy(a), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(b), cudaSuccess);
}

TEST_F(CudaEvents, UnrecordedDestroyedAndUntimedEventsAreRejected) {
    cudaEvent_t a = nullptr, b = nullptr, untimed = nullptr;
    ASSERT_EQ(cudaEventCreate(&a), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&b), cudaSuccess);
    ASSERT_EQ(cudaEventCreateWithFlags(&untimed, cudaEventDisableTiming), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(a), cudaSuccess);
    float ms = 0;
    // Elapsed time needs both events recorded.
    EXPECT_EQ(cudaEventElapsedTime(&ms, a, b), cudaErrorInvalidResourceHandle);  // b unrecorded
    ASSERT_EQ(cudaEventRecord(untimed), cudaSuccess);
    // An event created with cudaEventDisableTiming cannot be timed.
    EXPECT_EQ(cudaEventElapsedTime(&ms, a, untimed), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventElapsedTime(nullptr, a, a), cudaErrorInvalidValue);
    EXPECT_EQ(cudaEventRecord(a, reinterpret_cast<cudaStream_t>(8)),
              cudaErrorInvalidResourceHandle);  // only the default stream exists
    EXPECT_EQ(cudaEventDestroy(b), cudaSuccess);
    // A destroyed event is refused by destroy, record and synchronize.
    EXPECT_EQ(cudaEventDestroy(b), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventRecord(b), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventSynchronize(b), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventDestroy(nullptr), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventDestroy(a), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(untimed), cudaSuccess);
    // The unknown flag 0x100 is refused.
    EXPECT_EQ(cudaEventCreateWithFlags(&a, 0x100u), cudaErrorInvalidValue);
}

// ------------------------------------------------------------------------------------ errors

TEST_F(CudaErrors, GetLastErrorReadsAndClearsPeekOnlyReads) {
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
    // An address that was never allocated fails and becomes the pending error.
    EXPECT_EQ(cudaFree(reinterpret_cast<void*>(64)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidValue);
    // Peeking twice returns the same error because peek does not clear it.
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidValue);
    // Later successful calls do not clear it.
    void* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 8), cudaSuccess);
    ASSERT_EQ(cudaFree(d), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    // GetLastError returned and cleared the error, so the next read is cudaSuccess.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
    // The latest failure is the one reported.
    (void)cudaSetDevice(9);
    (void)cudaMemset(nullptr, 0, 1);
    // With one card, cudaSetDevice(9) fails as an invalid device; the null memset then fails with
    // cudaErrorInvalidValue, which replaces it.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST_F(CudaErrors, EveryCodeHasItsOwnText) {
    const cudaError_t codes[] = {cudaSuccess,
                                 cudaErrorInvalidValue,
                                 cudaErrorMemoryAllocation,
                                 cudaErrorInitializationError,
                                 cudaErrorInvalidConfiguration,
                                 cudaErrorInvalidSymbol,
                                 cudaErrorInvalidDevicePointer,
                                 cudaErrorInvalidMemcpyDirection,
                                 cudaErrorInsufficientDriver,
                                 cudaErrorSetOnActiveProcess,
                                 cudaErrorDevicesUnavailable,
                                 cudaErrorNoDevice,
                                 cudaErrorInvalidDevice,
                                 cudaErrorInvalidResourceHandle,
                                 cudaErrorNotReady,
                                 cudaErrorLaunchOutOfResources,
                                 cudaErrorLaunchFailure,
                                 cudaErrorUnknown};
    // Sets keep distinct strings only, so equal sizes show that no two codes share a text or a
    // name.
    std::set<std::string> texts, names;
    for (cudaError_t c : codes) {
        const std::string text = cudaGetErrorString(c);
        EXPECT_FALSE(text.empty());
        // This fallback text belongs to unknown codes only, like 1000 below.
        EXPECT_NE(text, "unrecognized error code") << c;
        texts.insert(text);
        names.insert(cudaGetErrorName(c));
    }
    EXPECT_EQ(texts.size(), std::size(codes));
    EXPECT_EQ(names.size(), std::size(codes));
    EXPECT_STREQ(cudaGetErrorString(cudaErrorMemoryAllocation), "out of memory");
    EXPECT_STREQ(cudaGetErrorName(cudaErrorLaunchFailure), "cudaErrorLaunchFailure");
    EXPECT_STREQ(cudaGetErrorString(static_cast<cudaError_t>(1000)), "unrecognized error code");
}

// -------------------------------------------------------------------------- injected failures

TEST_F(CudaInjectedFailures, AllocationsBeyondTheByteBudgetFail) {
    PfxSimConfig cfg;
    // Device allocations may total at most 10000 bytes.
    cfg.failAllocBeyondBytes = 10000;
    pfxSimConfigure(cfg);
    void *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 6000), cudaSuccess);
    // 6000 + 4000 reaches the budget exactly and still succeeds, while one more byte fails.
    ASSERT_EQ(cudaMalloc(&b, 4000), cudaSuccess);  // exactly at the budget
    EXPECT_EQ(cudaMalloc(&c, 1), cudaErrorMemoryAllocation);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    // Page-locked host memory is not device memory and does not count.
    void* h = nullptr;
    ASSERT_EQ(cudaHostAlloc(&h, 50000, cudaHostAllocMapped), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(h), cudaSuccess);
    // Freeing makes room again.
    ASSERT_EQ(cudaFree(a), cudaSuccess);
    // Freeing a's 6000 bytes leaves 6000 of the budget for c.
    ASSERT_EQ(cudaMalloc(&c, 6000), cudaSuccess);
    EXPECT_EQ(cudaFree(b), cudaSuccess);
    EXPECT_EQ(cudaFree(c), cudaSuccess);
}

TEST_F(CudaInjectedFailures, TheNthAllocationFailsOnce) {
    PfxSimConfig cfg;
    // The third allocation of any kind fails.
    cfg.failNthAlloc = 3;
    pfxSimConfigure(cfg);
    void *a = nullptr, *h = nullptr, *c = nullptr, *d = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 16), cudaSuccess);                          // 1
    ASSERT_EQ(cudaHostAlloc(&h, 16, cudaHostAllocMapped), cudaSuccess);  // 2: host blocks count
    EXPECT_EQ(cudaMalloc(&c, 16), cudaErrorMemoryAllocation);            // 3
    EXPECT_EQ(c, nullptr);
    // The failure happens once; the fourth allocation succeeds.
    EXPECT_EQ(cudaMalloc(&d, 16), cudaSuccess);  // 4
    EXPECT_EQ(cudaFree(a), cudaSuccess);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(h), cudaSuccess);

    // Configuring again restarts the count.
    cfg.failNthAlloc = 1;
    pfxSimConfigure(cfg);
    // With failNthAlloc 1 the host block is the first allocation and fails, nulling h; the
    // following cudaMalloc is the second and succeeds.
    EXPECT_EQ(cudaHostAlloc(&h, 16, cudaHostAllocDefault), cudaErrorMemoryAllocation);
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(cudaMalloc(&a, 16), cudaSuccess);
    EXPECT_EQ(cudaFree(a), cudaSuccess);
}

TEST_F(CudaInjectedFailures, SetDeviceOnTheChosenIndexFails) {
    PfxSimConfig cfg = twoCards();
    // failSetDevice gives the card index whose selection fails.
    cfg.failSetDevice = 1;
    pfxSimConfigure(cfg);
    // Index 1 is refused with cudaErrorDevicesUnavailable and card 0 stays current.
    EXPECT_EQ(cudaSetDevice(1), cudaErrorDevicesUnavailable);
    int dev = -1;
    ASSERT_EQ(cudaGetDevice(&dev), cudaSuccess);
    EXPECT_EQ(dev, 0);
    EXPECT_EQ(cudaSetDevice(0), cudaSuccess);
    // The successful switch to card 0 did not clear the earlier error.
    EXPECT_EQ(cudaGetLastError(), cudaErrorDevicesUnavailable);
}

TEST_F(CudaInjectedFailures, EventCreationFails) {
    PfxSimConfig cfg;
    cfg.failEventCreate = true;
    pfxSimConfigure(cfg);
    // Starts non-null so the test sees the failed create write null.
    cudaEvent_t ev = reinterpret_cast<cudaEvent_t>(4);
    EXPECT_EQ(cudaEventCreate(&ev), cudaErrorMemoryAllocation);
    EXPECT_EQ(ev, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
}

TEST_F(CudaInjectedFailures, MemGetInfoFails) {
    PfxSimConfig cfg;
    cfg.failMemGetInfo = true;
    pfxSimConfigure(cfg);
    size_t f = 7, t = 7;
    // Only a non-success code is required, both from the call and as the pending error.
    EXPECT_NE(cudaMemGetInfo(&f, &t), cudaSuccess);
    EXPECT_NE(cudaGetLastError(), cudaSuccess);
}

TEST_F(CudaInjectedFailures, ConfigurationIsReadBackAndResetRestoresDefaults) {
    PfxSimConfig cfg = twoCards();
    cfg.failNthLaunch = 5;
    cfg.runtimeVersion = 11000;
    pfxSimConfigure(cfg);
    // pfxSimConfig returns the configuration last set, cards included.
    const PfxSimConfig back = pfxSimConfig();
    EXPECT_EQ(back.cards.size(), 2u);
    EXPECT_EQ(back.cards[1].name, "Card B");
    EXPECT_EQ(back.failNthLaunch, 5);
    EXPECT_EQ(back.runtimeVersion, 11000);
    // Reset restores the defaults: one card, failNthLaunch -1 and runtimeVersion 12080.
    pfxSimReset();
    const PfxSimConfig def = pfxSimConfig();
    EXPECT_EQ(def.cards.size(), 1u);
    EXPECT_EQ(def.failNthLaunch, -1);
    EXPECT_EQ(def.runtimeVersion, 12080);
}
