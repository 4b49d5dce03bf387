#pragma once
// The surface mesh stage of an evaluation: the liquid's surface built by the mesher and welded
// into the object's mesh. Not built yet: the default body in surface_mesh_stage.cpp builds
// nothing, so the evaluation ends with the particle geometry. Host main thread.
#include "platform/max/max_types.h"

class Mesh;
class PellimarFluidObject;
struct FluidSettings;

// Builds the evaluation's surface mesh at t; true when it did.
bool surfaceMeshStage(PellimarFluidObject& object, TimeValue t);

// Builds the surface of the particles now in the engine into `mesh` (cache playback calls it after
// uploading a played frame); true when it built one. Not built yet: the default body builds
// nothing, and playback then shows the frame as points.
bool buildSurfaceMesh(PellimarFluidObject& object, Mesh& mesh, FluidSettings& settings);
