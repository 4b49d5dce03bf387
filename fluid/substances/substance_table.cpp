// The substance table, pours, relabelling and the substance map.
#include "fluid/substances/substance_table.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "fluid/engine/device_buffer.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/particle_pool_access.h"
#include "fluid/engine/solver_setup.h"
#include "fluid/kernels/material_table.h"
#include "fluid/kernels/substance_kernels.h"
#include "fluid/substances/substance_state.h"
#include "fluid/settings/setting_ranges.h"

using namespace FluidCuda;

namespace {

// The most particles a pour places in one marked cell; pourMaterial clamps perCell to 1..16.
constexpr int kMaxPerCell = 16;
// Target particles per cell given to the pour kernel while the pool's particlesPerCell is still 0.
constexpr int kNeverFilledDensity = 8;

// Clamps that read NaN as the lower bound.
float atLeast(float v, float lo) {
    return v > lo ? v : lo;
}
// between(NaN, 0, 1) gives 0 because NaN > 0 is false; between(1.5, 0, 1) gives 1.
float between(float v, float lo, float hi) {
    return v > lo ? (v < hi ? v : hi) : lo;
}

// A reset slot has density 1, a blue colour, heat weight 1 and every other field zero.
MaterialEntry resetEntry() {
    MaterialEntry m{};
    m.density = 1.0f;
    m.r = 0.15f;
    m.g = 0.45f;
    m.b = 0.95f;
    m.heatWeight = 1.0f;
    return m;
}

// A failed upload only clears the CUDA error, so the device keeps the table it last received.
void uploadTable() {
    if (uploadMaterialTable(substanceState().material.table) != cudaSuccess) cudaGetLastError();
}

// The count stays one past the highest slot used: writing slot 3 while the count is 2 raises it to
// 4, and it never lowers here.
void raiseCount(int material) {
    MaterialState& m = substanceState().material;
    if (m.count < material + 1) m.count = material + 1;
}

bool validMaterial(int material) {
    return material >= 0 && material < kMaterialSlots;
}

// A device copy of host bytes; empty on failure (the error is cleared).
template <class T>
DeviceBuffer<T> deviceCopy(const T* host, size_t count) {
    // On any failure the buffer is released and returned empty, which callers test with !buffer.
    DeviceBuffer<T> d;
    if (d.allocate(count) != cudaSuccess ||
        cudaMemcpy(d.data(), host, count * sizeof(T), cudaMemcpyHostToDevice) != cudaSuccess) {
        cudaGetLastError();
        d.release();
    }
    return d;
}

template <class T>
bool readBack(T* host, const T* device, size_t count) {
    if (cudaMemcpy(host, device, count * sizeof(T), cudaMemcpyDeviceToHost) == cudaSuccess) return true;
    cudaGetLastError();
    return false;
}

}  // namespace

// Does nothing before setup; otherwise every slot takes the reset entry and the count drops to 1,
// leaving only slot 0 in use, before the upload.
void resetMaterials() {
    EngineState& e = engineState();
    if (!e.status.setUp) return;
    MaterialState& m = substanceState().material;
    for (MaterialEntry& entry : m.table) entry = resetEntry();
    m.count = 1;
    uploadTable();
}

// Ignored before setup or for an index outside the slots; negative or NaN values rise to their
// floors, temperature is held in 0..1, colour is stored as given.
void setMaterial(int index, float density, float viscosity, float yieldStress, float cohesion, bool granular,
                 float r, float g, float b, float temperature, float heatWeight) {
    EngineState& e = engineState();
    if (!e.status.setUp || !validMaterial(index)) return;
    MaterialEntry& m = substanceState().material.table[index];
    m.density = atLeast(density, 0.001f);
    m.viscosity = atLeast(viscosity, 0.0f);
    m.yieldStress = atLeast(yieldStress, 0.0f);
    m.cohesion = atLeast(cohesion, 0.0f);
    m.r = r;
    m.g = g;
    m.b = b;
    m.granular = granular ? 1 : 0;
    m.temperature = between(temperature, 0.0f, 1.0f);
    m.heatWeight = atLeast(heatWeight, 0.0f);
    raiseCount(index);
    uploadTable();
}

// Only stored; the density separation pass runs while this exceeds 0.0001 and more than one
// material is in use.
void setMaterialSeparation(float strength) {
    substanceState().material.separation = clampToRange<ctl::DensitySeparation>(strength);
}

// The heat pass runs only while heatMix is 1, the clamped rate exceeds 0.0001 and more than one
// material is in use.
void setHeatExchange(bool on, float rate) {
    MaterialState& m = substanceState().material;
    m.heatMix = on ? 1 : 0;
    m.heatMixRate = clampToRange<ctl::HeatExchange>(rate);
}

int getMaterialCount() {
    return substanceState().material.count;
}

const MaterialEntry* getMaterialEntry(int index) {
    return validMaterial(index) ? &substanceState().material.table[index] : nullptr;
}

// Returns the particles born, 0 on any failure; status, when given, becomes -1 for a full pool,
// otherwise the claims that found no slot.
int pourMaterial(const uint8_t* cellMask, int material, int perCell, float vx, float vy, float vz,
                 uint32_t seed, int* status) {
    int ignored = 0;
    int& st = status != nullptr ? *status : ignored;
    st = 0;
    EngineState& e = engineState();
    if (!e.status.setUp || cellMask == nullptr || !validMaterial(material)) return 0;
    ParticlePool& p = e.pool;
    const GridP& grid = e.config.grid;

    // The marked cells, listed: the kernel runs one thread per marked cell, not per candidate.
    const long long cells = gridCellCount(grid);
    std::vector<int> list;
    for (long long c = 0; c < cells; ++c)
        if (cellMask[c] != 0) list.push_back(static_cast<int>(c));
    const int64_t marked = static_cast<int64_t>(list.size());
    const int per = std::clamp(perCell, 1, kMaxPerCell);

    const int64_t live = p.count;
    // Example: 100 marked cells at 4 per cell with 1,000 live ask for 1,400, capped at
    // maxParticles.
    const int64_t want = std::min<int64_t>(e.config.maxParticles, per * marked + live);
    if (p.capacity < want) growParticlePool(static_cast<int>(want), true);      // a short pool takes fewer
    const int64_t room = std::min<int64_t>(p.capacity, e.config.maxParticles);  // never past Max particles
    if (live >= room) {
        st = -1;
        return 0;
    }

    // With no marked cells nothing is launched and claims stays 0, so the call returns 0 with
    // status 0.
    int64_t claims = 0;
    if (marked > 0) {
        DeviceBuffer<int> deviceList = deviceCopy(list.data(), list.size());
        DeviceBuffer<unsigned long long> counter;
        if (!deviceList || counter.allocate(1, true) != cudaSuccess) {
            cudaGetLastError();
            return 0;
        }
        PourParams pour{};
        pour.perCell = per;
        pour.material = material;
        pour.vx = vx;
        pour.vy = vy;
        pour.vz = vz;
        pour.heatOn = substanceState().material.heatMix;
        pour.temperature = substanceState().material.table[material].temperature;
        pour.target = static_cast<float>(p.particlesPerCell > 0 ? p.particlesPerCell : kNeverFilledDensity);
        pour.seed = seed;
        // The counter gathers the kernel's claims, which may exceed room - live; the births below
        // are clamped to the free slots.
        if (launchEmitMaterial(poolBirthTargets(static_cast<int>(room)), counter.data(),
                               static_cast<int>(live), deviceList.data(), static_cast<int>(marked),
                               e.grid.solid, e.grid.cellCount, grid, pour) != cudaSuccess) {
            cudaGetLastError();
            return 0;  // nothing is born; the slots past the live count are not live
        }
        unsigned long long got = 0;
        if (!readBack(&got, counter.data(), 1)) return 0;
        claims = static_cast<int64_t>(std::min<unsigned long long>(got, INT64_MAX));
    }
    // Example: room 1,500, live 1,000 and 600 claims give 500 born and status 100.
    const int64_t born = std::max<int64_t>(0, std::min<int64_t>(claims, room - live));
    st = static_cast<int>(std::min<int64_t>(claims - born, INT_MAX));
    // The new particles become live only when the count is raised here, after the kernel has run.
    p.count = static_cast<int>(live + born);
    raiseCount(material);
    return static_cast<int>(born);
}

// Returns the particles stamped, 0 before setup, on an empty pool, bad index or any device
// failure; the mask is copied to the device on each call.
int relabelMaterial(const uint8_t* cellMask, int material) {
    EngineState& e = engineState();
    ParticlePool& p = e.pool;
    if (!e.status.setUp || cellMask == nullptr || p.count <= 0 || !validMaterial(material) ||
        p.flags == nullptr)
        return 0;
    const GridP& grid = e.config.grid;
    DeviceBuffer<uint8_t> mask = deviceCopy(cellMask, static_cast<size_t>(gridCellCount(grid)));
    DeviceBuffer<unsigned int> counter;
    if (!mask || counter.allocate(1, true) != cudaSuccess) {
        cudaGetLastError();
        return 0;
    }
    const MaterialState& m = substanceState().material;
    if (launchStampMaterial(p.pos, p.flags, p.count, grid, mask.data(), material, m.heatMix,
                            m.table[material].temperature, counter.data()) != cudaSuccess) {
        cudaGetLastError();
        return 0;
    }
    unsigned int stamped = 0;
    if (!readBack(&stamped, counter.data(), 1)) return 0;
    raiseCount(material);
    return static_cast<int>(std::min<unsigned int>(stamped, INT_MAX));
}

// Fills one byte per cell from the argmax of the per-cell material counts; false before setup,
// with an empty pool or with only material 0 in use.
bool readMaterialMap(uint8_t* out, uint8_t emptyValue) {
    EngineState& e = engineState();
    const ParticlePool& p = e.pool;
    GridFields& g = e.grid;
    if (!e.status.setUp || out == nullptr || p.count <= 0 || substanceState().material.count <= 1 ||
        p.flags == nullptr)
        return false;
    const long long cells = gridCellCount(e.config.grid);
    // The counters the last map left zeroed (its argmax clears them as it reads them): the next
    // map then skips clearing them. Any other counters are cleared first.
    static const uint32_t* zeroedCounts = nullptr;
    // Remade when missing or sized for another cell count; on failure both are released and
    // matMapCells stays 0, so the grid group bills nothing.
    if (g.matCounts == nullptr || g.matArgmax == nullptr || g.matMapCells != cells) {
        g.matMapCells = 0;
        releaseDevice(g.matArgmax);
        if (!replaceDeviceZeroed(g.matCounts, static_cast<uint64_t>(cells) * kMaterialSlots) ||
            !replaceDeviceZeroed(g.matArgmax, static_cast<uint64_t>(cells))) {
            releaseDevice(g.matCounts);
            return false;
        }
        g.matMapCells = static_cast<int32_t>(cells);
        // Fresh buffers come zeroed, so the first map skips the clear.
        zeroedCounts = g.matCounts;
    }
    // Example: after a failed launch zeroedCounts is null, so the counters are cleared before
    // counting.
    if (zeroedCounts != g.matCounts) {
        if (cudaMemset(g.matCounts, 0, static_cast<size_t>(cells) * kMaterialSlots * sizeof(unsigned int)) !=
            cudaSuccess) {
            cudaGetLastError();
            return false;
        }
    }
    // Cleared before the launch so that a failed map forces a clear on the next call.
    zeroedCounts = nullptr;
    if (launchMatMap(p.pos, p.flags, p.count, e.config.grid, g.matCounts, g.matArgmax, emptyValue) !=
        cudaSuccess) {
        cudaGetLastError();
        return false;
    }
    // Set only after a successful launch, whose argmax leaves the counters zero.
    zeroedCounts = g.matCounts;
    // Blocking copy of one byte per cell; out must hold that many bytes.
    return readBack(out, g.matArgmax, static_cast<size_t>(cells));
}
