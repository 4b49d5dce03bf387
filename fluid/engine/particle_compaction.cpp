#include "fluid/engine/particle_compaction.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "fluid/engine/core_links.h"
#include "fluid/engine/device_buffer.h"
#include "fluid/engine/engine_buffer_groups.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/event_log.h"
#include "fluid/engine/particle_pool_access.h"
#include "fluid/engine/step_errors.h"
#include "fluid/kernels/particle_compact.h"
#include "platform/cuda/pfx_cuda.h"

namespace {

enum class Keep { FreeOfMask, InBounds };

const uint8_t* solidTestMask() {
    const GridFields& g = engineState().grid;
    return g.interiorMask != nullptr ? g.interiorMask : g.solid;
}

// Scratch for the records that have no back buffer; released on destruction.
struct GatherScratch {
    DeviceBuffer<int> index;
    DeviceBuffer<float> gathered;
    int* srcIndex = nullptr;
    float* records = nullptr;
    bool allocate(int live, int floatsPerSlot) {
        const cudaError_t before = cudaPeekAtLastError();
        if (index.allocate(static_cast<uint64_t>(live)) != cudaSuccess ||
            gathered.allocate(static_cast<uint64_t>(live) * floatsPerSlot) != cudaSuccess) {
            release();
            clearHandledError(before);
            return false;
        }
        srcIndex = index.data();
        records = gathered.data();
        return true;
    }
    // Scratch for at least `live` slots, kept when it is large enough (grown with a sixteenth to
    // spare, so that a slowly growing pool does not make it again at every call).
    bool reserve(int live, int floatsPerSlot) {
        if (index.count() >= static_cast<uint64_t>(live) &&
            gathered.count() >= static_cast<uint64_t>(live) * static_cast<uint64_t>(floatsPerSlot))
            return true;
        return allocate(live + live / 16, floatsPerSlot);
    }
    void release() {
        index.release();
        gathered.release();
        srcIndex = nullptr;
        records = nullptr;
    }
    uint64_t bytes() const { return index.bytes() + gathered.bytes(); }
};

// The sort's scratch, made on the first sort and kept (a sort in the steady state allocates
// nothing): the cells' starts on the device, their scan on the host, and the gather scratch of
// the records without a back buffer (only when the pool has such records). Billed with the
// grid; teardown releases it.
struct SortScratch {
    DeviceBuffer<int> starts;
    std::vector<int> hostStarts;
    GatherScratch gather;
};

SortScratch& sortScratch() {
    static SortScratch s;
    return s;
}

class ParticleSortGroup final : public BufferGroup {
public:
    const char* name() const override { return "particle sort"; }
    void release(ReleaseScope) override {
        SortScratch& s = sortScratch();
        s.starts.release();
        s.hostStarts = std::vector<int>();
        s.gather.release();
    }
    void heldBytes(SolverBytes& b) const override {
        b.grid += sortScratch().starts.bytes() + sortScratch().gather.bytes();
    }
};

// Gathers kept records of `floats` floats each from array through the index list.
bool gatherRecords(float* array, int kept, int floats, const GatherScratch& s) {
    const cudaError_t launched =
        FluidCuda::launchGatherParticleRecords(array, s.records, s.srcIndex, kept, floats);
    if (launched != cudaSuccess) {
        // The records are cleared instead; the failed launch still fails the step.
        clearFailedLaunch(launched);
        return false;
    }
    const cudaError_t before = cudaPeekAtLastError();
    const size_t bytes = static_cast<size_t>(kept) * floats * sizeof(float);
    if (cudaMemcpy(array, s.records, bytes, cudaMemcpyDeviceToDevice) != cudaSuccess) {
        clearHandledError(before);
        return false;
    }
    return true;
}

// A move of the live particles into the pool's back buffers (compaction or sort): the arrays the
// kernel copies, and the scratch of the records that follow through the source-index list.
// The gather scratch is the move's own, or `kept` (reserved, not made anew) when given.
struct PoolMove {
    FluidCuda::CompactionArrays a{};
    bool carryAffine = false, carryRest = false, carryDeform = false, gather = false;
    GatherScratch own;
    GatherScratch& scratch;

    explicit PoolMove(ParticlePool& p, GatherScratch* kept = nullptr)
        : scratch(kept != nullptr ? *kept : own) {
        const int live = p.count;
        carryAffine = p.affine != nullptr && p.affineCapacity >= live;
        const ParticleRecordRef rest = clusterRestRecords();
        carryRest = rest.data != nullptr && rest.capacity >= live;
        carryDeform = p.deform != nullptr && p.deformBack != nullptr && p.deformCapacity >= live;
        const int floats = carryAffine ? 9 : 4;
        gather = (carryAffine || carryRest) &&
                 (kept != nullptr ? scratch.reserve(live, floats) : scratch.allocate(live, floats));
        a.pos = p.pos;
        a.vel = p.vel;
        const ParticleFuelRef fuel = particleFuel();
        a.fuel = fuel.fuel;
        a.flags = p.flags;
        a.posOut = p.posBack;
        a.velOut = p.velBack;
        a.fuelOut = fuel.fuelBack;
        a.flagsOut = p.flags != nullptr ? p.flagsBack : nullptr;
        if (p.ids != nullptr && p.idsBack != nullptr) {
            a.ids = p.ids;
            a.idsOut = p.idsBack;
        }
        if (carryDeform) {
            a.deform = p.deform;
            a.deformOut = p.deformBack;
        }
        a.srcIndex = gather ? scratch.srcIndex : nullptr;
        a.limit = p.capacity;
    }

    // True when every per-particle record of the pool travels with its particle (none would be
    // cleared or dropped by adopt).
    bool carriesAll(const ParticlePool& p) const {
        return p.posBack != nullptr && p.velBack != nullptr && particleFuel().fuelBack != nullptr &&
               (p.flags == nullptr || p.flagsBack != nullptr) && (p.ids == nullptr || p.idsBack != nullptr) &&
               (p.deform == nullptr || carryDeform) && (p.affine == nullptr || (carryAffine && gather)) &&
               (clusterRestRecords().data == nullptr || (carryRest && gather));
    }

    // Swaps front and back and carries the records without a back buffer to the first `kept`
    // slots; sets the live count.
    void adopt(ParticlePool& p, int kept) {
        std::swap(p.pos, p.posBack);
        std::swap(p.vel, p.velBack);
        const ParticleFuelRef fuel = particleFuel();
        std::swap(fuel.fuel, fuel.fuelBack);
        std::swap(p.flags, p.flagsBack);
        if (a.ids != nullptr) std::swap(p.ids, p.idsBack);
        if (carryDeform) std::swap(p.deform, p.deformBack);

        // Records without a back buffer: carried when possible, otherwise cleared, or released
        // when even that fails (their owners make them again) -- never left on another particle.
        if (p.deform != nullptr && !carryDeform && p.deformCapacity > 0 &&
            cudaMemset(p.deform, 0, static_cast<size_t>(p.deformCapacity) * sizeof(DeformationRecord)) !=
                cudaSuccess) {
            cudaGetLastError();
            releaseDevice(p.deform);
            releaseDevice(p.deformBack);
            p.deformCapacity = 0;
            p.deformActive = false;
        }
        if (p.affine != nullptr && !(gather && carryAffine && gatherRecords(p.affine, kept, 9, scratch)) &&
            cudaMemset(p.affine, 0, static_cast<size_t>(p.affineCapacity) * 9 * sizeof(float)) !=
                cudaSuccess) {
            cudaGetLastError();
            releaseDevice(p.affine);
            p.affineCapacity = 0;
            p.affineActive = false;
        }
        const ParticleRecordRef rest = clusterRestRecords();
        if (rest.data != nullptr &&
            !(gather && carryRest && gatherRecords(reinterpret_cast<float*>(rest.data), kept, 4, scratch))) {
            releaseDevice(rest.data);
            rest.capacity = 0;
        }
        p.count = kept;
    }
};

// Runs one compaction over the live particles and, when it removed any, swaps the buffers and
// sets the live count. Returns the kept count, or -1 when the result could not be read (the
// pool then stays as it was). A launch error, the compaction's or one pending from before it,
// stays pending: in the frame step it is the step's error; other callers clear it.
int compactPool(Keep mode) {
    EngineState& e = engineState();
    ParticlePool& p = e.pool;
    const int live = p.count;
    const GridP& grid = e.config.grid;

    PoolMove move(p);
    FluidCuda::CompactionArrays& a = move.a;
    a.slotCounter = e.step.devCounters;

    if (!setSlotCounter(0)) return -1;
    const cudaError_t err = mode == Keep::InBounds
                                ? FluidCuda::launchCompactInBounds(a, live, grid)
                                : FluidCuda::launchCompactAlive(a, live, solidTestMask(), grid);
    if (err != cudaSuccess) {
        logEvent(EventLevel::Error, "cuda", "compaction: %s", cudaGetErrorString(err));
        return -1;
    }
    int counter = 0;
    if (!readSlotCounter(&counter)) return -1;
    const int kept = std::clamp(counter, 0, live);
    if (kept == live) return live;  // nothing removed: the front buffers are already right
    move.adopt(p, kept);
    return kept;
}

}  // namespace

int purgeParticlesInSolids() {
    EngineState& e = engineState();
    const int live = e.pool.count;
    if (!e.status.setUp || live <= 0 || solidTestMask() == nullptr) return live;
    const int kept = compactPool(Keep::FreeOfMask);
    if (kept < 0) {
        cudaGetLastError();
        return live;
    }
    e.ledger.purge += live - kept;
    return kept;
}

int ejectParticlesFromSolids() {
    EngineState& e = engineState();
    const int live = e.pool.count;
    const uint8_t* mask = solidTestMask();
    if (!e.status.setUp || live <= 0 || mask == nullptr) return 0;
    const GridP& grid = e.config.grid;

    if (e.step.count64 != nullptr) {
        unsigned long long solidCells = 0;
        if (cudaMemset(e.step.count64, 0, sizeof(unsigned long long)) == cudaSuccess &&
            FluidCuda::launchCountSolid(mask, static_cast<int>(gridCellCount(grid)), e.step.count64) ==
                cudaSuccess &&
            cudaMemcpy(&solidCells, e.step.count64, sizeof solidCells, cudaMemcpyDeviceToHost) == cudaSuccess)
            e.stats.solidCells = static_cast<int64_t>(solidCells);
        cudaGetLastError();
    }

    int counters[2] = {0, 0};
    int* dev = e.step.devCounters;
    if (dev == nullptr || cudaMemset(dev, 0, sizeof counters) != cudaSuccess) {
        cudaGetLastError();
        return 0;
    }
    const cudaError_t err =
        FluidCuda::launchEjectFromSolid(e.pool.pos, e.pool.vel, live, mask, e.grid.solidVel, grid, dev);
    if (err != cudaSuccess) {
        logEvent(EventLevel::Error, "cuda", "solid ejection: %s", cudaGetErrorString(err));
        cudaGetLastError();
    }
    if (cudaMemcpy(counters, dev, sizeof counters, cudaMemcpyDeviceToHost) != cudaSuccess) {
        cudaGetLastError();
        counters[0] = counters[1] = 0;
    }
    e.stats.insideSolid = counters[0];
    e.stats.unreachable = counters[1];

    if (counters[1] > 0) {
        const int kept = compactPool(Keep::InBounds);
        if (kept >= 0)
            e.ledger.purge += live - kept;
        else
            cudaGetLastError();
    }
    return e.stats.unreachable;
}

int compactParticlesInBounds() {
    EngineState& e = engineState();
    const int live = e.pool.count;
    if (!e.status.setUp || live <= 0) return 0;
    const int kept = compactPool(Keep::InBounds);
    return kept < 0 ? 0 : live - kept;
}

bool sortParticlesByCell(const int* cellCounts) {
    EngineState& e = engineState();
    ParticlePool& p = e.pool;
    const int live = p.count;
    if (!e.status.setUp || live < 2) return false;
    const GridP& grid = e.config.grid;
    const int cells = static_cast<int>(gridCellCount(grid));
    SortScratch& s = sortScratch();
    PoolMove move(p, &s.gather);
    if (!move.carriesAll(p)) return false;  // a record would be dropped: keep the order
    if (s.starts.count() != static_cast<uint64_t>(cells) &&
        s.starts.allocate(static_cast<uint64_t>(cells)) != cudaSuccess) {
        cudaGetLastError();
        return false;
    }
    if (cellCounts == nullptr) {
        if (cudaMemset(s.starts.data(), 0, sizeof(int) * static_cast<size_t>(cells)) != cudaSuccess) {
            cudaGetLastError();
            return false;
        }
        if (FluidCuda::launchCountCells(p.pos, live, grid, s.starts.data()) != cudaSuccess) return false;
        cellCounts = s.starts.data();
    }
    std::vector<int>& start = s.hostStarts;
    start.resize(static_cast<size_t>(cells));
    if (cudaMemcpy(start.data(), cellCounts, sizeof(int) * start.size(), cudaMemcpyDeviceToHost) !=
        cudaSuccess)
        return false;
    int sum = 0;
    for (int& c : start) {
        const int n = c;
        c = sum;
        sum += n;
    }
    if (sum != live || cudaMemcpy(s.starts.data(), start.data(), sizeof(int) * start.size(),
                                  cudaMemcpyHostToDevice) != cudaSuccess)
        return false;
    if (FluidCuda::launchPlaceByCell(move.a, live, grid, s.starts.data()) != cudaSuccess) {
        logEvent(EventLevel::Error, "cuda", "particle sort: %s", cudaGetErrorString(cudaPeekAtLastError()));
        return false;
    }
    move.adopt(p, live);
    return true;
}

BufferGroup& particleSortGroup() {
    static ParticleSortGroup group;
    return group;
}
