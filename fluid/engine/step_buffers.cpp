#include "fluid/engine/step_buffers.h"

#include <algorithm>

#include "fluid/engine/engine_state.h"
#include "platform/cuda/pfx_cuda.h"

namespace {

template <class T>
void freeDevice(T*& p) {
    if (p != nullptr) cudaFree(p);
    p = nullptr;
}

// A zeroed device array of bytes; null on failure (the CUDA error is cleared: a failed
// allocation only turns the feature off for this step).
void* allocZeroed(uint64_t bytes) {
    void* p = nullptr;
    if (cudaMalloc(&p, static_cast<size_t>(bytes)) != cudaSuccess) {
        cudaGetLastError();
        return nullptr;
    }
    if (cudaMemset(p, 0, static_cast<size_t>(bytes)) != cudaSuccess) {
        cudaGetLastError();
        cudaFree(p);
        return nullptr;
    }
    return p;
}

// Copies the first `slots` records of `bytesPerSlot` from src into dst (device to device).
void keepRecords(void* dst, const void* src, int slots, uint64_t bytesPerSlot) {
    if (dst == nullptr || src == nullptr || slots <= 0) return;
    if (cudaMemcpy(dst, src, static_cast<size_t>(bytesPerSlot * static_cast<uint64_t>(slots)),
                   cudaMemcpyDeviceToDevice) != cudaSuccess)
        cudaGetLastError();  // the new records stay zero (read as F = I)
}

}  // namespace

void prepareDeformationRecords(bool on) {
    ParticlePool& p = engineState().pool;
    if (!on) {
        freeDevice(p.deform);
        freeDevice(p.deformBack);
        p.deformCapacity = 0;
        p.deformActive = false;
        return;
    }
    const bool havePair = p.deform != nullptr && p.deformBack != nullptr;
    if (!havePair || p.deformCapacity < p.capacity) {
        const uint64_t bytes = sizeof(DeformationRecord) * static_cast<uint64_t>(std::max(p.capacity, 0));
        auto* front = static_cast<DeformationRecord*>(allocZeroed(bytes));
        auto* back = front != nullptr ? static_cast<DeformationRecord*>(allocZeroed(bytes)) : nullptr;
        if (front != nullptr && back != nullptr && havePair) {
            // The pool grew: the live particles keep their records.
            keepRecords(front, p.deform, std::min(p.count, p.deformCapacity), sizeof(DeformationRecord));
        }
        freeDevice(p.deform);
        freeDevice(p.deformBack);
        if (front != nullptr && back != nullptr) {
            p.deform = front;
            p.deformBack = back;
            p.deformCapacity = p.capacity;
        } else {
            freeDevice(front);
            freeDevice(back);
            p.deformCapacity = 0;
        }
    }
    p.deformActive = p.deform != nullptr && p.deformBack != nullptr;
}

void prepareAffineMatrices(bool on) {
    ParticlePool& p = engineState().pool;
    if (!on) {
        freeDevice(p.affine);
        p.affineCapacity = 0;
        p.affineActive = false;
        return;
    }
    if (p.affine == nullptr || p.affineCapacity < p.capacity) {
        const uint64_t bytes = kAffineSlotBytes * static_cast<uint64_t>(std::max(p.capacity, 0));
        auto* fresh = static_cast<float*>(allocZeroed(bytes));
        if (fresh != nullptr && p.affine != nullptr)
            keepRecords(fresh, p.affine, std::min(p.count, p.affineCapacity), kAffineMatrixBytes);
        freeDevice(p.affine);
        p.affine = fresh;
        p.affineCapacity = fresh != nullptr ? p.capacity : 0;
    }
    p.affineActive = p.affine != nullptr;
}
