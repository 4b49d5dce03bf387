#include "fluid/engine/step_buffers.h"

#include <algorithm>

#include "fluid/engine/buffer_table.h"
#include "fluid/engine/engine_buffer_groups.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/step_errors.h"
#include "platform/cuda/pfx_cuda.h"

namespace {

uint64_t affineFloats(const SolverConfig&) {
    const ParticlePool& p = engineState().pool;
    return kAffineSlotBytes / sizeof(float) * static_cast<uint64_t>(std::max(p.affineCapacity, 0));
}
uint64_t deformSlots(const SolverConfig&) {
    return static_cast<uint64_t>(std::max(engineState().pool.deformCapacity, 0));
}

// The step's per-particle records, made when their feature is on (prepareDeformationRecords,
// prepareAffineMatrices), billed with the pool.
const BufferRow kStepBuffers[] = {
    PFX_BUFFER_ROW(engineState().pool.affine, affineFloats, BufferMade::OnDemand, pool),
    PFX_BUFFER_ROW(engineState().pool.deform, deformSlots, BufferMade::OnDemand, pool),
    PFX_BUFFER_ROW(engineState().pool.deformBack, deformSlots, BufferMade::OnDemand, pool),
};

// The step's per-particle records: the deformation pair and the APIC matrices, billed with
// the pool; teardown releases them (through their features' switches, which also turn the
// features off).
class StepBuffersGroup final : public BufferGroup {
public:
    const char* name() const override { return "step buffers"; }

    void release(ReleaseScope) override {
        prepareDeformationRecords(false);
        prepareAffineMatrices(false);
    }

    // Both are made again by their features' switches at the next step that wants them.
    void releaseRebuildable() override { release(ReleaseScope::Teardown); }

    void heldBytes(SolverBytes& b) const override { billHeldRows(kStepBuffers, engineState().config, b); }
};

// Copies the first `slots` records of `bytesPerSlot` from src into dst (device to device).
void keepRecords(void* dst, const void* src, int slots, uint64_t bytesPerSlot) {
    if (dst == nullptr || src == nullptr || slots <= 0) return;
    const cudaError_t before = cudaPeekAtLastError();
    if (cudaMemcpy(dst, src, static_cast<size_t>(bytesPerSlot * static_cast<uint64_t>(slots)),
                   cudaMemcpyDeviceToDevice) != cudaSuccess)
        clearHandledError(before);  // the new records stay zero (read as F = I)
}

}  // namespace

void prepareDeformationRecords(bool on) {
    ParticlePool& p = engineState().pool;
    if (!on) {
        releaseDevice(p.deform);
        releaseDevice(p.deformBack);
        p.deformCapacity = 0;
        p.deformActive = false;
        return;
    }
    const bool havePair = p.deform != nullptr && p.deformBack != nullptr;
    if (!havePair || p.deformCapacity < p.capacity) {
        const uint64_t slots = static_cast<uint64_t>(std::max(p.capacity, 0));
        DeviceBuffer<DeformationRecord> front = allocZeroed<DeformationRecord>(slots);
        DeviceBuffer<DeformationRecord> back;
        if (front) back = allocZeroed<DeformationRecord>(slots);
        if (front && back && havePair) {
            // The pool grew: the live particles keep their records.
            keepRecords(front.data(), p.deform, std::min(p.count, p.deformCapacity),
                        sizeof(DeformationRecord));
        }
        releaseDevice(p.deform);
        releaseDevice(p.deformBack);
        if (front && back) {
            p.deform = front.detach();
            p.deformBack = back.detach();
            p.deformCapacity = p.capacity;
        } else {
            p.deformCapacity = 0;
        }
    }
    p.deformActive = p.deform != nullptr && p.deformBack != nullptr;
}

void prepareAffineMatrices(bool on) {
    ParticlePool& p = engineState().pool;
    if (!on) {
        releaseDevice(p.affine);
        p.affineCapacity = 0;
        p.affineActive = false;
        return;
    }
    if (p.affine == nullptr || p.affineCapacity < p.capacity) {
        const uint64_t floats =
            kAffineSlotBytes / sizeof(float) * static_cast<uint64_t>(std::max(p.capacity, 0));
        DeviceBuffer<float> fresh = allocZeroed<float>(floats);
        if (fresh && p.affine != nullptr)
            keepRecords(fresh.data(), p.affine, std::min(p.count, p.affineCapacity), kAffineMatrixBytes);
        releaseDevice(p.affine);
        p.affineCapacity = fresh ? p.capacity : 0;
        p.affine = fresh.detach();
    }
    p.affineActive = p.affine != nullptr;
}

BufferGroup& stepBuffersGroup() {
    static StepBuffersGroup group;
    return group;
}
