// Extension of the face velocities from the liquid into the air around it.
//
// Only faces next to a liquid cell carry a transferred and projected velocity; the faces of air
// cells hold 0 (nothing was scattered there) or gravity alone. A particle at the free surface
// whose interpolation stencil, or whose mid-step position, reaches such a face would read the
// air's 0 and be held back, so a front would advance by the grid instead of by its water. The
// extension fills the faces of the first layers of air cells from their neighbours nearer the
// liquid, layer by layer, in the current grid and in the FLIP base alike (so the FLIP
// difference at an extended face is the extension of the neighbours' differences).
//
// Layers are counted in cells: a liquid cell (count != 0, not solid) is layer 0, an air cell
// whose nearest liquid cell is L face-steps away is layer L; solid cells have no layer. A face
// belongs to the lower layer of its two cells. Faces on the domain boundary and faces next to a
// solid cell keep their value (the walls and the collider velocity); they still serve as
// sources. Launch functions return cudaPeekAtLastError() after their launches.
#pragma once

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// The six face grids that an extension updates together (the kernels' copy of the faces of the
// launch's GridViewRW).
struct ExtendFaces {
    float* u = nullptr;
    float* v = nullptr;
    float* w = nullptr;
    float* uOld = nullptr;
    float* vOld = nullptr;
    float* wOld = nullptr;
};

// Extends the face velocities `layers` cell layers into the air (see above). `layer` is a
// scratch field of one float per cell that receives the layer of every cell (kFarLayer beyond
// `layers` and in solids). One marking launch, then one launch per layer that grows it and
// extends the layer before it, and one that extends the last layer.
//   g.cellCount, g.solid: in; g.u, g.v, g.w, g.uOld, g.vOld, g.wOld: in/out; layer: out (scratch)
cudaError_t launchExtendVelocity(const GridViewRW& g, float* layer, int layers);

// The layer value of cells beyond the extension and of solid cells.
constexpr float kFarLayer = 1.0e6f;

}  // namespace FluidCuda
