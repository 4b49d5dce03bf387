// The frame evaluation's hand-off to the avalanche.
#include "fluid/object/avalanche_hand_off.h"

#include <cmath>

#include "fluid/object/avalanche_scene.h"
#include "fluid/object/fluid_object.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/substances/avalanche_solver.h"

bool avalancheFrozen(PellimarFluidObject& o) {
    return o.avalanche.built && o.avalanche.particlesAreSnow;
}

void avalancheHandOff(PellimarFluidObject& o, TimeValue t, FluidSettings& s) {
    AvalancheScene& a = o.avalanche;
    if (s.avOn) {
        // A new footprint means a different terrain resolution or either domain side moved by more
        // than 0.001.
        const bool changed = s.avTerrainRes != a.builtRes || std::fabs(s.domX - a.builtDomX) > 0.001f ||
                             std::fabs(s.domY - a.builtDomY) > 0.001f;
        // A grid the engine freed (shutdown) is built again.
        if (s.snowpackRequest || changed || (a.built && !avalancheGridReady())) {
            // Clearing built sends a request, a changed footprint or a freed grid into the full
            // rebuild below; the request flag is reset here, so one request makes one rebuild.
            a.built = false;
            s.snowpackRequest = 0;
        }
        if (!a.built) {
            buildAvalancheTerrain(o, t, s);
        } else if (std::fabs(s.avSnowDepth - a.builtDepth) > 0.0001f ||
                   std::fabs(s.avWeakFriction - a.builtFriction) > 0.0001f ||
                   std::fabs(s.avWeakCohesion - a.builtCohesion) > 0.001f) {
            // Only the pack settings moved, by more than their tolerances: the terrain stays and
            // the pack is laid and uploaded again.
            relaySnowpack(o, s);
        }
        updateAvalanche(o, t, s);
        s.avSteps = a.steps;
        return;
    }
    if (!a.built) return;
    // Solver off with a terrain still built: the engine grid is freed, the read-back and display
    // arrays are emptied, builtRes is set to -1 and every avalanche statistic in the settings is
    // zeroed.
    freeAvalanche();
    a.flowRead.clear();
    a.snowRead.clear();
    a.powderRead.clear();
    a.points.clear();
    a.pointColours.clear();
    a.built = false;
    a.particlesAreSnow = false;
    a.steps = 0;
    a.builtRes = -1;
    s.avPackVolume = 0.0f;
    s.avMassError = 0.0f;
    s.avFlowVolume = 0.0f;
    s.avMovingCells = 0;
    s.avSteps = 0;
}

void avalancheDisplayPoints(PellimarFluidObject& o, const FluidSettings& s, std::vector<Point3>& points,
                            std::vector<Point3>& colours) {
    // The points are rebuilt from the latest read-back on every call, then copied out.
    buildAvalanchePoints(o, s);
    points = o.avalanche.points;
    colours = o.avalanche.pointColours;
}
