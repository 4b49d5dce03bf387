// Atomics under contention: every thread of a large launch hits the same few addresses while
// the blocks run in parallel on all cores.
#include <algorithm>
#include <climits>
#include <numeric>

#include "cuda_test_helper.h"

namespace {

// kN = 2^20 = 1,048,576 threads per launch. For example, the 64-bit add of 2^33 per thread totals
// 2^53, still within unsigned long long.
constexpr int kN = 1 << 20;

// One device record that every thread of kContend updates. The test seeds each max field with the
// bottom of its range and each min field with the top, and seeds subUint with kN so that it counts
// down to 0.
struct Totals {
    int addInt;
    unsigned int addUint;
    unsigned long long addU64;
    float addFloat;
    double addDouble;
    int subInt;
    unsigned int subUint;
    int maxInt, minInt;
    unsigned int maxUint, minUint;
    unsigned long long maxU64, minU64;
    long long maxI64, minI64;
    int casCounter;
    unsigned int casUint;
    unsigned long long casU64;
    int orBits;
    unsigned int andBits;
    int xorBits;
};

// A signed value per item that reaches both far ends of the int range.
__host__ __device__ inline int spread(int i) {
    // For i below kN the product i * 2047 stays below 2^31, so the int arithmetic does not
    // overflow. Odd i give a non-negative result and even i a non-positive one: i = 1 gives 2047
    // and i = 2 gives -4094.
    return (i % 2 ? 1 : -1) * (i * 2047 % 1000003);
}

// Every live thread performs each operation exactly once. Each additive total is therefore the
// per-thread step times kN, and each min or max field ends at the extreme over all i.
__global__ void kContend(Totals* t, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    atomicAdd(&t->addInt, 1);
    atomicAdd(&t->addUint, 3u);
    atomicAdd(&t->addU64, 1ull << 33);
    atomicAdd(&t->addFloat, 1.0f);  // exact: the total stays below 2^24
    // 0.25 is exact in binary, and 2^20 * 0.25 is exact in double, so the test can compare with
    // ==.
    atomicAdd(&t->addDouble, 0.25);
    atomicSub(&t->subInt, 2);
    atomicSub(&t->subUint, 1u);
    atomicMax(&t->maxInt, spread(i));
    atomicMin(&t->minInt, spread(i));
    // i * 4099 wraps in unsigned arithmetic once i passes about 2^20, so the maximum is not at i =
    // kN - 1. The host loop recomputes it with the same wrapping.
    atomicMax(&t->maxUint, static_cast<unsigned int>(i) * 4099u);
    atomicMin(&t->minUint, static_cast<unsigned int>(i) * 4099u + 5u);
    // i << 30 needs at most 50 bits, so the maximum is (kN - 1) << 30 and the minimum is 0 + 7,
    // from i = 0.
    atomicMax(&t->maxU64, static_cast<unsigned long long>(i) << 30);
    atomicMin(&t->minU64, (static_cast<unsigned long long>(i) << 30) + 7ull);
    atomicMax(&t->maxI64, static_cast<long long>(spread(i)) * 1000000);
    atomicMin(&t->minI64, static_cast<long long>(spread(i)) * 1000000);
    // An increment built from compare-and-swap retries.
    int old = t->casCounter, seen;
    while ((seen = atomicCAS(&t->casCounter, old, old + 1)) != old) old = seen;
    // The plain read is only a first guess. When another thread changed the word first, atomicCAS
    // returns the current value and the loop retries with it, so each thread adds exactly once: 2
    // per thread here, 3 below.
    unsigned int uo = t->casUint, us;
    while ((us = atomicCAS(&t->casUint, uo, uo + 2u)) != uo) uo = us;
    unsigned long long lo = t->casU64, ls;
    while ((ls = atomicCAS(&t->casU64, lo, lo + 3ull)) != lo) lo = ls;
    // 1 << (i % 31) covers only bits 0 to 30, so orBits ends at 0x7FFFFFFF, which is INT_MAX.
    atomicOr(&t->orBits, 1 << (i % 31));
    // i % 32 reaches every bit, so the all-ones start is cleared to 0.
    atomicAnd(&t->andBits, ~(1u << (i % 32)));
    // The XOR result depends on how many times each bit is flipped, so the host reproduces it with
    // a serial loop.
    atomicXor(&t->xorBits, 1 << (i % 7));
}

// Each thread claims a slot with the value an atomicAdd returns and writes its index there.
__global__ void kClaim(int* counter, int* slots, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    // atomicAdd hands each thread a distinct old value from 0 to n - 1, so each slot is written
    // exactly once.
    slots[atomicAdd(counter, 1)] = i;
}

// Each thread swaps its index into one cell and keeps what it got out.
__global__ void kExchange(int* cell, float* fcell, unsigned int* ucell, int* got, float* fgot, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    got[i] = atomicExch(cell, i);
    fgot[i] = atomicExch(fcell, static_cast<float>(i));
    // The value swapped out of ucell is discarded. Only the final content is checked, and it must
    // be some index below n.
    atomicExch(ucell, static_cast<unsigned int>(i));
}

}  // namespace

using CudaAtomics = CudaSim;

TEST_F(CudaAtomics, ContendedReadModifyWritesGiveExactTotals) {
    for (int threads : threadCounts()) {
        pfxSetWorkerCount(threads);
        // Min fields start at the top of their range and max fields at the bottom, so the first
        // contender always replaces them. andBits starts as all ones.
        Totals init{};
        init.subUint = kN;
        init.maxInt = INT_MIN;
        init.minInt = INT_MAX;
        init.minUint = UINT_MAX;
        init.minU64 = ~0ull;
        init.maxI64 = LLONG_MIN;
        init.minI64 = LLONG_MAX;
        init.andBits = ~0u;
        Totals* d = upload(std::vector<Totals>{init});
        PFX_LAUNCH_1D(kContend, kN, d, kN);
        const Totals t = download(d, 1)[0];
        ASSERT_EQ(cudaFree(d), cudaSuccess);

        int maxInt = INT_MIN, minInt = INT_MAX, xorBits = 0;
        unsigned int maxUint = 0, minUint = UINT_MAX;
        long long maxI64 = LLONG_MIN, minI64 = LLONG_MAX;
        for (int i = 0; i < kN; ++i) {
            xorBits ^= 1 << (i % 7);
            maxUint = std::max(maxUint, static_cast<unsigned int>(i) * 4099u);  // wraps
            minUint = std::min(minUint, static_cast<unsigned int>(i) * 4099u + 5u);
            maxInt = std::max(maxInt, spread(i));
            minInt = std::min(minInt, spread(i));
            maxI64 = std::max(maxI64, static_cast<long long>(spread(i)) * 1000000);
            minI64 = std::min(minI64, static_cast<long long>(spread(i)) * 1000000);
        }
        SCOPED_TRACE(threads);
        EXPECT_EQ(t.addInt, kN);
        EXPECT_EQ(t.addUint, 3u * kN);
        EXPECT_EQ(t.addU64, (1ull << 33) * kN);
        EXPECT_EQ(t.addFloat, static_cast<float>(kN));
        EXPECT_EQ(t.addDouble, 0.25 * kN);
        EXPECT_EQ(t.subInt, -2 * kN);
        EXPECT_EQ(t.subUint, 0u);
        EXPECT_EQ(t.maxInt, maxInt);
        EXPECT_EQ(t.minInt, minInt);
        EXPECT_EQ(t.maxUint, maxUint);
        EXPECT_EQ(t.minUint, minUint);
        EXPECT_EQ(t.maxU64, static_cast<unsigned long long>(kN - 1) << 30);
        EXPECT_EQ(t.minU64, 7ull);
        EXPECT_EQ(t.maxI64, maxI64);
        EXPECT_EQ(t.minI64, minI64);
        EXPECT_EQ(t.casCounter, kN);
        EXPECT_EQ(t.casUint, 2u * kN);
        EXPECT_EQ(t.casU64, 3ull * kN);
        EXPECT_EQ(t.orBits, INT_MAX);
        EXPECT_EQ(t.andBits, 0u);
        EXPECT_EQ(t.xorBits, xorBits);
    }
}

TEST_F(CudaAtomics, ClaimedSlotsAreAPermutation) {
    for (int threads : threadCounts()) {
        pfxSetWorkerCount(threads);
        const int n = 300007;
        int* counter = upload(std::vector<int>{0});
        int* slots = nullptr;
        ASSERT_EQ(cudaMalloc(&slots, n * sizeof(int)), cudaSuccess);
        PFX_LAUNCH_1D(kClaim, n, counter, slots, n);
        // The counter ends at n because every thread bumps it exactly once.
        EXPECT_EQ(download(counter, 1)[0], n);
        auto got = download(slots, n);
        std::sort(got.begin(), got.end());  // the order is not deterministic; the set is
        std::vector<int> expected(n);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(got, expected) << threads;
        EXPECT_EQ(cudaFree(counter), cudaSuccess);
        EXPECT_EQ(cudaFree(slots), cudaSuccess);
    }
}

TEST_F(CudaAtomics, ExchangeHandsEveryValueOnExactlyOnce) {
    const int n = 200000;
    int* cell = upload(std::vector<int>{-1});
    float* fcell = upload(std::vector<float>{-1.0f});
    unsigned int* ucell = upload(std::vector<unsigned int>{0u});
    int* got = nullptr;
    float* fgot = nullptr;
    ASSERT_EQ(cudaMalloc(&got, n * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&fgot, n * sizeof(float)), cudaSuccess);
    PFX_LAUNCH_1D(kExchange, n, cell, fcell, ucell, got, fgot, n);
    // The values taken out plus the one left in are the initial value and every index.
    auto values = download(got, n);
    values.push_back(download(cell, 1)[0]);
    std::sort(values.begin(), values.end());
    std::vector<int> expected(n + 1);
    // iota starting at -1 gives the n + 1 values -1, 0, ..., n - 1.
    std::iota(expected.begin(), expected.end(), -1);
    EXPECT_EQ(values, expected);
    auto fvalues = download(fgot, n);
    fvalues.push_back(download(fcell, 1)[0]);
    std::sort(fvalues.begin(), fvalues.end());
    // Indices up to 200000 are below 2^24 and so exact in float, which lets the float cell's
    // values sort into the same sequence.
    for (int k = 0; k <= n; ++k) ASSERT_EQ(fvalues[k], static_cast<float>(k - 1));
    EXPECT_LT(download(ucell, 1)[0], static_cast<unsigned int>(n));
    for (void* p : {static_cast<void*>(cell), static_cast<void*>(fcell), static_cast<void*>(ucell),
                    static_cast<void*>(got), static_cast<void*>(fgot)})
        EXPECT_EQ(cudaFree(p), cudaSuccess);
}

// Host-side calls on ordinary variables. Each call returns the value from before the operation:
// atomicAdd(&i, 3) on 5 returns 5 and leaves 8.
TEST(CudaAtomicsSerial, ReturnValuesAreTheOldValues) {
    int i = 5;
    EXPECT_EQ(atomicAdd(&i, 3), 5);
    EXPECT_EQ(atomicSub(&i, 1), 8);
    // The operand 4 is below 7, so atomicMax leaves i unchanged and still returns the old value.
    EXPECT_EQ(atomicMax(&i, 4), 7);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(atomicMin(&i, -2), 7);
    EXPECT_EQ(i, -2);
    EXPECT_EQ(atomicCAS(&i, 0, 9), -2);  // no swap
    EXPECT_EQ(i, -2);
    EXPECT_EQ(atomicCAS(&i, -2, 9), -2);  // swap
    EXPECT_EQ(i, 9);
    EXPECT_EQ(atomicExch(&i, 1), 9);
    float f = 1.5f;
    EXPECT_EQ(atomicAdd(&f, 2.0f), 1.5f);
    EXPECT_EQ(f, 3.5f);
    EXPECT_EQ(atomicExch(&f, -0.0f), 3.5f);
    double d = 0.5;
    EXPECT_EQ(atomicAdd(&d, 0.25), 0.5);
    unsigned int u = 0;
    EXPECT_EQ(atomicSub(&u, 1u), 0u);  // wraps like the GPU's
    EXPECT_EQ(u, UINT_MAX);
    unsigned long long ull = 10;
    EXPECT_EQ(atomicCAS(&ull, 10ull, 11ull), 10ull);
    EXPECT_EQ(atomicExch(&ull, 3ull), 11ull);
}

TEST(CudaDeviceVocabulary, BitCastsAndVectorTypes) {
    // The bit casts reinterpret the bits without converting; 0x3F800000 is the IEEE
    // single-precision pattern for 1.0.
    EXPECT_EQ(__float_as_int(1.0f), 0x3F800000);
    EXPECT_EQ(__float_as_uint(-0.0f), 0x80000000u);
    EXPECT_EQ(__int_as_float(0x40490FDB), 3.14159274f);
    EXPECT_EQ(__uint_as_float(0x7F800000u), INFINITY);
    EXPECT_TRUE(std::isnan(__int_as_float(__float_as_int(NAN))));
    const float4 v = make_float4(1, 2, 3, 4);
    EXPECT_EQ(v.x + v.y + v.z + v.w, 10.0f);
    const int3 c = make_int3(-1, 0, 7);
    EXPECT_EQ(c.z, 7);
    const uchar4 col = make_uchar4(255, 128, 0, 1);
    EXPECT_EQ(col.x, 255);
    const dim3 d(5);
    EXPECT_EQ(d.y, 1u);
    EXPECT_EQ(d.z, 1u);
    // These layouts must match the CUDA vector types: float4 and uint4 take 16 bytes aligned to
    // 16, and float3 is packed into 12.
    static_assert(sizeof(float3) == 12 && alignof(float4) == 16 && sizeof(uint4) == 16);
    static_assert(sizeof(int2) == 8 && alignof(int2) == 8 && sizeof(uchar4) == 4);
    EXPECT_FLOAT_EQ(rsqrtf(4.0f), 0.5f);
    EXPECT_EQ(__saturatef(1.5f), 1.0f);
    EXPECT_EQ(__saturatef(-1.0f), 0.0f);
    // __saturatef clamps to [0, 1] and maps NaN to 0.
    EXPECT_EQ(__saturatef(NAN), 0.0f);
    float s = 0, co = 0;
    sincosf(0.0f, &s, &co);
    EXPECT_EQ(co, 1.0f);
    EXPECT_EQ(__popc(0xF0F0u), 8);
    EXPECT_EQ(__clz(1), 31);
    // __clz(0) counts all 32 bits. __ffs is 1-based, so 8, whose lowest set bit is bit 3, gives 4.
    EXPECT_EQ(__clz(0), 32);
    EXPECT_EQ(__ffs(8), 4);
    EXPECT_EQ(__brev(1u), 0x80000000u);
    EXPECT_EQ(min(3, -4), -4);
    EXPECT_EQ(max(3u, 4u), 4u);
    EXPECT_EQ(max(1.5f, NAN), 1.5f);  // like fmaxf
}
