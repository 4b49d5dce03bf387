#include "fluid/engine/solver_memory.h"

#include <algorithm>
#include <cwchar>

#include "fluid/engine/engine_state.h"
#include "platform/cuda/pfx_cuda.h"
#include "platform/win/wide_text.h"

namespace {

constexpr double kGiB = 1073741824.0;

// The small device records of a setup: census (20), vent key (8), volume statistics (8), vent
// probe (32), 64-bit counter (8), shared counters (16), fastest speed (4).
constexpr uint64_t kSetupSmallBytes = 5 * sizeof(int32_t) + sizeof(unsigned long long) +
                                      sizeof(VolumeCorrectionStats) + sizeof(VentProbe) +
                                      sizeof(unsigned long long) + 4 * sizeof(int32_t) + sizeof(uint32_t);
static_assert(kSetupSmallBytes == 96, "small setup records");

// Per cell: pressure pair, divergence, cell count, density, temperature (6 x 4), solid, held
// and interior masks (3 x 1), solid velocity (12), band distance pair and held count (3 x 4).
constexpr uint64_t kSetupBytesPerCell = 6 * 4 + 3 * 1 + 12 + 3 * 4;
static_assert(kSetupBytesPerCell == 51, "per-cell setup bytes");
// Per face: velocity, weight, old velocity, held velocity.
constexpr uint64_t kSetupBytesPerFace = 4 * 4;
constexpr uint64_t kSandBytes = 2ull * kSandPoolGrains * sizeof(float4);        // 64,000,000
constexpr uint64_t kPoolBytesPerSlot = 2 * sizeof(float4) * 2 + 2 * 4 + 2 * 4;  // 80
static_assert(kPoolBytesPerSlot == 80, "pool bytes per slot");
constexpr uint64_t kIdBytesPerSlot = 2 * 4;  // ids and idsBack

uint64_t u64(long long v) {
    return v > 0 ? static_cast<uint64_t>(v) : 0u;
}

uint64_t setupGridBytes(const GridP& g) {
    const uint64_t cells = u64(gridCellCount(g));
    const uint64_t faces = u64(gridFacesU(g)) + u64(gridFacesV(g)) + u64(gridFacesW(g));
    return kSetupBytesPerFace * faces + kSetupBytesPerCell * cells + 4 * u64(gridColumnCount(g)) +
           2 * kLaceFieldBytes + kSandBytes + kSetupSmallBytes;
}

uint64_t whitewaterBytes(int64_t slots, bool inSystemRam) {
    if (slots <= 0) return 0;
    const uint64_t w = static_cast<uint64_t>(slots);
    const uint64_t arrays = inSystemRam ? 0 : 3 * sizeof(float4) * w;
    return arrays + 4 * w /* free list */ + 4 /* spare */ + sizeof(WhitewaterCounters);
}

}  // namespace

int64_t setupPoolSlots(const SolverConfig& config, bool growAsNeeded) {
    const int64_t maxP = std::max<int64_t>(config.maxParticles, 0);
    return growAsNeeded ? std::min<int64_t>(kGrowPoolInitialSlots, maxP) : maxP;
}

uint64_t solverSetupBytes(const SolverConfig& config, bool growAsNeeded, bool whitewaterInSystemRam,
                          SolverBytes* parts) {
    SolverBytes b;
    const uint64_t slots = static_cast<uint64_t>(setupPoolSlots(config, growAsNeeded));
    b.grid = setupGridBytes(config.grid);
    b.pool = kPoolBytesPerSlot * slots;
    b.stableIds = config.stableIds ? kIdBytesPerSlot * slots + sizeof(uint32_t) : 0;
    b.whitewater = whitewaterBytes(config.maxWhitewater, whitewaterInSystemRam);
    if (parts) *parts = b;
    return b.total();
}

SolverBytes engineHeldBytes() {
    const EngineState& e = engineState();
    SolverBytes b;
    const GridP& g = e.config.grid;
    const uint64_t cells = e.status.setUp ? u64(gridCellCount(g)) : 0;

    if (e.grid.pressure) b.grid += setupGridBytes(g);
    if (e.grid.fineSolidBits) b.grid += 4 * u64(e.grid.fineSolidWords);
    if (e.grid.matCounts) b.grid += 16 * 4 * u64(e.grid.matMapCells);
    if (e.grid.matArgmax) b.grid += u64(e.grid.matMapCells);
    if (e.grid.matSum) b.grid += 4 * cells;
    if (e.grid.matWeight) b.grid += 4 * cells;
    if (e.grid.bodyColumnTop) b.grid += 4 * u64(e.grid.bodyColumnCells);
    if (e.sand.splat) b.grid += sizeof(float4) * cells;

    const uint64_t cap = u64(e.pool.capacity);
    if (e.pool.pos) b.pool += kPoolBytesPerSlot * cap;
    if (e.pool.affine) b.pool += 9 * 4 * u64(e.pool.affineCapacity);
    if (e.pool.deform) b.pool += sizeof(DeformationRecord) * u64(e.pool.deformCapacity);
    if (e.pool.deformBack) b.pool += sizeof(DeformationRecord) * u64(e.pool.deformCapacity);
    if (e.pool.ids) b.stableIds += kIdBytesPerSlot * cap;
    if (e.pool.idCounter) b.stableIds += sizeof(uint32_t);

    if (e.whitewater.freeList)
        b.whitewater = whitewaterBytes(e.config.maxWhitewater, e.whitewater.inSystemRam);

    const MesherBuffers& m = e.mesher;
    const uint64_t nodes = u64(m.gridNodes);
    for (const float* p : {m.weight, m.field, m.fieldBack, m.sumX, m.sumY, m.sumZ, m.attr})
        if (p) b.mesher += 4 * nodes;
    if (m.triangles) b.mesher += sizeof(MesherTriangle) * u64(m.triangleCapacity);
    if (m.triangleAttrs) b.mesher += sizeof(MesherTriangleAttr) * u64(m.triangleCapacity);
    if (m.activeList) b.mesher += 4 * u64(m.activeCapacity);
    if (m.activeCountDev) b.mesher += 4;

    if (e.pool.clusterRest) b.clusterRest += sizeof(float4) * u64(e.pool.clusterRestCapacity);
    if (e.cluster.accum) b.clusterRest += sizeof(float4) * u64(e.cluster.accumCapacity);
    if (e.cluster.apq) b.clusterRest += 9 * 4 * u64(e.cluster.apqCapacity);
    if (e.cluster.breakCounterDev) b.clusterRest += 4;

    if (e.grid.wetMap) b.wet = 4 * cells;
    return b;
}

uint64_t teardownFreedBytes() {
    const EngineState& e = engineState();
    const SolverBytes held = engineHeldBytes();
    uint64_t freed = held.total();
    // The mesher's active list and its counter survive teardown.
    if (e.mesher.activeList) freed -= 4 * u64(e.mesher.activeCapacity);
    if (e.mesher.activeCountDev) freed -= 4;
    // Staging buffers that teardown releases.
    if (e.staging.points) freed += sizeof(float4) * u64(e.staging.pointsCapacity);
    if (e.staging.vel) freed += sizeof(float4) * u64(e.staging.velCapacity);
    if (e.staging.whitewater) freed += sizeof(float4) * u64(e.staging.whitewaterCapacity);
    return freed;
}

bool queryFreeVramBytes(uint64_t* freeBytes, uint64_t* totalBytes) {
    size_t freeB = 0, totalB = 0;
    const cudaError_t err = cudaMemGetInfo(&freeB, &totalB);
    if (err != cudaSuccess) {
        cudaGetLastError();
        if (freeBytes) *freeBytes = 0;
        if (totalBytes) *totalBytes = 0;
        return false;
    }
    if (freeBytes) *freeBytes = freeB;
    if (totalBytes) *totalBytes = totalB;
    return true;
}

double estimateSolverVram(const SolverConfig& config, double* needGB, double* freeGB) {
    const EngineState& e = engineState();
    const uint64_t need = solverSetupBytes(config, e.pool.growAsNeeded, e.whitewater.inSystemRamRequested);
    uint64_t freeB = 0;
    queryFreeVramBytes(&freeB);
    const double freeG = static_cast<double>(freeB) / kGiB;
    if (needGB) *needGB = static_cast<double>(need) / kGiB;
    if (freeGB) *freeGB = freeG;
    return freeG;
}

void formatVramBill(wchar_t* out, int capacity) {
    if (!out || capacity < 64) return;
    const EngineState& e = engineState();
    if (!e.status.setUp) {
        formatWide(out, capacity, L"  VRAM: solver not set up\r\n");
        return;
    }
    const SolverConfig& c = e.config;
    const long long P = e.pool.capacity > 0 ? e.pool.capacity : c.maxParticles;
    const long long W = c.maxWhitewater;
    const long long cells = gridCellCount(c.grid);
    const SolverBytes b = engineHeldBytes();
    const uint64_t total = b.total();
    uint64_t freeB = 0, totalB = 0;
    const double inUse =
        queryFreeVramBytes(&freeB, &totalB) ? static_cast<double>(totalB - std::min(freeB, totalB)) : 0.0;
    const double unaccounted = inUse - static_cast<double>(total);
    formatWide(out, capacity,
               L"  VRAM BILL (what this plugin asked for)\r\n"
               L"    grid fields   %7.2f GB   (%lld cells)\r\n"
               L"    fluid pool    %7.2f GB   (%lld allocated of %d max)\r\n"
               L"    whitewater    %7.2f GB   (%lld pool)%ls\r\n"
               L"    mesher grid   %7.2f GB\r\n"
               L"    cluster rest  %7.2f GB   stable ids %5.2f GB   wet %5.2f GB\r\n"
               L"    -------------------------------------------\r\n"
               L"    plugin total  %7.2f GB   card in use %7.2f GB\r\n"
               L"    unaccounted   %7.2f GB   (Max, the driver, other apps)\r\n",
               b.grid / kGiB, cells, b.pool / kGiB, P, c.maxParticles, b.whitewater / kGiB, W,
               e.whitewater.inSystemRam ? L"  + 48 B/particle in SYSTEM RAM" : L"", b.mesher / kGiB,
               b.clusterRest / kGiB, b.stableIds / kGiB, b.wet / kGiB, total / kGiB, inUse / kGiB,
               unaccounted / kGiB);

    const long long E = e.pool.count;
    if (P > 0 && !e.pool.growAsNeeded && E > 0 && 4 * E < P) {
        const size_t used = std::wcslen(out);  // the bill above is terminated within capacity
        formatWide(out + used, size_t(capacity) - used,
                   L"  ^ %.2f GB OF THAT POOL IS EMPTY SLOTS: %d particles exist and %lld are "
                   L"reserved.\r\n"
                   L"    GROW POOL AS NEEDED is off, so the whole of Max particles is claimed up "
                   L"front.\r\n"
                   L"    Tick it, or lower Max particles to what the fill actually makes, and "
                   L"that memory goes back to the grid.\r\n",
                   80.0 * static_cast<double>(P - E) / kGiB, static_cast<int>(E), P);
    }
}
