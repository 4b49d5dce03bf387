// Compaction of the particle pool and particles inside solids.
//
// Removal is stream compaction into the pool's back buffers followed by a swap of front and
// back; the survivors' order is not kept. Every per-particle array travels with its particle:
// positions, velocities, fuel, flags, stable ids and deformation records through the
// compaction kernel, the APIC matrices and cluster rest offsets (which have no back buffer)
// through a gather over the kernel's source-index list. Should the scratch for that gather not
// be available, those records are dropped rather than left on the wrong particle: the APIC
// matrices are zeroed and the rest offsets released (the cluster pass captures them again).
//
// The tested mask is GridFields.interiorMask (solid-or-enclosed collider cells), or
// GridFields.solid when there is no interior mask.
#pragma once

// Moves every particle in a masked cell to the centre of the nearest free cell within three
// cells (taking the collider velocity of the cell it was in) and deletes those that find none.
// Updates StepStats.solidCells (when the 64-bit counter exists), StepStats.insideSolid and
// StepStats.unreachable, and adds the deleted particles to ParticleLedger.purge. Returns the
// number deleted (0 when not set up or without particles).
int ejectParticlesFromSolids();

// Deletes every particle in a masked cell; adds the deleted ones to ParticleLedger.purge.
// Returns the new live count (the live count unchanged when not set up or empty).
int purgeParticlesInSolids();

// Deletes every particle parked left of the domain (x < originX - 2 cellSize, or a NaN x):
// the open-side compaction of the step. Returns the number deleted (0 when not set up, without
// particles, or when the kept count cannot be read -- the pool is then left as it was). The
// caller books the deletions in the ledger.
int compactParticlesInBounds();

// Reorders the live particles by cell (a counting sort: cells in memory order, the particles of
// a cell in no set order), every per-particle array moved together as the compaction moves
// them, so that the particle passes walk the grid in order. cellCounts, when given, holds the
// live particles' count per cell as the sort finds cells (cellOf, clamped: the scatter's counts
// in GridFields.cellCount right after it), and the sort does not count them again. The scratch
// is kept between sorts (the "particle sort" buffer group). Leaves the pool as it was and
// returns false when not set up, with fewer than two particles, when the scratch cannot be had,
// a record could not travel or the counts do not add up to the live count (a launch error
// stays pending, as the compaction's).
bool sortParticlesByCell(const int* cellCounts = nullptr);
