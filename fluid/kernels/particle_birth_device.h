// Device routines shared by the kernels that give birth to particles (particle_birth.cu,
// avalanche_kernels.cu, substance_kernels.cu): the records of a newborn's slot. Device code
// only, so the headers the host includes (particle_birth.h) hold none.
#pragma once

#include "fluid/kernels/particle_birth.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// Clears the records of other passes (APIC matrix, deformation record, cluster rest offset)
// of a newborn's slot, so that it never inherits the record of the slot's previous occupant.
__device__ inline void clearBirthRecords(const BirthTargets& t, int slot) {
    if (t.affine != nullptr && slot < t.affineCapacity) {
        float* a = t.affine + static_cast<long long>(slot) * 9;
        for (int k = 0; k < 9; ++k) a[k] = 0.0f;
    }
    if (t.deform != nullptr && slot < t.deformCapacity) {
        float* d = t.deform[slot].F;  // the record is twelve consecutive floats
        for (int k = 0; k < 12; ++k) d[k] = 0.0f;
    }
    if (t.clusterRest != nullptr && slot < t.clusterRestCapacity)
        t.clusterRest[slot] = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
}

// The records of a newborn in slot: a new stable id when ids exist, and the records of other
// passes cleared.
__device__ inline void writeNewbornRecords(const BirthTargets& t, int slot) {
    if (t.ids != nullptr && t.idCounter != nullptr) t.ids[slot] = atomicAdd(t.idCounter, 1u) + 1u;
    clearBirthRecords(t, slot);
}

}  // namespace FluidCuda
