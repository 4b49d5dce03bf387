// Block-level sums, minima and maxima: the one way kernels make per-block reductions.
//
//   pfxBlockAdd(target, v)
//   pfxBlockMin(target, v), pfxBlockMax(target, v)   (int targets)
//   PFX_BLOCK_SUMS;   at the top of a kernel that calls them (before any return)
//
// Contract: the sum of v over all threads of the block that call it is added atomically to
// *target (the minimum or maximum of v is combined with *target by atomicMin / atomicMax); no thread of the
// block reads the result (it is complete once the launch has returned). Threads that returned early simply do
// not contribute. Calls with different targets in one kernel are independent sums. Integer sums are exact;
// float and double sums differ from per-thread atomics only in rounding.
//
// Card path (the GPU build, and the card-branch flavour of the CPU build, which runs it through the
// stand-in's fibers, shared memory and barriers): PFX_BLOCK_SUMS opens a table of kSlots
// (target, kind, value) entries in shared memory for the block; each call adds to its target's
// entry with a shared-memory atomic, and when the kernel's threads leave its scope (returning
// early included, so every thread reaches the block's closing barrier) thread 0 adds each entry to
// its target with one atomic. Calls outside a kernel that opened the table (in a helper function
// of its own, or in a kernel without PFX_BLOCK_SUMS), and targets beyond the table's kSlots, add
// with one atomic per call, which computes the same sum.
// CPU build: a block-local accumulator per distinct target (per OS thread, since a block runs on
// one thread), flushed with one atomic add per target when the launcher finishes the block; a
// kernel that never calls it pays one test per block, and PFX_BLOCK_SUMS is empty. When a block
// uses more distinct targets than the accumulator holds, the extra ones fall back to atomics.
#pragma once

#include <cstdint>

#if !PFX_CPU_SHAPES

namespace pfx_block_sum_detail {

enum Kind : unsigned int { kInt, kUint, kU64, kFloat, kDouble, kIntMin, kIntMax };

constexpr int kSlots = 16;

// The block's table in shared memory. A free entry has key 0; an entry's key is its target's
// address times 8 plus its kind. Every value starts as zero bits, which is the identity of each
// kind as it is stored: integer sums in 64 bits, float and double sums in their own type in the
// entry's first bytes, minima and maxima as order-keeping unsigned codes (maxCode, minCode)
// combined with atomicMax.
struct Table {
    unsigned long long key[kSlots];
    unsigned long long value[kSlots];
};

__device__ __forceinline__ Table& table() {
    __shared__ Table t;
    return t;
}

__device__ __forceinline__ bool firstThread() {
    return threadIdx.x == 0 && threadIdx.y == 0 && threadIdx.z == 0;
}

// int order as unsigned order (maxCode), and reversed (minCode), both with identity 0.
__device__ __forceinline__ unsigned int maxCode(int v) {
    return static_cast<unsigned int>(v) ^ 0x80000000u;
}
__device__ __forceinline__ unsigned int minCode(int v) {
    return ~maxCode(v);
}

// The block's scope of the table: opened by every thread at the kernel's top, closed by every
// thread as it leaves the kernel. Calling it makes the tag that routes pfxBlockAdd to the table.
struct Scope {
    struct Tag {};
    __device__ Scope() {
        if (firstThread()) {
            Table& t = table();
            for (int k = 0; k < kSlots; ++k) t.key[k] = 0ull, t.value[k] = 0ull;
        }
        __syncthreads();
    }
    __device__ ~Scope() {
        __syncthreads();
        if (!firstThread()) return;
        Table& t = table();
        for (int k = 0; k < kSlots && t.key[k] != 0ull; ++k) {
            void* target = reinterpret_cast<void*>(static_cast<uintptr_t>(t.key[k] >> 3));
            unsigned long long* v = &t.value[k];
            switch (static_cast<Kind>(t.key[k] & 7ull)) {
                case kInt:
                    atomicAdd(static_cast<int*>(target), static_cast<int>(*v));
                    break;
                case kUint:
                    atomicAdd(static_cast<unsigned int*>(target), static_cast<unsigned int>(*v));
                    break;
                case kU64:
                    atomicAdd(static_cast<unsigned long long*>(target), *v);
                    break;
                case kFloat:
                    atomicAdd(static_cast<float*>(target), *reinterpret_cast<float*>(v));
                    break;
                case kDouble:
                    atomicAdd(static_cast<double*>(target), *reinterpret_cast<double*>(v));
                    break;
                case kIntMin:
                    atomicMin(static_cast<int*>(target), maxCodeInverse(~static_cast<unsigned int>(*v)));
                    break;
                case kIntMax:
                    atomicMax(static_cast<int*>(target), maxCodeInverse(static_cast<unsigned int>(*v)));
                    break;
            }
        }
    }
    __device__ Tag operator()() const { return Tag{}; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    __device__ static int maxCodeInverse(unsigned int code) { return static_cast<int>(code ^ 0x80000000u); }
};

// What pfxBlockAdd finds outside an opened scope: per-call atomics.
struct NoScope {};

// The table's entry for (target, kind): the entry holding it, else the first free one, claimed;
// nullptr when every entry holds another target.
__device__ __forceinline__ unsigned long long* entry(const void* target, Kind kind) {
    const unsigned long long key =
        (static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(target)) << 3) | kind;
    Table& t = table();
    for (int k = 0; k < kSlots; ++k) {
        const unsigned long long held = atomicCAS(&t.key[k], 0ull, key);
        if (held == 0ull || held == key) return &t.value[k];
    }
    return nullptr;
}

template <class T>
__device__ __forceinline__ void sum(NoScope, T* target, T v) {
    atomicAdd(target, v);
}
__device__ __forceinline__ void low(NoScope, int* target, int v) {
    atomicMin(target, v);
}
__device__ __forceinline__ void high(NoScope, int* target, int v) {
    atomicMax(target, v);
}

__device__ __forceinline__ void sum(Scope::Tag, int* target, int v) {
    if (unsigned long long* e = entry(target, kInt))
        atomicAdd(e, static_cast<unsigned long long>(static_cast<long long>(v)));
    else
        atomicAdd(target, v);
}
__device__ __forceinline__ void sum(Scope::Tag, unsigned int* target, unsigned int v) {
    if (unsigned long long* e = entry(target, kUint))
        atomicAdd(e, static_cast<unsigned long long>(v));
    else
        atomicAdd(target, v);
}
__device__ __forceinline__ void sum(Scope::Tag, unsigned long long* target, unsigned long long v) {
    if (unsigned long long* e = entry(target, kU64))
        atomicAdd(e, v);
    else
        atomicAdd(target, v);
}
__device__ __forceinline__ void sum(Scope::Tag, float* target, float v) {
    if (unsigned long long* e = entry(target, kFloat))
        atomicAdd(reinterpret_cast<float*>(e), v);
    else
        atomicAdd(target, v);
}
__device__ __forceinline__ void sum(Scope::Tag, double* target, double v) {
    if (unsigned long long* e = entry(target, kDouble))
        atomicAdd(reinterpret_cast<double*>(e), v);
    else
        atomicAdd(target, v);
}
__device__ __forceinline__ void low(Scope::Tag, int* target, int v) {
    if (unsigned long long* e = entry(target, kIntMin))
        atomicMax(e, static_cast<unsigned long long>(minCode(v)));
    else
        atomicMin(target, v);
}
__device__ __forceinline__ void high(Scope::Tag, int* target, int v) {
    if (unsigned long long* e = entry(target, kIntMax))
        atomicMax(e, static_cast<unsigned long long>(maxCode(v)));
    else
        atomicMax(target, v);
}

// The CPU launcher's per-block flush has nothing to do on this path.
constexpr int g_used = 0;
inline void flush() {}

}  // namespace pfx_block_sum_detail

// Found by the calls of a kernel without PFX_BLOCK_SUMS; the scope's variable of the same name
// hides it in a kernel with one.
__device__ __forceinline__ pfx_block_sum_detail::NoScope pfx_block_sums_() {
    return {};
}
#define PFX_BLOCK_SUMS const ::pfx_block_sum_detail::Scope pfx_block_sums_
#define pfxBlockAdd(target, v) ::pfx_block_sum_detail::sum(pfx_block_sums_(), (target), (v))
#define pfxBlockMin(target, v) ::pfx_block_sum_detail::low(pfx_block_sums_(), (target), (v))
#define pfxBlockMax(target, v) ::pfx_block_sum_detail::high(pfx_block_sums_(), (target), (v))

#else

#define PFX_BLOCK_SUMS static_cast<void>(0)

namespace pfx_block_sum_detail {

enum Kind : int { kInt, kUint, kU64, kFloat, kDouble, kIntMin, kIntMax };

struct Slot {
    void* target;
    Kind kind;
    union {
        long long i;  // int, unsigned and u64 sums accumulate in 64-bit two's complement
        float f;
        double d;
    };
};

constexpr int kSlots = 16;

// Number of slots in use by the running block; kept in fast TLS because the launcher tests
// it after every block. The slots themselves are touched only by kernels that use them.
PFX_TLS_FAST inline thread_local int g_used = 0;
__attribute__((visibility("hidden"))) inline thread_local Slot g_slots[kSlots];

inline void flushSlot(const Slot& s) {
    switch (s.kind) {
        case kInt:
            atomicAdd(static_cast<int*>(s.target), static_cast<int>(s.i));
            break;
        case kUint:
            atomicAdd(static_cast<unsigned int*>(s.target), static_cast<unsigned int>(s.i));
            break;
        case kU64:
            atomicAdd(static_cast<unsigned long long*>(s.target), static_cast<unsigned long long>(s.i));
            break;
        case kFloat:
            atomicAdd(static_cast<float*>(s.target), s.f);
            break;
        case kDouble:
            atomicAdd(static_cast<double*>(s.target), s.d);
            break;
        case kIntMin:
            atomicMin(static_cast<int*>(s.target), static_cast<int>(s.i));
            break;
        case kIntMax:
            atomicMax(static_cast<int*>(s.target), static_cast<int>(s.i));
            break;
    }
}

// Called by the launcher at the end of each block.
inline void flush() {
    const int n = g_used;
    for (int k = 0; k < n; ++k) flushSlot(g_slots[k]);
    g_used = 0;
}

// The slot for (target, kind), or nullptr when the table is full.
inline Slot* find(void* target, Kind kind) {
    const int n = g_used;
    for (int k = 0; k < n; ++k)
        if (g_slots[k].target == target && g_slots[k].kind == kind) return &g_slots[k];
    if (n == kSlots) return nullptr;
    Slot* s = &g_slots[n];
    s->target = target;
    s->kind = kind;
    if (kind == kFloat)
        s->f = 0.0f;
    else if (kind == kDouble)
        s->d = 0.0;
    else if (kind == kIntMin)
        s->i = 0x7FFFFFFF;
    else if (kind == kIntMax)
        s->i = -0x7FFFFFFF - 1;
    else
        s->i = 0;
    g_used = n + 1;
    return s;
}

}  // namespace pfx_block_sum_detail

inline void pfxBlockAdd(int* target, int v) {
    using namespace pfx_block_sum_detail;
    if (Slot* s = find(target, kInt))
        s->i = static_cast<long long>(static_cast<unsigned long long>(s->i) +
                                      static_cast<unsigned long long>(static_cast<long long>(v)));
    else
        atomicAdd(target, v);
}
inline void pfxBlockAdd(unsigned int* target, unsigned int v) {
    using namespace pfx_block_sum_detail;
    if (Slot* s = find(target, kUint))
        s->i = static_cast<long long>(static_cast<unsigned long long>(s->i) + v);
    else
        atomicAdd(target, v);
}
inline void pfxBlockAdd(unsigned long long* target, unsigned long long v) {
    using namespace pfx_block_sum_detail;
    if (Slot* s = find(target, kU64))
        s->i = static_cast<long long>(static_cast<unsigned long long>(s->i) + v);
    else
        atomicAdd(target, v);
}
inline void pfxBlockAdd(float* target, float v) {
    using namespace pfx_block_sum_detail;
    if (Slot* s = find(target, kFloat))
        s->f += v;
    else
        atomicAdd(target, v);
}
inline void pfxBlockAdd(double* target, double v) {
    using namespace pfx_block_sum_detail;
    if (Slot* s = find(target, kDouble))
        s->d += v;
    else
        atomicAdd(target, v);
}
inline void pfxBlockMin(int* target, int v) {
    using namespace pfx_block_sum_detail;
    if (Slot* s = find(target, kIntMin)) {
        if (v < s->i) s->i = v;
    } else {
        atomicMin(target, v);
    }
}
inline void pfxBlockMax(int* target, int v) {
    using namespace pfx_block_sum_detail;
    if (Slot* s = find(target, kIntMax)) {
        if (v > s->i) s->i = v;
    } else {
        atomicMax(target, v);
    }
}

#endif
