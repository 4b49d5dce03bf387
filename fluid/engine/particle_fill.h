// Particle births: the reset fill of a box of cells, the fill of a cell mask (FILL FROM
// OBJECT), the per-frame emitter stream, and the one-shot radial impulse (explosion).
//
// Fills replace the particle set (count = what they made; seed counter, particle ledger and
// volume reference restart); emission appends; the explosion changes velocities only. Every
// kernel stops at the pool's capacity; when the pool cannot grow as far as asked, the fill is
// short and says so in the event log (category "fill").
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"

// Most candidates one fill may launch (3 * 2^27).
constexpr int64_t kFillCandidateCeiling = 402653184;

// Fills the cells of the box [min, max] (domain space) with particlesPerCell particles each
// (clamped to 1..16), one per octant with 8; solid cells and fine-solid points stay empty.
// Cell bounds are floor((v - origin) / cellSize), clamped to the grid. Also empties the
// whitewater pool (its room back at the initial size, as at setup), clears the lace field and
// the narrow-band grids and starts the stable ids from 1 again. A box that misses the grid
// empties the domain (fill statistics of the previous fill kept; the particles per cell back at
// 0, never filled). Returns the particles made; 0 when not set up. A box with a non-finite
// coordinate is refused: 0, nothing changed.
int fillBox(float minX, float minY, float minZ, float maxX, float maxY, float maxZ, int seed,
            int particlesPerCell);

// Fills every cell whose byte in cellMask (nx * ny * nz bytes, cell order) is non-zero with
// particlesPerCell particles (clamped to 1..16; lowered when the candidates would pass the
// ceiling), uniform within the cell. Returns the particles made; 0 when not set up, without a
// mask, or when the mask cannot be copied to the device (the live particles then stay).
int fillMask(const uint8_t* cellMask, int particlesPerCell, int seed);

// Forgets the statistics of the last fill (asked, made, status, ceiling, grid, count), as at
// load: a new scene's report does not show the previous scene's fill.
void resetFillStatistics();

// Appends up to count particles from an emitter: a box, the sphere inscribed in it (shape 1)
// or its top sheet (shape 2) in emitter space, mapped into domain space by transform (the
// identity when null); velocity speed * dir with a +-5 % jitter per axis, set back along it by
// a random part of the last frame time; pos.w = temperature. Births outside the grid, in solid
// cells or in cells that held more than five particles at the last step are dropped. Returns
// the new live count (the old one when not set up, count < 1 or the pool is full).
int emitParticles(float minX, float minY, float minZ, float maxX, float maxY, float maxZ,
                  const EmitTM* transform, float dirX, float dirY, float dirZ, float speed, int count,
                  uint32_t seed, int shape, float temperature);

// Sets the frame time (seconds) that emission sets births back by, before the step that stores
// it has run: the first emission of a simulation then uses the scene's own frame time, not the
// engine's initial 0.04 s. Ignored unless positive and finite.
void setEmissionFrameTime(float frameDt);

// Radial impulse around the centre: particles closer than radius gain
// (1 - d / radius) * strength away from it (straight up at the centre). False when not set up,
// without particles, with radius < 0.001 or when the launch fails.
bool applyExplosion(float centreX, float centreY, float centreZ, float radius, float strength);
