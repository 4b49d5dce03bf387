// Floor marker, placeholder cube and the particle geometry's way through.
#include "fluid/object/display_stage.h"
#include "fluid/object/particle_geometry.h"

#include "fluid/engine/host_parallel.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fluid/display/colour_ramps.h"
#include "fluid/display/point_cloud.h"
#include "fluid/display/render_items_particle_mesh.h"
#include "fluid/display/speed_stats.h"
#include "fluid/object/avalanche_hand_off.h"
#include "fluid/object/fluid_object.h"
#include "fluid/object/ram_cache.h"
#include "fluid/object/surface_shapes.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/setting_ranges.h"
#include "platform/max/interface.h"
#include "platform/max/mesh.h"
#include "platform/win/sysinfo.h"
#include "platform/win/wide_text.h"

namespace {

// Touches only the vertices, edge flags and smoothing group; the material id is left as the face
// had it.
void setFace(Mesh& mesh, int i, int a, int b, int c) {
    Face& f = mesh.faces[i];
    f.setVerts(DWORD(a), DWORD(b), DWORD(c));
    f.setEdgeVisFlags(EDGE_VIS, EDGE_VIS, EDGE_VIS);
    f.setSmGroup(1);
}

}  // namespace

void buildPlaceholderCube(Mesh& mesh) {
    // Unit corners scaled by 10 below: a 20 x 20 base standing on z 0, 20 high.
    static const float corners[8][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0},
                                        {-1, -1, 2}, {1, -1, 2}, {1, 1, 2}, {-1, 1, 2}};
    // Each face winds counter-clockwise seen from outside. The bottom pair (0, 2, 1) and (0, 3, 2)
    // is reversed, so its normal points down -z.
    static const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                     {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    mesh.setNumVerts(8);
    mesh.setNumFaces(12);
    for (int i = 0; i < 8; ++i)
        mesh.setVert(i, Point3(10.f * corners[i][0], 10.f * corners[i][1], 10.f * corners[i][2]));
    for (int i = 0; i < 12; ++i) setFace(mesh, i, faces[i][0], faces[i][1], faces[i][2]);
    mesh.InvalidateGeomCache();
    mesh.InvalidateTopologyCache();
}

void buildFloorMarker(Mesh& mesh, const FluidSettings& s) {
    const float hx = 0.5f * s.domX, hy = 0.5f * s.domY;
    const float x[4] = {-hx, hx, hx, -hx}, y[4] = {-hy, -hy, hy, hy};
    // Only two faces exist, so vertices 4 to 7 belong to no face.
    mesh.setNumVerts(8);
    mesh.setNumFaces(2);
    for (int i = 0; i < 4; ++i) {
        mesh.setVert(i, Point3(x[i], y[i], 0.f));
        mesh.setVert(i + 4, Point3(x[i], y[i], s.domZ));
    }
    setFace(mesh, 0, 0, 1, 2);
    setFace(mesh, 1, 0, 2, 3);
    mesh.InvalidateGeomCache();
    mesh.InvalidateTopologyCache();
}

void buildParticleGeometry(PellimarFluidObject& object, TimeValue t) {
    const FluidSettings& s = settingsBlock();
    Mesh& mesh = object.mesh;
    if (!s.meshInViewport) {
        emptyMeshArrays(mesh);  // no colours or channels of an earlier mesh outlive its faces
        buildFloorMarker(mesh, s);
        refreshPointCloud(object);  // the viewport shows the particles through the point-cloud item
    } else if (object.display.displayCount < 1 && object.display.whitewaterDisplayCount < 1) {
        emptyMeshArrays(mesh);
        refreshPointCloud(object);  // an empty cloud, not the previous frame's
    } else {
        particleGeometry(object, t);
    }
    // Done once here for all three branches.
    mesh.InvalidateGeomCache();
    mesh.InvalidateTopologyCache();
    // No mesh store here: a replay shows a cached mesh only as the surface, and the particles of
    // a frame are cached apart; the floor marker or a dot mesh would only be charged, or be
    // replayed as a surface once BUILD SURFACE MESH is switched on.
    object.ivalid.SetInstant(t);
}

void cacheEvaluatedMesh(PellimarFluidObject& object, TimeValue t) {
    // Only when the simulation stands at that frame (a scrub inside simulated frames shows a
    // later state), and never a replayed frame's.
    const FluidSettings& s = settingsBlock();
    // max(1, ...) keeps a zero tick rate from dividing by zero. Example: 4800 ticks at 160 per
    // frame is frame 30.
    const int frame = t / std::max(1, GetTicksPerFrame());
    if (s.ramCache && s.simWithTimeline && !s.liveRun && !object.rendering && !object.cachedFrame &&
        object.lastSteppedFrame == frame)
        cacheFrameMesh(frame, ramCacheBudgetBytes(s), object.mesh);
}

namespace {

// 2^30 bytes; the GB figures in the texts are GiB.
constexpr double kGiB = 1073741824.0;

void setRenderText(FluidSettings& s, const std::wstring& text) {
    // The buffer's capacity is passed in elements, not bytes.
    copyToUtf16Buffer(text, s.renderText, sizeof(s.renderText) / sizeof(s.renderText[0]));
}

// Sizes the dot mesh for totalV vertices and totalF faces, with colours and the velocity channel
// when `channels`. False (the caller empties the mesh) when a count is beyond the host's range
// or an array cannot be had; the reason goes to renderText.
bool sizeDotMesh(Mesh& mesh, FluidSettings& s, int64_t totalV, int64_t totalF, bool channels) {
    // The host's counts are int, so a 64-bit total beyond INT_MAX is refused before any cast.
    if (totalV > INT_MAX || totalF > INT_MAX) {
        setRenderText(
            s, formatWideString(L"render: %lld dot vertices are more than one mesh holds - lower Render "
                                L"particles or use the tetra dot",
                                static_cast<long long>(totalV)));
        return false;
    }
    // Every entry up to the written counts is overwritten, so the arrays keep their storage from
    // one evaluation to the next instead of being made afresh.
    const int v = int(totalV), f = int(totalF);
    bool ok = mesh.setNumVerts(v, TRUE) && mesh.setNumFaces(f, TRUE);
    if (ok && channels) {
        // Colours need one colour vertex per vertex. Map channel 0 is switched off and channel 1
        // holds the velocity, with one map vertex and map face per geometric one.
        ok = mesh.setNumVertCol(v, TRUE) && mesh.setNumVCFaces(f, TRUE) && mesh.setNumMaps(2, TRUE);
        if (ok) {
            if (mesh.mapSupport(0)) mesh.setMapSupport(0, FALSE);
            mesh.setMapSupport(1, TRUE);
            ok = mesh.setNumMapVerts(1, v, TRUE) && mesh.setNumMapFaces(1, f, TRUE);
        }
    } else if (ok) {
        // Without channels, colours and maps are dropped so an earlier mesh's arrays do not
        // outlast its faces.
        mesh.setNumVertCol(0);
        mesh.setNumVCFaces(0);
        mesh.setNumMaps(0);
    }
    if (!ok)
        setRenderText(s, formatWideString(L"render: no memory for a dot mesh of %lld vertices - lower Render "
                                          L"particles or use the tetra dot",
                                          static_cast<long long>(totalV)));
    return ok;
}

}  // namespace

// Each dot costs 12 bytes per vertex and 16 per face. The colours and map channel 1 each add 12
// bytes per vertex and per face, hence the factor 2. Example: n 1e6, v 4, f 4 gives 280e6 bytes of
// geometry and 760e6 in total.
RenderMemoryEstimate renderMemoryEstimate(double n, int dotShape) {
    ShapeMesh shape;
    getDotShape(&shape, dotShape);
    const double v = shape.vertexCount, f = shape.faceCount;
    RenderMemoryEstimate e;
    e.geometryBytes = 2.5 * n * (12.0 * v + 16.0 * f);
    const double channelBytes = n * 12.0 * (v + f);
    e.needBytes = 2.5 * (n * (12.0 * v + 16.0 * f) + 2.0 * channelBytes);
    return e;
}

bool renderMemoryCheck(FluidSettings& s, double n) {
    const RenderMemoryEstimate e = renderMemoryEstimate(n, s.dotShape);
    s.renderMeshGB = float(e.needBytes / kGiB);
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    // A failed query counts as no memory known, and the check is skipped.
    const double avail = GlobalMemoryStatusEx(&status) ? double(status.ullAvailPhys) : 0.0;
    if (avail <= 0.0) {
        s.renderText[0] = 0;
        return true;
    }
    const double limit = 0.85 * avail;
    // Channels are dropped only when that alone makes the mesh fit. Example: 8 GiB free gives a
    // 6.8 GiB limit, so need 10 with geometry 3 returns false.
    if (e.needBytes > limit && limit > e.geometryBytes) {
        setRenderText(
            s, formatWideString(L"RENDER: dropped vertex color + velocity channel - they needed %.1f GB of "
                                L"%.1f GB free. Geometry alone: %.1f GB.",
                                e.needBytes / kGiB, avail / kGiB, e.geometryBytes / kGiB));
        return false;
    }
    if (e.geometryBytes > limit) {
        setRenderText(
            s, formatWideString(L"RENDER: %.1f GB needed but only %.1f GB free EVEN WITHOUT channels. Lower "
                                L"Render particles, or use the tetra dot.",
                                e.geometryBytes / kGiB, avail / kGiB));
        // The mesh is built anyway.
        return true;
    }
    s.renderText[0] = 0;
    return true;
}

Rgb dotFluidColourWith(const PellimarFluidObject& o, const FluidSettings& s, int i, float v, bool colourful,
                       const SpeedColourMap& colourValue, int palette) {
    Rgb c{0.15f, 0.45f, 0.95f};
    if (colourful && s.colorByTemp) {
        c = temperatureColour(v);
    } else if (colourful && (s.colorBySpeed || s.displayChannel >= 0)) {
        float x = colourValue(v);
        // The fourth float of particle i's velocity record feeds the jitter. It is used only when
        // present, and shifts the ramp position by (|value| - 0.5) times rampJitter.
        const size_t k = size_t(4) * size_t(i) + 3;
        if (s.rampJitter > 0.000001f && k < o.display.stagedVelocities.size())
            x += (std::fabs(o.display.stagedVelocities[k]) - 0.5f) * s.rampJitter;
        x = std::clamp(x, 0.f, 1.f);
        c = particleColour(x, palette, s);
        if (s.ww2Preview && size_t(i) < o.display.stagedClasses.size()) {
            const float l = ww2ClassTint(o.display.stagedClasses[size_t(i)]);
            // Blends toward white by l: l 0 keeps the colour, l 1 gives white.
            c = {c.r + (1.f - c.r) * l, c.g + (1.f - c.g) * l, c.b + (1.f - c.b) * l};
        }
    }
    return c;
}

Rgb dotFluidColour(const PellimarFluidObject& o, const FluidSettings& s, int i, float v, bool colourful,
                   float ref, int palette) {
    // Builds the speed map on each call; buildDotMesh instead builds one map and reuses it for
    // every particle.
    return dotFluidColourWith(o, s, i, v, colourful, speedColourMap(ref, s), palette);
}

void buildDotMesh(PellimarFluidObject& o, FluidSettings& s, bool colourful) {
    Mesh& mesh = o.mesh;
    // Zero when no staged array exists; otherwise the count is capped at the array's capacity.
    const int fluid =
        o.display.displayParticles ? std::clamp(o.display.displayCount, 0, o.display.displayCapacity) : 0;
    const int whitewater = o.display.displayWhitewater
                               ? std::clamp(o.display.whitewaterDisplayCount, 0, o.display.whitewaterCapacity)
                               : 0;
    int visible = 0;
    // Only entries with w >= 0 are drawn; negative or NaN w fails the test.
    for (int j = 0; j < whitewater; ++j)
        if (o.display.displayWhitewater[j].w >= 0.f) ++visible;

    std::vector<Point3> avPoints, avColours;
    if (s.avOn) avalancheDisplayPoints(o, s, avPoints, avColours);

    ShapeMesh dot;
    getDotShape(&dot, s.dotShape);
    struct WhitewaterDot {
        ShapeMesh shape;
        float factor;
        int id;
    } classes[6];
    getWhitewaterDotShape(s, &classes[0].shape, s.psFoamShape);
    getWhitewaterDotShape(s, &classes[1].shape, s.psSprayShape);
    getWhitewaterDotShape(s, &classes[2].shape, s.psBubbleShape);
    getDotShape(&classes[3].shape, s.wwDotShape);
    // Classes 3 and 4 share the whitewater dot shape. Ids c + 2 give material ids 2 to 7.
    getDotShape(&classes[4].shape, s.wwDotShape);
    getWhitewaterDotShape(s, &classes[5].shape, s.psMistShape);
    const std::array<float, 6> factors = whitewaterClassSizes(s);
    int64_t maxV = 0, maxF = 0;
    for (int c = 0; c < 6; ++c) {
        classes[c].factor = factors[size_t(c)];
        classes[c].id = c + 2;
        // Every drawn whitewater particle is reserved the largest class shape, so the totals are
        // upper bounds, later cut at the end.
        maxV = std::max<int64_t>(maxV, classes[c].shape.vertexCount);
        maxF = std::max<int64_t>(maxF, classes[c].shape.faceCount);
    }
    float ps = clampToRangeMin<ctl::ParticleSize>(s.particleSize),
          ws = clampToRangeMin<ctl::WwSize>(s.wwSize);
    if (o.rendering) {
        // The render multiplier is floored at 0.01.
        const float mult = std::max(0.01f, s.psRenderMult);
        ps *= mult, ws *= mult;
    }

    // Sand points are four floats each (x, y, z and the grain value passed as q[3]), so the count
    // cannot exceed size / 4.
    const int sand = (s.sandBed && o.display.sandPointCount >= 1 && !o.display.sandPoints.empty())
                         ? std::min(o.display.sandPointCount, int(o.display.sandPoints.size() / 4))
                         : 0;
    const int avalanche = int(avPoints.size());
    // 64-bit so that counts times shape sizes cannot overflow before sizeDotMesh compares them
    // with INT_MAX.
    const int64_t solids = int64_t(fluid) + sand + avalanche;
    const int64_t totalV = solids * dot.vertexCount + maxV * visible;
    const int64_t totalF = solids * dot.faceCount + maxF * visible;
    if (!sizeDotMesh(mesh, s, totalV, totalF, colourful)) {
        emptyMeshArrays(mesh);
        return;
    }

    ParticleMeshContext ctx;
    ctx.mesh = &mesh;
    ctx.velocityChannel = colourful;
    // rampChannel is clamped to index the five references. A reference at or below 0.0001 becomes
    // 1.
    const float r = channelReference[std::clamp(s.rampChannel, 0, 4)];
    const float ref = r > 0.0001f ? r : 1.f;
    if (s.colorBySpeed || s.colorByTemp || s.displayChannel >= 0) s.displayPathBits |= 1 << 5;
    const int palette = colourModeFromSettings(s);

    const SpeedColourMap colourValue = speedColourMap(ref, s);  // the settings read once
    // The fluid particle i's shape, appended at the context's running position.
    auto appendFluid = [&](ParticleMeshContext& at, int i) {
        const StagedParticle& p = o.display.displayParticles[i];
        Rgb c = dotFluidColourWith(o, s, i, p.value, colourful, colourValue, palette);
        const size_t k = size_t(4) * size_t(i);
        // Floats 4i to 4i + 2 hold the velocity; it is zero when the array is too short.
        at.velocity = k + 2 < o.display.stagedVelocities.size()
                          ? Point3(o.display.stagedVelocities[k], o.display.stagedVelocities[k + 1],
                                   o.display.stagedVelocities[k + 2])
                          : Point3(0.f, 0.f, 0.f);
        int id = 0;
        // A nonzero material replaces the colour with the substance colour and sets id m + 9.
        if (size_t(i) < o.display.particleMaterials.size() && o.display.particleMaterials[size_t(i)] != 0) {
            const int m = o.display.particleMaterials[size_t(i)];
            c = substanceColour(m, p.value, s.thermalOn != 0);
            id = m + 9;
        }
        return appendParticleMesh(at, dot, p.x, p.y, p.z, ps, colourful, c, id);
    };
    // Every fluid particle adds the same shape, so particle i's vertices and faces start at
    // i times the shape's: when the first shape goes in and the last one fits, the particles are
    // appended on the launcher's workers, each into its own range; otherwise one after another.
    const int64_t lastV = int64_t(fluid) * dot.vertexCount, lastF = int64_t(fluid) * dot.faceCount;
    // Needs at least two particles and arrays large enough for every fluid dot. The serial first
    // append must then return a full shape's vertex count; a short one means it did not fit, and
    // the rest go serially.
    const bool ranges = fluid >= 2 && lastV <= mesh.numVerts && lastF <= mesh.numFaces &&
                        (!colourful || (lastV <= mesh.numCVerts && lastF <= mesh.numVCFaces));
    if (ranges && appendFluid(ctx, 0) == dot.vertexCount) {
        hostParallelFor(fluid - 1, [&](int64_t j) {
            const int i = int(j) + 1;
            // Each worker gets its own copy of the context, placed at its particle's range; only
            // ctx is moved to the end afterwards.
            ParticleMeshContext at = ctx;
            at.vertexBase = int32_t(int64_t(i) * dot.vertexCount);
            at.faceIndex = int32_t(int64_t(i) * dot.faceCount);
            appendFluid(at, i);
        });
        ctx.vertexBase = int32_t(lastV);
        ctx.faceIndex = int32_t(lastF);
    } else {
        // When ranges held, particle 0 is already in, so the loop starts at 1.
        for (int i = ranges ? 1 : 0; i < fluid; ++i) appendFluid(ctx, i);
    }

    const float sizeAge = clampToRange<ctl::PsSizeAge>(s.psSizeAge);
    ctx.velocity = Point3(0.f, 0.f, 0.f);
    for (int j = 0; j < whitewater; ++j) {
        const float4 p = o.display.displayWhitewater[j];
        if (!(p.w >= 0.f)) continue;
        // The integer part of w is the class and the fraction its age. Classes above 5 draw as
        // class 5.
        const int m = int(p.w);
        const float f = p.w - float(m);
        const float g = whitewaterFade(f);
        if (g < 0.05f) continue;
        const WhitewaterDot& cls = classes[std::min(m, 5)];
        // Example: ws 1, sizeAge 0.5, fade 0.8 gives 0.9, times the class factor and the size
        // variation.
        const float size =
            ws * (sizeAge * (1.f - g) + g) * cls.factor * whitewaterSizeVariation(j, s.psSizeVar);
        if (size < 0.005f) continue;
        const Rgb c = colourful ? whitewaterClassColour(m, f, palette, s) : Rgb{1.f, 1.f, 1.f};
        appendParticleMesh(ctx, cls.shape, p.x, p.y, p.z, size, colourful, c, cls.id);
    }

    for (int k = 0; k < sand; ++k) {
        const float* q = &o.display.sandPoints[size_t(4) * size_t(k)];
        // Stops at the first grain that no longer fits (0 vertices appended); sand takes id 8.
        if (appendParticleMesh(ctx, dot, q[0], q[1], q[2], ps, colourful, sandGrainColour(q[3], s.sandTint),
                               8) == 0)
            break;
    }
    for (int k = 0; k < avalanche; ++k) {
        const Point3& q = avPoints[size_t(k)];
        // A point without its own colour is white; avalanche points take id 9.
        const Point3 c = size_t(k) < avColours.size() ? avColours[size_t(k)] : Point3(1.f, 1.f, 1.f);
        if (appendParticleMesh(ctx, dot, q.x, q.y, q.z, ps, colourful, Rgb{c.x, c.y, c.z}, 9) == 0) break;
    }

    // Cut every array to what was written.
    mesh.setNumVerts(ctx.vertexBase, TRUE);
    mesh.setNumFaces(ctx.faceIndex, TRUE);
    if (colourful) {
        mesh.setNumVertCol(ctx.vertexBase, TRUE);
        mesh.setNumVCFaces(ctx.faceIndex, TRUE);
        mesh.setNumMapVerts(1, ctx.vertexBase, TRUE);
        mesh.setNumMapFaces(1, ctx.faceIndex, TRUE);
    }
}

bool particleGeometry(PellimarFluidObject& o, TimeValue) {
    FluidSettings& s = settingsBlock();
    // Colours and the velocity channel are built whenever a ramp is on or whitewater is shown.
    bool colourful =
        s.colorBySpeed || s.colorByTemp || s.displayChannel >= 0 || (s.showWW && s.wwEnable && s.wwMax >= 1);
    if (o.rendering) {
        if (s.renderAsParticles) {
            emptyMeshArrays(o.mesh);
            // No geometry, so no memory figure.
            s.renderMeshGB = 0.f;
            setRenderText(s, formatWideString(L"render: %d particles, no geometry (particle mode)",
                                              o.display.displayCount));
            return true;
        }
        // Fluid and whitewater counts together make the particle total that is checked.
        if (!renderMemoryCheck(s, double(o.display.displayCount) + double(o.display.whitewaterDisplayCount)))
            colourful = false;
    }
    // A true return means the dot cloud became the mesh; otherwise the dot mesh is built. Every
    // path returns true.
    if (buildDotCloudGeometry(o)) return true;
    buildDotMesh(o, s, colourful);
    return true;
}
