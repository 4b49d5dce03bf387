#include "fluid/engine/particle_pool_buffers.h"

#include "fluid/engine/engine_buffer_groups.h"

#include <algorithm>
#include <vector>

#include "fluid/engine/core_links.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/memory_units.h"
#include "fluid/engine/step_errors.h"
#include "platform/win/wide_text.h"

namespace {

// One slot array of the pool: its element size, whether it starts zeroed, whether it exists only
// with stable ids (and is billed on their line), whether growth carries its live records over
// (the front arrays), and its record field.
struct SlotArray {
    uint64_t elementBytes;
    bool zeroed;
    bool stableId;
    bool carried;
    void* (*get)(const ParticlePool& pool);
    void (*set)(ParticlePool& pool, void* array);
};

#define PFX_SLOT_ARRAY(FIELD, ZEROED, STABLE_ID, CARRIED)                                 \
    SlotArray {                                                                           \
        sizeof(*ParticlePool{}.FIELD), (ZEROED), (STABLE_ID), (CARRIED),                  \
            [](const ParticlePool& p) -> void* { return p.FIELD; },                       \
            [](ParticlePool& p, void* a) { p.FIELD = static_cast<decltype(p.FIELD)>(a); } \
    }

// A slot array the fire owns and the pool claims, grows and moves with its own: the particles'
// fuel, reached through the core links.
#define PFX_FUEL_SLOT_ARRAY(FIELD, ZEROED, CARRIED)                                       \
    SlotArray {                                                                           \
        sizeof(float), (ZEROED), false, (CARRIED),                                        \
            [](const ParticlePool&) -> void* { return particleFuel().FIELD; },            \
            [](ParticlePool&, void* a) { particleFuel().FIELD = static_cast<float*>(a); } \
    }

// The pool's slot arrays, each named once, in allocation order.
constexpr SlotArray kSlotArrays[] = {
    PFX_SLOT_ARRAY(pos, false, false, true),      PFX_SLOT_ARRAY(vel, false, false, true),
    PFX_SLOT_ARRAY(posBack, false, false, false), PFX_SLOT_ARRAY(velBack, false, false, false),
    PFX_FUEL_SLOT_ARRAY(fuel, true, true),        PFX_FUEL_SLOT_ARRAY(fuelBack, true, false),
    PFX_SLOT_ARRAY(flags, true, false, true),     PFX_SLOT_ARRAY(flagsBack, true, false, false),
    PFX_SLOT_ARRAY(ids, true, true, true),        PFX_SLOT_ARRAY(idsBack, true, true, false),
};
constexpr size_t kSlotArrayCount = sizeof(kSlotArrays) / sizeof(kSlotArrays[0]);

constexpr uint64_t slotBytes(bool stableId) {
    uint64_t b = 0;
    for (const SlotArray& a : kSlotArrays)
        if (a.stableId == stableId) b += a.elementBytes;
    return b;
}
constexpr uint64_t kPoolBytesPerSlot = slotBytes(false);
static_assert(kPoolBytesPerSlot == 80, "pool bytes per slot");
constexpr uint64_t kIdBytesPerSlot = slotBytes(true);  // ids and idsBack

// One generation of the pool's slot arrays, owned until published.
struct PoolArrays {
    DeviceBuffer<uint8_t> array[kSlotArrayCount];

    // Allocates n slots of every array (the stable-id pair only withIds), then zeroes the arrays
    // that start zeroed; false on failure.
    bool allocate(uint64_t n, bool withIds) {
        for (size_t i = 0; i < kSlotArrayCount; ++i)
            if ((withIds || !kSlotArrays[i].stableId) &&
                array[i].allocate(n * kSlotArrays[i].elementBytes) != cudaSuccess)
                return false;
        for (size_t i = 0; i < kSlotArrayCount; ++i)
            if (kSlotArrays[i].zeroed && array[i] &&
                cudaMemset(array[i].data(), 0, n * kSlotArrays[i].elementBytes) != cudaSuccess)
                return false;
        return true;
    }
};

void releasePoolArrays(ParticlePool& p) {
    for (const SlotArray& a : kSlotArrays) {
        void* held = a.get(p);
        if (held != nullptr) cudaFree(held);
        a.set(p, nullptr);
    }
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

bool givePoolIds() {
    EngineState& e = engineState();
    ParticlePool& p = e.pool;
    if (p.ids != nullptr && p.idsBack != nullptr && p.idCounter != nullptr) return true;
    if (!e.status.setUp || p.capacity < 1 || p.ids != nullptr || p.idsBack != nullptr) return false;
    const uint64_t cap = static_cast<uint64_t>(p.capacity);
    DeviceBuffer<uint32_t> ids, back, counter;
    // A failure here is handled (the pool goes on without ids); an earlier launch error of the
    // step stays pending for the step's check.
    const cudaError_t before = cudaPeekAtLastError();
    if (ids.allocate(cap) != cudaSuccess || back.allocate(cap) != cudaSuccess ||
        counter.allocate(1) != cudaSuccess) {
        clearHandledError(before);
        return false;
    }
    // The live particles take the ids the exports gave them so far, index + 1.
    const uint32_t live = static_cast<uint32_t>(std::max(p.count, 0));
    std::vector<uint32_t> first(static_cast<size_t>(cap), 0u);
    for (uint32_t i = 0; i < live; ++i) first[i] = i + 1u;
    if (cudaMemcpy(ids.data(), first.data(), cap * sizeof(uint32_t), cudaMemcpyHostToDevice) != cudaSuccess ||
        cudaMemset(back.data(), 0, cap * sizeof(uint32_t)) != cudaSuccess ||
        cudaMemcpy(counter.data(), &live, sizeof live, cudaMemcpyHostToDevice) != cudaSuccess) {
        clearHandledError(before);
        return false;
    }
    p.ids = ids.detach();
    p.idsBack = back.detach();
    p.idCounter = counter.detach();
    return true;
}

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
    if (!fresh.allocate(n, e.config.stableIds || p.ids != nullptr)) {
        cudaGetLastError();
        return false;
    }
    if (keepContents && p.pos && p.count > 0) {
        const size_t keep = static_cast<size_t>(std::min(p.count, p.capacity));
        for (size_t i = 0; i < kSlotArrayCount; ++i) {
            const SlotArray& a = kSlotArrays[i];
            const void* src = a.get(p);
            if (!a.carried || src == nullptr || !fresh.array[i]) continue;
            if (cudaMemcpy(fresh.array[i].data(), src, keep * a.elementBytes, cudaMemcpyDeviceToDevice) !=
                cudaSuccess) {
                cudaGetLastError();
                return false;
            }
        }
    }

    releasePoolArrays(p);
    for (size_t i = 0; i < kSlotArrayCount; ++i) kSlotArrays[i].set(p, fresh.array[i].detach());
    p.capacity = static_cast<int32_t>(cap);
    // Rest offsets belong to slots; the cluster pass captures them again for the new pool.
    const ParticleRecordRef rest = clusterRestRecords();
    releaseDevice(rest.data);
    rest.capacity = 0;
    return true;
}
