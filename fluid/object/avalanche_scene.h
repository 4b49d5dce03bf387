#pragma once
// The scene side of the avalanche solver (fluid/substances/avalanche_solver.h): the terrain
// rasterised from the colliders' triangles over the domain's footprint, a snowpack of uniform
// depth and weak layer, one solver step per new frame from the settings with the read-back of the
// fields, and the display: points of snow on the mountain and in flow (or the domain particles
// laid as snow and carried by the flow), and those points as small tetrahedra in a mesh. Every
// position is in the domain's local frame. Host main thread, inside an evaluation.
#include <cstdint>
#include <vector>

#include "platform/max/max_types.h"

class Mesh;
class PellimarFluidObject;
struct FluidSettings;

// The avalanche state of one fluid object.
struct AvalancheScene {
    bool built = false;                                        // terrain and pack exist on the device
    std::vector<float> heights;                                // terrain height per cell (j nx + i)
    std::vector<uint8_t> hasTerrain;                           // 1 where a collider triangle reached the cell
    std::vector<float> packDepth, packCohesion, packFriction;  // the maps last uploaded
    std::vector<float> flowRead, snowRead, powderRead;         // read back after the last step
    int32_t nx = 0, ny = 0;
    float cellSize = 1.0f;
    float originX = 0.0f, originY = 0.0f;
    int32_t bareCells = 0;       // cells without terrain whose pack was removed
    int32_t lastFrame = -99999;  // the frame last stepped (-99999 after a build or re-lay)
    uint64_t lastTick = 0;       // milliseconds of the last live-run step
    int32_t steps = 0;           // frames stepped since the pack was laid
    int32_t builtRes = -1;       // the settings the terrain and pack were made with
    float builtDomX = -1.0f, builtDomY = -1.0f, builtDepth = -1.0f;
    float builtCohesion = 0.0f, builtFriction = 0.0f;
    bool particlesAreSnow = false;     // the domain particles were laid as snow
    std::vector<Point3> points;        // display points of the last frame
    std::vector<Point3> pointColours;  // their colours, 0..1
};

// The cells of the terrain grid for a footprint: the long axis gets res cells, held within the
// terrain resolution's range, the other its share (at least 8); square cells of domX / nx;
// origin (-domX / 2, -domY / 2).
struct AvalancheGridShape {
    int nx = 0, ny = 0;
    float cellSize = 1.0f, originX = 0.0f, originY = 0.0f;
};
AvalancheGridShape avalancheGridShape(float domX, float domY, int res);

// Samples per edge of a triangle whose longer edge from its first corner is L long: 1 + floor(2 L
// / cell), at most 512; -1 when that is not a number.
int avalancheTriangleSamples(double edge, double cellSize);

// Raises each cell of heights (nx x ny, j nx + i) reached by the triangle's sample points to the
// highest point that falls in it. Triangles with a non-finite corner are skipped. Returns the
// samples per edge used (0 when skipped).
int rasteriseTerrainTriangle(std::vector<float>& heights, const AvalancheGridShape& grid, const Point3& a,
                             const Point3& b, const Point3& c);

// Bilinear terrain height at (x, y) (cell-centred samples, indices clamped); 0 without heights.
float sampleTerrainHeight(const std::vector<float>& heights, int nx, int ny, float originX, float originY,
                          float cellSize, float x, float y);

// Terrain, grid and pack from scratch; false (and not built) without a host, a collider, a
// footprint, a terrain cell, or when the grid cannot be made.
bool buildAvalancheTerrain(PellimarFluidObject& object, TimeValue t, FluidSettings& settings);
// Lays the pack again with the current depth, cohesion and friction.
void relaySnowpack(PellimarFluidObject& object, const FluidSettings& settings);
// One solver step per new frame (or per 15 ms in LIVE RUN), then the statistics and read-back.
void updateAvalanche(PellimarFluidObject& object, TimeValue t, FluidSettings& settings);
// The display points of snow on the mountain and in flow (none while particles are the snow).
void buildAvalanchePoints(PellimarFluidObject& object, const FluidSettings& settings);
// Appends the display points to mesh as tetrahedra of material 9 after its own vertices and faces.
void appendAvalancheTetras(PellimarFluidObject& object, Mesh& mesh, const FluidSettings& settings);
