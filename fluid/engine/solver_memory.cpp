/*
 * Prices the solver's device memory by summing each registered buffer group's lines, and reads the
 * card's free memory. solverSetupBytes predicts what a setup would claim, while engineHeldBytes
 * and teardownFreedBytes measure what is held now. The set-up guard, the panel estimate and the
 * bill each pair one of these sums with queryFreeVramBytes. formatVramBill reads the engine state,
 * so its figures mean something only after a setup.
 */
#include "fluid/engine/core_links.h"
#include "fluid/engine/solver_memory.h"

#include <algorithm>
#include <cwchar>

#include "fluid/engine/buffer_group.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/memory_units.h"
#include "platform/cuda/pfx_cuda.h"
#include "platform/win/wide_text.h"

// With growth on, setup claims at most the initial slots: maxParticles 1,000,000 gives 65,536, and
// 10,000 gives 10,000. A negative maxParticles gives 0 either way.
int64_t setupPoolSlots(const SolverConfig& config, bool growAsNeeded) {
    const int64_t maxP = std::max<int64_t>(config.maxParticles, 0);
    return growAsNeeded ? std::min<int64_t>(kGrowPoolInitialSlots, maxP) : maxP;
}

uint64_t solverSetupBytes(const SolverConfig& config, bool growAsNeeded, bool whitewaterInSystemRam,
                          SolverBytes* parts) {
    SolverBytes b;
    const SetupRequest request{config, growAsNeeded, whitewaterInSystemRam};
    // The groups only add into b, so their order does not change the totals.
    for (const BufferGroup* group : engineBufferGroups()) group->setupBytes(request, b);
    if (parts) *parts = b;
    return b.total();
}

SolverBytes engineHeldBytes() {
    SolverBytes b;
    // Sums what each group reports as held now, not what a setup of the stored config would claim.
    for (const BufferGroup* group : engineBufferGroups()) group->heldBytes(b);
    return b;
}

uint64_t teardownFreedBytes() {
    uint64_t freed = 0;
    for (const BufferGroup* group : engineBufferGroups()) freed += group->teardownBytes();
    return freed;
}

bool queryFreeVramBytes(uint64_t* freeBytes, uint64_t* totalBytes) {
    size_t freeB = 0, totalB = 0;
    const cudaError_t err = cudaMemGetInfo(&freeB, &totalB);
    if (err != cudaSuccess) {
        // Clears the failed query's error so that a later check of the last CUDA error does not
        // see it.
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
    const uint64_t need = solverSetupBytes(config, e.pool.growAsNeeded,
                                           (coreLinks().whitewaterInSystemRamRequested != nullptr &&
                                            coreLinks().whitewaterInSystemRamRequested()));
    uint64_t freeB = 0;
    // The result is ignored: a failed query leaves freeB at 0, so the free figure reads 0 GB.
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
    // Before any pool capacity is recorded, the pool line counts Max particles as allocated.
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
               L"    unaccounted   %7.2f GB   (the host, the driver, other apps)\r\n",
               b.grid / kGiB, cells, b.pool / kGiB, P, c.maxParticles, b.whitewater / kGiB, W,
               coreLinks().whitewaterInSystemRam != nullptr && coreLinks().whitewaterInSystemRam()
                   ? L"  + 48 B/particle in SYSTEM RAM"
                   : L"",
               b.mesher / kGiB, b.clusterRest / kGiB, b.stableIds / kGiB, b.wet / kGiB, total / kGiB,
               inUse / kGiB, unaccounted / kGiB);

    const long long E = e.pool.count;
    // The note appears only for a fixed-size pool under a quarter full. For example, P 1,000,000
    // with E 200,000 passes (800,000 < 1,000,000) and reports 800,000 empty slots at the header's
    // 80 bytes each, about 0.06 GB.
    if (P > 0 && !e.pool.growAsNeeded && E > 0 && 4 * E < P) {
        const size_t used = std::wcslen(out);  // the bill above is terminated within capacity
        // Appends after the bill into the remaining capacity, so the note is what gets cut when
        // space runs out.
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
