// The CPU shape of the whitewater update (included by whitewater_update.cu in the CPU build, inside
// namespace FluidCuda): the live slots are updated in an order sorted by brick of 4 x 4 x 4 cells,
// and the slots stay where they are. In pool order neighbouring slots lie far apart in the grid
// (births claim free slots wherever the last scan found them), so nearly every look into the face
// and cell arrays missed the cache, and every worker pulled lines from all over the grid; in brick
// order the next slots read the lines the last ones brought in, and each worker's share of the list
// is one region of the grid. Each slot's update is independent of the others, so the result is the
// same in any order.
constexpr int kBrickShift = 2;        // bricks of 4 x 4 x 4 cells
constexpr int kMaxBuckets = 1 << 14;  // more bricks share buckets (index modulo the count)
constexpr int kListChunk = 512;       // slots of the room listed by one thread of kWWListLive
constexpr int kAskSlotAhead = 8;      // slots ahead whose own lines are asked for
constexpr int kAskCellsAhead = 3;     // slots ahead whose grid lines are asked for

// Where a point lies in cells, by one multiplication per axis and clamped to the grid (NaN
// gives 0): for ordering and for asking for lines ahead only, so it need not round as cellOf.
struct CellMap {
    float ox, oy, oz, inv;  // origin and cells per unit
    float mx, my, mz;       // largest cell index per axis
};
inline CellMap cellMapOf(const GridP& g) {
    return CellMap{g.originX,
                   g.originY,
                   g.originZ,
                   1.0f / g.cellSize,
                   static_cast<float>(g.nx - 1),
                   static_cast<float>(g.ny - 1),
                   static_cast<float>(g.nz - 1)};
}
__device__ inline int3 roughCell(const CellMap& m, float x, float y, float z) {
    return make_int3(static_cast<int>(fminf(fmaxf((x - m.ox) * m.inv, 0.0f), m.mx)),
                     static_cast<int>(fminf(fmaxf((y - m.oy) * m.inv, 0.0f), m.my)),
                     static_cast<int>(fminf(fmaxf((z - m.oz) * m.inv, 0.0f), m.mz)));
}

// The bucket of a live slot's brick.
__device__ inline int32_t brickBucket(const CellMap& m, float4 P, int bnx, int bny, int buckets) {
    const int3 c = roughCell(m, P.x, P.y, P.z);
    const int64_t brick =
        (c.x >> kBrickShift) +
        static_cast<int64_t>(bnx) * ((c.y >> kBrickShift) + static_cast<int64_t>(bny) * (c.z >> kBrickShift));
    return static_cast<int32_t>(brick & (buckets - 1));
}

// Thread t lists the live slots of chunk t of the room (a slot is live by the update's own test:
// an age that is not negative, NaN included) with their buckets, in slot order, from entry
// t * kListChunk of slots and buckets, and their count in counts[t].
__global__ void kWWListLive(const float4* pos, int32_t room, CellMap cm, int bnx, int bny, int buckets,
                            int32_t* slots, int32_t* bucketOf, int32_t* counts, int32_t chunks) {
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (t >= chunks) return;
    const int32_t first = t * kListChunk, last = room - first < kListChunk ? room : first + kListChunk;
    int32_t m = first;
    for (int32_t s = first; s < last; ++s) {
        const float4 P = pos[s];
        if (P.w < 0.0f) continue;
        slots[m] = s;
        bucketOf[m] = brickBucket(cm, P, bnx, bny, buckets);
        ++m;
    }
    counts[t] = m - first;
}

// Asks for the lines slot order[k + kAskSlotAhead] keeps its state in, and for the rows of the
// face and cell arrays around slot order[k + kAskCellsAhead]. In the frame these lines are cold
// (the step and the births ran since), and a slot's own lines lie anywhere in the pool.
__device__ inline void askAhead(const WWUpdateArgs& a, const CellMap& cm, const int32_t* order, int32_t count,
                                int k) {
    if (k + kAskSlotAhead < count) {
        const int j = order[k + kAskSlotAhead];
        __builtin_prefetch(&a.wwPos[j]);
        __builtin_prefetch(&a.wwVel[j]);
        if (a.aux != nullptr) __builtin_prefetch(&a.aux[j]);
    }
    if (k + kAskCellsAhead >= count) return;
    const float4 P = a.wwPos[order[k + kAskCellsAhead]];
    const GridP& g = a.grid;
    const int3 c = roughCell(cm, P.x, P.y, P.z);
    const int x = max(c.x - 1, 0);
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy) {
            const int y = min(max(c.y + dy, 0), g.ny - 1), z = min(max(c.z + dz, 0), g.nz - 1);
            __builtin_prefetch(&a.u[uIndex(g, x, y, z)]);
            __builtin_prefetch(&a.v[vIndex(g, x, y, z)]);
            __builtin_prefetch(&a.w[wIndex(g, x, y, z)]);
            __builtin_prefetch(&a.cellCount[cellIndex(g, x, y, z)]);
            if (a.solid != nullptr) __builtin_prefetch(&a.solid[cellIndex(g, x, y, z)]);
            if (a.lace != nullptr) __builtin_prefetch(&a.lace[cellIndex(g, x, y, z)]);
        }
}

// Thread k updates slot order[k].
__global__ void kWWUpdateOrdered(WWUpdateArgs a, CellMap cm, const int32_t* order, int32_t count) {
    const int k = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (k >= count) return;
    askAhead(a, cm, order, count, k);
    const int i = order[k];
    updateLiveSlot(a, i, a.wwPos[i]);
}

// The CPU build's launch of the update: the live slots listed, sorted by brick and updated in
// that order.
cudaError_t launchWWUpdateInBricks(const WWUpdateArgs& args) {
    if (args.room <= 0) return cudaPeekAtLastError();
    // The live slots and their buckets, listed in parallel by chunk of the room; then a counting
    // sort of the listed slots by bucket (the serial part touches only the live slots and the
    // buckets, not the free slots of the room).
    thread_local std::vector<int32_t> listed, bucketOf, counts, bucketStart, order;
    const GridP& g = args.grid;
    const int bnx = (g.nx + (1 << kBrickShift) - 1) >> kBrickShift;
    const int bny = (g.ny + (1 << kBrickShift) - 1) >> kBrickShift;
    const int bnz = (g.nz + (1 << kBrickShift) - 1) >> kBrickShift;
    const int64_t bricks = static_cast<int64_t>(bnx) * bny * bnz;
    int buckets = 1;
    while (buckets < bricks && buckets < kMaxBuckets) buckets <<= 1;
    const int32_t room = args.room, chunks = (room + kListChunk - 1) / kListChunk;
    try {
        listed.resize(static_cast<size_t>(room));
        bucketOf.resize(static_cast<size_t>(room));
        counts.assign(static_cast<size_t>(chunks), 0);
        bucketStart.assign(static_cast<size_t>(buckets) + 1, 0);
        order.reserve(static_cast<size_t>(room));
    } catch (const std::bad_alloc&) {
        // No memory for the lists: every slot of the room in pool order, as the card runs it.
        PFX_LAUNCH_1D_BLOCK(kWWUpdate, room, 64, args);
        return cudaPeekAtLastError();
    }
    // The workers stay awake from the listing through the sort to the update: otherwise they
    // fall asleep during the sort, and waking them again costs the update tens of microseconds.
    const PfxWorkersAwake awake;
    const CellMap cm = cellMapOf(g);
    // A refused listing leaves every count 0: nothing is updated, and its error stays pending.
    PFX_LAUNCH_1D_BLOCK(kWWListLive, chunks, 1, args.wwPos, room, cm, bnx, bny, buckets, listed.data(),
                        bucketOf.data(), counts.data(), chunks);
    int32_t* start = bucketStart.data();
    for (int32_t t = 0; t < chunks; ++t) {
        const int32_t* key = bucketOf.data() + static_cast<size_t>(t) * kListChunk;
        for (int32_t m = 0; m < counts[t]; ++m) ++start[key[m] + 1];
    }
    for (int b = 0; b < buckets; ++b) start[b + 1] += start[b];
    const int32_t live = start[buckets];
    if (live == 0) return cudaPeekAtLastError();
    order.resize(static_cast<size_t>(live));
    int32_t* list = order.data();
    for (int32_t t = 0; t < chunks; ++t) {
        const size_t base = static_cast<size_t>(t) * kListChunk;
        for (int32_t m = 0; m < counts[t]; ++m) list[start[bucketOf[base + m]]++] = listed[base + m];
    }
    // Blocks of 64 threads: a live slot takes the best part of a microsecond, so blocks of 256
    // left the workers a few large blocks each and the last ones waited on the slowest.
    PFX_LAUNCH_1D_BLOCK(kWWUpdateOrdered, live, 64, args, cm, list, live);
    return cudaPeekAtLastError();
}
