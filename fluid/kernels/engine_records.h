// Records that cross the engine's interface and the device code: the grid record, the set-up
// record, the emitter transform, the fine collider record, the staged particle, the device
// description, the particle flag word, and the small device records shared by the engine's
// passes. Plain data, the same layout in the CPU and the GPU build (static_asserts below).
//
// Grid layout (every kernel and host reader):
// - nx x ny x nz cells of edge cellSize, z up, corner at (originX, originY, originZ).
// - Cell (i, j, k) has the linear index i + nx*(j + ny*k).
// - MAC faces: u has (nx+1)*ny*nz entries, index i + (nx+1)*(j + ny*k); v has nx*(ny+1)*nz,
//   index i + nx*(j + (ny+1)*k); w has nx*ny*(nz+1), index i + nx*(j + ny*k), k in 0..nz.
// - Columns (i, j) have the index i + nx*j.
// Axes are 8..1024 cells (setupSolver refuses others), so every cell and face index fits in a
// 32-bit int; counts of bytes and products of counts are 64-bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/cuda/pfx_cuda.h"

// The domain grid, passed by value to most kernels and written into the particle cache header.
struct GridP {
    int32_t nx;      // cells along x
    int32_t ny;      // cells along y
    int32_t nz;      // cells along z (up)
    float cellSize;  // cell edge in scene units
    float originX;   // grid corner
    float originY;
    float originZ;
};
static_assert(sizeof(GridP) == 28, "GridP is seven 4-byte fields");
static_assert(offsetof(GridP, cellSize) == 12 && offsetof(GridP, originZ) == 24, "GridP layout");

// The grid as the kernels read it: its geometry and the fields a particle pass samples. A launch's
// argument record that reads the grid derives from it, so a pass hands its launch the grid in one
// assignment (the engine's gridView(), grid_view.h) instead of repeating the grid's pointers, and
// the kernels read a.u, a.solid, ... as before. Every pointer is an input; null where the field
// does not exist.
struct GridView {
    GridP grid{};
    const float* u = nullptr;  // face velocities (faces per MAC component)
    const float* v = nullptr;
    const float* w = nullptr;
    const float* uOld = nullptr;  // FLIP base velocities
    const float* vOld = nullptr;
    const float* wOld = nullptr;
    const uint8_t* solid = nullptr;      // cells: non-zero = collider
    const float* solidVel = nullptr;     // three floats per cell: collider velocity
    const int32_t* cellCount = nullptr;  // cells: particles per cell
    const float* cellTemp = nullptr;     // cells: mean particle temperature
    const float* density = nullptr;      // cells: particles per cell, smoothed
};

// The grid as the engine's core passes see it: the geometry and the engine's working grid fields,
// writable (each launch says which of them it reads and which it writes; null where a field does
// not exist or the launch does not use it). A core pass's launch record derives from it or takes
// it whole, so the pass hands over the grid in one assignment (the engine's gridFields(),
// grid_view.h); view() is the read-only GridView of the same fields.
struct GridViewRW {
    GridP grid{};
    float* u = nullptr;  // face velocities (faces per MAC component)
    float* v = nullptr;
    float* w = nullptr;
    float* uWeight = nullptr;  // transfer weights (faces)
    float* vWeight = nullptr;
    float* wWeight = nullptr;
    float* uOld = nullptr;  // FLIP base velocities
    float* vOld = nullptr;
    float* wOld = nullptr;
    float* pressure = nullptr;     // cells
    float* divergence = nullptr;   // cells
    int32_t* cellCount = nullptr;  // cells: particles per cell, non-zero = fluid
    uint8_t* solid = nullptr;      // cells: non-zero = collider
    float* solidVel = nullptr;     // three floats per cell: collider velocity
    float* cellTemp = nullptr;     // cells: mean particle temperature
    float* density = nullptr;      // cells: particles per cell, smoothed

    __host__ __device__ GridView view() const {
        GridView g;
        g.grid = grid;
        g.u = u;
        g.v = v;
        g.w = w;
        g.uOld = uOld;
        g.vOld = vOld;
        g.wOld = wOld;
        g.solid = solid;
        g.solidVel = solidVel;
        g.cellCount = cellCount;
        g.cellTemp = cellTemp;
        g.density = density;
        return g;
    }
};

// The set-up request (built by the domain grid setup, kept by setupSolver). 104 bytes: the
// scene object keeps the first 100 (everything but frameDt, which the step writes).
struct SolverConfig {
    GridP grid;            // the domain grid
    int32_t maxParticles;  // pool ceiling ("Max particles")
    bool stableIds;        // allocate the stable particle id arrays and counter
    uint8_t pad0[3];
    int32_t maxWhitewater;  // whitewater pool size (0 = no pool)
    int32_t reserved[15];   // zero
    float frameDt;          // frame time of the most recent step (0.04 before the first and after a fill)
};
static_assert(sizeof(SolverConfig) == 104, "SolverConfig is 104 bytes");
static_assert(offsetof(SolverConfig, maxParticles) == 28 && offsetof(SolverConfig, stableIds) == 32 &&
                  offsetof(SolverConfig, maxWhitewater) == 36 && offsetof(SolverConfig, frameDt) == 100,
              "SolverConfig layout");
constexpr size_t kSolverConfigKeptBytes = 100;  // all but frameDt

// Emitter space to domain space: p' = x*axisX + y*axisY + z*axisZ + translation.
struct EmitTM {
    float3 axisX;
    float3 axisY;
    float3 axisZ;
    float3 translation;
};
static_assert(sizeof(EmitTM) == 48, "EmitTM is four rows of three floats");

// The sub-voxel collider bitmask (the device constant c_fine). Bit (b mod 32) of word b/32,
// b = fx + fineNx*(fy + fineNy*fz), set = solid.
struct FineSolid {
    uint32_t* bits;      // device words; null = no fine solid
    int32_t fineNx;      // nx*s
    int32_t fineNy;      // ny*s
    int32_t fineNz;      // nz*s
    float fineCellSize;  // cellSize/s
    float originX;       // the grid corner
    float originY;
    float originZ;
    int32_t subdivisions;  // s; 1 in the reset record
};

// A particle staged for display, the RAM cache and the particle interface.
struct StagedParticle {
    float x, y, z;
    float value;  // speed or the inspected channel
};
static_assert(sizeof(StagedParticle) == 16, "StagedParticle is four floats");

// One CUDA device as listCudaDevices reports it.
struct CudaDeviceInfo {
    char name[128];   // zero-terminated, cut to 127 characters
    int32_t index;    // CUDA ordinal
    int32_t ccMajor;  // compute capability
    int32_t ccMinor;
    double totalGB;  // total memory / 2^30
    double freeGB;   // free memory / 2^30 (0 when the query failed)
    bool current;    // the current device when the list was taken
};

// The per-particle flag word: bits 0-3 Ww2Class, 4-7 substance index, 8-15 frames in class
// (saturating at 255), 16-31 cluster id (0 = none).
struct ParticleFlags {
    static constexpr uint32_t kWw2ClassMask = 0x0000000Fu;
    static constexpr uint32_t kMaterialShift = 4;
    static constexpr uint32_t kMaterialMask = 0x000000F0u;
    static constexpr uint32_t kClassAgeShift = 8;
    static constexpr uint32_t kClassAgeMask = 0x0000FF00u;
    static constexpr uint32_t kClusterIdShift = 16;
    static constexpr uint32_t kClusterIdMask = 0xFFFF0000u;

    __host__ __device__ static inline uint32_t ww2Class(uint32_t f) { return f & kWw2ClassMask; }
    __host__ __device__ static inline uint32_t material(uint32_t f) {
        return (f & kMaterialMask) >> kMaterialShift;
    }
    __host__ __device__ static inline uint32_t classAge(uint32_t f) {
        return (f & kClassAgeMask) >> kClassAgeShift;
    }
    __host__ __device__ static inline uint32_t clusterId(uint32_t f) { return f >> kClusterIdShift; }
    // The word a birth writes: the cluster id, every other field 0.
    __host__ __device__ static inline uint32_t birth(uint32_t clusterId) {
        return clusterId << kClusterIdShift;
    }
};

// Per-particle deformation state of granular media (twelve floats).
struct DeformationRecord {
    float F[9];           // deformation gradient, row-major; all-zero diagonal reads as identity
    float hardening;      // sum of the plastic increments
    float grainSize;      // for crushing; 0 reads as 1
    float plasticStrain;  // load measure of the last return map
};
static_assert(sizeof(DeformationRecord) == 48, "DeformationRecord is twelve floats");

// Bits of StepParams.openSides: a clear bit is a closed wall, a set bit an outflow side.
namespace OpenSide {
constexpr uint32_t NegX = 1u << 0;  // "Open -X"
constexpr uint32_t PosX = 1u << 1;
constexpr uint32_t NegY = 1u << 2;
constexpr uint32_t PosY = 1u << 3;
constexpr uint32_t NegZ = 1u << 4;  // floor
constexpr uint32_t PosZ = 1u << 5;  // ceiling
constexpr uint32_t All = 0x3Fu;
}  // namespace OpenSide

// Volume correction statistics of one step (device, zeroed at the start of every step).
struct VolumeCorrectionStats {
    uint32_t correctedCells;  // cells that received a volume correction
    int32_t maxExcess;        // largest over-density excess, 16.16 fixed point
};
static_assert(sizeof(VolumeCorrectionStats) == 8, "VolumeCorrectionStats is two words");

// The vent probe of one frame (device, eight floats); i = -1 marks no result.
struct VentProbe {
    float i, j, k;
    float density;       // of the cell
    float densityBelow;  // of the cell below (the cell itself at k = 0)
    float pressure;
    float pressureBelow;
    float onFloor;  // 1 when k = 0 or the cell below is solid
};
static_assert(sizeof(VentProbe) == 32, "VentProbe is eight floats");

// Whitewater free-list counters (device, zeroed and read together).
struct WhitewaterCounters {
    int32_t freeFound;    // free slots the last scan listed
    int32_t cursor;       // free-list entries claimed since the scan
    int32_t highestLive;  // highest live slot of the last scan
};
static_assert(sizeof(WhitewaterCounters) == 12, "WhitewaterCounters is three int32");

// One substance as the GPU sees it (16 of them form c_mat).
struct MaterialEntry {
    float density;
    float viscosity;
    float yieldStress;
    float cohesion;
    float r, g, b;
    int32_t granular;
    float temperature;
    float heatWeight;
};
static_assert(sizeof(MaterialEntry) == 40, "MaterialEntry is 40 bytes");

// One output triangle of the surface mesher and its attributes.
struct MesherTriangle {
    float a[3], b[3], c[3];
};
static_assert(sizeof(MesherTriangle) == 36, "MesherTriangle is 36 bytes");
struct MesherTriangleAttr {
    float a, b, c;
};
static_assert(sizeof(MesherTriangleAttr) == 12, "MesherTriangleAttr is 12 bytes");

// Cell and face counts of a grid, 64-bit.
__host__ __device__ inline long long gridCellCount(const GridP& g) {
    return static_cast<long long>(g.nx) * g.ny * g.nz;
}
__host__ __device__ inline long long gridFacesU(const GridP& g) {
    return static_cast<long long>(g.nx + 1) * g.ny * g.nz;
}
__host__ __device__ inline long long gridFacesV(const GridP& g) {
    return static_cast<long long>(g.nx) * (g.ny + 1) * g.nz;
}
__host__ __device__ inline long long gridFacesW(const GridP& g) {
    return static_cast<long long>(g.nx) * g.ny * (g.nz + 1);
}
__host__ __device__ inline long long gridColumnCount(const GridP& g) {
    return static_cast<long long>(g.nx) * g.ny;
}

// Linear indices (see the layout above).
__host__ __device__ inline int cellIndex(const GridP& g, int i, int j, int k) {
    return i + g.nx * (j + g.ny * k);
}
__host__ __device__ inline int uIndex(const GridP& g, int i, int j, int k) {
    return i + (g.nx + 1) * (j + g.ny * k);
}
__host__ __device__ inline int vIndex(const GridP& g, int i, int j, int k) {
    return i + g.nx * (j + (g.ny + 1) * k);
}
__host__ __device__ inline int wIndex(const GridP& g, int i, int j, int k) {
    return i + g.nx * (j + g.ny * k);
}
__host__ __device__ inline int columnIndex(const GridP& g, int i, int j) {
    return i + g.nx * j;
}

// The cell of a point along one axis: the truncation of (p - origin)/cellSize, clamped to
// [0, n-1] on the real value first (so points beyond the grid count in the boundary cell).
__host__ __device__ inline int cellCoord(float p, float origin, float cellSize, int n) {
    float c = (p - origin) / cellSize;
    const float hi = static_cast<float>(n - 1);
    c = c > 0.0f ? (c < hi ? c : hi) : 0.0f;  // NaN -> 0
    return static_cast<int>(c);
}

// The cell of a point (see cellCoord), as i, j, k.
__host__ __device__ inline int3 cellOf(const GridP& g, float x, float y, float z) {
    return make_int3(cellCoord(x, g.originX, g.cellSize, g.nx), cellCoord(y, g.originY, g.cellSize, g.ny),
                     cellCoord(z, g.originZ, g.cellSize, g.nz));
}

// Strict test for kernels that must reject outside points: 0 <= (p - origin)/cellSize < n on
// every axis (false for NaN).
__host__ __device__ inline bool insideGrid(const GridP& g, float x, float y, float z) {
    const float cx = (x - g.originX) / g.cellSize;
    const float cy = (y - g.originY) / g.cellSize;
    const float cz = (z - g.originZ) / g.cellSize;
    return cx >= 0.0f && cx < static_cast<float>(g.nx) && cy >= 0.0f && cy < static_cast<float>(g.ny) &&
           cz >= 0.0f && cz < static_cast<float>(g.nz);
}
