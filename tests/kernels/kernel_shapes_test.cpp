// The kernel library takes the shapes of the build its tests are compiled for: the CPU shapes in
// the CPU build, the card's in the card-branch flavour and on the card. A library built for one
// and tests for the other would compare the wrong shape against the references.
#include <gtest/gtest.h>

#include "fluid/kernels/particle_stage.h"
#include "fluid/kernels/transfer_p2g.h"
#include "platform/cuda/pfx_cuda.h"

namespace {

struct ShapeCase {
    const char* what;
    int got;   // what the library reports
    int card;  // the card's shape
    int cpu;   // the CPU build's shape
};

TEST(KernelShapes, TheLibraryTakesTheShapesOfItsBuild) {
    const int workers = pfxWorkerCount();
    const ShapeCase cases[] = {
        {"scatter copies", FluidCuda::p2gCopySlots(), 0, workers == 1 ? 1 : 0},
        {"scatter wants cell order", FluidCuda::p2gWantsCellOrder() ? 1 : 0, 0, workers > 1 ? 1 : 0},
        {"staging run length", FluidCuda::stageRunLength(), 32, 512},
    };
    for (const ShapeCase& c : cases) EXPECT_EQ(c.got, PFX_CPU_SHAPES ? c.cpu : c.card) << c.what;
}

}  // namespace
