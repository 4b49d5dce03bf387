#pragma once
// The surface detail waves of the object's mesh: the wave sum read from the settings, and the
// ripple pass that moves the surface vertices by it and writes rippleVerts. The sum itself is
// fluid/mesher/ocean_waves. Host main thread, inside BuildMesh.
#include "fluid/mesher/ocean_waves.h"

class PellimarFluidObject;
struct FluidSettings;

// The detail-wave parameters of the settings (meshRipple's rippleHeight, rippleSize, ...); the
// phase speed uses the scene's gravity |sceneScale x gravity|.
DetailWaveParams detailWaveParams(const FluidSettings& settings);

// Height of the detail waves at (x, y) at time t (seconds); the horizontal crest displacement
// goes to dispX and dispY when they are given.
float sumDetailWaves(float x, float y, float t, const FluidSettings& settings, float* dispX, float* dispY);

// Moves every vertex of the object's mesh by the detail waves at the object's waveTime (the
// offsets to x and y, the height to z), sets rippleVerts to the vertex count and rebuilds the
// normals. The caller decides whether the pass runs (meshRipple, surface mesh, height).
void applyDetailWaves(PellimarFluidObject& object);
