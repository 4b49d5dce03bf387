#pragma once
// The ripple pass of the object's mesh: moves the surface vertices by the detail waves and
// writes rippleVerts. It works on the object's mesh and settings, so it lives with the object;
// the wave sum belongs to fluid/mesher. Not built yet: the default body in detail_waves.cpp
// moves nothing. Host main thread, inside BuildMesh.
class PellimarFluidObject;

void applyDetailWaves(PellimarFluidObject& object);
