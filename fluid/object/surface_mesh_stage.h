#pragma once
// The surface mesh stage of an evaluation: the liquid's surface built by the mesher and welded
// into the object's mesh (one pass per substance or one for all, and the foam shell), with its
// material ids, vertex colours, attribute channel 2, velocity channel 1, a pending OBJ export and
// the points or whitewater tetrahedra beside it. Host main thread.
#include <cstdint>
#include <string>
#include <vector>

#include "fluid/mesher/mesher.h"
#include "platform/max/max_types.h"

class Mesh;
class PellimarFluidObject;
struct FluidSettings;

// Builds the evaluation's surface mesh at t and ends the evaluation (true); false, changing
// nothing, when BUILD SURFACE MESH is off, an offline simulation runs or a RAM-cache frame is
// shown (the particle geometry follows then).
bool surfaceMeshStage(PellimarFluidObject& object, TimeValue t);

// Forgets the surface's colour statistics (its rank equaliser and the smoothed width of its
// speed window), as at load: a scene's vertex colours do not depend on an earlier scene.
void resetSurfaceColourStatistics();

// A pending OBJ export request while BUILD SURFACE MESH is off: no surface is built, so none can
// be exported; the request fails (notice and failure event) and is cleared rather than waiting.
void refuseObjExportWithoutSurface(FluidSettings& settings);

// The surface as the stage exported it (or would have) this evaluation, for the host program's
// per-frame OBJ export: every OBJ export writes the welded water surface the panel's EXPORT OBJ
// writes, closed (with CAP WAVE or WELD off the export builds its own capped, welded surface
// from the particles the evaluation meshed, once per evaluation), without what the evaluation
// adds to the mesh after it (whitewater and avalanche points, the detail waves, the infinite ocean
// ring). forgetExportSurface is called before each evaluation; keepExportSurfacePositions before
// anything moves the mesh's vertices; exportSurfaceMesh fills `out` and returns false when this
// evaluation built no surface of the object.
void forgetExportSurface();
void keepExportSurfacePositions(const PellimarFluidObject& object);
bool exportSurfaceMesh(PellimarFluidObject& object, Mesh& out);

// Rebuilds `mesh` in place from the particles now in the engine; true when the surface has
// faces. Without any face the mesh is emptied (cache playback then shows the frame as points).
bool buildSurfaceMesh(PellimarFluidObject& object, Mesh& mesh, FluidSettings& settings);

// The mesher requests of the liquid passes and of the foam shell, from the settings (non-finite
// settings read as their factory values). `time`: the clock of the surface's micro ripples, the
// object's waveTime (scene seconds, as every analytic wave of the geometry).
MesherParams liquidMesherParams(const FluidSettings& settings, float time);
MesherParams foamMesherParams(const FluidSettings& settings, float time);

// The dominant substance of every simulation cell of an nx x ny x nz grid (one byte each, x
// fastest) for the face ids of a single liquid pass; false and an empty map when there is none
// (one substance, no particle, a failed device read). A surface lies up to a splat radius outside
// its particles, so an empty cell takes the substance of the nearest occupied cell (in steps of
// one face neighbour; cells farther than four steps from any particle take 0).
bool readSurfaceSubstanceMap(std::vector<uint8_t>& map, int nx, int ny, int nz);
