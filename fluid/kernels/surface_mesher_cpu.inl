// The CPU shape of the splat and the blur (included by surface_mesher.cu in the CPU build, inside
// namespace FluidCuda, after the card's kernels): the splat by slabs of node layers with plain
// adds, and the blur by rows of nodes. The lanes come from platform/cuda/cpu_lanes.h, which the
// .cu includes.

// The CPU splat (see launchSfSplatSlabs): the node grid is cut into slabs of whole node layers, and
// one thread splats every particle that reaches its slab, in particle order, with plain adds
// onto that slab's layers alone. So no two threads write one node, and every node receives its
// terms in particle order whatever the thread count (the same sums as one thread's atomics).
struct SplatSlabs {
    const int32_t* layerFirst;   // slab s: node layers layerFirst[s] .. layerFirst[s + 1] - 1
    const int32_t* list;         // slab s: particles list[listStart[s] .. listStart[s + 1]), ascending
    const int64_t* listStart;    // null list: one slab, every particle
    const SplatKernel* kernels;  // with a list: particle n's kernel
    int32_t slabs;
};

// Particle n's kernel and the node layer it sits on (clamped to the grid), or -1 when the splat
// skips it; one thread per chunk of particles writes its particles' kernels and layers and
// counts them per layer.
static __global__ void kSfSplatLayers(SplatArgs a, int32_t chunk, SplatKernel* kernels, int32_t* layerOf,
                                      int32_t* layerCounts) {
    const int c = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const int first = c * chunk, last = min(a.count, first + chunk);
    const GridP& m = a.mesher.nodes;
    int32_t* counts = layerCounts + static_cast<int64_t>(c) * m.nz;
    for (int n = first; n < last; ++n) {
        int layer = -1;
        if (splatKernelOf(a, n, kernels[n])) {
            layer = clampi(pfxFloatToIntSat(floorf(kernels[n].gz)), 0, m.nz - 1);
            ++counts[layer];
        }
        layerOf[n] = layer;
    }
}

// One thread per chunk of particles: appends each particle to the lists of the slabs its kernel
// can reach (layers layer - reach .. layer + reach), at the chunk's own places of each list
// (cursor[s * chunks + c]), so that every list ends in particle order.
static __global__ void kSfSplatFill(int32_t count, int32_t chunk, int32_t chunks, const int32_t* layerOf,
                                    const int32_t* firstSlab, const int32_t* lastSlab, int64_t* cursor,
                                    int32_t* list) {
    const int c = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const int first = c * chunk, last = min(count, first + chunk);
    for (int n = first; n < last; ++n) {
        const int layer = layerOf[n];
        if (layer < 0) continue;
        for (int s = firstSlab[layer]; s <= lastSlab[layer]; ++s)
            list[cursor[static_cast<int64_t>(s) * chunks + c]++] = n;
    }
}

// Plain adds into the grids (a slab's own layers).
template <bool kSmooth, bool kAttr>
struct SlabAdder {
    float* weight;
    float* sumX;
    float* sumY;
    float* sumZ;
    float* attr;
    __device__ void operator()(int64_t node, float w, float px, float py, float pz, float value) const {
        weight[node] += w;
        if (kSmooth) {
            sumX[node] += w * px;
            sumY[node] += w * py;
            sumZ[node] += w * pz;
        }
        if (kAttr) attr[node] += w * value;
    }
    static void add4(float* at, F4 v) { pfx_lanes::store(at, pfx_lanes::load<F4>(at) + v); }
    void add4(int64_t node, F4 w, const SplatKernel& s) const {
        add4(weight + node, w);
        if (kSmooth) {
            add4(sumX + node, w * s.px);
            add4(sumY + node, w * s.py);
            add4(sumZ + node, w * s.pz);
        }
        if (kAttr) add4(attr + node, w * s.value);
    }
};

// One slab's particles onto its layers, plain adds (the grids a build has chosen as template
// arguments, so that the adds of one node visit are straight-line code).
template <bool kSmooth, bool kAttr>
__device__ inline void splatSlab(const SplatArgs& a, const SplatSlabs& slabs, int s) {
    const int kLo = slabs.layerFirst[s], kHi = slabs.layerFirst[s + 1] - 1;
    if (kHi < kLo) return;
    const SlabAdder<kSmooth, kAttr> add{a.mesher.weight, a.mesher.sumX, a.mesher.sumY, a.mesher.sumZ,
                                        a.mesher.attr};
    const GridP& m = a.mesher.nodes;
    if (slabs.list == nullptr) {
        SplatKernel sk;
        for (int n = 0; n < a.count; ++n)
            if (splatKernelOf(a, n, sk)) splatKernel(m, sk, kLo, kHi, add);
        return;
    }
    for (int64_t at = slabs.listStart[s]; at < slabs.listStart[s + 1]; ++at)
        splatKernel(m, slabs.kernels[slabs.list[at]], kLo, kHi, add);
}

// One thread per slab.
static __global__ void kSfSplatSlab(SplatArgs a, SplatSlabs slabs) {
    const int s = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (s >= slabs.slabs) return;
    if (a.smooth)
        a.mesher.attr ? splatSlab<true, true>(a, slabs, s) : splatSlab<true, false>(a, slabs, s);
    else
        a.mesher.attr ? splatSlab<false, true>(a, slabs, s) : splatSlab<false, false>(a, slabs, s);
}

// The CPU blur (see launchSfBlur): one thread per row of nodes along x, so that a node's
// coordinates come from the loop rather than from integer divisions.
static __global__ void kSfBlurRows(const float* src, float* dst, MesherGridView g, float blend, float kappa) {
    const int64_t row = static_cast<int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
    const GridP& m = g.nodes;
    if (row >= static_cast<int64_t>(m.ny) * m.nz) return;
    const int j = static_cast<int>(row % m.ny), k = static_cast<int>(row / m.ny);
    const int64_t first = row * m.nx;
    for (int i = 0; i < m.nx; ++i) blurNode(src, dst, m, first + i, i, j, k, blend, kappa);
}

namespace {

// The CPU splat's scratch, kept between builds (host memory: the CPU build's device memory).
struct SplatScratch {
    std::vector<SplatKernel> kernels;
    std::vector<int32_t> layerOf, layerCounts, list, layerFirst, firstSlab, lastSlab;
    std::vector<int64_t> cursor, listStart;
    std::vector<double> work;
};
SplatScratch& splatScratch() {
    static SplatScratch s;
    return s;
}

// The CPU build splats without atomics (a float atomic add here is a compare-and-swap loop, and
// four of them per node visit made the splat the mesher's whole cost): with one worker, one
// thread adds every particle in order; with several, the node layers are cut into about four
// slabs per worker of equal estimated work, each particle is listed (in particle order) for the
// slabs its kernel can reach, and one thread per slab adds its particles onto its own layers
// (kSfSplatSlab). Both give every node its terms in particle order: the grids are the same bits
// at every thread count.
cudaError_t launchSfSplatSlabs(const SplatArgs& a) {
    const GridP& m = a.mesher.nodes;
    if (a.count <= 0 || m.nx < 1 || m.ny < 1 || m.nz < 1) return cudaPeekAtLastError();
    const int workers = pfxWorkerCount();
    SplatScratch& sc = splatScratch();
    const int nz = m.nz;
    if (workers <= 1 || nz < 2 || a.count < 4096) {
        sc.layerFirst.assign({0, nz});
        PFX_LAUNCH_1D_BLOCK(kSfSplatSlab, 1, 1, a,
                            SplatSlabs{sc.layerFirst.data(), nullptr, nullptr, nullptr, 1});
        return cudaPeekAtLastError();
    }
    // Each particle's layer and the layer counts per chunk of particles.
    const int chunks = static_cast<int>(std::min<int64_t>(256, a.count / 2048));
    const int chunk = static_cast<int>((static_cast<int64_t>(a.count) + chunks - 1) / chunks);
    sc.kernels.resize(static_cast<size_t>(a.count));
    sc.layerOf.resize(static_cast<size_t>(a.count));
    sc.layerCounts.assign(static_cast<size_t>(chunks) * nz, 0);
    PFX_LAUNCH_1D_BLOCK(kSfSplatLayers, chunks, 1, a, chunk, sc.kernels.data(), sc.layerOf.data(),
                        sc.layerCounts.data());
    if (cudaPeekAtLastError() != cudaSuccess) return cudaPeekAtLastError();

    // A particle reaches at most `reach` layers either side of its own: the kernel radius,
    // stretched by at most 1 + 1.6 anisotropy along the velocity (the density only shrinks it),
    // with a node for rounding.
    const double stretch = a.anisotropy > 0.01f ? 1.0 + 1.6 * a.anisotropy : 1.0;
    const double reachF = std::fabs(static_cast<double>(a.radius)) * stretch;
    const int reach = reachF < nz ? static_cast<int>(std::ceil(reachF)) + 2 : nz;

    // Slabs of about equal work, estimated per layer as the particles that reach it.
    std::vector<double>& work = sc.work;
    work.assign(static_cast<size_t>(nz) + 1, 0.0);
    for (int c = 0; c < chunks; ++c)
        for (int l = 0; l < nz; ++l) {
            const int32_t n = sc.layerCounts[static_cast<size_t>(c) * nz + l];
            if (n == 0) continue;
            work[static_cast<size_t>(std::max(0, l - reach))] += n;
            work[static_cast<size_t>(std::min(nz, l + reach + 1))] -= n;
        }
    double total = 0.0, running = 0.0;
    for (int l = 0; l < nz; ++l) total += (running += work[static_cast<size_t>(l)]);
    const int slabs = std::min(nz, 4 * workers);
    sc.layerFirst.assign(static_cast<size_t>(slabs) + 1, nz);
    sc.layerFirst[0] = 0;
    {
        double done = 0.0;
        running = 0.0;
        int s = 1;
        for (int l = 0; l < nz && s < slabs; ++l) {
            done += (running += work[static_cast<size_t>(l)]);
            while (s < slabs && done >= total * s / slabs) sc.layerFirst[static_cast<size_t>(s++)] = l + 1;
        }
    }
    // The slabs each layer's particles reach.
    sc.firstSlab.resize(static_cast<size_t>(nz));
    sc.lastSlab.resize(static_cast<size_t>(nz));
    {
        std::vector<int32_t> slabOf(static_cast<size_t>(nz));
        for (int s = 0; s < slabs; ++s)
            for (int l = sc.layerFirst[static_cast<size_t>(s)]; l < sc.layerFirst[static_cast<size_t>(s) + 1];
                 ++l)
                slabOf[static_cast<size_t>(l)] = s;
        for (int l = 0; l < nz; ++l) {
            sc.firstSlab[static_cast<size_t>(l)] = slabOf[static_cast<size_t>(std::max(0, l - reach))];
            sc.lastSlab[static_cast<size_t>(l)] = slabOf[static_cast<size_t>(std::min(nz - 1, l + reach))];
        }
    }
    // Places in the lists: slab by slab, chunk by chunk.
    sc.cursor.assign(static_cast<size_t>(slabs) * chunks, 0);
    for (int c = 0; c < chunks; ++c)
        for (int l = 0; l < nz; ++l) {
            const int32_t n = sc.layerCounts[static_cast<size_t>(c) * nz + l];
            if (n == 0) continue;
            for (int s = sc.firstSlab[static_cast<size_t>(l)]; s <= sc.lastSlab[static_cast<size_t>(l)]; ++s)
                sc.cursor[static_cast<size_t>(s) * chunks + c] += n;
        }
    sc.listStart.assign(static_cast<size_t>(slabs) + 1, 0);
    slabChunkStarts(sc.cursor.data(), slabs, chunks, static_cast<size_t>(chunks), 1, sc.listStart.data());
    sc.list.resize(static_cast<size_t>(sc.listStart[static_cast<size_t>(slabs)]));
    PFX_LAUNCH_1D_BLOCK(kSfSplatFill, chunks, 1, a.count, chunk, chunks, sc.layerOf.data(),
                        sc.firstSlab.data(), sc.lastSlab.data(), sc.cursor.data(), sc.list.data());
    PFX_LAUNCH_1D_BLOCK(
        kSfSplatSlab, slabs, 1, a,
        SplatSlabs{sc.layerFirst.data(), sc.list.data(), sc.listStart.data(), sc.kernels.data(), slabs});
    return cudaPeekAtLastError();
}

}  // namespace
