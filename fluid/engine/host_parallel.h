// Host loops on the launcher's workers: hostParallelFor(n, body) calls body(i) once for every
// i in [0, n), spread over the same persistent pool that runs the kernels (its chunking, its
// work stealing, its sleeping waits and its rule that work too small to pay for waking the
// workers runs on the calling thread). In the GPU flavour (PFX_CUDA) there is no such pool: the
// same calls are plain loops on the calling thread, in order.
//
// The items run in no fixed order and on several threads: a body writes only what its item
// owns, or writes bytes that every writer sets to the same value with hostStoreRelaxed.
#pragma once

#include <cstdint>

#include "platform/cuda/pfx_cuda.h"

#if !defined(PFX_CUDA)
namespace host_parallel_detail {
template <class Body>
void runItems(const pfx_launch::Job& job, long long first, long long last) {
    const Body& body = *static_cast<const Body*>(job.body);
    for (long long i = first; i < last; ++i) body(static_cast<int64_t>(i));
}
}  // namespace host_parallel_detail
#endif

// Calls body(i) for every i in [0, n); returns when all have run. One measured launch site per
// body type (each lambda is its own type, so each call site measures its own items).
template <class Body>
void hostParallelFor(int64_t n, const Body& body) {
    if (n <= 0) return;
#if defined(PFX_CUDA)
    for (int64_t i = 0; i < n; ++i) body(i);
#else
    static pfx_launch::Site site;
    const pfx_launch::Job job{&host_parallel_detail::runItems<Body>, &body,
                              dim3(static_cast<unsigned int>(n > 0x7fffffff ? 0x7fffffff : n), 1, 1),
                              dim3(1, 1, 1), static_cast<long long>(n)};
    pfx_launch::runJob(job, site);
#endif
}

// Runs body() on the calling thread, and every launch and hostParallelFor made inside it there
// too (as launches from inside a kernel run). For a host loop of many small launches (a few tens
// of microseconds each, as the floating bodies' voxelisations and probes): waking the workers
// for each costs more than they save. In the GPU flavour the launches inside go to the card as
// usual.
template <class Body>
void hostRunOnCaller(const Body& body) {
#if defined(PFX_CUDA)
    body();
#else
    static pfx_launch::Site site;
    auto once = [&](int64_t) { body(); };
    const pfx_launch::Job job{&host_parallel_detail::runItems<decltype(once)>, &once, dim3(1, 1, 1),
                              dim3(1, 1, 1), 1};
    pfx_launch::runJob(job, site);  // one item: runs here, as a launch from inside a kernel
#endif
}

// A store that several items may make to the same byte with the same value.
inline void hostStoreRelaxed(uint8_t* p, uint8_t v) {
    __atomic_store_n(p, v, __ATOMIC_RELAXED);
}
