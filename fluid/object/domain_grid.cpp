// Domain grid setup: cell choice, the heavy-grid question, coarsening and the solver setup.
#include "fluid/object/domain_grid.h"

#include <algorithm>
#include <cmath>

#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/solver_setup.h"
#include "fluid/object/fluid_object.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/object/ram_cache.h"
#include "fluid/whitewater/whitewater_pool.h"
#include "platform/max/interface.h"
#include "platform/win/message_box.h"
#include "platform/win/wide_text.h"

namespace {

// The `resolution` setting the heavy-grid question was last asked for (0: never), and its answer.
int32_t g_heavyGridAskedResolution = 0;
bool g_heavyGridAnswer = false;

constexpr double kLightAxisLimit = 640, kLightCellLimit = 40000000;
constexpr double kHeavyAxisLimit = 1024, kHeavyCellLimit = 120000000;

// Cells along one side for a cell of edge `cell`, as a double so that a huge, negative or
// non-finite side cannot overflow an integer. The division is made in single precision, as the
// grid record holds the cell: 200 / (200 / 96) is then exactly 96, not 96.000004.
double axisCells(float side, float cell) {
    return std::ceil(double(side / cell));
}

bool fits(float domX, float domY, float domZ, float cell, double axisLimit, double cellLimit) {
    double nx = axisCells(domX, cell), ny = axisCells(domY, cell), nz = axisCells(domZ, cell);
    return nx <= axisLimit && ny <= axisLimit && nz <= axisLimit && nx * ny * nz <= cellLimit;
}

// ceil(side / cell), at least 8, as an int; sides that are not finite count as the minimum.
int32_t gridAxis(float side, float cell) {
    double n = axisCells(side, cell);
    if (!(n >= 8)) return 8;
    return int32_t(std::min(n, 1048576.0));  // setupSolver refuses anything above 1024
}

// The cells of the box the user drew along one side: ceil(side / cell), at least 1. Where this is
// below the grid's minimum of 8, the grid's cells beyond it are walls.
int32_t boxAxis(float side, float cell) {
    double n = axisCells(side, cell);
    if (!(n >= 1)) return 1;
    return int32_t(std::min(n, 1048576.0));
}

}  // namespace

DomainGridChoice chooseDomainGrid(const FluidSettings& s) {
    DomainGridChoice c;
    float maxSide = std::max({s.domX, s.domY, s.domZ, 1.0f});
    if (!std::isfinite(maxSide)) maxSide = 1.0f;
    int res = s.resolution;
    if (s.gridByCell && s.cellSize > 1e-4f) {
        double cells = std::min(4000000.0, std::max(1.0, double(maxSide) / double(s.cellSize)));
        res = int(cells + 0.5);
    }
    c.res = std::clamp(res, 16, 1024);
    c.cell = maxSide / float(c.res);
    c.nx = axisCells(s.domX, c.cell);
    c.ny = axisCells(s.domY, c.cell);
    c.nz = axisCells(s.domZ, c.cell);
    c.heavy = c.nx > kLightAxisLimit || c.ny > kLightAxisLimit || c.nz > kLightAxisLimit ||
              c.nx * c.ny * c.nz > kLightCellLimit;
    return c;
}

float coarsenDomainCell(float cell, float domX, float domY, float domZ, double axisLimit, double cellLimit) {
    for (int i = 0; i < 64; ++i) {
        if (fits(domX, domY, domZ, cell, axisLimit, cellLimit)) break;
        cell *= 1.06f;
    }
    return cell;
}

SolverConfig buildDomainConfig(const FluidSettings& s, float cell) {
    SolverConfig config{};
    config.grid.nx = gridAxis(s.domX, cell);
    config.grid.ny = gridAxis(s.domY, cell);
    config.grid.nz = gridAxis(s.domZ, cell);
    config.grid.cellSize = cell;
    config.grid.originX = -s.domX / 2;
    config.grid.originY = -s.domY / 2;
    config.grid.originZ = 0.f;
    config.maxParticles = std::clamp(s.maxParticles, 1000, 100000000);
    config.stableIds = s.stableIds != 0;
    config.maxWhitewater = s.wwEnable ? std::clamp(s.wwMax, 0, 300000000) : 65536;
    config.frameDt = 0.04f;  // the initial value; setupSolver keeps the last step's own
    return config;
}

bool setupDomainGrid(PellimarFluidObject& object) {
    FluidSettings& s = settingsBlock();
    bool byCell = s.gridByCell != 0;
    if (s.domX == object.gridKeyDomX && s.domY == object.gridKeyDomY && s.domZ == object.gridKeyDomZ &&
        s.resolution == object.gridKeyResolution && s.maxParticles == object.gridKeyMaxParticles &&
        s.wwMax == object.gridKeyWwMax && byCell == object.gridKeyByCell &&
        s.cellSize == object.gridKeyCellSize && isSolverReady()) {
        object.gridKeyWwMax = s.wwMax;
        return true;
    }
    object.gridKeyWwMax = s.wwMax;

    DomainGridChoice choice = chooseDomainGrid(s);
    s.resolutionUsed = choice.res;
    double axisLimit = kLightAxisLimit, cellLimit = kLightCellLimit;
    if (choice.heavy) {
        if (s.resolution != g_heavyGridAskedResolution) {
            g_heavyGridAskedResolution = s.resolution;
            Interface* ip = GetCOREInterface();
            std::wstring text = formatWideString(
                L"Resolution %d needs a %.0f x %.0f x %.0f grid (~%.1f GB, may take seconds per frame).\n\n"
                L"YES  = keep FULL quality (heavy)\nNO   = auto-coarsen to fit (same coverage, less detail)",
                s.resolution, choice.nx, choice.ny, choice.nz,
                choice.nx * choice.ny * choice.nz * 60.0 / double(1ull << 30));
            int answer = MessageBoxW(ip ? ip->GetMAXHWnd() : nullptr, text.c_str(),
                                     L"PellimarFluid - heavy grid", MB_YESNO | MB_ICONQUESTION);
            g_heavyGridAnswer = answer == IDYES;
        }
        if (g_heavyGridAnswer) {
            axisLimit = kHeavyAxisLimit;
            cellLimit = kHeavyCellLimit;
        }
    }
    float cell = coarsenDomainCell(choice.cell, s.domX, s.domY, s.domZ, axisLimit, cellLimit);
    SolverConfig config = buildDomainConfig(s, cell);

    pushWhitewaterInSystemRam(s.wwPoolInRam != 0);
    setGrowPool(s.poolGrow != 0);
    setDomainBoxCells(boxAxis(s.domX, cell), boxAxis(s.domY, cell), boxAxis(s.domZ, cell));
    if (!setupSolver(config)) return false;

    object.solverConfig = config;
    object.solverConfig.frameDt = 0.f;  // the object keeps the first 100 bytes only
    // The colliders are voxelised again on the new grid: no list version equals -1, and the
    // change hash never starts at 0.
    object.colliders.lastColliderListVersion = -1;
    object.colliders.lastColliderHash = 0;
    object.gridKeyDomX = s.domX;
    object.gridKeyDomY = s.domY;
    object.gridKeyDomZ = s.domZ;
    object.gridKeyResolution = s.resolution;
    object.gridKeyMaxParticles = s.maxParticles;
    object.gridKeyByCell = byCell;
    object.gridKeyCellSize = s.cellSize;
    s.gridNx = config.grid.nx;
    s.gridNy = config.grid.ny;
    s.gridNz = config.grid.nz;
    s.resetRequest = 1;
    object.lastSteppedFrame = -1;
    // A new grid starts a new simulation: its clock from 0, and no frame of the old one replays
    // from the RAM cache (nor moves the container) in its place.
    object.simTime = 0.f;
    clearRamCache();
    object.domain.containerFrameTMs.clear();
    object.floaterPlaces.byFrame.clear();
    return true;
}

void resetDomainGridProcessState() {
    g_heavyGridAskedResolution = 0;
    g_heavyGridAnswer = false;
}
