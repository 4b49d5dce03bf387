#pragma once
// The infinite ocean ring: a sheet of water around the domain appended to the object's mesh,
// its swell blended into the simulated water's top surface near the domain. The swell and the
// ring's layout are fluid/mesher/ocean_waves. Host main thread, inside BuildMesh.
#include "fluid/mesher/ocean_waves.h"

class Mesh;
class PellimarFluidObject;
struct FluidSettings;

// The swell parameters of the settings (waveAmp, waveDir, waveSpacing, seaDetail, ...); the phase
// speed uses the scene's gravity |sceneScale x gravity|.
SwellParams swellParams(const FluidSettings& settings);

// With oceanOn: appends S (N + 1) vertices and 2 N S faces of the ring after the mesh's own
// (material id 0, smoothing group 1, every edge visible); vertex colours (plain water colour)
// and every supported map channel (zero map vertices) grow with them, so each keeps one face per
// geometric face. Writes oceanLevelUsed and oceanTriangles (2 N S). With oceanOn off, only sets
// oceanTriangles to 0. When the mesh cannot grow, nothing is appended, oceanTriangles is 0 and
// the event log says why.
void appendInfiniteOcean(PellimarFluidObject& object, Mesh& mesh);
