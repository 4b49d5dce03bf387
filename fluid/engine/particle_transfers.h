// Host transfers of particle and grid data outside the step: whole-pool reads for caches,
// exports and reports, the voxel slice picture, cached particles back to the GPU, and the
// collider masks, collider velocities and fine collider bitmask from the voxelisers.
//
// Readers that fill caller buffers take the buffer's capacity in elements and never write past
// it. Every function returns its empty result (0 or false) when the solver is not set up,
// except readMintedIdCount, which needs only the id counter. Uploads return false and leave
// the target as it was when the target or the input is missing or the copy fails; a failed
// fine-solid upload clears the fine solid instead.
#pragma once

#include <cstdint>

#include "platform/cuda/pfx_cuda.h"

// Copies the positions and velocities of the first min(live, capacity) particles into pos and
// vel (capacity entries each). Returns the number copied; 0 when empty, an output is null,
// capacity <= 0 or a copy fails.
int readParticles(float4* pos, float4* vel, int capacity);
// The same for the live particles first .. first + capacity - 1 (cut at the live count), so a
// caller can walk the pool in chunks. Returns the number copied; 0 for first < 0, first at or
// past the live count, or whatever makes readParticles return 0.
int readParticlesAt(int first, float4* pos, float4* vel, int capacity);

// Copies the stable ids of the first min(live, capacity) particles. Returns the number copied;
// 0 without id arrays, out null, capacity <= 0 or a failed copy.
int readParticleIds(uint32_t* out, int capacity);

// The substance index of every stride-th live particle (stride below 1 counts as 1), at most
// max entries, in slot order. Returns the entries written.
int readParticleMaterials(uint8_t* out, int max, int stride);

// Ids minted since setup; 0 without stable ids or on a failed copy.
uint32_t readMintedIdCount();

// A slice of the grid as a grey image, row-major: 200 for a solid cell, otherwise the cell's
// particle count clamped to 0..255; 0 outside the grid (a slice out of range is black). Axis 0
// (X): width ny, height nz, pixel (c, r) = cell (slice, c, r); axis 1 (Y): width nx, height
// nz, cell (c, slice, r); axis 2 (Z): width nx, height ny, cell (c, r, slice). Sets width and
// height whenever the axis is valid and the solver set up; writes the image only when capacity
// (bytes) holds width * height. Returns the pixels written (0 otherwise).
int readVoxelSlice(int axis, int slice, uint8_t* image, int capacity, int* width, int* height);

// Replaces the particle set with count particles (at most the pool's capacity after growing
// it): positions and velocities from the inputs; fuel, flags, stable ids and the records of
// other passes of those slots are cleared (0), so nothing of the previous occupants survives.
// False when an input is null, count <= 0, the pool cannot hold the particles or a copy fails.
bool uploadParticles(const float4* pos, const float4* vel, int count);

// Copy nx * ny * nz bytes into GridFields.interiorMask / GridFields.solid.
bool uploadInteriorMask(const uint8_t* mask);
bool uploadSolidMask(const uint8_t* mask);

// Copies three floats per cell into GridFields.solidVel.
bool uploadSolidVelocity(const float* velocity);

// Uploads the fine collider bitmask of subdivision s >= 2: ceil(s^3 * cells / 32) words laid
// out as the c_fine record describes, and the record itself. Any other case (and any failure)
// clears the fine solid and returns false.
bool uploadFineSolid(const uint32_t* bits, int subdivisions);

// Zero GridFields.solid / GridFields.solidVel (the walls beyond a thin domain box stay solid).
void clearSolidMask();

// The open sides of the step (OpenSide bits): the walls beyond a thin domain box leave the cells
// beyond an open high side free, so that the water leaves through the grid's far face there.
// Marks the walls again only when the open high sides changed.
void setDomainWallOpenSides(uint32_t openSides);
void clearSolidVelocity();
