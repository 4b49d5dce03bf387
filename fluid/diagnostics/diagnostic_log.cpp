// The diagnostic log: gathers the engine's values, then formats the sections in order and writes
// the file in one piece.
#include "fluid/diagnostics/diagnostic_log.h"
#include "fluid/diagnostics/diagnostics_link_table.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "fluid/engine/device_probe.h"
#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/engine/probes.h"
#include "fluid/engine/solver_memory.h"
#include "fluid/mesher/mesher.h"
#include "fluid/scene/node_lists.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/whitewater/whitewater_pool.h"
#include "platform/win/files.h"

namespace {
// Size in wide characters of the buffer the VRAM bill is formatted into. The last slot is forced
// to a terminator afterwards, so at most 899 characters of the bill reach the log.
constexpr int kVramBillChars = 900;

// Returns one flag from a packed word, where index 0 is the lowest bit. For word 0x500, bit(word,
// 8) and bit(word, 10) give 1 and bit(word, 9) gives 0.
int bit(int32_t word, int index) {
    return (word >> index) & 1;
}
// Turns any nonzero setting into 1, so flags print as 0 or 1 whatever they hold: -1 and 7 both
// print 1.
int on(int32_t v) {
    return v != 0 ? 1 : 0;
}
// Only x, y and z are tested and w is ignored, so a non-finite w never marks a particle as broken.
bool finite3(const float4& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
}  // namespace

// Reads positions and velocities back through the callback, at most kCensusChunk particles at a
// time. It counts non-finite positions, non-finite velocities and positions outside the domain
// padded by one unit, and keeps the largest finite speed. It returns an empty census with taken
// false in four cases: the count is not positive, read is null, the buffers cannot be allocated,
// or any read returns fewer particles than asked.
ParticleCensus takeParticleCensus(int count, float domX, float domY, float domZ, ParticleChunkReader read) {
    ParticleCensus c;
    // A default census has taken false, so formatDiagnosticLog leaves the census lines out.
    if (count <= 0 || !read) return c;
    std::vector<float4> pos, vel;
    try {
        // The buffers hold one chunk, never the whole count, so memory stays bounded however many
        // particles live. A count of 10 below the chunk size gives buffers of 10.
        const size_t chunk = size_t(std::min(count, kCensusChunk));
        pos.resize(chunk);
        vel.resize(chunk);
    } catch (const std::bad_alloc&) {
        return c;
    }
    // The domain is centred on zero in x and y and starts at z = 0, with one unit of slack on
    // every side. For example, domX 10 accepts x from -6 to 6.
    const float xLo = -domX / 2 - 1, xHi = domX / 2 + 1;
    const float yLo = -domY / 2 - 1, yHi = domY / 2 + 1;
    const float zLo = -1.f, zHi = domZ + 1;
    double maxSq = 0.0;
    bool kept = false;
    // Each pass reads min(remaining, buffer size) particles. With a 100000-slot buffer and count
    // 250000, the passes read 100000, 100000 and 50000.
    for (int first = 0; first < count;) {
        const int want = std::min(count - first, int(pos.size()));
        // One short read throws away everything counted so far, because partial numbers would look
        // like a complete census.
        if (read(first, pos.data(), vel.data(), want) != want) return ParticleCensus{};
        for (int i = 0; i < want; ++i) {
            const float4& p = pos[size_t(i)];
            const float4& v = vel[size_t(i)];
            // A particle with a non-finite position is counted once and skips both the speed test
            // and the bounds test. Comparisons with NaN are false, so the bounds test would not
            // catch it anyway.
            if (!finite3(p)) {
                ++c.nanPos;
                continue;
            }
            // A non-finite velocity is counted but still goes through the bounds test below, so
            // one particle can show in both nanVel and outside.
            if (!finite3(v)) {
                ++c.nanVel;
            } else {
                // The squared speed is summed in double so that large components cannot overflow
                // float. A component of 1e20 squares to 1e40, which is beyond float's range. Only
                // the maximum is kept, and its square root is taken once at the end.
                const double sq = double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z;
                // kept records whether any finite velocity has been seen yet; the first one seeds
                // the maximum instead of comparing against 0.
                maxSq = kept ? std::max(maxSq, sq) : sq;
                kept = true;
            }
            if (p.x < xLo || p.x > xHi || p.y < yLo || p.y > yHi || p.z < zLo || p.z > zHi) ++c.outside;
        }
        first += want;
    }
    c.taken = true;
    // alive is the count that was asked for, so it includes the particles counted in nanPos and
    // nanVel.
    c.alive = count;
    // When no particle has a finite velocity, the maximum speed reports 0.
    c.maxSpeed = kept ? float(std::sqrt(maxSq)) : 0.f;
    return c;
}

// Collects the engine and scene values the log needs into one snapshot before any text is
// formatted, so the section writers take their engine values from it.
DiagnosticSnapshot gatherDiagnosticSnapshot(const FluidSettings& s) {
    DiagnosticSnapshot d;
    // Telemetry can fail. telemetryOk false makes the header print UNAVAILABLE beside whatever
    // values the outputs hold.
    d.telemetryOk = queryGpuTelemetry(&d.tempC, &d.loadPercent, &d.vramUsedGB, &d.vramTotalGB);
    const wchar_t* error = getSetupError();
    // A null setup error becomes an empty string, so the header can always print it with %ls.
    d.setupError = error ? error : L"";
    d.deviceLost = isDeviceLost();
    // The doctor inputs are gathered before the census because the census takes its particle count
    // from them.
    d.doctor = gatherDoctorInputs();
    getParticleLedger(&d.nbBirths, &d.bandCull, &d.openWall, &d.purge);
    d.mintedIds = readMintedIdCount();
    getFillStats(&d.fillAsked, &d.fillMade, &d.fillStatus);
    d.fillCap = getFillCap();
    getFillBox(d.fillDims, &d.fillPerCell);
    getTagCensus(d.tagCensus);
    // The census reads particles back from the device, so it is skipped once the device is lost.
    // census.taken then stays false and the census lines are omitted.
    if (!d.deviceLost)
        d.census = takeParticleCensus(d.doctor.particleCount, s.domX, s.domY, s.domZ, &readParticlesAt);
    d.meshCoarsened = getMesherCoarsened();
    d.emitters = int(scenePicks.emitterNodes.size());
    getSolidCensus(&d.solidCells, &d.foundInside, &d.deleted);
    d.wwRoom = getWhitewaterRoom();
    // The bill is formatted into a zero-filled fixed buffer and its last slot is zeroed
    // afterwards. The copy into vramBill therefore always finds a terminator, even if the
    // formatter fills the whole buffer.
    std::vector<wchar_t> bill(kVramBillChars, L'\0');
    formatVramBill(bill.data(), kVramBillChars);
    bill.back() = L'\0';
    d.vramBill = bill.data();
    // The return value gates the FOUNTAIN AUTOPSY section. The cell, excess and vent values are
    // only printed when it is true.
    d.autopsy = readFountainAutopsy(&d.firedCells, &d.worstOver, &d.vent, &d.upSpeed);
    return d;
}

namespace {

// Writes the infinite-ocean and fill lines. Nothing at all is written, not even the ocean lines,
// unless the last fill asked for at least one particle.
void fillAccounting(DiagText& out, const FluidSettings& s, const DiagnosticSnapshot& d) {
    if (d.fillAsked <= 0) return;
    out.put(
        L"Infinite ocean: %ls | horizon %.0f domain widths | rings %d | level typed %.2f used %.2f | follow "
        L"fill "
        L"%d | last built %d tris\r\n",
        s.oceanOn ? L"ON" : L"off", double(s.oceanHorizon), int(s.oceanRings), double(s.oceanLevel),
        double(s.oceanLevelUsed), on(s.oceanFollowFill), int(s.oceanTriangles));
    if (s.oceanOn) {
        // One cell's width along x, used to turn the overlap from cells into scene units. It is 0
        // when the grid or domain is unset. With domX 10 and gridNx 200 the cell is 0.05, so an
        // overlap of 2 cells prints 0.1 units.
        const float cell = s.gridNx > 0 && s.domX > 0 ? s.domX / float(s.gridNx) : 0.f;
        // Estimated undrawn band at the wall, in cells: the reciprocal of mesh detail plus the
        // splat radius. Detail at or below 0.01 counts as 1 to avoid a huge reciprocal. Detail 2
        // with radius 1.5 gives 2.0 cells, and an overlap of 1.5 is then flagged because 2.0 >
        // 1.501.
        const float undrawn = (s.meshDetail > 0.01f ? 1.f / s.meshDetail : 1.f) + s.meshSplatRadius;
        out.put(
            L"  join: overlap %.2f cells (%.1f units) | the mesher leaves about %.2f cells undrawn at the "
            L"wall%ls\r\n",
            double(s.oceanJoinOverlap), double(s.oceanJoinOverlap * cell), double(undrawn),
            undrawn > s.oceanJoinOverlap + 0.001f ? L"  <-- OVERLAP IS TOO SMALL, raise it" : L"");
        if (!s.surfaceMesh)
            out.put(
                L"  ^ BUILD SURFACE MESH is off, so there is no domain surface for the sheet to join to - "
                L"the "
                L"sheet is the only water being built\r\n");
        // Follow-fill wins: while it is on, the typed water level is never checked against the
        // domain height.
        if (s.oceanFollowFill)
            out.put(
                L"  ^ FOLLOW FILL LEVEL is on, so the height is MEASURED from the water (%.2f) and the Water "
                L"level slider is ignored. Untick it to place the sea by hand\r\n",
                double(s.oceanLevelUsed));
        else if (s.oceanLevel > s.domZ || s.oceanLevel < -s.domZ)
            out.put(
                L"  ^ the sea is at z %.2f while the domain is only %.2f tall - the sheet is being built far "
                L"outside the box and is probably out of frame\r\n",
                double(s.oceanLevel), double(s.domZ));
    } else {
        out.put(
            L"  ^ Water level moves the INFINITE OCEAN sheet, and that sheet is not being built. It changes "
            L"nothing until INFINITE OCEAN is ticked\r\n");
    }
    const std::wstring fillText = settingText(s.fillText);
    if (!fillText.empty()) out.put(L"  %ls\r\n", fillText.c_str());
    out.put(L"Fill: asked for %lld, made %lld", (long long)d.fillAsked, (long long)d.fillMade);
    // fillStatus 1 means the Max particles cap stopped the fill and 2 means the candidate ceiling
    // did. Any other status with a shortfall is put down to solid cells or the fill box.
    if (d.fillStatus == 1) {
        out.put(L"  <- STOPPED BY 'Max particles' (%lld in the solver", (long long)d.fillCap);
        // The solver's cap and the slider can differ until the solver is rebuilt. The slider value
        // is printed inside the same parenthesis that the next line closes.
        if (d.fillCap != int64_t(s.maxParticles))
            out.put(L", %d on the slider - the solver has not been rebuilt at the slider's value",
                    int(s.maxParticles));
        out.put(L"). Raise it and RESET.");
    } else if (d.fillStatus == 2) {
        out.put(L"  <- stopped by the 384M candidate ceiling");
    } else if (d.fillMade < d.fillAsked) {
        out.put(L"  <- the rest fell in solid cells or outside the fill box");
    }
    out.put(L"\r\n");
    // The box lines need a recorded box and a positive per-voxel count, which also keeps the
    // division by fillPerCell below away from zero.
    if (d.fillDims[0] > 0 && d.fillPerCell > 0) {
        out.put(L"  box %d x %d x %d cells x %d per voxel\r\n", d.fillDims[0], d.fillDims[1], d.fillDims[2],
                d.fillPerCell);
        // The advice is printed only when nothing capped the fill, since only then is the count
        // set by the box size alone.
        if (d.fillStatus == 0) {
            out.put(L"  ^ NOTHING capped this. The count IS the box, so the box is what to change:\r\n");
            out.put(L"     Fill height  %.3f = %d cells deep of the domain\r\n", double(s.fillHeight),
                    s.resolution <= 0 ? 0 : d.fillDims[2]);
            // Factor to the full 16 per voxel: 4 per voxel prints x4.0.
            out.put(L"     Particles per voxel %d of 16 -> x%.1f\r\n", d.fillPerCell,
                    16.0 / double(d.fillPerCell));
            out.put(
                L"     Raising Resolution makes cells SMALLER, so the same box holds more of them - but it "
                L"costs "
                L"the cube in grid memory\r\n");
        }
    }
}

// The solver line: the pressure solve of the last step (its worst substep) and its misses.
void pressureSolveLine(DiagText& out, const FluidSettings& s, const PressureSolveStats& p) {
    // A negative residual marks that no solve ran in the last step, so only the iteration budget
    // is printed.
    if (p.residual < 0.0f) {
        out.put(L"Pressure solve: no solve in the last step | budget %d iterations\r\n",
                int(s.pressureIters));
        return;
    }
    out.put(
        L"Pressure solve: worst substep %d iterations (budget %d) | relative residual %.2e (tolerance %.0e)",
        p.iterations, int(s.pressureIters), double(p.residual), double(p.tolerance));
    // Miss details print only when a substep missed. stalled chooses between the two reasons.
    if (p.misses > 0)
        out.put(L" | MISSED in %d of %d substeps (%ls)", p.misses, p.substeps,
                p.stalled ? L"stalled" : L"budget spent");
    out.put(L" | frames missed since reset: %lld\r\n", p.missFrames);
}

// Writes the domain, substep, pressure-solve and display-pipeline state lines, mostly as raw
// setting values.
void displayState(DiagText& out, const FluidSettings& s, const DiagnosticSnapshot& d) {
    out.put(L"Domain: %d res, %.3f x %.3f x %.3f\r\n", int(s.resolution), double(s.domX), double(s.domY),
            double(s.domZ));
    out.put(L"Substeps: min %d max %d | CFL %.3f\r\n", int(s.substeps), int(s.maxSubsteps), double(s.cfl));
    pressureSolveLine(out, s, d.doctor.pressure);
    out.put(L"Debug channel: %d (0 speed / 1 temperature / 2 vorticity / 3 density / 4 tear-risk)\r\n",
            int(s.debugChannel));
    out.put(L"Color by speed: %d | by temperature: %d | point display: %d\r\n", on(s.colorBySpeed),
            on(s.colorByTemp), on(s.pointDisplay));
    const std::wstring colorText = settingText(s.colorText);
    out.put(L"%ls\r\n", colorText.empty() ? L"color: (no particles staged)" : colorText.c_str());
    // displayPathBits packs the display flags. The two lines below read bits 0-3 as markers, 4-7
    // as paths and 8-10 as lamps.
    const int32_t bits = s.displayPathBits;
    out.put(L"lamps: display=%d gw=%d markers=%d\r\n", bit(bits, 8), bit(bits, 9), bit(bits, 10));
    out.put(
        L"paths: staged=%d dotmesh=%d tets=%d surface=%d | markers spd=%d tmp=%d ptdisp=%d cache=%d | "
        L"sharedRef "
        L"%.2f\r\n",
        bit(bits, 4), bit(bits, 5), bit(bits, 6), bit(bits, 7), bit(bits, 0), bit(bits, 1), bit(bits, 2),
        bit(bits, 3), double(s.sharedRefSpeed));
    out.put(L"ramp: manual=%d %.1f..%.1f | rank=%d | channelRamp=%d chActive=%d | pct %.2f bias %.2f\r\n",
            on(s.rampManual), double(s.rampMin), double(s.rampMax), on(s.rankColour), on(s.channelRamp),
            int(s.rampChannel), double(s.rampWhitePoint), double(s.rampBias));
    out.put(L"display: surfaceMesh=%d showPts=%d meshVC=%d meshInVP=%d showWW=%d sand=%d dotCloud=%d\r\n",
            on(s.surfaceMesh), on(s.meshShowPoints), int(s.meshColorMode), on(s.meshInViewport), on(s.showWW),
            on(s.sandBed), on(s.dotCloud));
    out.put(L"cloud: verts=%d ticksArmed=%d emitterOnly=%d\r\n", int(s.cloudVerts), int(s.nodeTicksState),
            int(s.emitterOnly));
    // A dot shape of 1 is octa and 2 or more is sphere. Any other value, including negative ones,
    // stays tetra.
    const wchar_t* shape = L"tetra";
    int verts = 4, faces = 4;
    if (s.dotShape == 1) {
        shape = L"octa";
        verts = 6;
        faces = 8;
    } else if (s.dotShape >= 2) {
        shape = L"sphere";
        verts = 12;
        faces = 20;
    }
    // Any colour mode switches to the larger per-face and per-vertex sizes, including a display
    // channel of 0 or above.
    const bool colours = s.colorBySpeed || s.colorByTemp || s.displayChannel >= 0;
    // Bytes per drawn particle are 2.5 × (face bytes × faces + vertex bytes × verts). A plain
    // tetra gives 2.5 × (64 + 48) = 280 B; with colour it is 2.5 × (112 + 96) = 520 B. A coloured
    // sphere gives 2.5 × (560 + 288) = 2120 B.
    const double bytes = colours ? 2.5 * (28.0 * faces + 24.0 * verts) : 2.5 * (16.0 * faces + 12.0 * verts);
    out.put(
        L"  shape: %ls - %d verts + %d faces each, %.0f B per drawn particle%ls | asking %.2f GB of "
        L"host-side "
        L"mesh\r\n",
        shape, verts, faces, bytes, colours ? L" (colour arrays doubled it)" : L"",
        double(s.renderMeshAskGB));
    if (s.cloudReduced)
        out.put(
            L"  ^ THE COUNT WAS REDUCED TO FIT FREE RAM. This memory is a host mesh, not this plugin's VRAM, "
            L"and it is built one element at a time on one CPU thread every redraw - which is what a frozen "
            L"viewport is. Use POINT DISPLAY or the tetra, or lower Dot cloud ceiling.\r\n");
    if (s.cloudStrided)
        out.put(
            L"  ^ the cloud is drawing a STRIDED SAMPLE, not every particle. Every drawn dot is a vertex in "
            L"a host "
            L"mesh, and that memory is the driver's, not this plugin's - it is what the 'unaccounted' GB in "
            L"the "
            L"VRAM bill mostly is.\r\n");
    out.put(L"emit: want=%d made=%d rate=%.0fk\r\n", int(s.emitWanted), int(s.emitMade), double(s.emitRate));
    const std::wstring cacheText = settingText(s.cacheText);
    if (!cacheText.empty()) out.put(L"%ls\r\n", cacheText.c_str());
}

// Writes the thermal, granular, material and ramp-refit lines, then a blank line that ends the
// block.
void materialsAndHeat(DiagText& out, const FluidSettings& s) {
    out.put(L"Thermal enabled: %d | Granular: %d (yield %.2f, cohesion %.2f)\r\n", on(s.thermalOn),
            on(s.granular), double(s.grainYield), double(s.grainCohesion));
    out.put(L"Materials: separation %.2f | source speed %.1f | emit %d | surface tension %.2f\r\n",
            double(s.densitySeparation), double(s.pourSpeed), on(s.sourcePour), double(s.cohesion));
    if (s.rampRefitted)
        out.put(
            L"  ^ COLOUR WINDOW REFITTED: the ramp is using %.1f..%.1f, not the typed window. White means "
            L"the "
            L"fastest thing in the shot, not 300.\r\n",
            double(s.rampRefitMin), double(s.rampRefitMax));
    out.put(
        L"  thermal rates: coolSurf %.4f /s | coolCore %.4f /s | conduct %.3f | sixFaceCrust %d | "
        L"coldRigidity "
        L"%.2f | sleep %.2f\r\n",
        double(s.surfaceCooling), double(s.coreCooling), double(s.heatConduction), on(s.crustAllFaces),
        double(s.coldRigidity), double(s.sleepThreshold));
    // Rates at or below 0.00001 count as zero. The warning is given only while thermal simulation
    // is on.
    if (s.thermalOn && s.surfaceCooling <= 0.00001f && s.coreCooling <= 0.00001f)
        out.put(
            L"  ^ BOTH COOLING RATES ARE ZERO: temperature can never fall, so every particle stays at the "
            L"value "
            L"it was born with and the heat ramp is one flat color. CURE: Surface cooling 0.05-0.30 for "
            L"lava.\r\n");
    out.put(L"\r\n");
}

void surfaceMeshSection(DiagText& out, const FluidSettings& s, const DiagnosticSnapshot& d) {
    out.put(L"Surface mesh: %d | method %d (0 blobby / 1 smooth Zhu-Bridson)\r\n", on(s.surfaceMesh),
            int(s.meshMode));
    out.put(L"  detail x%.2f (used x%.2f)%ls | iso %.3f | radius %.2f cells | smooth %.2f\r\n",
            double(s.meshDetail), double(s.meshDetailUsed),
            d.meshCoarsened != 0 ? L"  <-- AUTO-REDUCED to fit VRAM" : L"", double(s.meshIsoLevel),
            double(s.meshSplatRadius), double(s.meshSmooth));
    out.put(L"  weld %d | vcolor %d | triangles %d | faces re-oriented %d\r\n", on(s.meshWeld),
            int(s.meshColorMode), int(s.meshTriangles), int(s.facesReoriented));
    out.put(L"  surface time: total %.1f ms | velocity channel %.1f ms\r\n", double(s.surfaceMs),
            double(s.surfaceVelMs));
    // Counts the material IDs that have faces, and the total face count. The total decides whether
    // the per-ID line and the separation advice print.
    int idsInUse = 0;
    int64_t faces = 0;
    // This loop sums every entry, while the print loop below reads only entries 0 to 17 as IDs 1
    // to 18.
    for (int32_t n : s.facesById) {
        if (n > 0) ++idsInUse;
        faces += n;
    }
    out.put(L"  substance passes: %d | substance grid: %ls | material IDs in use: %d\r\n",
            int(s.substancePasses), s.substanceGridOk ? L"downloaded" : L"NOT AVAILABLE", idsInUse);
    if (faces > 0) {
        out.put(L"  faces by host material ID:");
        for (int id = 1; id <= 18; ++id)
            if (s.facesById[id - 1] > 0) out.put(L"  %d=%d", id, int(s.facesById[id - 1]));
        out.put(L"\r\n");
        if (s.cacheSubstanceWarn)
            out.put(
                L"  ^ CACHE PLAYBACK: the .pel format carries no material\r\n    channel, so the substance "
                L"labels "
                L"on the GPU are not\r\n    the ones this frame was simulated with. Re-simulate\r\n    to "
                L"see the "
                L"substances separated.\r\n");
        // Only IDs with at least one face are counted, so a single one means the mesh is not
        // separated by substance.
        if (idsInUse <= 1)
            out.put(
                L"  ^ ONE ID ONLY - the substances are NOT separated in the mesh. Either the scene has a "
                L"single "
                L"substance, or the material grid did not download (line above).\r\n");
        else
            out.put(
                L"  ^ the substances ARE separated in the mesh. To SEE it the object needs a "
                L"Multi/Sub-Object "
                L"material with that many slots - one Standard material paints every id the same "
                L"colour.\r\n");
    }
    out.put(L"  foam shell: %d (iso %.3f, radius %.2f)\r\n", on(s.meshFoamLayer), double(s.meshFoamIso),
            double(s.meshFoamRadius));
    out.put(L"\r\n");
}

// Writes the collider, cache, probe and solid-grid lines, and warns when colliders produce no
// solid cells.
void sceneSection(DiagText& out, const FluidSettings& s, const DiagnosticSnapshot& d) {
    out.put(L"Colliders: %d | Floating bodies: %d (enabled: %d) | Emitters: %d\r\n", d.doctor.colliders,
            d.doctor.floaters, on(s.rigidOn), d.emitters);
    out.put(L"Flicker trace: sim %d | drawn %d | min drawn %d | resets %d\r\n", int(s.particleCount),
            int(s.drawnCount), int(s.minDrawnCount), int(s.resetCount));
    out.put(L"RAM cache: %d frames | %.2f GB | budget %d GB\r\n", int(s.ramCacheFrames),
            double(s.ramCacheUsedGB), int(s.ramCacheGB));
    out.put(
        L"  probe (first body): submerged %d / %d voxels = frac %.3f | density %.3f | waterline cell %d\r\n",
        int(s.probeSubmerged), int(s.probeVoxels), double(s.probeFraction), double(s.rigidDensity),
        int(s.probeWaterline));
    out.put(L"Collision proxy: %d (0 concave/1 convex/2 box) | Purge inside solids: %d\r\n", int(s.colProxy),
            on(s.colPurge));
    out.put(L"Solid grid: asked %dx | using %dx | %d MB | grid-wall setting %% %d | opened %d cells\r\n",
            int(s.colSub), int(s.colSubUsed), int(s.solidGridMB), int(s.colGridFill), int(s.gridFillOpened));
    // The cell count is multiplied in double so the product cannot overflow int, and the > 1 guard
    // prints 0% for an empty grid. A 256 × 256 × 128 grid has 8,388,608 cells, and 83,886 solid
    // cells print as 1.00%.
    const double cells = double(s.gridNx) * double(s.gridNy) * double(s.gridNz);
    out.put(
        L"Solid CENSUS: %lld cells are solid (%.2f%% of the grid) | %d particle(s) found inside a solid last "
        L"frame, %d of them deleted as unreachable\r\n",
        (long long)d.solidCells, cells > 1.0 ? 100.0 * double(d.solidCells) / cells : 0.0, d.foundInside,
        d.deleted);
    // The warning needs all three: at least one collider, collision on, and a census of zero solid
    // cells.
    if (d.doctor.colliders > 0 && s.collisionOn && d.solidCells == 0)
        out.put(
            L"  ^ THE COLLIDER IS NOT VOXELISING. There are colliders and COLLISION ENABLED is on, but not "
            L"one "
            L"cell of the solid field is solid - so nothing can collide and nothing can be purged. Check the "
            L"object is closed geometry and that it overlaps the domain box.\r\n");
    out.put(L"Bodies vs colliders: %d | bodies in contact this frame: %d\r\n", on(s.rigidVsCollider),
            int(s.bodiesInContact));
}

void displayNotes(DiagText& out, const FluidSettings& s, const DiagnosticSnapshot& d) {
    if (s.flatMode)
        out.put(
            L"  FLAT MODE is ON: the whole display pipeline is skipped (v3.03 - it had no write before that "
            L"and "
            L"never worked)\r\n");
    // Fires only when bodies-vs-colliders is on, there are floaters, the collider list is longer
    // than the floater list and no body touched anything this frame.
    if (s.rigidVsCollider && d.doctor.floaters > 0 && d.doctor.colliders > d.doctor.floaters &&
        s.bodiesInContact == 0)
        out.put(
            L"  ^ nothing is touching. A body only lands on a COLLIDER, and a floating body is not one - the "
            L"hull or deck has to be in ADD SELECTED OBJECTS under COLLISION\r\n");
    // A used factor below the asked one means the fine solid grid was cut down to fit.
    if (s.colSub > 1 && s.colSubUsed < s.colSub)
        out.put(
            L"  ^ REDUCED: %dx would exceed the fine-grid cell budget at this resolution. Lower the domain "
            L"resolution or accept %dx\r\n",
            int(s.colSub), int(s.colSubUsed));
    if (s.colSub <= 1 && s.colGridFill > 0)
        out.put(
            L"  ^ Grid wall at fill %% does NOTHING at 1x: with no fine grid a cell is either touched or "
            L"not, "
            L"and there is no fraction to test\r\n");
    // Warns when a fine grid and a fill percentage are set but no cell was opened while solid
    // interiors is on.
    if (s.colSub > 1 && s.colGridFill > 0 && s.gridFillOpened == 0 && s.solidInteriors)
        out.put(
            L"  ^ the fill %% opened NOTHING. SOLID INTERIORS is on, and the interior flood runs on the "
            L"FLUID "
            L"grid - a gap narrower than one fluid cell reads to it as enclosed and is filled before this "
            L"test "
            L"is reached. For a city proxy, turn SOLID INTERIORS off\r\n");
}

void whitewaterSection(DiagText& out, const FluidSettings& s, const DiagnosticSnapshot& d) {
    const int32_t pool = d.doctor.wwPoolSize, alive = d.doctor.wwAlive, births = d.doctor.wwBirths;
    const int32_t room = d.wwRoom;
    out.put(L"Whitewater: enabled %d | max %d | speed threshold %.2f | splash spawn %d\r\n", on(s.wwEnable),
            int(s.wwMax), double(s.wwThresh), int(s.splashSpawn));
    out.put(
        L"  ww POOL: allocated %d (setting %d) | alive %d | births last pass %d | systems F%d S%d B%d "
        L"M%d\r\n",
        pool, int(s.wwMax), alive, births, on(s.foamOn), on(s.splashOn), on(s.bubbleOn), on(s.mistOn));
    // room is the stepped part of the pool, and both percentages are guarded against zero. With
    // pool 1,000,000, room 250,000 and alive 50,000, it prints 25.0% stepped and 20.0% of the
    // stepped range alive.
    out.put(
        L"  ww WORK: %d slots stepped of %d reserved (%.1f%%) | alive %d = %.1f%% of the stepped range\r\n",
        room, pool, pool > 0 ? 100.0 * double(room) / double(pool) : 0.0, alive,
        room > 0 ? 100.0 * double(alive) / double(room) : 0.0);
    if (pool > 0 && room < pool)
        out.put(
            L"  ^ the rest of the pool costs NOTHING per frame. Raising Whitewater particles reserves "
            L"memory; it "
            L"no longer buys work\r\n");
    // The pool is costed at 52 bytes per slot. The product is taken in 64 bits because an int
    // would overflow above about 41 million slots. It is divided by 2^30, so a pool of 16,777,216
    // prints 0.8 GB.
    const double poolGB = double(int64_t(pool) * 52) / double(1ull << 30);
    out.put(L"  ww POOL MEMORY: %.1f GB of VRAM at 52 B/particle\r\n", poolGB);
    if (!s.wwEnable)
        out.put(
            L"  ^ WHITEWATER IS OFF, so this pool is now the 64K floor rather than the slider's value. "
            L"Before "
            L"v3.90 the full pool was reserved even when the feature was off.\r\n");
    if (poolGB > 8.0)
        out.put(
            L"  ^ that is most of a 24 GB card. If VRAM reads full above, LOWER 'Whitewater particles' or "
            L"tick "
            L"WHITEWATER POOL IN SYSTEM RAM.\r\n");
    // The VRAM bill captured in the snapshot is written here verbatim, between the pool-memory
    // advice and the clamp check.
    out.putWide(d.vramBill);
    // An allocated pool smaller than the setting means the allocation was clamped.
    if (pool < s.wwMax)
        out.put(L"  ^ the pool was SILENTLY CLAMPED to %d - the setting %d was never allocated\r\n", pool,
                int(s.wwMax));
    // A drawn limit of 0 never triggers this warning.
    if (alive > s.wwDrawn && s.wwDrawn > 0)
        out.put(L"  ^ %d alive but only %d drawn/rendered - raise Whitewater drawn / rendered\r\n", alive,
                int(s.wwDrawn));
    if (s.wwPoolPlace == 1)
        out.put(L"  ^ pool is in SYSTEM RAM (zero-copy over PCIe - slower than VRAM)\r\n");
    else if (s.wwPoolPlace == -1)
        out.put(L"  ^ SYSTEM RAM pool was REQUESTED but could not be pinned - fell back to VRAM\r\n");
    // Integer division sets the survival bar at a quarter of births. For 10 births, it warns when
    // fewer than 2 are alive. For 3 or fewer births the bar is 0, so it never warns.
    if (births > 0 && alive < births / 4)
        out.put(
            L"  ^ births ARE happening (%d) but almost nothing survives: look at LIFETIMES and the free "
            L"list, not "
            L"at emission\r\n",
            births);
    if (births == 0 && s.wwEnable)
        out.put(
            L"  ^ ZERO births: emission never fired - threshold too high, or every criterion scored below "
            L"the "
            L"dice\r\n");
}

// Prints the last frame's fountain probe and a fixed key for reading it, only when the autopsy
// read succeeded.
void fountainAutopsy(DiagText& out, const DiagnosticSnapshot& d) {
    if (!d.autopsy) return;
    const VentProbe& v = d.vent;
    out.put(L"\r\nFOUNTAIN AUTOPSY (last frame)\r\n");
    out.put(L"  volume-correction fired in %d cells | worst over = %.3f\r\n", d.firedCells,
            double(d.worstOver));
    out.put(L"  strongest up-vent: cell (%.0f,%.0f,%.0f)  upSpeed %.2f\r\n", double(v.i), double(v.j),
            double(v.k), double(d.upSpeed));
    out.put(L"    rho here %.2f | rho below %.2f (rest 8) | wallSquashed %.0f\r\n", double(v.density),
            double(v.densityBelow), double(v.onFloor));
    out.put(L"    p here %.3f | p below %.3f  (below >> here = pressure pushes up)\r\n", double(v.pressure),
            double(v.pressureBelow));
    out.put(L"  VERDICT: fired>0 & rho-below>9.5 -> volume term is the pusher;\r\n");
    out.put(L"           fired==0 & p-below>>p-here -> pressure residual;\r\n");
    out.put(L"           both quiet -> position-based (separation/cohesion).\r\n");
}

}  // namespace

// Writes the whole log in a fixed order. The header, GPU and device state come first, then the
// particle accounting and the settings sections, and the build stamp comes last. Every value comes
// from the settings or the snapshot passed in.
void formatDiagnosticLog(DiagText& out, const FluidSettings& s, const DiagnosticSnapshot& d) {
    const int n = d.doctor.particleCount;
    out.put(L"PellimarFX Vozova v3.90 - diagnostic log\r\n");
    out.put(L"============================\r\n\r\n");
    out.put(L"Particles (fluid): %d\r\n", n);
    out.put(L"GPU: %ls | temp %dC | util %d%% | VRAM %.1f / %.1f GB\r\n",
            d.telemetryOk ? L"OK" : L"UNAVAILABLE", d.tempC, d.loadPercent, d.vramUsedGB, d.vramTotalGB);
    out.put(L"Last CUDA error: %ls\r\n", d.setupError.c_str());
    if (d.deviceLost)
        out.put(
            L"*** CUDA DEVICE LOST (driver reset / TDR) - the GPU context is dead; restart the host ***\r\n");
    out.put(L"\r\n");
    out.put(L"Particle ledger since reset: NB births %lld | band cull %lld | open-wall %lld | purge %lld\r\n",
            (long long)d.nbBirths, (long long)d.bandCull, (long long)d.openWall, (long long)d.purge);
    // A minted count of zero is read as IDs not being issued, so the channel is reported as the
    // array-index fallback.
    out.put(L"Particle ID: minted %u (lifetime, never reused) | ID channel: %ls\r\n", unsigned(d.mintedIds),
            d.mintedIds != 0 ? L"stable" : L"FALLBACK array index");
    fillAccounting(out, s, d);
    const int* t = d.tagCensus;
    out.put(L"WW2 class census: water %d | spray %d | foam %d | fringe %d | bubble %d  (classes %ls)\r\n",
            t[0], t[1], t[2], t[3], t[4], s.ww2Preview ? L"ON" : L"OFF");
    // The four class counts are summed in 64 bits so they cannot overflow. The bubble count is not
    // part of the emptiness test.
    if (s.ww2Preview && int64_t(t[0]) + t[1] + t[2] + t[3] == 0)
        out.put(
            L"  ^ classes are ON but the census is EMPTY - the classifier never ran (sim not stepped since "
            L"load?)\r\n");
    if (d.census.taken) {
        const ParticleCensus& c = d.census;
        out.put(
            L"Particle census: alive %d | NaN pos %d | NaN vel %d | outside domain %d | max speed %.1f\r\n",
            c.alive, c.nanPos, c.nanVel, c.outside, double(c.maxSpeed));
        out.put(
            L"  VERDICT: NaN>0 -> solver blew up (dt too big: raise Min substeps or lower CFL); band cull >> "
            L"NB "
            L"births -> narrow band is eating them; purge>0 -> collider swallowed them\r\n");
    }
    // Ballast lines print only in narrow-band mode. With 900000 alive and 100000 ballast, the line
    // shows 1000000 against the last fill count.
    if (s.narrowBand) {
        const uint64_t ballast = d.doctor.ballast;
        out.put(
            L"  ballast inventory: %lld particle-equivalents standing in the grid | alive + ballast = %lld "
            L"(fill "
            L"was %lld)\r\n",
            (long long)ballast, (long long)(int64_t(n) + int64_t(ballast)),
            (long long)d.doctor.lastFillCount);
    }
    out.put(L"Narrow band: %d | band width %d\r\n\r\n", on(s.narrowBand), int(s.bandWidth));
    displayState(out, s, d);
    writeDoctorSection(out, s, d.doctor);
    // The render-mesh line needs an estimate above 0.01 GB. The separator is added only when there
    // is render text to follow it.
    if (s.renderMeshGB > 0.01f) {
        const std::wstring renderText = settingText(s.renderText);
        out.put(L"Render mesh: %.1f GB estimated%ls%ls\r\n", double(s.renderMeshGB),
                renderText.empty() ? L"" : L"  |  ", renderText.c_str());
    }
    materialsAndHeat(out, s);
    surfaceMeshSection(out, s, d);
    sceneSection(out, s, d);
    writeActiveSystems(out, s, d.doctor);
    writeFrameCost(out, s);
    displayNotes(out, s, d);
    whitewaterSection(out, s, d);
    out.put(L"Domain exit: -X%d +X%d -Y%d +Y%d -Z%d +Z%d\r\n", on(s.openNegX), on(s.openPosX), on(s.openNegY),
            on(s.openPosY), on(s.openNegZ), on(s.openPosZ));
    fountainAutopsy(out, d);
    out.put(L"Dynamic domain: %d | mass %.2f | bounce %.2f | friction %.2f | spin %.2f\r\n", on(s.dynDomain),
            double(s.dynMass), double(s.dynBounce), double(s.dynFriction), double(s.dynTumble));
    out.put(L"\r\n(build: %hs %hs)\r\n", buildDate(), buildTime());
}

// Default log location: a fixed file name inside the host scene folder.
std::filesystem::path defaultDiagnosticLogPath() {
    return reportPathIn(hostSceneFolder(), L"PellimarFluid_diag.txt");
}

// A null buffer is ignored; otherwise the default path is copied into the caller's buffer, which
// is taken to hold kReportPathChars characters.
void DiagnosticsSide::getDefaultDiagnosticLogPath(wchar_t* out) {
    if (out) copyToWideBuffer(pathText(defaultDiagnosticLogPath()), out, kReportPathChars);
}

// Uses the caller's path, or the default when the path is null or empty. It returns false for an
// over-long or empty target and otherwise returns what writeDiagFile returns.
bool DiagnosticsSide::writeDiagnosticLog(const wchar_t* path) {
    std::filesystem::path target;
    if (path && *path) {
        // A caller's path that does not fit the 260-character path buffer is refused, never cut.
        if (std::wstring_view(path).size() >= kReportPathChars) return false;
        target = widePath(path);
    } else {
        target = defaultDiagnosticLogPath();
    }
    // An empty target, from either branch, writes nothing and reports failure.
    if (target.empty()) return false;
    // The settings and snapshot are read inside the callback, so the log shows engine state at the
    // moment the file is written.
    return writeDiagFile(target, true, [](DiagText& text) {
        const FluidSettings& s = settingsBlock();
        formatDiagnosticLog(text, s, gatherDiagnosticSnapshot(s));
    });
}
