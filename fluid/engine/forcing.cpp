/*
 * Turns StepParams into the forcing passes of a substep, which act on the grid's face velocities.
 * forcingTermsFrom copies the forcing settings, together with dt and the forcing time, into a
 * ForcingTerms record, and stepExternalForcing hands that record and the writable grid to
 * launchForces. stepRotatingFrame launches one rotating-frame pass per axis on a grid copy whose
 * old-velocity pointers are null. Both passes return without launching when the fields they need
 * are missing.
 */
#include "fluid/engine/forcing.h"

#include "fluid/engine/engine_state.h"
#include "fluid/engine/grid_view.h"
#include "fluid/engine/step_passes.h"
#include "fluid/kernels/forcing_rotating_frame.h"

using namespace FluidCuda;

ForcingTerms forcingTermsFrom(const StepParams& params, float dt, float time) {
    // Value-initialised, so any ForcingTerms field not copied below stays zero.
    ForcingTerms t{};
    t.windX = params.windX;
    t.windY = params.windY;
    t.vortex = params.vortex;
    t.turbulence = params.turbulence;
    t.time = time;
    t.dt = dt;
    t.waveMode = params.waveMode;
    t.waveAmp = params.waveAmp;
    t.waveSpacing = params.waveSpacing;
    t.waveFreq = params.waveFreq;
    t.waveDirDeg = params.waveDir;
    t.seaDetail = params.seaDetail;
    t.smallWaveStrength = params.smallWaveStrength;
    t.waveDirSpread = params.waveDirSpread;
    t.waveCrestSharp = params.waveCrestSharp;
    t.gustAmount = params.gustAmount;
    t.gustPatchSize = params.gustPatchSize;
    t.audioPulse = params.audioPulse;
    t.audioRadius = params.audioRadius;
    t.audioFocus = params.audioFocus;
    return t;
}

void stepRotatingFrame(const StepParams& params, float dt) {
    const GridFields& f = engineState().grid;
    // Before setup or after teardown the face buffers are null, and nothing is launched.
    if (f.u == nullptr || f.v == nullptr || f.w == nullptr) return;
    const float3 omega = make_float3(params.frameOmega[0], params.frameOmega[1], params.frameOmega[2]);
    const float3 alpha = make_float3(params.frameAlpha[0], params.frameAlpha[1], params.frameAlpha[2]);
    const float3 centre =
        make_float3(params.rotationCentre[0], params.rotationCentre[1], params.rotationCentre[2]);
    // faceOld = null: the rotating-frame terms stay out of the FLIP base, as gravity does.
    GridViewRW grid = gridFields();
    // Only this local copy loses the pointers; the engine's uOld, vOld and wOld are untouched.
    grid.uOld = grid.vOld = grid.wOld = nullptr;
    for (int axis = 0; axis < 3; ++axis) launchRotFrame(grid, axis, omega, alpha, centre, dt);
}

void stepExternalForcing(const StepParams& params, float dt, float time) {
    const GridFields& f = engineState().grid;
    // cellCount is needed as well, because the forcing only touches faces beside cells holding
    // particles.
    if (f.u == nullptr || f.v == nullptr || f.w == nullptr || f.cellCount == nullptr) return;
    launchForces(gridFields(), forcingTermsFrom(params, dt, time));
}
