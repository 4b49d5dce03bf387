/*
 * Moves particle and grid data between host and device outside the simulation step. Readers copy
 * device arrays into caller buffers, capped at the caller's capacity. Writers copy host arrays
 * into the grid's collider, interior and velocity fields, or into the fine collider bitmask and
 * its record. When the domain box is thinner than the grid, solid-mask uploads also mark the cells
 * beyond the box as walls. The last collider mask is kept on the host so the walls can be marked
 * again when an open high side changes. Growable host scratch vectors are shared by all calls, so
 * every call must come from one thread.
 */
#include "fluid/engine/particle_transfers.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "fluid/engine/core_links.h"
#include "fluid/engine/device_buffer.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/event_log.h"
#include "fluid/engine/fine_solid_reset.h"
#include "fluid/engine/particle_pool_access.h"
#include "fluid/engine/solver_setup.h"
#include "fluid/kernels/fine_solid.h"

namespace {

// Grey level given to solid cells in the slice image; particle counts are clamped to 0..255, so a
// count can show the same grey.
constexpr uint8_t kSliceSolid = 200;
// Fine bitmasks beyond this many bits (2^40, 128 GiB) are refused before any size arithmetic
// could overflow.
constexpr double kMaxFineBits = 1099511627776.0;

// Host scratch that only grows (one thread calls the engine).
std::vector<int32_t> g_sliceCounts;
std::vector<uint8_t> g_sliceSolid;
std::vector<uint32_t> g_materialFlags;

// On a failed copy the pending CUDA error is cleared, so a later launch check does not report this
// copy's failure.
bool copyToHost(void* dst, const void* src, size_t bytes) {
    if (cudaMemcpy(dst, src, bytes, cudaMemcpyDeviceToHost) == cudaSuccess) return true;
    cudaGetLastError();
    return false;
}

bool copyToDevice(void* dst, const void* src, size_t bytes) {
    if (cudaMemcpy(dst, src, bytes, cudaMemcpyHostToDevice) == cudaSuccess) return true;
    cudaGetLastError();
    return false;
}

// Grows only, never shrinks, so repeated reads reuse the same host memory.
template <class T>
void growScratch(std::vector<T>& v, size_t n) {
    if (v.size() < n) v.resize(n);
}

// Copies a host mask of one byte per cell into a device array of the grid.
bool uploadCellBytes(uint8_t* target, const uint8_t* mask) {
    const EngineState& e = engineState();
    if (!e.status.setUp || target == nullptr || mask == nullptr) return false;
    return copyToDevice(target, mask, static_cast<size_t>(gridCellCount(e.config.grid)));
}

}  // namespace

int readParticles(float4* pos, float4* vel, int capacity) {
    return readParticlesAt(0, pos, vel, capacity);
}

int readParticlesAt(int first, float4* pos, float4* vel, int capacity) {
    const EngineState& e = engineState();
    const int live = e.pool.count;
    if (!e.status.setUp || live <= 0 || pos == nullptr || vel == nullptr || capacity <= 0) return 0;
    if (first < 0 || first >= live) return 0;
    // Example: 1000 live, first 900, capacity 256 gives n = 100.
    const int n = std::min(live - first, capacity);
    const size_t bytes = static_cast<size_t>(n) * sizeof(float4);
    if (!copyToHost(pos, e.pool.pos + first, bytes) || !copyToHost(vel, e.pool.vel + first, bytes)) return 0;
    return n;
}

int readParticleIds(uint32_t* out, int capacity) {
    const EngineState& e = engineState();
    const int live = e.pool.count;
    if (!e.status.setUp || live <= 0 || out == nullptr || capacity <= 0 || e.pool.ids == nullptr) return 0;
    const int n = std::min(live, capacity);
    if (!copyToHost(out, e.pool.ids, static_cast<size_t>(n) * sizeof(uint32_t))) return 0;
    return n;
}

int readParticleMaterials(uint8_t* out, int max, int stride) {
    const EngineState& e = engineState();
    const int live = e.pool.count;
    if (!e.status.setUp || live <= 0 || out == nullptr || max <= 0 || e.pool.flags == nullptr) return 0;
    stride = std::max(stride, 1);
    // All live flags are copied to the host, whatever the stride, and then sampled there.
    growScratch(g_materialFlags, static_cast<size_t>(live));
    if (!copyToHost(g_materialFlags.data(), e.pool.flags, static_cast<size_t>(live) * sizeof(uint32_t)))
        return 0;
    int written = 0;
    // i is 64-bit so that i += stride cannot overflow near INT_MAX. Example: 10 live, stride 3,
    // max 10 copies slots 0, 3, 6 and 9, returning 4.
    for (int64_t i = 0; i < live && written < max; i += stride)
        out[written++] =
            static_cast<uint8_t>(ParticleFlags::material(g_materialFlags[static_cast<size_t>(i)]));
    return written;
}

uint32_t readMintedIdCount() {
    // Needs no setUp check: only the counter pointer is tested.
    const uint32_t* counter = engineState().pool.idCounter;
    if (counter == nullptr) return 0;
    uint32_t minted = 0;
    if (!copyToHost(&minted, counter, sizeof minted)) return 0;
    return minted;
}

int readVoxelSlice(int axis, int slice, uint8_t* image, int capacity, int* width, int* height) {
    int w = 0, h = 0;
    const EngineState& e = engineState();
    const GridP& g = e.config.grid;
    const bool usable = e.status.setUp && image != nullptr && axis >= 0 && axis <= 2;
    if (usable) {
        w = axis == 0 ? g.ny : g.nx;
        h = axis == 2 ? g.ny : g.nz;
    }
    // Width and height are reported before the capacity test, so a caller can ask once with
    // capacity 0 and then size its buffer.
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
    if (!usable || e.grid.cellCount == nullptr) return 0;
    const int64_t pixels = static_cast<int64_t>(w) * h;
    // Example: axis 1 on a 64 x 48 x 32 grid gives 64 x 32 = 2048 pixels; a capacity of 2047
    // returns 0 with nothing written.
    if (capacity < pixels) return 0;

    const size_t cells = static_cast<size_t>(gridCellCount(g));
    growScratch(g_sliceCounts, cells);
    growScratch(g_sliceSolid, cells);
    if (!copyToHost(g_sliceCounts.data(), e.grid.cellCount, cells * sizeof(int32_t))) return 0;
    // A missing or unreadable solid field is shown as all fluid rather than failing the slice.
    if (e.grid.solid == nullptr || !copyToHost(g_sliceSolid.data(), e.grid.solid, cells))
        std::fill_n(g_sliceSolid.begin(), cells, uint8_t{0});

    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const int i = axis == 0 ? slice : c;
            const int j = axis == 0 ? c : (axis == 1 ? slice : r);
            const int k = axis == 2 ? slice : r;
            uint8_t px = 0;
            // A slice index outside the grid fails this test for every pixel, so the image comes
            // out all 0.
            if (i >= 0 && j >= 0 && k >= 0 && i < g.nx && j < g.ny && k < g.nz) {
                const size_t cell = static_cast<size_t>(cellIndex(g, i, j, k));
                px = g_sliceSolid[cell] != 0 ? kSliceSolid
                                             : static_cast<uint8_t>(std::clamp(g_sliceCounts[cell], 0, 255));
            }
            image[static_cast<size_t>(r) * w + c] = px;
        }
    return static_cast<int>(pixels);
}

bool uploadParticles(const float4* pos, const float4* vel, int count) {
    EngineState& e = engineState();
    if (!e.status.setUp || pos == nullptr || vel == nullptr || count <= 0) return false;
    ParticlePool& p = e.pool;
    // Taken before growing, so fail() can tell whether the pool's storage moved.
    const float4* oldPos = p.pos;
    if (!growParticlePool(count, false)) return false;
    // A pool that was reallocated no longer holds the old particles; neither does one whose
    // positions were overwritten. A failure from then on leaves it empty, never half-replaced.
    const auto fail = [&](bool touched) {
        if (touched || p.pos != oldPos) p.count = 0;
        return false;
    };
    const int n = std::min(count, p.capacity);
    const size_t bytes = static_cast<size_t>(n) * sizeof(float4);
    if (!copyToDevice(p.pos, pos, bytes)) return fail(false);
    if (!copyToDevice(p.vel, vel, bytes)) return fail(true);
    // The slots' other arrays belonged to whatever lived there before.
    const size_t words = static_cast<size_t>(n) * 4;
    bool cleared = cudaMemset(particleFuel().fuel, 0, words) == cudaSuccess &&
                   cudaMemset(p.flags, 0, words) == cudaSuccess;
    if (p.ids != nullptr) cleared = cleared && cudaMemset(p.ids, 0, words) == cudaSuccess;
    if (!cleared) {
        cudaGetLastError();
        return fail(true);
    }
    clearParticleRecords(n);
    // The count is set only after every array is written, so readers never see a half-replaced
    // pool.
    p.count = n;
    if (n < count)
        logEvent(EventLevel::Warn, "upload", "particle upload cut to %d of %d particles (pool limit)", n,
                 count);
    return true;
}

bool uploadInteriorMask(const uint8_t* mask) {
    return uploadCellBytes(engineState().grid.interiorMask, mask);
}

namespace {

// Whether the running grid has cells beyond the domain box (a box thinner than the grid's
// minimum of cells).
bool hasWallCells() {
    const EngineState& e = engineState();
    const GridP& g = e.config.grid;
    return e.box.cells[0] < g.nx || e.box.cells[1] < g.ny || e.box.cells[2] < g.nz;
}

// Marks the cells beyond the domain box solid in a host mask of the grid: they are walls, but for
// those beyond an open side.
void markWallCells(uint8_t* mask) {
    const EngineState& e = engineState();
    const GridP& g = e.config.grid;
    const int32_t n[3] = {g.nx, g.ny, g.nz};
    int32_t b[3];
    // An axis whose high side is open (bit 2a+1 of openHigh) gets bound n[a], so no cell on that
    // axis is beyond it.
    for (int a = 0; a < 3; ++a) b[a] = (e.box.openHigh >> (2 * a + 1)) & 1u ? n[a] : e.box.cells[a];
    for (int k = 0; k < g.nz; ++k)
        for (int j = 0; j < g.ny; ++j) {
            uint8_t* row =
                mask + static_cast<size_t>(g.nx) * (static_cast<size_t>(j) + static_cast<size_t>(g.ny) * k);
            // Rows past the box in y or z are solid across their whole width; other rows only from
            // x = b[0] on. Example: nx 64, box 60 cells wide in x, x high side closed: cells
            // 60..63 of each such row are marked.
            if (k >= b[2] || j >= b[1]) {
                std::fill_n(row, g.nx, uint8_t{1});
            } else {
                for (int i = b[0]; i < g.nx; ++i) row[i] = 1;
            }
        }
}

std::vector<uint8_t> g_wallMask;
// The colliders' cells last uploaded while the grid has wall cells (empty: none), so that the walls
// can be marked again when a side opens or closes.
std::vector<uint8_t> g_colliderMask;

// Uploads the colliders' cells (all free when null) with the walls.
bool uploadWithWalls(const uint8_t* colliders) {
    // Works on a copy, so the caller's mask and g_colliderMask stay free of wall marks.
    const size_t cells = static_cast<size_t>(gridCellCount(engineState().config.grid));
    if (colliders)
        g_wallMask.assign(colliders, colliders + cells);
    else
        g_wallMask.assign(cells, uint8_t{0});
    markWallCells(g_wallMask.data());
    return uploadCellBytes(engineState().grid.solid, g_wallMask.data());
}

}  // namespace

bool uploadSolidMask(const uint8_t* mask) {
    // Without walls the mask goes up unchanged; a null mask makes uploadCellBytes return false.
    if (mask == nullptr || !hasWallCells()) return uploadCellBytes(engineState().grid.solid, mask);
    // Kept only while walls exist; setDomainWallOpenSides reuses it when its size still matches
    // the grid.
    g_colliderMask.assign(mask, mask + static_cast<size_t>(gridCellCount(engineState().config.grid)));
    return uploadWithWalls(mask);
}

void setDomainWallOpenSides(uint32_t openSides) {
    EngineState& e = engineState();
    const uint32_t high = openSides & (OpenSide::PosX | OpenSide::PosY | OpenSide::PosZ);
    // The new sides are stored even when not set up, so a later setup starts from them.
    if (high == e.box.openHigh) return;
    e.box.openHigh = high;
    if (!e.status.setUp || e.grid.solid == nullptr || !hasWallCells()) return;
    const size_t cells = static_cast<size_t>(gridCellCount(e.config.grid));
    // With no usable cached mask the walls are uploaded over free cells, dropping any colliders.
    if (!uploadWithWalls(g_colliderMask.size() == cells ? g_colliderMask.data() : nullptr))
        cudaGetLastError();
}

bool uploadSolidVelocity(const float* velocity) {
    const EngineState& e = engineState();
    if (!e.status.setUp || e.grid.solidVel == nullptr || velocity == nullptr) return false;
    return copyToDevice(e.grid.solidVel, velocity,
                        static_cast<size_t>(gridCellCount(e.config.grid)) * 3 * sizeof(float));
}

bool uploadFineSolid(const uint32_t* bits, int subdivisions) {
    EngineState& e = engineState();
    const GridP& g = e.config.grid;
    const int s = subdivisions;
    // Each fine dimension must fit in an int and the bit count must stay under kMaxFineBits; the
    // product is taken in double, so this test cannot overflow.
    const bool request =
        e.status.setUp && bits != nullptr && s >= 2 && static_cast<int64_t>(g.nx) * s <= INT_MAX &&
        static_cast<int64_t>(g.ny) * s <= INT_MAX && static_cast<int64_t>(g.nz) * s <= INT_MAX &&
        static_cast<double>(s) * s * s * static_cast<double>(gridCellCount(g)) <= kMaxFineBits;
    if (!request) {
        clearFineSolid();
        return false;
    }
    const int64_t fineBits = static_cast<int64_t>(s) * s * s * gridCellCount(g);
    // Rounds up to whole 32-bit words. Example: s = 2 on 1000 cells gives 8000 bits, so 250 words.
    const int64_t words = (fineBits + 31) / 32;
    GridFields& gf = e.grid;
    // Storage is reused when the word count is unchanged; only a size change or missing storage
    // reallocates.
    if (words != gf.fineSolidWords || gf.fineSolidBits == nullptr) {
        // The record still names the old words: reset it before they go.
        clearFineSolid();
        DeviceBuffer<uint32_t> fresh;
        if (fresh.allocate(static_cast<uint64_t>(words)) != cudaSuccess) {
            cudaGetLastError();
            clearFineSolid();
            return false;
        }
        // The engine's grid fields take ownership from the local buffer, so it is not freed when
        // fresh leaves scope.
        gf.fineSolidBits = fresh.detach();
        gf.fineSolidWords = words;
    }
    if (!copyToDevice(gf.fineSolidBits, bits, static_cast<size_t>(words) * sizeof(uint32_t))) {
        clearFineSolid();
        return false;
    }
    FineSolid record{};
    record.bits = gf.fineSolidBits;
    record.fineNx = g.nx * s;
    record.fineNy = g.ny * s;
    record.fineNz = g.nz * s;
    record.fineCellSize = g.cellSize / static_cast<float>(s);
    record.originX = g.originX;
    record.originY = g.originY;
    record.originZ = g.originZ;
    record.subdivisions = s;
    // The record is uploaded only after the bits are on the device, so it never names words that
    // were not filled.
    if (FluidCuda::uploadFineSolidRecord(record) != cudaSuccess) {
        cudaGetLastError();
        clearFineSolid();
        return false;
    }
    return true;
}

void clearSolidMask() {
    const EngineState& e = engineState();
    if (!e.status.setUp || e.grid.solid == nullptr) return;
    const size_t cells = static_cast<size_t>(gridCellCount(e.config.grid));
    // With no colliders there is nothing to mark walls onto again later.
    g_colliderMask.clear();
    if (hasWallCells()) {
        // No collider, but the walls beyond the domain box stay.
        if (!uploadWithWalls(nullptr)) cudaGetLastError();
        return;
    }
    if (cudaMemset(e.grid.solid, 0, cells) != cudaSuccess) cudaGetLastError();
}

void clearSolidVelocity() {
    const EngineState& e = engineState();
    if (!e.status.setUp || e.grid.solidVel == nullptr) return;
    // Three floats per cell, matching uploadSolidVelocity.
    if (cudaMemset(e.grid.solidVel, 0,
                   static_cast<size_t>(gridCellCount(e.config.grid)) * 3 * sizeof(float)) != cudaSuccess)
        cudaGetLastError();
}
