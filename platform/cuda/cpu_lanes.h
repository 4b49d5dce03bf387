// Lanes for the CPU shapes of the kernels (fluid/kernels/*_cpu.inl): the one lane type, its
// widths and its operations, and the only place where the CPU build names a processor's
// instructions (each with a portable fallback that gives the same bits).
//
// A lane vector is the compiler's vector extension (GCC and clang): arithmetic, comparisons
// (lane masks of -1 and 0) and lane indexing are its operators, and every lane rounds as the
// scalar operation does, so a shape written in lanes gives the scalar kernel's floats when it
// does the same operations in the same order. The operations below are the ones the shapes share:
// loads and stores of unaligned memory, splats, gathers, selects, comparisons, conversions,
// shuffles within groups of four lanes, joins and halves, the transpose of four records, and
// reductions (any, mask bits, the largest lane).
//
// Instruction sets: PFX_LANES_X86 is 1 on x86-64 unless the build turns the x86 paths off
// (CMake option PFX_X86_PATHS=OFF, which defines PFX_NO_X86); the x86 intrinsics below are used
// only then, and the portable forms otherwise. Instruction-set variants of whole functions (AVX2
// and the baseline) are built and chosen through cpu_dispatch.h.
#pragma once

#if defined(__CUDACC__)
#error "cpu_lanes.h belongs to the CPU build's shapes"
#endif

#include <cmath>
#include <cstdint>

#include "platform/cuda/cpu_lane_types.h"

#if defined(__x86_64__) && !defined(PFX_NO_X86)
#define PFX_LANES_X86 1
#include <immintrin.h>
#else
#define PFX_LANES_X86 0
#endif

#if defined(__x86_64__) && !defined(__clang__)
// Eight-lane vectors pass through functions not built for AVX (in the portable build, and the
// generic lane helpers of the wide shapes, PFX_LANES_WIDE), whose vector ABI GCC warns about at
// the end of the file. Every such function is inlined into its caller (the lanes here and the
// shapes' lane helpers, into a function built for AVX2 where the x86 paths are on), so that ABI
// is never used.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// PFX_LANES_WIDE: 1 where a shape's lane helpers may be written once for four and eight lanes
// (templates on the lane type, always inlined into the AVX2 variant that runs eight): GCC. Clang
// checks a target builtin and an eight-float argument in the helper that holds it, before
// inlining, so there such shapes take four lanes (the same floats).
#if !defined(__clang__)
#define PFX_LANES_WIDE 1
#else
#define PFX_LANES_WIDE 0
#endif

namespace pfx_lanes {

// Every lane v.
__attribute__((always_inline)) inline F4 splat4(float v) {
    return F4{v, v, v, v};
}
__attribute__((always_inline)) inline I4 splat4i(int v) {
    return I4{v, v, v, v};
}

// Lane k of a gather: base[index[k]].
__attribute__((always_inline)) inline F4 gather(const float* base, const I4& index) {
    return F4{base[index[0]], base[index[1]], base[index[2]], base[index[3]]};
}

// Per lane: mask ? a : b (mask lanes -1 or 0, as comparisons give them).
template <class V, class M>
__attribute__((always_inline)) inline V select(const M& mask, const V& a, const V& b) {
    return mask ? a : b;
}

// Per lane: a clamped to [lo, hi] by the comparisons c > lo ? c : lo, then c < hi ? c : hi.
template <class V>
__attribute__((always_inline)) inline V clamp(V c, const V& lo, const V& hi) {
    c = c > lo ? c : lo;
    return c < hi ? c : hi;
}

// Lane conversions, each lane as a scalar cast (floats to ints truncate toward zero).
template <class To, class From>
__attribute__((always_inline)) inline To convert(const From& v) {
    return __builtin_convertvector(v, To);
}

// Four floats truncated toward zero, each within the int range. On x86 the one conversion
// instruction: GCC's vector conversion there left the foam binding's prefetches out.
__attribute__((always_inline)) inline I4 truncate(const F4& v) {
#if PFX_LANES_X86
    return reinterpret_cast<I4>(_mm_cvttps_epi32(v));
#else
    return convert<I4>(v);
#endif
}

// True when any lane of a comparison's mask is set.
__attribute__((always_inline)) inline bool any(const I4& m) {
    return (m[0] | m[1] | m[2] | m[3]) != 0;
}

// A comparison's mask as bits (lane k -> bit k).
__attribute__((always_inline)) inline int maskBits(const I4& mask) {
#if PFX_LANES_X86
    return _mm_movemask_ps(reinterpret_cast<__m128>(mask));
#else
    return (mask[0] < 0 ? 1 : 0) | (mask[1] < 0 ? 2 : 0) | (mask[2] < 0 ? 4 : 0) | (mask[3] < 0 ? 8 : 0);
#endif
}

// Correctly rounded square roots of four lanes.
__attribute__((always_inline)) inline F4 sqrt4(const F4& v) {
#if PFX_LANES_X86
    return _mm_sqrt_ps(v);
#else
    return F4{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
}

// The largest lane of four non-negative lanes (no NaN).
__attribute__((always_inline)) inline float maxLane(F4 v) {
#if PFX_LANES_X86
    v = _mm_max_ps(v, _mm_movehl_ps(v, v));
    v = _mm_max_ps(v, _mm_shuffle_ps(v, v, 1));
    return _mm_cvtss_f32(v);
#else
    const float a = v[0] > v[2] ? v[0] : v[2], b = v[1] > v[3] ? v[1] : v[3];
    return a > b ? a : b;
#endif
}

// Per lane: the larger of a and b (b where they are equal or either is NaN, as maxps does).
__attribute__((always_inline)) inline F4 max(const F4& a, const F4& b) {
#if PFX_LANES_X86
    return _mm_max_ps(a, b);
#else
    return a > b ? a : b;
#endif
}

// Shuffles within each group of four lanes: a four-lane vector is one group, an eight-lane one two
// (its halves, each on its own, as the x86 unpack and shuffle instructions work on them). Per
// group: a0 b0 a1 b1 (interleaveLow), a2 b2 a3 b3 (interleaveHigh), a0 a1 b0 b1 (lowPairs),
// a2 a3 b2 b3 (highPairs), a0 a2 b0 b2 (evens), a1 a3 b1 b3 (odds). Like every helper here without
// an instruction set of its own, the eight-lane forms serve the generic helpers of the shapes (a
// function built for AVX2 cannot hand clang an eight-float vector to one built for the baseline:
// there the compiler's shuffle is spelled out).
template <class V>
__attribute__((always_inline)) inline V interleaveLow(const V& a, const V& b) {
    static_assert(sizeof(V) == 16 || sizeof(V) == 32, "four or eight lanes");
    if constexpr (sizeof(V) == 16)
        return __builtin_shufflevector(a, b, 0, 4, 1, 5);
    else
        return __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13);
}
template <class V>
__attribute__((always_inline)) inline V interleaveHigh(const V& a, const V& b) {
    static_assert(sizeof(V) == 16 || sizeof(V) == 32, "four or eight lanes");
    if constexpr (sizeof(V) == 16)
        return __builtin_shufflevector(a, b, 2, 6, 3, 7);
    else
        return __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15);
}
template <class V>
__attribute__((always_inline)) inline V lowPairs(const V& a, const V& b) {
    static_assert(sizeof(V) == 16 || sizeof(V) == 32, "four or eight lanes");
    if constexpr (sizeof(V) == 16)
        return __builtin_shufflevector(a, b, 0, 1, 4, 5);
    else
        return __builtin_shufflevector(a, b, 0, 1, 8, 9, 4, 5, 12, 13);
}
template <class V>
__attribute__((always_inline)) inline V highPairs(const V& a, const V& b) {
    static_assert(sizeof(V) == 16 || sizeof(V) == 32, "four or eight lanes");
    if constexpr (sizeof(V) == 16)
        return __builtin_shufflevector(a, b, 2, 3, 6, 7);
    else
        return __builtin_shufflevector(a, b, 2, 3, 10, 11, 6, 7, 14, 15);
}
template <class V>
__attribute__((always_inline)) inline V evens(const V& a, const V& b) {
    static_assert(sizeof(V) == 16 || sizeof(V) == 32, "four or eight lanes");
    if constexpr (sizeof(V) == 16)
        return __builtin_shufflevector(a, b, 0, 2, 4, 6);
    else
        return __builtin_shufflevector(a, b, 0, 2, 8, 10, 4, 6, 12, 14);
}
template <class V>
__attribute__((always_inline)) inline V odds(const V& a, const V& b) {
    static_assert(sizeof(V) == 16 || sizeof(V) == 32, "four or eight lanes");
    if constexpr (sizeof(V) == 16)
        return __builtin_shufflevector(a, b, 1, 3, 5, 7);
    else
        return __builtin_shufflevector(a, b, 1, 3, 9, 11, 5, 7, 13, 15);
}

// Two vectors as one of twice the lanes (low's lanes first), and a half of one: two floats to
// four, four to eight, and back. The same as join, lowHalf and highHalf below, with no
// instruction set of their own (for the generic helpers of the shapes).
template <class V>
__attribute__((always_inline)) inline auto concat(const V& low, const V& high) {
    static_assert(sizeof(V) == 8 || sizeof(V) == 16, "two or four lanes");
    if constexpr (sizeof(V) == 8)
        return __builtin_shufflevector(low, high, 0, 1, 2, 3);
    else
        return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
}
template <int Half, class V>
__attribute__((always_inline)) inline auto half(const V& v) {
    static_assert(sizeof(V) == 32 && (Half == 0 || Half == 1), "the low or high half of eight lanes");
    if constexpr (Half == 0)
        return __builtin_shufflevector(v, v, 0, 1, 2, 3);
    else
        return __builtin_shufflevector(v, v, 4, 5, 6, 7);
}

// Four float4 records as four lanes of x, y, z and w, and back (the same shuffle both ways); of
// eight lanes, the same in each half (four records in the low halves, four in the high), for the
// wide shapes' helpers (PFX_LANES_WIDE: clang warns of the eight-float calls inside).
template <class V>
struct QuadOf {
    V x, y, z, w;
};
using Quad = QuadOf<F4>;
template <class V>
__attribute__((always_inline)) inline QuadOf<V> transpose(const V& r0, const V& r1, const V& r2,
                                                          const V& r3) {
    const V t0 = interleaveLow(r0, r1), t1 = interleaveLow(r2, r3);
    const V t2 = interleaveHigh(r0, r1), t3 = interleaveHigh(r2, r3);
    return QuadOf<V>{lowPairs(t0, t1), highPairs(t0, t1), lowPairs(t2, t3), highPairs(t2, t3)};
}
// Four consecutive 16-byte records (float4) as lanes, and back.
__attribute__((always_inline)) inline Quad loadQuad(const void* records) {
    F4 r[4];
    __builtin_memcpy(r, records, sizeof(r));
    return transpose(r[0], r[1], r[2], r[3]);
}
__attribute__((always_inline)) inline void storeQuad(void* records, const Quad& q) {
    const Quad r = transpose(q.x, q.y, q.z, q.w);
    const F4 rows[4] = {r.x, r.y, r.z, r.w};
    __builtin_memcpy(records, rows, sizeof(rows));
}

// Eight lanes. On x86 these are AVX2 instructions: call them only from a function built for
// AVX2 (PFX_CPU_AVX2 or PFX_CPU_VARIANTS, cpu_dispatch.h); the portable forms run anywhere.
#if PFX_LANES_X86
#define PFX_LANES_AVX2_ __attribute__((target("avx2"), always_inline)) inline
#else
#define PFX_LANES_AVX2_ __attribute__((always_inline)) inline
#endif

PFX_LANES_AVX2_ F8 load8(const float* p) {
    F8 v;
    __builtin_memcpy(&v, p, sizeof(v));
    return v;
}

PFX_LANES_AVX2_ F8 splat8(float v) {
#if PFX_LANES_X86
    return _mm256_set1_ps(v);
#else
    return F8{v, v, v, v, v, v, v, v};
#endif
}

PFX_LANES_AVX2_ I8 splat8i(int v) {
#if PFX_LANES_X86
    return reinterpret_cast<I8>(_mm256_set1_epi32(v));
#else
    return I8{v, v, v, v, v, v, v, v};
#endif
}

// Correctly rounded square roots of eight lanes.
PFX_LANES_AVX2_ F8 sqrt8(const F8& v) {
#if PFX_LANES_X86
    return _mm256_sqrt_ps(v);
#else
    F8 r;
    for (int k = 0; k < 8; ++k) r[k] = std::sqrt(v[k]);
    return r;
#endif
}

// Eight lanes from two halves of four (lanes 0-3: low, 4-7: high), and the halves of eight.
PFX_LANES_AVX2_ F8 join(const F4& low, const F4& high) {
#if PFX_LANES_X86
    return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
#else
    return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
#endif
}
PFX_LANES_AVX2_ F4 lowHalf(const F8& v) {
#if PFX_LANES_X86
    return _mm256_castps256_ps128(v);
#else
    return __builtin_shufflevector(v, v, 0, 1, 2, 3);
#endif
}
PFX_LANES_AVX2_ F4 highHalf(const F8& v) {
#if PFX_LANES_X86
    return _mm256_extractf128_ps(v, 1);
#else
    return __builtin_shufflevector(v, v, 4, 5, 6, 7);
#endif
}

// Four lanes from two pairs of floats at any 4-byte boundary (a[0], a[1], b[0], b[1]): on x86
// the low pair as the unaligned 8-byte integer load and the high one as a high-half load.
PFX_LANES_AVX2_ F4 pairs(const float* a, const float* b) {
#if PFX_LANES_X86
    const __m128 low = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)));
    return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(b));
#else
    return __builtin_shufflevector(load<F2>(a), load<F2>(b), 0, 1, 2, 3);
#endif
}

// Eight bytes as a lane mask: all ones where the byte is not zero.
PFX_LANES_AVX2_ I8 nonZeroBytes8(const uint8_t* p) {
#if PFX_LANES_X86
    const I8 v =
        reinterpret_cast<I8>(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
#else
    const I8 v = I8{p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]};
#endif
    return v != 0;
}

// Per lane: b where b < a, else a (the lower of the two, a where either is NaN).
PFX_LANES_AVX2_ F8 lower(const F8& a, const F8& b) {
#if PFX_LANES_X86
    return _mm256_blendv_ps(a, b, reinterpret_cast<__m256>(b < a));
#else
    return b < a ? b : a;
#endif
}

// The mask's lanes as bits (lane k -> bit k).
PFX_LANES_AVX2_ int maskBits(const I8& mask) {
#if PFX_LANES_X86
    return _mm256_movemask_ps(reinterpret_cast<__m256>(mask));
#else
    int bits = 0;
    for (int k = 0; k < 8; ++k) bits |= mask[k] < 0 ? 1 << k : 0;
    return bits;
#endif
}

// Stores the lanes of v whose mask lane is set; the other floats at p stay as they are.
PFX_LANES_AVX2_ void storeMasked(float* p, const I8& mask, const F8& v) {
#if PFX_LANES_X86
    _mm256_maskstore_ps(p, reinterpret_cast<__m256i>(mask), reinterpret_cast<__m256>(v));
#else
    for (int k = 0; k < 8; ++k)
        if (mask[k] != 0) p[k] = v[k];
#endif
}

#undef PFX_LANES_AVX2_

// Eight lanes for the wide shapes' generic helpers (PFX_LANES_WIDE): no target of their own, they
// are always inlined into an AVX2 function, where their x86 forms are AVX2 instructions (GCC's
// builtins; elsewhere the portable forms, which such shapes never take there).
#if PFX_LANES_X86 && PFX_LANES_WIDE
#define PFX_LANES_WIDE_X86_ 1
#else
#define PFX_LANES_WIDE_X86_ 0
#endif

// Lane k: base[index[k] * Stride] (Stride 2: one float of each pair).
template <int Stride>
__attribute__((always_inline)) inline F8 gather8(const float* base, const I8& index) {
    static_assert(Stride == 1 || Stride == 2, "floats or pairs");
#if PFX_LANES_WIDE_X86_
    const F8 all = reinterpret_cast<F8>(I8{} - 1);
    return __builtin_ia32_gathersiv8sf(F8{}, base, index, all, 4 * Stride);
#else
    F8 r;
    for (int l = 0; l < 8; ++l) r[l] = base[Stride * static_cast<long long>(index[l])];
    return r;
#endif
}

// True when any lane of an eight-lane mask is set.
template <class M>
__attribute__((always_inline)) inline bool any8(const M& mask) {
    static_assert(sizeof(M) == 32, "eight lanes");
#if PFX_LANES_WIDE_X86_
    typedef long long L4 __attribute__((vector_size(32)));
    return !__builtin_ia32_ptestz256(reinterpret_cast<L4>(mask), reinterpret_cast<L4>(mask));
#else
    int bits = 0;
    for (int k = 0; k < 8; ++k) bits |= mask[k];
    return bits != 0;
#endif
}

#undef PFX_LANES_WIDE_X86_

}  // namespace pfx_lanes
