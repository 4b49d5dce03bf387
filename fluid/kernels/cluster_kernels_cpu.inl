// The CPU shape of the cluster pass's summing kernels (kCluAccum, kCluApq and the frame's
// kCluPreSum; included by cluster_kernels.cu in the CPU build, inside namespace FluidCuda): the
// same kernels with a window of particles per thread and a larger private table, chosen by the
// launch functions. The other cluster kernels take
// their runs from thread_runs.h alone.
//
// A float atomic add is a compare-and-swap loop on the CPU, contended when workers add to one
// cluster; so a thread takes a window of particles and sums them privately in a direct-mapped
// table of kCluCacheSlots clusters (an entry whose place another cluster takes is added to the
// slots first), then adds the table: one set of atomic adds per cluster and window instead of
// per particle, whatever the particles' order. The launch makes about four windows per worker
// (at least kCluMinRun particles each): particles in no order reach every cluster in every
// window, so each window costs a flush of the whole table, and few long windows keep the
// flushes' atomics far below one per particle while the workers still share the windows.

constexpr int kCluMinRun = 2048;
constexpr int kCluWindowsPerWorker = 4;
constexpr uint32_t kCluCacheSlots = 512;

// The thread's table, one per worker thread (40 KB), emptied.
#define PFX_CLU_CACHE(Sums, name)                      \
    static thread_local CluSumCache<Sums> name##Store; \
    CluSumCache<Sums>& name = name##Store;             \
    for (uint32_t e = 0; e < kCluCacheSlots; ++e) name.cid[e] = 0u

// Particles per window of a summing pass over count particles: one window per block, so that
// the windows spread over the workers.
inline int cluWindow(int32_t count) {
    const long long windows = static_cast<long long>(pfxWorkerCount()) * kCluWindowsPerWorker;
    const long long run = (static_cast<long long>(count) + windows - 1) / windows;
    return static_cast<int>(run > kCluMinRun ? run : kCluMinRun);
}
