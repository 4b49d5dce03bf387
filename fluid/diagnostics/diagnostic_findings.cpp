/*
 * Turns live counters and the settings record into plain-language report sections.
 * gatherDoctorInputs takes a snapshot of engine and scene counts into DoctorInputs.
 * writeDoctorSection runs a sequence of rules that each may append a paragraph, and ends with a
 * reassuring line only when none counted as a finding. writeActiveSystems lists the optional
 * systems whose gate is on, judging step passes through the same pass table the step uses, and
 * writeFrameCost splits the measured frame time into four shares and adds notes where one share
 * dominates.
 */
#include "fluid/diagnostics/diagnostic_findings.h"

#include <algorithm>

#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/step_pass_table.h"
#include "fluid/object/step_setup.h"
#include "fluid/scene/node_lists.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/setting_ranges.h"
#include "fluid/whitewater/whitewater_pool.h"

// Each field is read once at call time, so the sections see one consistent set of numbers even if
// the engine moves on.
DoctorInputs gatherDoctorInputs() {
    DoctorInputs in;
    in.particleCount = getParticleCount();
    in.lastFillCount = getLastFillCount();
    in.ballast = getBallastInventory();
    // The three whitewater counts come back through pointers in one call.
    readWhitewaterCounts(&in.wwPoolSize, &in.wwAlive, &in.wwBirths);
    in.colliders = int(scenePicks.colliderNodes.size());
    in.floaters = int(scenePicks.floaterNodes.size());
    in.pressure = getPressureSolveStats();
    return in;
}

namespace {

// [GRID]: particles per filled cell. Returns true when it counts as a finding.
bool gridRule(DiagText& out, const FluidSettings& s, int n) {
    // A grid one cell thick on any axis, or no particles at all, gives no ratio to judge.
    if (s.gridNx <= 1 || s.gridNy <= 1 || s.gridNz <= 1 || n <= 0) return false;
    // The fill height is clamped up to its control minimum so the filled volume never becomes
    // zero. Example: a 100 x 100 x 100 grid at 0.5 gives 500,000 filled cells; 1,000,000 particles
    // is 2.00 per cell, which is below 4 and so reported, with need = 500,000 x 8 / 1,000,000 =
    // 4.0M.
    const double h = std::max(double(s.fillHeight), kControlRange<ctl::FillHeight>.min);
    const double filled = double(s.gridNx) * double(s.gridNy) * double(s.gridNz) * h;
    // A filled volume of one cell or less gives a ratio of 0, which is always below 4 and so
    // always reported.
    const double ppc = filled > 1.0 ? double(n) / filled : 0.0;
    if (ppc >= 4.0) return false;
    const double need = filled * 8.0 / 1000000.0;
    // With the narrow band on, a low ratio is expected: the paragraph explains it and the rule
    // returns false, so it does not count as a finding.
    if (s.narrowBand) {
        // The clamped band width is printed twice, once as the width and once as the number of
        // layers holding particles.
        const int band = clampToRange<ctl::BandWidth>(int(s.bandWidth));
        out.put(
            L"[GRID] Only %.2f particles per filled cell - and NARROW BAND is ON, which is exactly what "
            L"narrow "
            L"band does. Below the band the water is carried by the GRID, not by particles: Band width %d "
            L"means "
            L"about %d of the %.0f filled cell layers hold particles at all. This ratio is the feature "
            L"working, "
            L"not a fault.\r\n      TWO CONSEQUENCES, and they are the whole of it: (a) the particle count "
            L"in "
            L"the panel no longer measures how much water you have - use 'alive + ballast' on the NARROW "
            L"BAND "
            L"line; (b) if the viewport looks like an empty tank with a skin floating on top, that is the "
            L"same "
            L"thing seen with your eyes. Tick BUILD SURFACE MESH to see the water, or untick NARROW BAND to "
            L"get "
            L"every particle back and pay for them (%.1fM at this resolution).\r\n",
            ppc, band, band, double(s.gridNz) * h, need);
        return false;
    }
    // The percentage argument is ppc times 12.5, that is, the ratio as a share of the rest density
    // of 8.
    out.put(
        L"[GRID] Only %.2f particles per filled cell (rest is 8) - the grid is %.0f%% filled. At resolution "
        L"%d "
        L"this fill needs about %.1fM particles and Max particles is %.1fM. Foam, the wave maker and the "
        L"volume "
        L"corrector ALL fail this way and it looks like a foam bug. CURE: turn on NARROW BAND (deep-water "
        L"saver) "
        L"- it keeps particles only near the SURFACE and lets the grid carry the deep interior, which is "
        L"precisely this case. A 60-cell-deep body then needs particles in about 4 layers instead of 60, so "
        L"the "
        L"same surface costs roughly a tenth of the particles.\r\n      Otherwise: raise Max particles to "
        L"~%.1fM, or lower Resolution.\r\n",
        ppc, ppc * 12.5, int(s.resolution), need, double(s.maxParticles) / 1000000.0, need);
    return true;
}

// [FOAM] MEASURED: the whitewater pool against the births and lifetimes of the last pass.
bool poolPressureRule(DiagText& out, const FluidSettings& s, const DoctorInputs& in) {
    if (!s.wwEnable || s.wwMax <= 0) return false;
    const int64_t births = in.wwBirths;
    if (births <= 0) return false;
    // The life starts at one frame at 30 frames per second and grows to the longest lifetime among
    // the enabled whitewater kinds.
    float life = 1.0f / 30.0f;
    if (s.foamOn) life = std::max(life, float(s.foamLife));
    if (s.splashOn) life = std::max(life, float(s.sprayLife));
    if (s.bubbleOn) life = std::max(life, float(s.bubbleLife));
    if (s.mistOn) life = std::max(life, float(s.mistLife));
    // need is slots per frame of births times frames of life. Example: 20,000 births with 2 s of
    // life need 20,000 x 2 x 30 = 1.2M slots; a 1M pool is exceeded by more than 15%, so it is
    // reported.
    const double need = double(births) * double(life) * 30.0;
    // The pool size the engine reports wins; the setting is the fallback when none is reported.
    const double pool = in.wwPoolSize > 0 ? double(in.wwPoolSize) : double(s.wwMax);
    if (need > 1.15 * pool) {
        out.put(
            L"[FOAM] MEASURED: %d births last frame x %.1fs life needs about %.1fM slots, but the pool holds "
            L"%.1fM. Whitewater is recycling before it finishes its life, so foam pops out of existence "
            L"mid-shot instead of lacing. CURE: raise Whitewater particles, or lower the LIFETIMES - "
            L"lowering "
            L"Foam spawn will NOT help, it is a density dial and the births are already capped.\r\n",
            int(births), double(life), need / 1000000.0, pool / 1000000.0);
        return true;
    }
    // Reached only when births fit the pool; 92% occupancy counts as saturated.
    if (in.wwAlive > 0 && double(in.wwAlive) > 0.92 * pool) {
        out.put(
            L"[FOAM] MEASURED: the pool is %.0f%% full (%d of %.0f). At saturation every new foam particle "
            L"evicts a living one, which reads as a solid white sheet instead of lace. CURE: raise "
            L"Whitewater "
            L"particles, or lower the lifetimes.\r\n",
            100.0 * double(in.wwAlive) / pool, int(in.wwAlive), pool);
        return true;
    }
    return false;
}

// [NARROW BAND]: the water the fill made against what the domain holds now.
bool conservationRule(DiagText& out, const FluidSettings& s, const DoctorInputs& in) {
    const int64_t fill = in.lastFillCount;
    if (!s.narrowBand || fill <= 0) return false;
    const int64_t alive = in.particleCount;
    // Ballast is unsigned; it is capped at half of INT64_MAX so the sum with the particle count
    // keeps headroom in int64.
    const int64_t ballast = int64_t(std::min<uint64_t>(in.ballast, uint64_t(INT64_MAX / 2)));
    const int64_t held = alive + ballast;
    // The tolerance is 5% of the fill, but never less than 1,000 particles. Example: a fill of
    // 1,000,000 allows 50,000; holding 940,000 loses 60,000, which is reported as a loss.
    const int64_t tolerance = std::max<int64_t>(fill / 20, 1000);
    const int64_t lost = fill - held;
    if (lost > tolerance) {
        out.put(
            L"[NARROW BAND] WATER IS REALLY BEING LOST. The fill made %lld. The domain now holds %lld as "
            L"particles + %lld as grid ballast = %lld. %lld of it (%.0f%%) is gone - not parked in the grid, "
            L"gone. This is a solver fault, not a setting: untick NARROW BAND to finish the shot and send "
            L"this "
            L"log.\r\n",
            (long long)fill, (long long)alive, (long long)ballast, (long long)held, (long long)lost,
            100.0 * double(lost) / double(fill));
        return true;
    }
    // The same tolerance applies the other way: holding more than fill plus the tolerance is
    // reported as a gain.
    if (held - fill > tolerance) {
        out.put(
            L"[NARROW BAND] water is being INVENTED: fill %lld, now holding %lld (%lld alive + %lld "
            L"ballast). "
            L"The reseed is repaying more than was banked - the body will inflate upward. Send this log.\r\n",
            (long long)fill, (long long)held, (long long)alive, (long long)ballast);
        return true;
    }
    // A balance within tolerance is reported as confirmation but is not a finding.
    out.put(
        L"[NARROW BAND] mass conserved, measured: fill %lld = %lld alive + %lld standing in the grid as "
        L"ballast. "
        L"The low particle count is the band doing its job; the water is in the ballast column.\r\n",
        (long long)fill, (long long)alive, (long long)ballast);
    return false;
}

}  // namespace

// Rules and inline checks append in a fixed order. `finding` records whether any one of them
// counted; only then is the closing line left out.
void writeDoctorSection(DiagText& out, const FluidSettings& s, const DoctorInputs& in) {
    out.put(L"\r\n--- DOCTOR (what is wrong, in words) ---\r\n");
    bool finding = false;
    // The operator |= always evaluates its right side, so every rule writes its paragraph even
    // after an earlier finding.
    finding |= gridRule(out, s, in.particleCount);
    if (s.maxSubsteps <= 2) {
        out.put(
            L"[SOLVER] Max substeps %d (CFL %.2f): fast water crosses many cells per substep, the pressure "
            L"solve cannot keep up, density piles up against the floor and walls and the surface goes "
            L"ragged. "
            L"Lowering CFL CANNOT help while Max substeps is this low - the adapter is pinned. CURE: Max "
            L"substeps 6-8.\r\n",
            int(s.maxSubsteps), double(s.cfl));
        finding = true;
    }
    // The stalled flag chooses which cure is printed: more iterations for a plain miss, more
    // substeps for a stall.
    if (in.pressure.missFrames > 0) {
        const PressureSolveStats& p = in.pressure;
        out.put(
            L"[SOLVER] The pressure solve ended above its tolerance in %lld frame(s) since the last reset "
            L"(last frame: %d of %d substeps, worst %d iterations, relative residual %.2e against %.0e). "
            L"There the water is not incompressible: it loses or gains volume and can jitter. CURE: %ls\r\n",
            p.missFrames, p.misses, p.substeps, p.iterations, double(p.residual), double(p.tolerance),
            p.stalled ? L"the solve stalled, more iterations will not help - raise Min substeps, and send "
                        L"this log if it stays."
                      : L"raise Pressure iterations.");
        finding = true;
    }
    // Fires only when collision is on, colliders are picked and per-substep collider motion is
    // off.
    if (s.collisionOn && !s.colSubstepMotion && in.colliders > 0) {
        out.put(
            L"[COLLISION] %d collider(s) and MOVE COLLIDERS BETWEEN SUBSTEPS is OFF. The solid field is "
            L"voxelised once per frame, so all %d substeps solve against the wall's position at the START of "
            L"the frame. A collider that moves more than half a cell per frame TELEPORTS - water leaks "
            L"through "
            L"it and stairsteps against it, and raising Max substeps cannot help because every substep sees "
            L"the "
            L"same stale wall. CURE: tick MOVE COLLIDERS BETWEEN SUBSTEPS (costs CPU re-voxelisation per "
            L"substep).\r\n",
            in.colliders, int(s.maxSubsteps));
        finding = true;
    }
    // A sweep that overflowed is a finding; otherwise the position count is printed as information
    // and `finding` is left unchanged.
    if (s.collisionOn && in.colliders > 0 && s.sweepPositions > 0) {
        if (s.sweepOverflow > 0) {
            out.put(
                L"[COLLISION] the collider moved far enough this frame to need %d swept positions and the "
                L"cap "
                L"allowed 96. The swept mask has gaps, and a particle standing in one is never inside the "
                L"solid "
                L"at any sampled instant - it ends up on the far side. CURE: slow the collider, raise the "
                L"frame "
                L"rate, or lower Resolution so a cell is bigger.\r\n",
                int(s.sweepOverflow));
            finding = true;
        } else {
            out.put(
                L"Collider sweep: %d intermediate positions plotted this frame (half-cell spacing, no "
                L"gaps).\r\n",
                int(s.sweepPositions));
        }
    }
    if (s.wwEnable && s.foamSpawn <= s.splashSpawn) {
        out.put(
            L"[FOAM] Foam spawn %d vs Splash spawn %d: most whitewater is born as SPRAY, and Foam bind only "
            L"binds "
            L"FOAM - so no lace, no elasticity. CURE: Foam spawn well above Splash spawn.\r\n",
            int(s.foamSpawn), int(s.splashSpawn));
        finding = true;
    }
    finding |= poolPressureRule(out, s, in);
    finding |= conservationRule(out, s, in);
    // Any one of the six open walls counts.
    const bool anyOpen = s.openNegX || s.openPosX || s.openNegY || s.openPosY || s.openNegZ || s.openPosZ;
    if (s.narrowBand && anyOpen) {
        out.put(
            L"[NARROW BAND + DOMAIN EXIT] These two contradict each other. Narrow band holds the deep "
            L"interior "
            L"as grid BALLAST - no particles - and repays it in full whenever the surface reaches it. An "
            L"open "
            L"wall lets water leave, but a ballast cell has no particles to delete, so the interior cannot "
            L"drain: the tank refills itself from below while the surface falls. CURE: for a shot that pours "
            L"OUT of the domain, untick NARROW BAND. Keep the band for a closed tank, which is what it is "
            L"for.\r\n");
        finding = true;
    }
    // The inverse of the gate the Clusters row of the active-systems table uses, so the two
    // sections agree.
    if (s.clusterCells > 0 && s.clusterStiffness <= 0.001f) {
        out.put(
            L"[CLUSTERS] Cluster cells is %d but Cluster stiffness is 0, and the solver's gate is BOTH: "
            L"nothing "
            L"in the cluster system runs. The ids are still stamped and SHOW CLUSTERS still paints them, "
            L"which "
            L"is why it looks like it is working. CURE: Cluster stiffness 80-200, Break force about 3x that, "
            L"Ice "
            L"hardness 0.4-0.7.\r\n",
            int(s.clusterCells));
        finding = true;
    }
    if (s.wwEnable && s.foamBind < 0.05f) {
        out.put(L"[FOAM] Foam bind %.2f (off): foam stays isolated dots. CURE: 0.5-0.8.\r\n",
                double(s.foamBind));
        finding = true;
    }
    if (s.wwEnable && s.wwThresh > 90.0f) {
        out.put(
            L"[FOAM] Whitewater threshold %.0f is high - only violent water foams, crests look bare. CURE: "
            L"30-50 "
            L"for an ocean.\r\n",
            double(s.wwThresh));
        finding = true;
    }
    // The cache status text is searched for the marker the cache loader writes; the check needs
    // play-from-cache on as well.
    if (s.playFromCache && settingText(s.cacheText).find(L"NOT FOUND") != std::wstring::npos) {
        out.put(
            L"[CACHE] PLAY FROM CACHE is on but this frame's .pel file does not exist, so the LIVE sim is "
            L"showing instead. CURE: bake the frame range first (RUN OFFLINE SIM / .pel sequence export), "
            L"then "
            L"LOAD CACHE and pick the FIRST file.\r\n");
        finding = true;
    }
    // Checked whatever the whitewater switch says.
    if (s.sprayAirTurb < 0.05f) {
        out.put(L"[AIR] Spray air turbulence off: droplets fall like rods. CURE: 0.6-1.5.\r\n");
        finding = true;
    }
    // The granular paragraph ends the section early, so the closing line is skipped even when no
    // other rule fired.
    if (s.granular && s.grainYield > 20.0f) {
        out.put(
            L"[MATERIAL] GRANULAR with yield %.1f locks like packed sand and KEEPS the trail an object cut "
            L"through it - correct granular physics, not a bug. Untick GRANULAR for water.\r\n",
            double(s.grainYield));
        return;  // the paragraph takes the place of the closing line
    }
    if (!finding)
        out.put(L"settings look sane - if the look is still off, send this log with a screenshot.\r\n");
}

namespace {

// A row is judged by `pass` when it is set, else by `on`; rows that name a pass leave `on` null
// and it is never called for them.
struct ActiveSystemRow {
    const wchar_t* caption;
    const wchar_t* cost;
    bool (*on)(const FluidSettings& s, const DoctorInputs& in);
    // The step pass whose record gate decides the row (the step's pass table); null: `on` decides.
    const char* pass = nullptr;
};

// The step record the evaluation fills from these settings (without the engine setters that go
// with it): the pass gates read it as the step does.
StepParams gateRecord(const FluidSettings& s) {
    // The record is value-initialised first so that fields the fill does not set read as zero.
    StepParams p{};
    fillSettingsStepParams(p, s);
    return p;
}

// Each row is judged by its own condition alone (the indented rows too); a row naming a step
// pass is on when the step's table would run that pass for these settings.
const ActiveSystemRow kActiveSystems[] = {
    {L"WW2 classification", L"1 pass/particle/substep + foam-depth samples", nullptr, "foamClasses"},
    {L"Surface foam cohesion", L"2 passes/particle/substep, up to 216 neighbours each", nullptr,
     "foamBinding"},
    {L"  ...with friction hardening", L"one more exp() per particle per substep",
     [](const FluidSettings& s, const DoctorInputs&) { return s.hardeningH1 > 0.000001f; }},
    {L"Drucker-Prager plasticity", L"an SVD and a cone projection per particle per substep",
     [](const FluidSettings& s, const DoctorInputs&) { return s.dpPlasticFlow > 0.00001f; }},
    {L"AVALANCHE (its own solver)", L"a heightfield grid, entirely separate from the water",
     [](const FluidSettings& s, const DoctorInputs&) { return s.avOn != 0; }},
    {L"Deformation gradient F", L"9 floats + a compaction twin per particle",
     [](const FluidSettings& s, const DoctorInputs&) { return s.carryDefGrad != 0; }},
    {L"APIC affine transfer", L"9 floats/particle + 3 gradient reads in G2P",
     [](const FluidSettings& s, const DoctorInputs&) { return s.apic != 0; }},
    {L"Ocean foam FIELD (the lace engine)", L"1 field pass/frame at 384^2 - advect, coagulate, decay",
     [](const FluidSettings& s, const DoctorInputs&) { return s.foamField != 0; }},
    {L"  ...and foam climbing it", L"one gradient read per foam particle",
     [](const FluidSettings& s, const DoctorInputs&) { return s.foamClimb > 0.0001f; }},
    {L"Whitewater", L"4 passes over the WORKING SET (not the pool)", nullptr, "whitewater"},
    {L"Clusters", L"3 passes/particle/substep",
     [](const FluidSettings& s, const DoctorInputs&) {
         // Both conditions are needed: the cell count alone does not switch the system on.
         return s.clusterCells > 0 && s.clusterStiffness > 0.001f;
     }},
    {L"Ice / shape matching", L"3 more passes/particle/substep",
     [](const FluidSettings& s, const DoctorInputs&) { return s.iceHardness > 0.001f; }},
    {L"Temperature", L"1 grid pass + scatter", nullptr, "cellTemperature"},
    {L"Fire / embers", L"whitewater pool passes", nullptr, "combustion"},
    {L"Granular", L"inside G2P, no extra pass",
     [](const FluidSettings& s, const DoctorInputs&) { return s.granular != 0; }},
    {L"Sand bed", L"its own pool", nullptr, "sandBed"},
    {L"Wet map", L"1 grid pass per FRAME", nullptr, "wetMap"},
    {L"Two-level collision", L"CPU voxelisation x sub^2, GPU cost ~nil",
     [](const FluidSettings& s, const DoctorInputs&) { return s.colSub > 1; }},
    {L"Infinite ocean", L"mesh build only",
     [](const FluidSettings& s, const DoctorInputs&) { return s.oceanOn != 0; }},
    {L"Surface mesh", L"the marching pass - usually the biggest single cost",
     [](const FluidSettings& s, const DoctorInputs&) { return s.surfaceMesh != 0; }},
    {L"Dot cloud", L"a host mesh vertex per drawn particle (CPU)",
     [](const FluidSettings& s, const DoctorInputs&) { return s.dotCloud != 0; }},
    {L"Particle IDs", L"+8 bytes/particle VRAM",
     [](const FluidSettings& s, const DoctorInputs&) { return s.stableIds != 0; }},
    {L"Bodies vs colliders", L"1 CPU voxelisation per body per frame",
     [](const FluidSettings& s, const DoctorInputs& in) {
         // Also needs at least one floating body picked in the scene.
         return s.rigidVsCollider != 0 && in.floaters > 0;
     }},
};

}  // namespace

// Returns the number of rows printed, which is also the count shown on the summary line.
int writeActiveSystems(DiagText& out, const FluidSettings& s, const DoctorInputs& in) {
    out.put(L"\r\n--- ACTIVE SYSTEMS (what you are paying for) ---\r\n");
    int count = 0;
    // Built once and shared by every row that names a pass.
    const StepParams record = gateRecord(s);
    for (const ActiveSystemRow& row : kActiveSystems) {
        if (row.pass != nullptr ? !stepPassWanted(row.pass, record) : !row.on(s, in)) continue;
        // The caption is left-justified in 24 columns so that the cost column lines up.
        out.put(L"  ON   %-24ls  %ls\r\n", row.caption, row.cost);
        ++count;
    }
    if (count == 0) out.put(L"  (none - this is the bare solver)\r\n");
    out.put(L"  %d optional system(s) active. Everything not listed launches no kernels at all.\r\n", count);
    return count;
}

void writeFrameCost(DiagText& out, const FluidSettings& s) {
    // A negative or NaN loop time both fail this test and skip the whole section.
    if (!(s.substepLoopMs >= 0.0f)) return;  // the loop time was not measured
    const float t = s.stepMs;
    const float loop = s.substepLoopMs;
    // Whitewater and foam times are clamped at zero so that a missing measurement cannot raise the
    // remainder.
    const float ww = std::max(0.0f, float(s.wwMs));
    const float foam = std::max(0.0f, float(s.foamCohesionMs));
    // The remainder is what the three measured parts leave, clamped at zero. Example: 20 ms total,
    // 12 ms loop, 5 ms whitewater and 1 ms foam leave 2 ms, which is 10%.
    const float rest = std::max(0.0f, t - loop - ww - foam);
    // With no measurable frame time there is nothing to split: no percentages and no notes.
    const bool measured = t > 0.01f;
    // With no frame time the scale is 0, so every share prints as 0.0% rather than dividing by
    // zero.
    const float scale = measured ? 100.0f / t : 0.0f;
    out.put(L"\r\n--- WHERE THE FRAME WENT (%.2f ms total) ---\r\n", double(t));
    out.put(L"  substep loop   %7.2f ms   %4.1f%%   (pressure, P2G/G2P, %d substeps)\r\n", double(loop),
            double(loop * scale), int(s.substepsUsed));
    out.put(L"  whitewater     %7.2f ms   %4.1f%%   (4 passes over the WORKING SET)\r\n", double(ww),
            double(ww * scale));
    out.put(L"  foam cohesion  %7.2f ms   %4.1f%%   (up to 216 neighbours each)\r\n", double(foam),
            double(foam * scale));
    out.put(L"  rest           %7.2f ms   %4.1f%%   (mesher, display download, colliders)\r\n", double(rest),
            double(rest * scale));
    if (!measured) return;
    // Whitewater or foam above 35% of the frame, or the remainder above 45%, adds a note; several
    // notes can print together. Example: 8 ms of whitewater in a 20 ms frame passes the 7 ms mark.
    if (ww > 0.35f * t)
        out.put(
            L"  ^ WHITEWATER is most of the frame. Its cost follows the WORKING SET, not the pool setting - "
            L"read the whitewater line on the panel for how many slots are being stepped.\r\n");
    if (foam > 0.35f * t)
        out.put(
            L"  ^ FOAM COHESION is most of the frame. Lower Surface foam cohesion, or tick FOAM BIND: "
            L"SURFACE "
            L"ONLY - that stops the submerged column being binned at all.\r\n");
    if (rest > 0.45f * t)
        out.put(
            L"  ^ the SIMULATION is not the bottleneck - most of the frame is display or meshing. Lower "
            L"Viewport "
            L"particles first.\r\n");
}
