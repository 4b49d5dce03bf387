#pragma once
// Shape voxeliser: one scene node's closed mesh as a solid cell mask on the fluid object's grid.
//
// Contract (FILL FROM OBJECT, floating bodies and material sources all call it):
// - The grid is the view's `solverConfig.grid` (nx, ny, nz, cell size, origin); the mesh is
//   placed by the node's object transform at t times the view's `worldToDomain`.
// - The mask covers a sub-box of the grid: the shape's deformed bounding box plus one cell of
//   padding, clipped to the grid. Cell (x, y, z) of the sub-box is byte x + sx (y + sy z),
//   1 = solid (enclosed by the surface, surface cells included), 0 = empty; the sub-box starts
//   at grid cell (x0, y0, z0) and is sx by sy by sz cells.
// - The triangles are sampled at half-cell spacing (by their longest edge), then everything
//   the outside flood (six-connected, seeded from the sub-box faces) cannot reach is solid. An
//   open mesh lets the flood in: the result is then nearly empty.
// - Returns true when a mask was produced. On false every output is 0 and the mask is empty:
//   no node, no grid, no triangle mesh, an empty, non-finite or far-off bounding box, a box
//   outside the grid, more than kShapeCellLimit cells, or memory that could not be had.
// - `report`: only FILL FROM OBJECT passes true. Then the view's settings' `fillText` receives the
//   outcome (solid share, leaks, coarse sampling) and the too-many-cells reason; every other
//   false return leaves `fillText` as it was. Floating bodies and material sources pass false
//   and voxelise silently.
// - At most kShapeSampleBudget point samples per call over all triangles; faces past the
//   budget are sampled coarser and counted as coarse in the report.
// - Runs on the calling thread, touches no device memory and throws nothing.
#include <cstdint>
#include <vector>

#include "platform/max/max_types.h"

struct DomainView;
class INode;

constexpr int64_t kShapeCellLimit = 268000000;
constexpr int64_t kShapeSampleBudget = 900000000;
constexpr int kShapeMaxEdgeSteps = 4096;

bool voxeliseShape(const DomainView& view, INode* node, TimeValue t, std::vector<uint8_t>& mask, int& x0,
                   int& y0, int& z0, int& sx, int& sy, int& sz, bool report);

// Voxelises node (silently) and marks its solid cells in gridMask, a full-grid mask of
// nx x ny x nz bytes (x fastest) that already holds what earlier shapes marked; cells of the
// sub-box outside the grid are dropped. Returns true when at least one cell was marked.
bool voxeliseShapeIntoGrid(const DomainView& view, INode* node, TimeValue t, std::vector<uint8_t>& gridMask,
                           bool report = false);

// The same with a given sample budget (tests and benchmarks lower it to see the coarse path);
// `samplesTaken`, when given, receives the number of point samples the call took.
bool voxeliseShapeWithBudget(const DomainView& view, INode* node, TimeValue t, std::vector<uint8_t>& mask,
                             int& x0, int& y0, int& z0, int& sx, int& sy, int& sz, bool report,
                             int64_t sampleBudget, int64_t* samplesTaken = nullptr);
