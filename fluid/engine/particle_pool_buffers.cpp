#include "fluid/engine/particle_pool_buffers.h"

#include "fluid/engine/engine_buffer_groups.h"

#include <algorithm>

#include "fluid/engine/engine_state.h"
#include "fluid/engine/memory_units.h"
#include "platform/win/wide_text.h"

namespace {

constexpr uint64_t kPoolBytesPerSlot = 2 * sizeof(float4) * 2 + 2 * 4 + 2 * 4;  // 80
static_assert(kPoolBytesPerSlot == 80, "pool bytes per slot");
constexpr uint64_t kIdBytesPerSlot = 2 * 4;  // ids and idsBack

// One generation of the pool's slot arrays, owned until published.
struct PoolArrays {
    DeviceBuffer<float4> pos, vel, posBack, velBack;
    DeviceBuffer<float> fuel, fuelBack;
    DeviceBuffer<uint32_t> flags, flagsBack, ids, idsBack;

    // Allocates n slots (ids only withIds), zeroing fuel, flags and ids; false on failure.
    bool allocate(uint64_t n, bool withIds) {
        for (DeviceBuffer<float4>* b : {&pos, &vel, &posBack, &velBack})
            if (b->allocate(n) != cudaSuccess) return false;
        for (DeviceBuffer<float>* b : {&fuel, &fuelBack})
            if (b->allocate(n) != cudaSuccess) return false;
        for (DeviceBuffer<uint32_t>* b : {&flags, &flagsBack})
            if (b->allocate(n) != cudaSuccess) return false;
        if (withIds) {
            for (DeviceBuffer<uint32_t>* b : {&ids, &idsBack})
                if (b->allocate(n) != cudaSuccess) return false;
        }
        for (void* a : {static_cast<void*>(fuel.data()), static_cast<void*>(fuelBack.data()),
                        static_cast<void*>(flags.data()), static_cast<void*>(flagsBack.data())})
            if (cudaMemset(a, 0, n * 4) != cudaSuccess) return false;
        if (withIds) {
            if (cudaMemset(ids.data(), 0, n * 4) != cudaSuccess) return false;
            if (cudaMemset(idsBack.data(), 0, n * 4) != cudaSuccess) return false;
        }
        return true;
    }
};

void releasePoolArrays(ParticlePool& p) {
    releaseDevice(p.pos);
    releaseDevice(p.vel);
    releaseDevice(p.posBack);
    releaseDevice(p.velBack);
    releaseDevice(p.fuel);
    releaseDevice(p.fuelBack);
    releaseDevice(p.flags);
    releaseDevice(p.flagsBack);
    releaseDevice(p.ids);
    releaseDevice(p.idsBack);
}

class ParticlePoolGroup final : public BufferGroup {
public:
    const char* name() const override { return "particle pool"; }

    void setupBytes(const SetupRequest& r, SolverBytes& b) const override {
        const uint64_t slots = static_cast<uint64_t>(setupPoolSlots(r.config, r.growAsNeeded));
        b.pool += kPoolBytesPerSlot * slots;
        if (r.config.stableIds) b.stableIds += kIdBytesPerSlot * slots + sizeof(uint32_t);
    }

    bool reserve(const SolverConfig& config) override {
        EngineState& e = engineState();
        const int maxP = config.maxParticles;
        if (!growPoolSlots(e.pool.growAsNeeded ? kGrowPoolInitialSlots : maxP, false)) {
            formatWide(e.status.setupError, kSetupErrorChars,
                          L"out of VRAM claiming the particle pool: %d particles x 80 bytes = %.2f GB. "
                          L"Lower Max particles, or tick GROW POOL AS NEEDED.",
                          maxP, static_cast<double>(maxP) * 80.0 / kGiB);
            return false;
        }
        if (config.stableIds) PFX_RESERVE(e.pool.idCounter, 1, true);
        return true;
    }

    void release(ReleaseScope) override {
        ParticlePool& p = engineState().pool;
        releasePoolArrays(p);
        releaseDevice(p.idCounter);
        p.capacity = 0;
    }

    void heldBytes(SolverBytes& b) const override {
        const ParticlePool& p = engineState().pool;
        const uint64_t cap = p.capacity > 0 ? static_cast<uint64_t>(p.capacity) : 0;
        if (p.pos) b.pool += kPoolBytesPerSlot * cap;
        if (p.ids) b.stableIds += kIdBytesPerSlot * cap;
        if (p.idCounter) b.stableIds += sizeof(uint32_t);
    }
};

}  // namespace

BufferGroup& particlePoolGroup() {
    static ParticlePoolGroup group;
    return group;
}

bool growPoolSlots(int need, bool keepContents) {
    EngineState& e = engineState();
    ParticlePool& p = e.pool;
    const int maxP = e.config.maxParticles;
    if (maxP < 1) return false;
    need = std::clamp(need, 1, maxP);
    if (p.capacity >= need && p.pos) return true;

    int64_t cap = p.capacity < 1 ? kGrowPoolInitialSlots : p.capacity;
    while (cap < need) cap *= 2;
    cap = std::min<int64_t>(cap, maxP);
    const uint64_t n = static_cast<uint64_t>(cap);

    PoolArrays fresh;  // released on every early return
    if (!fresh.allocate(n, e.config.stableIds)) {
        cudaGetLastError();
        return false;
    }
    if (keepContents && p.pos && p.count > 0) {
        const size_t keep = static_cast<size_t>(std::min(p.count, p.capacity));
        const auto copy = [&](void* dst, const void* src, size_t elem) {
            return !src || cudaMemcpy(dst, src, keep * elem, cudaMemcpyDeviceToDevice) == cudaSuccess;
        };
        if (!copy(fresh.pos.data(), p.pos, sizeof(float4)) || !copy(fresh.vel.data(), p.vel, sizeof(float4)) ||
            !copy(fresh.fuel.data(), p.fuel, sizeof(float)) ||
            !copy(fresh.flags.data(), p.flags, sizeof(uint32_t)) ||
            (fresh.ids && p.ids && !copy(fresh.ids.data(), p.ids, sizeof(uint32_t)))) {
            cudaGetLastError();
            return false;
        }
    }

    releasePoolArrays(p);
    p.pos = fresh.pos.detach();
    p.vel = fresh.vel.detach();
    p.posBack = fresh.posBack.detach();
    p.velBack = fresh.velBack.detach();
    p.fuel = fresh.fuel.detach();
    p.fuelBack = fresh.fuelBack.detach();
    p.flags = fresh.flags.detach();
    p.flagsBack = fresh.flagsBack.detach();
    p.ids = fresh.ids.detach();
    p.idsBack = fresh.idsBack.detach();
    p.capacity = static_cast<int32_t>(cap);
    // Rest offsets belong to slots; the cluster pass captures them again for the new pool.
    releaseDevice(p.clusterRest);
    p.clusterRestCapacity = 0;
    return true;
}
