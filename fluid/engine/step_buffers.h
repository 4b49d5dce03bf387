// Per-particle buffers that the frame step keeps lazily: the deformation record pair
// (CARRY DEFORMATION GRADIENT F) and the APIC matrices. They follow their switches at the start
// of every step, are sized to the pool's capacity, and keep the live particles' records when
// the pool has grown since the last step. A failed allocation leaves the feature off for the
// step (null buffers, capacity 0); the next step tries again.
#pragma once

#include <cstdint>

// Bytes per slot of the APIC allocation (the matrices are packed at nine floats).
constexpr uint64_t kAffineSlotBytes = 40;
constexpr uint64_t kAffineMatrixBytes = 36;

// With on: makes the pair hold ParticlePool.capacity slots (new slots zero, live records kept
// when it grows). With off: frees the pair. Sets ParticlePool.deformActive.
void prepareDeformationRecords(bool on);

// With on: makes the matrices hold ParticlePool.capacity slots (zeroed, live matrices kept when
// it grows). With off: frees them. Sets ParticlePool.affineActive.
void prepareAffineMatrices(bool on);
