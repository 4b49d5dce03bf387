// Block-level sums, minima and maxima: the one way kernels make per-block reductions.
//
//   pfxBlockAdd(target, v)
//   pfxBlockMin(target, v), pfxBlockMax(target, v)   (int targets)
//
// Contract: the sum of v over all threads of the block that call it is added atomically to
// *target (the minimum or maximum of v is combined with *target by atomicMin / atomicMax); no thread of the
// block reads the result (it is complete once the launch has returned). Threads that returned early simply do
// not contribute. Calls with different targets in one kernel are independent sums.
//
// GPU build: a plain atomicAdd per calling thread, which computes the same sum.
// CPU build: a block-local accumulator per distinct target (per OS thread, since a block runs on
// one thread), flushed with one atomic add per target when the launcher finishes the block; a
// kernel that never calls it pays one test per block. Integer sums are exact either way; float
// and double sums differ from per-thread atomics only in rounding. When a block uses more
// distinct targets than the accumulator holds, the extra ones fall back to atomics.
#pragma once

#if defined(__CUDACC__)

__device__ __forceinline__ void pfxBlockAdd(int* target, int v) {
    atomicAdd(target, v);
}
__device__ __forceinline__ void pfxBlockAdd(unsigned int* target, unsigned int v) {
    atomicAdd(target, v);
}
__device__ __forceinline__ void pfxBlockAdd(unsigned long long* target, unsigned long long v) {
    atomicAdd(target, v);
}
__device__ __forceinline__ void pfxBlockAdd(float* target, float v) {
    atomicAdd(target, v);
}
__device__ __forceinline__ void pfxBlockAdd(double* target, double v) {
    atomicAdd(target, v);
}
__device__ __forceinline__ void pfxBlockMin(int* target, int v) {
    atomicMin(target, v);
}
__device__ __forceinline__ void pfxBlockMax(int* target, int v) {
    atomicMax(target, v);
}

#else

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
