// The narrow band ("NARROW BAND (deep-water saver)"): only cells within B cells of air keep
// their particles. Deeper cells are held: their particles are removed and their count banked
// in the cell, the cell still counts as liquid for the pressure solve, and faces beside it that
// lost their particles keep the previous substep's velocity. When the surface comes back down
// to a held cell, the cell is refilled with new particles up to its bank.
//
// Device state (GridFields): bandDist / bandDistBack (distance to air, a ping-pong pair),
// heldMask (the held states of fluid/kernels/narrow_band_hold.h), heldCount (the banks),
// heldU / heldV / heldW. Counters: ParticleLedger.nbBirths (refilled particles),
// ParticleLedger.bandCull (removed particles), StepStats.ballastInventory.
//
// Water is kept: a held cell whose particles were removed is ballast, and particles that later
// stray into it (the band's lower edge is where particles wandering downward are removed) add
// to its bank instead of replacing it, so live particles plus ballast stay what the fill made.
#pragma once

#include <cstdint>

#include "fluid/engine/step_params.h"

// Band width B used by the passes: StepParams.bandWidth clamped to 2..6.
int narrowBandWidth(int bandWidth);

// Particles per cell that a held cell with an empty bank stands for: the last fill's particles
// per cell, 8 when below 1.
int narrowBandParticlesPerCell(int particlesPerCell);

// The band passes of one substep, right after the particle-to-grid transfer: band distance,
// held velocities, classification with refills (seed = the step seed * 9781 + substep * 6151)
// and band compaction. Updates the live count and the ledger. Does nothing when a band buffer
// is missing. Assumes a set-up solver.
void stepNarrowBand(const StepParams& params, int substep, uint32_t seed, float dt);

// Once per frame: StepStats.ballastInventory = the particle-equivalents banked in held cells
// (each clamp(bank, or ppc when 0, 1, 24)) less the live particles still standing in them, so
// that live particles plus ballast measure the water in the domain. Assumes a set-up solver.
void stepBallastInventory();
