// Domain grid setup: the cell choice, the heavy-grid question, the coarsening, the set-up record
// and the grid key.
#include "object/object_test_helper.h"

#include <cmath>
#include <vector>

#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/object/domain_grid.h"

namespace {

using object_test::ObjectFixture;

struct GridCase {
    const char* name;
    float domX, domY, domZ;
    int resolution;
    bool byCell;
    float cellSize;
    bool heavyAnswerYes;  // used when the grid is heavy
    int resolutionUsed;
    int nx, ny, nz;
    bool heavy;
};

// The grid each set of settings gives, computed without a device.
SolverConfig gridFor(const GridCase& c) {
    FluidSettings s{};
    writeFactoryDefaults(s);
    s.domX = c.domX;
    s.domY = c.domY;
    s.domZ = c.domZ;
    s.resolution = c.resolution;
    s.gridByCell = c.byCell;
    s.cellSize = c.cellSize;
    DomainGridChoice choice = chooseDomainGrid(s);
    EXPECT_EQ(choice.res, c.resolutionUsed) << c.name;
    EXPECT_EQ(choice.heavy, c.heavy) << c.name;
    double axis = c.heavy && c.heavyAnswerYes ? 1024 : 640;
    double cells = c.heavy && c.heavyAnswerYes ? 120000000 : 40000000;
    float cell = coarsenDomainCell(choice.cell, s.domX, s.domY, s.domZ, axis, cells);
    return buildDomainConfig(s, cell);
}

TEST(DomainGrid, CellChoiceTable) {
    const GridCase cases[] = {
        {"factory domain", 200, 200, 150, 96, false, 1, false, 96, 96, 96, 72, false},
        {"heavy, NO", 1000, 1000, 100, 1024, false, 1, false, 1024, 607, 607, 61, true},
        {"heavy, YES", 1000, 1000, 100, 1024, false, 1, true, 1024, 1024, 1024, 103, true},
        {"by cell 0.5 (48 M cells: heavy, NO)", 200, 200, 150, 96, true, 0.5f, false, 400, 356, 356, 267,
         true},
        {"by cell 0.01 clamps", 200, 200, 150, 96, true, 0.01f, false, 1024, 359, 359, 270, true},
        {"resolution 8 is 16", 200, 200, 150, 8, false, 1, false, 16, 16, 16, 12, false},
        {"small cube", 5, 5, 5, 16, false, 1, false, 16, 16, 16, 16, false},
        {"flat box keeps 8 per axis", 500, 20, 20, 32, false, 1, false, 32, 32, 8, 8, false},
        {"tiny domain", 0.1f, 0.1f, 0.1f, 16, false, 1, false, 16, 8, 8, 8, false},
    };
    for (const GridCase& c : cases) {
        SolverConfig config = gridFor(c);
        EXPECT_EQ(config.grid.nx, c.nx) << c.name;
        EXPECT_EQ(config.grid.ny, c.ny) << c.name;
        EXPECT_EQ(config.grid.nz, c.nz) << c.name;
        EXPECT_FLOAT_EQ(config.grid.originX, -c.domX / 2) << c.name;
        EXPECT_FLOAT_EQ(config.grid.originY, -c.domY / 2) << c.name;
        EXPECT_EQ(config.grid.originZ, 0.f) << c.name;
    }
}

TEST(DomainGrid, HeavyGridNoGrowsTheCellNineTimes) {
    GridCase c{"heavy, NO", 1000, 1000, 100, 1024, false, 1, false, 1024, 607, 607, 61, true};
    SolverConfig config = gridFor(c);
    EXPECT_NEAR(config.grid.cellSize, 1000.0 / 1024 * std::pow(1.06, 9), 1e-4);
    EXPECT_NEAR(config.grid.cellSize, 1.650, 1e-3);
    c.heavyAnswerYes = true;
    EXPECT_FLOAT_EQ(gridFor(c).grid.cellSize, 1000.f / 1024.f);
    // 1024 x 1024 x 103 cells stays under the 120,000,000 of a YES.
    EXPECT_EQ(int64_t(1024) * 1024 * 103, 108003328);
}

TEST(DomainGrid, ConfigClampsTheCeilings) {
    FluidSettings s{};
    writeFactoryDefaults(s);
    s.maxParticles = 10;
    s.wwEnable = 1;
    s.wwMax = -5;
    s.stableIds = 1;
    SolverConfig c = buildDomainConfig(s, 2.f);
    EXPECT_EQ(c.maxParticles, 1000);
    EXPECT_EQ(c.maxWhitewater, 0);
    EXPECT_TRUE(c.stableIds);
    s.maxParticles = 2000000000;
    s.wwMax = 2000000000;
    c = buildDomainConfig(s, 2.f);
    EXPECT_EQ(c.maxParticles, 100000000);
    EXPECT_EQ(c.maxWhitewater, 300000000);
    s.wwEnable = 0;
    EXPECT_EQ(buildDomainConfig(s, 2.f).maxWhitewater, 65536);
}

TEST(DomainGrid, CoarseningStopsAfter64Growths) {
    // A domain that never fits keeps the cell of the 64th growth.
    float cell = coarsenDomainCell(1.f, 1e9f, 1e9f, 1e9f, 640, 40000000);
    EXPECT_NEAR(cell, std::pow(1.06, 64), std::pow(1.06, 64) * 1e-5);
}

class DomainGridSetup : public ObjectFixture {};

TEST_F(DomainGridSetup, SetsUpRecordsTheKeyAndRequestsAFill) {
    FluidSettings& s = settingsBlock();
    PellimarFluidObject& o = fluid(addFluidNode());
    s.resetRequest = 0;
    ASSERT_TRUE(setupDomainGrid(o));
    EXPECT_TRUE(isSolverReady());
    EXPECT_EQ(s.gridNx, 16);
    EXPECT_EQ(s.gridNy, 16);
    EXPECT_EQ(s.gridNz, 8);
    EXPECT_EQ(s.resolutionUsed, 16);
    EXPECT_EQ(s.resetRequest, 1);
    EXPECT_EQ(o.solverConfig.grid.nx, 16);
    EXPECT_FLOAT_EQ(o.solverConfig.grid.cellSize, 2.5f);
    EXPECT_EQ(o.solverConfig.frameDt, 0.f);
    EXPECT_EQ(o.gridKeyResolution, 16);
    EXPECT_EQ(o.colliders.lastColliderListVersion, -1);  // colliders are voxelised again on the new grid

    // Nothing changed: no new setup, no new fill request.
    s.resetRequest = 0;
    o.lastSteppedFrame = 7;
    ASSERT_TRUE(setupDomainGrid(o));
    EXPECT_EQ(s.resetRequest, 0);
    EXPECT_EQ(o.lastSteppedFrame, 7);

    // Each key setting sets the solver up again, whitewater pool size included.
    struct Change {
        const char* name;
        void (*apply)(FluidSettings&);
    };
    const Change changes[] = {
        {"domX", [](FluidSettings& f) { f.domX = 44.f; }},
        {"resolution", [](FluidSettings& f) { f.resolution = 20; }},
        {"maxParticles", [](FluidSettings& f) { f.maxParticles = 30000; }},
        {"wwMax", [](FluidSettings& f) { f.wwMax = 1234; }},
        {"gridByCell",
         [](FluidSettings& f) {
             f.gridByCell = 1;
             f.cellSize = 2.f;
         }},
    };
    for (const Change& c : changes) {
        s.resetRequest = 0;
        c.apply(s);
        ASSERT_TRUE(setupDomainGrid(o)) << c.name;
        EXPECT_EQ(s.resetRequest, 1) << c.name;
        EXPECT_EQ(o.lastSteppedFrame, -1) << c.name;
    }
    EXPECT_EQ(s.gridNx, 22);  // 44 / 2 cells
    EXPECT_EQ(s.resolutionUsed, 22);
    EXPECT_TRUE(messageBoxRecords().empty());
}

TEST_F(DomainGridSetup, EngineShutdownSetsUpAgain) {
    FluidSettings& s = settingsBlock();
    PellimarFluidObject& o = fluid(addFluidNode());
    ASSERT_TRUE(setupDomainGrid(o));
    shutdownSolver();
    s.resetRequest = 0;
    ASSERT_TRUE(setupDomainGrid(o));
    EXPECT_TRUE(isSolverReady());
    EXPECT_EQ(s.resetRequest, 1);
}

// A heavy grid that is cheap: 1000 x 10 x 10 at resolution 700 has 700 cells along x (> 640).
TEST_F(DomainGridSetup, HeavyGridAsksOncePerResolution) {
    FluidSettings& s = settingsBlock();
    s.domX = 1000.f;
    s.domY = 10.f;
    s.domZ = 10.f;
    s.resolution = 700;
    s.maxParticles = 1000;
    PellimarFluidObject& o = fluid(addFluidNode());

    pushMessageBoxAnswer(IDNO);
    ASSERT_TRUE(setupDomainGrid(o));
    auto boxes = messageBoxRecords();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"PellimarFluid - heavy grid");
    EXPECT_EQ(boxes[0].text,
              L"Resolution 700 needs a 700 x 7 x 7 grid (~0.0 GB, may take seconds per frame).\n\n"
              L"YES  = keep FULL quality (heavy)\nNO   = auto-coarsen to fit (same coverage, less detail)");
    EXPECT_EQ(boxes[0].type, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(boxes[0].owner, scene.GetMAXHWnd());
    // NO: the cell grows twice by 1.06 (1000 / 700 * 1.06^2 gives 623 cells).
    EXPECT_EQ(s.gridNx, 623);
    EXPECT_EQ(s.gridNy, 8);
    EXPECT_EQ(s.gridNz, 8);

    // The same resolution again (another particle ceiling) reuses the answer without a box.
    s.maxParticles = 2000;
    ASSERT_TRUE(setupDomainGrid(o));
    EXPECT_EQ(messageBoxRecords().size(), 1u);
    EXPECT_EQ(s.gridNx, 623);

    // Another resolution asks again; YES keeps the full grid.
    s.resolution = 710;
    pushMessageBoxAnswer(IDYES);
    ASSERT_TRUE(setupDomainGrid(o));
    ASSERT_EQ(messageBoxRecords().size(), 2u);
    EXPECT_EQ(s.gridNx, 710);
    // And the answer YES is reused for that resolution.
    s.domX = 1001.f;
    ASSERT_TRUE(setupDomainGrid(o));
    EXPECT_EQ(messageBoxRecords().size(), 2u);
    EXPECT_EQ(s.gridNx, 710);
}

TEST_F(DomainGridSetup, FailedSetupKeepsTheKeyAndTriesAgainWithoutAsking) {
    FluidSettings& s = settingsBlock();
    s.domX = 1000.f;
    s.domY = 10.f;
    s.domZ = 10.f;
    s.resolution = 700;
    s.maxParticles = 1000;
    PellimarFluidObject& o = fluid(addFluidNode());
    PfxSimConfig card = pfxSimConfig();
    card.failNthAlloc = 1;  // the first allocation of the setup fails
    pfxSimConfigure(card);
    pushMessageBoxAnswer(IDNO);
    s.resetRequest = 0;
    s.wwMax = 4321;
    EXPECT_FALSE(setupDomainGrid(o));
    EXPECT_FALSE(isSolverReady());
    EXPECT_EQ(s.resetRequest, 0);
    EXPECT_EQ(o.gridKeyResolution, -1);  // not stored
    EXPECT_EQ(o.gridKeyWwMax, 4321);     // remembered by the attempt
    EXPECT_STRNE(getSetupError(), L"");
    EXPECT_EQ(messageBoxRecords().size(), 1u);

    card.failNthAlloc = -1;
    pfxSimConfigure(card);
    ASSERT_TRUE(setupDomainGrid(o));
    EXPECT_EQ(messageBoxRecords().size(), 1u);  // the stored answer, no second box
    EXPECT_EQ(s.gridNx, 623);
    EXPECT_EQ(s.resetRequest, 1);
}

}  // namespace

namespace {

// The engine's cells whose solid flag differs from solidAt(i, j, k, cell index).
template <class SolidAt>
size_t cellsOtherThan(const SolidAt& solidAt) {
    const EngineState& e = engineState();
    const GridP& g = e.config.grid;
    std::vector<uint8_t> solid(size_t(gridCellCount(g)));
    EXPECT_EQ(cudaMemcpy(solid.data(), e.grid.solid, solid.size(), cudaMemcpyDeviceToHost), cudaSuccess);
    size_t wrong = 0;
    for (int k = 0; k < g.nz; ++k)
        for (int j = 0; j < g.ny; ++j)
            for (int i = 0; i < g.nx; ++i) {
                const size_t n = size_t(i) + size_t(g.nx) * (size_t(j) + size_t(g.ny) * size_t(k));
                wrong += (solid[n] != 0) != solidAt(i, j, k, n);
            }
    return wrong;
}

// A domain thinner than the grid's 8 cells: the grid keeps its 8 cells, and its cells beyond the
// box the user drew (ceil(side / cell) cells from the low corner) are walls, solid from the setup
// on, under the colliders' mask and when the colliders are cleared; a domain that fills its grid
// has no wall cell.
TEST_F(DomainGridSetup, CellsBeyondAThinDomainAreWalls) {
    struct Case {
        const char* name;
        float domX, domY, domZ;
        int resolution;
        int grid[3], box[3];
    };
    const Case cases[] = {
        {"thin in y", 100, 25, 50, 16, {16, 8, 8}, {16, 4, 8}},
        {"thin in y, box not whole cells", 100, 20, 50, 16, {16, 8, 8}, {16, 4, 8}},
        {"flat box", 500, 20, 20, 32, {32, 8, 8}, {32, 2, 2}},
        {"thin in x and z", 10, 100, 30, 16, {8, 16, 8}, {2, 16, 5}},
        {"no wall", 100, 60, 50, 16, {16, 10, 8}, {16, 10, 8}},
    };
    FluidSettings& s = settingsBlock();
    PellimarFluidObject& o = fluid(addFluidNode());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.domX = c.domX;
        s.domY = c.domY;
        s.domZ = c.domZ;
        s.resolution = c.resolution;
        ASSERT_TRUE(setupDomainGrid(o));
        const GridP& g = engineState().config.grid;
        ASSERT_EQ(g.nx, c.grid[0]);
        ASSERT_EQ(g.ny, c.grid[1]);
        ASSERT_EQ(g.nz, c.grid[2]);
        int32_t box[3] = {};
        getDomainBoxCells(box);
        EXPECT_EQ(box[0], c.box[0]);
        EXPECT_EQ(box[1], c.box[1]);
        EXPECT_EQ(box[2], c.box[2]);
        // A collider cell inside the box, then no collider at all: the walls stay either way.
        std::vector<uint8_t> collider(size_t(gridCellCount(g)), 0);
        collider[0] = 1;
        for (int pass = 0; pass < 3; ++pass) {
            SCOPED_TRACE(pass);
            if (pass == 1) {
                ASSERT_TRUE(uploadSolidMask(collider.data()));
            }
            if (pass == 2) clearSolidMask();
            EXPECT_EQ(cellsOtherThan([&](int i, int j, int k, size_t n) {
                          return i >= c.box[0] || j >= c.box[1] || k >= c.box[2] || (pass == 1 && n == 0);
                      }),
                      0u);
        }
    }
}

// Beyond an open high side of a thin box the cells are left free (the water leaves through the
// grid's far face there), under the colliders' mask, and become walls again when the side closes;
// the walls beyond the box's other sides stay.
TEST_F(DomainGridSetup, AnOpenSideOfAThinDomainLeavesItsCellsFree) {
    FluidSettings& s = settingsBlock();
    PellimarFluidObject& o = fluid(addFluidNode());
    s.domX = 10;
    s.domY = 20;
    s.domZ = 100;
    s.resolution = 16;
    ASSERT_TRUE(setupDomainGrid(o));
    const GridP& g = engineState().config.grid;
    ASSERT_EQ(g.nx, 8);  // box 2 cells
    ASSERT_EQ(g.ny, 8);  // box 4 cells
    std::vector<uint8_t> collider(size_t(gridCellCount(g)), 0);
    collider[1] = 1;
    ASSERT_TRUE(uploadSolidMask(collider.data()));
    struct Step {
        uint32_t openSides;
        bool xWalls, yWalls;
    };
    for (const Step& step : {Step{OpenSide::PosY | OpenSide::NegX, true, false},
                             Step{OpenSide::All, false, false}, Step{0, true, true}}) {
        SCOPED_TRACE(step.openSides);
        setDomainWallOpenSides(step.openSides);
        EXPECT_EQ(cellsOtherThan([&](int i, int j, int, size_t n) {
                      return (step.xWalls && i >= 2) || (step.yWalls && j >= 4) || n == 1;
                  }),
                  0u);
    }
}

}  // namespace
