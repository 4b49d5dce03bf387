/*
 * Measures particle and grid state on the GPU and reads a few numbers back for the host. Each
 * function first checks that the engine is set up, then fills device buffers, launches probe
 * kernels and copies the results back. Buffers that live only for one call are DeviceScratch and
 * are freed when it returns. The body column tops and the top-surface map are kept in the engine
 * state and reused between calls. The column tops carry the step counter they were computed for,
 * so refreshBodyColumnTops does the whole-grid pass only once per step, however many bodies are
 * probed. Every failure path clears the CUDA error before it returns false.
 */
#include "fluid/engine/probes.h"

#include <algorithm>
#include <vector>

#include "fluid/engine/device_buffer.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/grid_view.h"
#include "fluid/kernels/probe_kernels.h"

namespace {

// A floating body's margin: a quarter of its larger footprint side, 3..24 cells.
constexpr int kBodyMarginMin = 3;
constexpr int kBodyMarginMax = 24;
// The shell box is walked only when it holds between 1 and this many cells.
constexpr long long kShellCellsMax = 1999999999;

// Reassigned only when the grid's cell count changes, so repeated calls reuse its storage instead
// of allocating each time.
std::vector<int32_t> g_topCounts;  // host scratch of readMeanFluidTop, resized with the grid

// True when a launch function reported success; otherwise clears the error (fluid/kernels/README.md).
bool launched(cudaError_t err) {
    if (err == cudaSuccess) return true;
    // Reading the last error resets it, so the step's own later error check does not pick up this
    // probe's failure.
    cudaGetLastError();
    return false;
}

bool copyToHost(void* dst, const void* src, size_t bytes) {
    if (cudaMemcpy(dst, src, bytes, cudaMemcpyDeviceToHost) == cudaSuccess) return true;
    cudaGetLastError();
    return false;
}

// Device scratch released on destruction; allocate is false on failure (error cleared).
template <class T>
struct DeviceScratch : DeviceBuffer<T> {
    // Frees nothing itself: the DeviceBuffer base releases the allocation when the scratch goes
    // out of scope on any return path.
    bool allocate(size_t count) {
        if (DeviceBuffer<T>::allocate(count) == cudaSuccess) return true;
        cudaGetLastError();
        return false;
    }
};

// The part of the box [x0, x0 + sx) x ... that lies inside the grid (kernels skip cells outside
// it anyway, so launching over the intersection gives the same sums with no index overflow).
// False when the intersection is empty.
bool clipToGrid(const GridP& g, long long x0, long long y0, long long z0, long long sx, long long sy,
                long long sz, FluidCuda::ProbeBox* out) {
    // Each axis is clipped independently: for example, x0 = -2, sx = 5 and nx = 64 give ax = 0 and
    // bx = 3, so the box starts at x 0 and is 3 cells wide.
    const long long ax = std::max(x0, 0ll), bx = std::min(x0 + sx, static_cast<long long>(g.nx));
    const long long ay = std::max(y0, 0ll), by = std::min(y0 + sy, static_cast<long long>(g.ny));
    const long long az = std::max(z0, 0ll), bz = std::min(z0 + sz, static_cast<long long>(g.nz));
    if (ax >= bx || ay >= by || az >= bz) return false;
    *out =
        FluidCuda::ProbeBox{static_cast<int>(ax),      static_cast<int>(ay),      static_cast<int>(az),
                            static_cast<int>(bx - ax), static_cast<int>(by - ay), static_cast<int>(bz - az)};
    return true;
}

}  // namespace

bool probeFluid(float3* meanPos, float3* meanVel, int* count) {
    if (meanPos != nullptr) *meanPos = make_float3(0.0f, 0.0f, 0.0f);
    if (meanVel != nullptr) *meanVel = make_float3(0.0f, 0.0f, 0.0f);
    if (count != nullptr) *count = 0;
    const EngineState& e = engineState();
    const int live = e.pool.count;
    if (!e.status.setUp || live <= 0) return false;

    DeviceScratch<double> sums;
    // Six double accumulators: entries 0..2 are the position sums and 3..5 the velocity sums, as
    // the divisions below read them.
    if (!sums.allocate(6)) return false;
    double host[6] = {};
    // The kernel's sums must start from zero, because the buffer is fresh and holds whatever was
    // in device memory.
    if (cudaMemset(sums.data(), 0, sizeof host) != cudaSuccess) {
        cudaGetLastError();
        return false;
    }
    if (!launched(FluidCuda::launchProbeFluid(e.pool.pos, e.pool.vel, live, sums.data()))) return false;
    if (!copyToHost(host, sums.data(), sizeof host)) return false;
    // live is at least 1 here, because the check above returned early otherwise, so the mean never
    // divides by zero.
    const double inv = 1.0 / live;
    if (meanPos != nullptr)
        *meanPos = make_float3(static_cast<float>(host[0] * inv), static_cast<float>(host[1] * inv),
                               static_cast<float>(host[2] * inv));
    if (meanVel != nullptr)
        *meanVel = make_float3(static_cast<float>(host[3] * inv), static_cast<float>(host[4] * inv),
                               static_cast<float>(host[5] * inv));
    if (count != nullptr) *count = live;
    return true;
}

bool readFountainAutopsy(int* correctedCells, float* worstOver, VentProbe* vent, float* upSpeed) {
    const StepState& s = engineState().step;
    // These buffers are null until setup has made the step's buffers, so this check also covers
    // the case where nothing has been set up.
    if (s.ventKey == nullptr || s.ventProbe == nullptr || s.volStats == nullptr) return false;
    VolumeCorrectionStats stats{};
    VentProbe probe{};
    unsigned long long key = 0;
    if (!copyToHost(&stats, s.volStats, sizeof stats) || !copyToHost(&probe, s.ventProbe, sizeof probe) ||
        !copyToHost(&key, s.ventKey, sizeof key))
        return false;
    if (correctedCells != nullptr) *correctedCells = static_cast<int>(stats.correctedCells);
    // 16.16 fixed point: the raw value divided by 65536 gives the float, so 98304 reads as 1.5.
    if (worstOver != nullptr) *worstOver = static_cast<float>(stats.maxExcess) / 65536.0f;
    if (vent != nullptr) *vent = probe;
    // Only the upper 32 bits of the key are read, as a 16.16 speed: a high word of 131072 gives
    // 2.0. The low word is ignored.
    if (upSpeed != nullptr) *upSpeed = static_cast<float>(key >> 32) / 65536.0f;
    return true;
}

bool refreshBodyColumnTops() {
    EngineState& e = engineState();
    if (!e.status.setUp) return false;
    const GridP& g = e.config.grid;
    GridFields& gf = e.grid;
    const int columns = static_cast<int>(gridColumnCount(g));
    // The buffer is remade when it is missing or sized for another grid. The stamp of -1 then
    // forces the tops to be recomputed below, even within the same step.
    if (gf.bodyColumnTop == nullptr || gf.bodyColumnCells != columns) {
        releaseDevice(gf.bodyColumnTop);
        gf.bodyColumnCells = 0;
        gf.bodyColumnStamp = -1;
        DeviceScratch<int32_t> tops;
        if (!tops.allocate(static_cast<size_t>(columns))) return false;
        // detach hands the allocation over to the grid fields, so it outlives this scratch and is
        // freed later through releaseDevice.
        gf.bodyColumnTop = tops.detach();
        gf.bodyColumnCells = columns;
    }
    // The column tops are shared by every body probed in the same step.
    if (gf.bodyColumnStamp != e.step.stepCounter) {
        if (!launched(FluidCuda::launchColTopFluid(gridView(), gf.bodyColumnTop))) return false;
        // The stamp is set only after a successful launch, so a failed pass is retried on the next
        // call.
        gf.bodyColumnStamp = e.step.stepCounter;
    }
    return true;
}

bool probeFloatingBody(const uint8_t* bodyMask, int maskBytes, int x0, int y0, int z0, int bnx, int bny,
                       int bnz, int* submergedVoxels, int* bodyVoxels, float3* ambientVel, int* waterLevelK,
                       float3* submergedCentroid, float3* bodyCentroid) {
    const float3 zero = make_float3(0.0f, 0.0f, 0.0f);
    // All outputs are zeroed before any check, so callers get defined values even when the
    // function returns false.
    if (submergedVoxels != nullptr) *submergedVoxels = 0;
    if (bodyVoxels != nullptr) *bodyVoxels = 0;
    if (waterLevelK != nullptr) *waterLevelK = -1;
    if (ambientVel != nullptr) *ambientVel = zero;
    if (submergedCentroid != nullptr) *submergedCentroid = zero;
    if (bodyCentroid != nullptr) *bodyCentroid = zero;
    EngineState& e = engineState();
    if (!e.status.setUp || bodyMask == nullptr || maskBytes <= 0 || bnx <= 0 || bny <= 0 || bnz <= 0)
        return false;
    const GridP& g = e.config.grid;
    GridFields& gf = e.grid;

    DeviceScratch<uint8_t> mask;
    if (!mask.allocate(static_cast<size_t>(maskBytes))) return false;
    if (cudaMemcpy(mask.data(), bodyMask, static_cast<size_t>(maskBytes), cudaMemcpyHostToDevice) !=
        cudaSuccess) {
        cudaGetLastError();
        return false;
    }

    if (!refreshBodyColumnTops()) return false;

    DeviceScratch<FluidCuda::BodyProbeRecord> rec;
    DeviceScratch<FluidCuda::BodyProbeSums> sums;
    if (!rec.allocate(1) || !sums.allocate(1)) return false;
    FluidCuda::BodyProbeRecord r{};
    // -1 means no water level was found; it stays -1 unless the water-level kernels set a layer.
    r.waterLevel = -1;
    FluidCuda::BodyProbeSums sm{};
    if (cudaMemcpy(rec.data(), &r, sizeof r, cudaMemcpyHostToDevice) != cudaSuccess ||
        cudaMemcpy(sums.data(), &sm, sizeof sm, cudaMemcpyHostToDevice) != cudaSuccess) {
        cudaGetLastError();
        return false;
    }

    // The margin is a quarter of the larger footprint side, rounded up, then clamped. For example,
    // bny = 30 gives (30 + 3) / 4 = 8; bny = 4 gives 1, which is raised to 3; 100 gives 25, which
    // is capped at 24.
    const long long m =
        std::clamp((static_cast<long long>(std::max(bnx, bny)) + 3) / 4,
                   static_cast<long long>(kBodyMarginMin), static_cast<long long>(kBodyMarginMax));
    const long long ringX = static_cast<long long>(x0) - m, ringY = static_cast<long long>(y0) - m;
    // The ring extends m cells beyond the footprint on each side in x and y. The shell also
    // extends m cells below z0 and m cells above the body's top.
    const long long ringW = bnx + 2 * m, ringH = bny + 2 * m, shellD = bnz + 2 * m;
    FluidCuda::ProbeBox box{};
    // The water level is searched only in the columns of the ring, so the z range is a single
    // layer. When the ring lies entirely outside the grid, this launch is skipped.
    if (clipToGrid(g, ringX, ringY, 0, ringW, ringH, 1, &box))
        FluidCuda::launchWaterLevel(gf.bodyColumnTop, g, box, x0, y0, bnx, bny, rec.data());
    // Runs even when the ring launch was skipped; the record then keeps its water level of -1.
    FluidCuda::launchPickWater(rec.data());
    FluidCuda::launchProbeBodySub(mask.data(), maskBytes, g, FluidCuda::ProbeBox{x0, y0, z0, bnx, bny, bnz},
                                  rec.data(), sums.data());
    // The product is taken in long long, so a large body cannot overflow it before the range
    // check.
    const long long shellCells = ringW * ringH * shellD;
    if (shellCells >= 1 && shellCells <= kShellCellsMax &&
        clipToGrid(g, ringX, ringY, static_cast<long long>(z0) - m, ringW, ringH, shellD, &box))
        FluidCuda::launchAmbientVel(gridView(), box, rec.data(), sums.data());
    cudaGetLastError();  // a failed launch leaves its sums as they were

    if (!copyToHost(&r, rec.data(), sizeof r) || !copyToHost(&sm, sums.data(), sizeof sm)) return false;
    if (submergedVoxels != nullptr) *submergedVoxels = r.submergedVoxels;
    if (bodyVoxels != nullptr) *bodyVoxels = r.bodyVoxels;
    if (waterLevelK != nullptr) *waterLevelK = r.waterLevel;
    // A centroid is written only when at least one voxel was counted; otherwise it keeps the zero
    // set at entry.
    if (submergedCentroid != nullptr && r.submergedVoxels > 0) {
        const float inv = 1.0f / static_cast<float>(r.submergedVoxels);
        *submergedCentroid = make_float3(sm.submergedCentre[0] * inv, sm.submergedCentre[1] * inv,
                                         sm.submergedCentre[2] * inv);
    }
    // The body centre averages the voxels whose centres were summed (those inside the grid).
    if (bodyCentroid != nullptr && sm.bodyInGrid > 0) {
        const float inv = 1.0f / static_cast<float>(sm.bodyInGrid);
        *bodyCentroid = make_float3(sm.bodyCentre[0] * inv, sm.bodyCentre[1] * inv, sm.bodyCentre[2] * inv);
    }
    if (ambientVel != nullptr && r.ambientCells > 0) {
        const float inv = 1.0f / static_cast<float>(r.ambientCells);
        *ambientVel = make_float3(sm.velocity[0] * inv, sm.velocity[1] * inv, sm.velocity[2] * inv);
    }
    return true;
}

bool readTopSurfaceMap(float* heights, int capacity, int* nx, int* ny) {
    EngineState& e = engineState();
    if (!e.status.setUp || heights == nullptr || e.grid.cellCount == nullptr) return false;
    const GridP& g = e.config.grid;
    if (nx != nullptr) *nx = g.nx;
    if (ny != nullptr) *ny = g.ny;
    const long long columns = gridColumnCount(g);
    // The caller's array must hold one float per column (nx * ny); a smaller capacity fails before
    // any GPU work is done.
    if (columns <= 0 || capacity < columns) return false;
    StagingBuffers& sb = e.staging;
    // The staging buffer only grows: a later, smaller grid reuses the larger allocation.
    if (sb.topSurface == nullptr || sb.topSurfaceCapacity < columns) {
        releaseDevice(sb.topSurface);
        sb.topSurfaceCapacity = 0;
        DeviceScratch<float> heights;
        if (!heights.allocate(static_cast<size_t>(columns))) return false;
        sb.topSurface = heights.detach();
        sb.topSurfaceCapacity = static_cast<int32_t>(columns);
    }
    if (!launched(FluidCuda::launchTopSurface(e.grid.cellCount, g, sb.topSurface))) return false;
    // Only the first columns floats are copied, even when the staging buffer is larger.
    return copyToHost(heights, sb.topSurface, static_cast<size_t>(columns) * sizeof(float));
}

float readMeanFluidTop() {
    const EngineState& e = engineState();
    if (!e.status.setUp || e.grid.cellCount == nullptr) return 0.0f;
    const GridP& g = e.config.grid;
    const size_t cells = static_cast<size_t>(gridCellCount(g));
    if (cells == 0) return 0.0f;
    if (g_topCounts.size() != cells) g_topCounts.assign(cells, 0);
    // Every cell's particle count is copied to the host, and the top of each column is found
    // there.
    if (!copyToHost(g_topCounts.data(), e.grid.cellCount, cells * sizeof(int32_t))) return 0.0f;
    double sum = 0.0;
    long long columns = 0;
    // Each column is scanned from the top layer down, and the first layer with a nonzero count is
    // its top. A column whose top is at k = 4 adds 5, and one with its top at k = 2 adds 3. Their
    // mean of 4 gives 4 * cellSize.
    for (int j = 0; j < g.ny; ++j)
        for (int i = 0; i < g.nx; ++i)
            for (int k = g.nz - 1; k >= 0; --k)
                if (g_topCounts[static_cast<size_t>(cellIndex(g, i, j, k))] != 0) {
                    sum += k + 1;
                    ++columns;
                    break;
                }
    // When no column holds fluid, the function returns 0, the same value as its failure cases.
    if (columns == 0) return 0.0f;
    return static_cast<float>(sum / static_cast<double>(columns)) * g.cellSize;
}
