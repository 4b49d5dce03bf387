#pragma once
// The substance table of the engine (MaterialState, uploaded whole to the device table c_mat
// after every change) and the particle operations that use it: pouring a substance into
// marked cells, relabelling the particles inside them, and the dominant substance of every
// cell. Entry 0 is the base liquid; built-in substance row n of substancePresets is index
// n + 1. Host main thread.
//
// resetMaterials, setMaterial, pourMaterial, relabelMaterial and readMaterialMap return at
// once (0 or false) while the solver is not set up; the other functions answer at any time.
// A cell mask holds one byte per domain cell (nx x ny x nz, x fastest), non-zero = marked.
#include <cstdint>

#include "fluid/kernels/engine_records.h"

// Every entry to density 1, colour 0.15/0.45/0.95, heat weight 1 and the rest 0; count 1;
// the table uploaded.
void resetMaterials();
// Stores entry index (0..15; anything else is ignored) with density >= 0.001, viscosity, yield
// stress, cohesion and heat weight >= 0, temperature 0..1 (NaN gives the lower bound); raises
// the count to index + 1 and uploads the table.
void setMaterial(int index, float density, float viscosity, float yieldStress, float cohesion, bool granular,
                 float r, float g, float b, float temperature, float heatWeight);
// Density-separation strength, clamped to 0..4.
void setMaterialSeparation(float strength);
// Heat exchange on or off and its rate, clamped to 0..40.
void setHeatExchange(bool on, float rate);
// Material slots in use (1 until a second substance is set, poured or stamped).
int getMaterialCount();
// The host copy of entry index (0..15), or null.
const MaterialEntry* getMaterialEntry(int index);

// Pours particles of material into the marked cells: per marked, non-solid cell up to perCell
// (clamped to 1..16) new particles, topping the cell up towards the fill density of the last
// fill (8 when never filled) as the last particle-to-grid transfer counted it. Velocity
// (vx, vy, vz); temperature the entry's while heat exchange is on, else 0. Returns the
// particles born; *status (when given) receives -1 when the pool was full before the pour,
// else the number of candidates that found no slot.
int pourMaterial(const uint8_t* cellMask, int material, int perCell, float vx, float vy, float vz,
                 uint32_t seed, int* status);
// Gives every live particle in a marked cell the material (and, with heat exchange on, the
// entry's temperature); returns the particles relabelled.
int relabelMaterial(const uint8_t* cellMask, int material);
// The dominant material of every cell (ties to the lower index, empty cells emptyValue) into out
// (one byte per cell). False when there is nothing to map (one material, no particle) or a device
// step fails.
bool readMaterialMap(uint8_t* out, uint8_t emptyValue = 0);
