// The surface mesh stage: the mesher's passes welded into the object's mesh with material ids,
// colours and the attribute channel, the loose particles as dots, the surface ripples, the
// velocity channel, the OBJ export and the points beside the surface.
#include "fluid/object/display_stage.h"
#include "fluid/object/surface_mesh_stage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "fluid/display/colour_ramps.h"
#include "fluid/display/point_cloud.h"
#include "fluid/display/speed_stats.h"
#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/failure_events.h"
#include "fluid/mesher/weld_mesh.h"
#include "fluid/object/avalanche_hand_off.h"
#include "fluid/object/avalanche_scene.h"
#include "fluid/object/fluid_object.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/object/obj_export_link.h"
#include "fluid/object/particle_geometry.h"
#include "fluid/object/surface_shapes.h"
#include "fluid/substances/substance_state.h"
#include "fluid/substances/substance_table.h"
#include "fluid/settings/setting_ranges.h"
#include "platform/win/wide_text.h"

namespace {

constexpr float kTwoPi = 6.28318530718f;

float finiteOr(float v, float fallback) {
    return std::isfinite(v) ? v : fallback;
}

// The surface's own rank equaliser and the smoothed width of its speed window; the particles'
// equaliser (speedEqualiser) stays the point cloud's.
SpeedEqualiser& surfaceEqualiser() {
    static SpeedEqualiser equaliser;
    return equaliser;
}
float g_smoothedWidth = 0.f;

uint64_t clockNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void setNotice(FluidSettings& s, const std::wstring& text) {
    copyToUtf16Buffer(text, s.noticeText, sizeof(s.noticeText) / sizeof(s.noticeText[0]));
}

// Substances in the engine's table, 1..16.
int materialCount() {
    return std::clamp(substanceState().material.count, 1, 16);
}

}  // namespace

MesherParams liquidMesherParams(const FluidSettings& s, float time) {
    MesherParams p;
    p.mode = s.meshMode == 1 ? 1 : 0;
    p.isoLevel = finiteOr(s.meshIsoLevel, 1.f);
    p.splatRadius = std::max(1.05f, finiteOr(s.meshSplatRadius, 2.8f));
    p.detail = finiteOr(s.meshDetail, 1.5f);
    p.smoothing = finiteOr(s.meshSmooth, 0.f);
    p.source = 0;
    p.whitewaterClasses = 0;
    p.attributeMode = s.meshColorMode == 1 ? 1 : s.meshColorMode == 2 ? (s.rampChannel == 1 ? 1 : 2) : 0;
    p.anisotropy = finiteOr(s.meshAnisotropy, 0.f);
    p.capBoundary = s.meshCapWave ? 1 : 0;
    p.thinSheet = finiteOr(s.meshThinSheet, 1.f);
    p.featureKeep = finiteOr(s.meshFeature, 0.f);
    p.microAmp = finiteOr(s.meshMicroAmp, 0.f);
    p.microScale = finiteOr(s.meshMicroScale, 1.f);
    p.time = finiteOr(time, 0.f);
    p.substanceMask = 0;
    return p;
}

MesherParams foamMesherParams(const FluidSettings& s, float time) {
    MesherParams p;
    const float detail = finiteOr(s.meshDetail, 1.5f);
    const float foamDetail = finiteOr(s.meshFoamDetail, 1.f);
    p.mode = 0;
    p.isoLevel = finiteOr(s.meshFoamIso, 0.45f);
    p.splatRadius = finiteOr(s.meshFoamRadius, 1.3f);
    p.detail = (foamDetail > 0.1f ? foamDetail : 1.f) * detail;
    p.smoothing = std::min(finiteOr(s.meshSmooth, 0.f), 2.f);
    p.source = 1;
    p.whitewaterClasses = 1;
    p.attributeMode = 3;
    p.anisotropy = 0.f;
    p.capBoundary = 0;
    p.thinSheet = 1.f;
    p.featureKeep = 0.f;
    p.microAmp = 0.f;
    p.microScale = finiteOr(s.meshMicroScale, 1.f);
    p.time = finiteOr(time, 0.f);
    p.substanceMask = 0;
    return p;
}

bool readSurfaceSubstanceMap(std::vector<uint8_t>& map, int nx, int ny, int nz) {
    constexpr uint8_t kEmpty = 0xFF;
    map.clear();
    if (nx < 1 || ny < 1 || nz < 1) return false;
    const size_t cells = size_t(nx) * size_t(ny) * size_t(nz);
    map.assign(cells, kEmpty);
    if (!readMaterialMap(map.data(), kEmpty)) {
        map.clear();
        return false;
    }
    // Grow the occupied cells into the empty ones a layer at a time; the first substance to reach
    // a cell (in cell order within a layer) keeps it.
    std::vector<size_t> front, next;
    for (size_t c = 0; c < cells; ++c)
        if (map[c] != kEmpty) front.push_back(c);
    const size_t sx = 1, sy = size_t(nx), sz = size_t(nx) * size_t(ny);
    for (int layer = 0; layer < 4 && !front.empty(); ++layer) {
        next.clear();
        for (size_t c : front) {
            const size_t i = c % sy, j = (c / sy) % size_t(ny), k = c / sz;
            const uint8_t id = map[c];
            auto reach = [&](size_t n) {
                if (map[n] != kEmpty) return;
                map[n] = id;
                next.push_back(n);
            };
            if (i > 0) reach(c - sx);
            if (i + 1 < size_t(nx)) reach(c + sx);
            if (j > 0) reach(c - sy);
            if (j + 1 < size_t(ny)) reach(c + sy);
            if (k > 0) reach(c - sz);
            if (k + 1 < size_t(nz)) reach(c + sz);
        }
        front.swap(next);
    }
    for (uint8_t& id : map)
        if (id == kEmpty) id = 0;
    return true;
}

namespace {

// The colour value of a surface vertex in speed mode (meshColorMode 2) with attribute a.
float speedColourValue(const FluidSettings& s, float a, float lo, float width) {
    float v;
    const SpeedEqualiser& eq = surfaceEqualiser();
    if (s.rampChannel == 1 && !s.rampManual) {
        v = std::clamp(a, 0.f, 1.f);
    } else if (s.rankColour && eq.valid && eq.hi > eq.lo) {
        const float x = (a - eq.lo) / (eq.hi - eq.lo);
        if (!(x > 0.f)) {
            v = 0.f;
        } else if (x >= 1.f) {
            v = 1.f;
        } else {
            const int i = std::min(static_cast<int>(std::floor(kEqualiserBins * x)), kEqualiserBins - 1);
            const float f = kEqualiserBins * x - static_cast<float>(i);
            v = eq.cdf[i] + (eq.cdf[i + 1] - eq.cdf[i]) * f;
        }
    } else {
        v = std::max(0.f, (a - lo) / width);
    }
    if (!(v == v)) v = 0.f;
    v = std::min(v, 1.f);
    const float power = std::clamp(finiteOr(s.rampBias, 1.f), 0.05f, 8.f);
    if (power < 0.999f || power > 1.001f) v = std::pow(v, power);
    return v;
}

// A ripple can move the top of a film thinner than its amplitude below the film's bottom and turn
// the film inside out (a shell of negative volume that renders as a hole in the light). Every
// shell (faces of ids 0..15 joined by their vertices) whose volume was positive before the ripple
// and is not after it gets its vertices back from `before`.
void keepShellsRightSideOut(Mesh& mesh, int surfaceFaces, const std::vector<Point3>& before) {
    const int V = static_cast<int>(before.size());
    std::vector<int> parent(static_cast<size_t>(V));
    for (int i = 0; i < V; ++i) parent[static_cast<size_t>(i)] = i;
    const auto root = [&parent](int x) {
        while (parent[static_cast<size_t>(x)] != x)
            x = parent[static_cast<size_t>(x)] = parent[static_cast<size_t>(parent[static_cast<size_t>(x)])];
        return x;
    };
    for (int f = 0; f < surfaceFaces; ++f) {
        const Face& face = mesh.faces[f];
        if (face.getMatID() > 15) continue;
        parent[static_cast<size_t>(root(face.v[1]))] = root(face.v[0]);
        parent[static_cast<size_t>(root(face.v[2]))] = root(face.v[0]);
    }
    // Six times each shell's volume, before and after, about the vertices' first position (the
    // origin would cost precision far from it).
    std::vector<double> was(static_cast<size_t>(V), 0.0), now(static_cast<size_t>(V), 0.0);
    const Point3 o = V > 0 ? before[0] : Point3(0.f, 0.f, 0.f);
    const auto volume6 = [&o](const Point3& a, const Point3& b, const Point3& c) {
        const double ax = a.x - o.x, ay = a.y - o.y, az = a.z - o.z, bx = b.x - o.x, by = b.y - o.y,
                     bz = b.z - o.z, cx = c.x - o.x, cy = c.y - o.y, cz = c.z - o.z;
        return ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
    };
    for (int f = 0; f < surfaceFaces; ++f) {
        const Face& face = mesh.faces[f];
        if (face.getMatID() > 15) continue;
        const size_t r = static_cast<size_t>(root(face.v[0]));
        was[r] += volume6(before[face.v[0]], before[face.v[1]], before[face.v[2]]);
        now[r] += volume6(mesh.verts[face.v[0]], mesh.verts[face.v[1]], mesh.verts[face.v[2]]);
    }
    for (int i = 0; i < V; ++i) {
        const size_t r = static_cast<size_t>(root(i));
        if (was[r] > 0.0 && !(now[r] > 0.0)) mesh.verts[i] = before[static_cast<size_t>(i)];
    }
}

// The five analytic waves that ripple the liquid's upward-facing surface.
void rippleSurface(Mesh& mesh, int surfaceFaces, const FluidSettings& s, float time) {
    const int V = mesh.getNumVerts();
    std::vector<Point3> normal(static_cast<size_t>(V), Point3(0.f, 0.f, 0.f));
    std::vector<uint8_t> marked(static_cast<size_t>(V), 0);
    for (int f = 0; f < surfaceFaces; ++f) {
        const Face& face = mesh.faces[f];
        if (face.getMatID() > 15) continue;
        const Point3& a = mesh.verts[face.v[0]];
        const Point3 n = CrossProd(mesh.verts[face.v[1]] - a, mesh.verts[face.v[2]] - a);
        for (int k = 0; k < 3; ++k) {
            normal[face.v[k]] += n;
            marked[face.v[k]] = 1;
        }
    }
    const float H = 6.f * std::max({s.domX, s.domY, s.domZ}) /
                    std::max(8.f, static_cast<float>(s.resolution)) /
                    std::max(0.2f, finiteOr(s.meshDetail, 1.5f));
    const float scale = clampToRangeMin<ctl::MeshMicroScale>(finiteOr(s.meshMicroScale, 12.f));
    const float lambda = std::max(H, scale);
    const float D = H > scale ? (scale / H) * (scale / H) : 1.f;
    const float k = kTwoPi / lambda;
    const float t = time;
    struct Wave {
        float dx, dy, amp, speed, kmul;
    };
    const Wave waves[5] = {{1.f, 0.f, 0.42f, 1.7f, 1.f},
                           {-0.5f, 0.866f, 0.34f, 2.3f, 1.f},
                           {-0.5f, -0.866f, 0.24f, 1.3f, 1.f},
                           {0.707f, 0.707f, 0.28f, 3.9f, 3.1f},
                           {-0.259f, -0.966f, 0.22f, 3.1f, 3.1f}};
    std::vector<Point3> before(mesh.verts, mesh.verts + V);
    for (int i = 0; i < V; ++i) {
        if (!marked[static_cast<size_t>(i)]) continue;
        const Point3 n = Normalize(normal[static_cast<size_t>(i)]);
        if (!(n.z >= 0.25f)) continue;
        Point3& p = mesh.verts[i];
        float h = 0.f;
        for (const Wave& w : waves)
            h += w.amp * std::sin((w.dx * p.x + w.dy * p.y) * k * w.kmul + t * w.speed);
        p += n * (h * s.meshMicroAmp * ((n.z - 0.25f) / 0.75f) * D);
    }
    keepShellsRightSideOut(mesh, surfaceFaces, before);
}

// Loose particles as tetrahedron dots after the surface.
void appendParticleDots(PellimarFluidObject& o, Mesh& mesh, FluidSettings& s) {
    const int n = std::min(o.display.displayCapacity, o.display.displayCount);
    if (n <= 0 || !o.display.displayParticles || n > (1 << 28)) return;
    MeshGrowth g;
    if (!growMeshForShapes(mesh, 4 * n, 4 * n, g)) return;
    s.displayPathBits |= 1 << 6;
    ShapeMesh tetra;
    getDotShape(&tetra, 0);
    const float G = clampToRangeMin<ctl::ParticleSize>(s.particleSize);
    const int palette = colourModeFromSettings(s);
    const int channel = std::clamp(s.rampChannel, 0, 4);
    const float ref = channelReference[channel] > 0.0001f ? channelReference[channel] : 1.f;
    const bool jitter =
        s.rampJitter > 0.000001f && o.display.stagedVelocities.size() >= 4 * static_cast<size_t>(n);
    for (int i = 0; i < n; ++i) {
        const StagedParticle& p = o.display.displayParticles[i];
        for (int v = 0; v < 4; ++v)
            mesh.verts[g.vertexBase + 4 * i + v] = Point3(p.x, p.y, p.z) + tetra.vertices[v] * G;
        for (int f = 0; f < 4; ++f)
            setGrownFace(mesh, g, 4 * i + f, 4 * i + tetra.faces[f][0], 4 * i + tetra.faces[f][1],
                         4 * i + tetra.faces[f][2], 1, kRenderShapeId);
        if (g.colourBase < 0) continue;
        Rgb col;
        if (s.colorByTemp) {
            col = heatRamp(p.value, s);
        } else {
            float v = speedToColourValue(p.value, ref, s);
            if (jitter)
                v += (std::fabs(o.display.stagedVelocities[4 * static_cast<size_t>(i) + 3]) - 0.5f) *
                     s.rampJitter;
            col = particleColour(std::clamp(v, 0.f, 1.f), palette, s);
        }
        for (int v = 0; v < 4; ++v) mesh.vertCol[g.colourBase + 4 * i + v] = VertColor(col.r, col.g, col.b);
    }
}

}  // namespace

namespace {

// One surface build into `mesh`: the viewport's (forExport false: the settings' CAP WAVE and WELD,
// the foam shell, colours, the attribute channel, the dots and the status fields the build
// reports) or the OBJ export's own (forExport true: the liquid passes only, capped and welded,
// with their face ids and ripples; no colours, no foam shell, and no settings or colour
// statistics written, so a frame that exports shows and goes on exactly as one that does not).
bool buildSurface(PellimarFluidObject& o, Mesh& mesh, FluidSettings& s, bool forExport) {
    const bool wantColours = !forExport && (s.meshColorMode != 0 || s.meshFoamLayer);
    WeldMesh w;
    std::vector<float> triangles, attributes;
    const bool weld = forExport || s.meshWeld != 0;

    // Liquid passes: one per substance, or one for all.
    const int m = materialCount();
    MesherParams liquid = liquidMesherParams(s, o.waveTime);
    if (forExport) liquid.capBoundary = 1;
    const bool perSubstance = s.meshPerSubstance && m > 1;
    if (perSubstance) {
        for (int k = 0; k < m; ++k) {
            w.weldMap.clear();
            liquid.substanceMask = 1u << k;
            weldMesherTriangles(w, liquid, weld, k, triangles, attributes);
        }
    } else {
        weldMesherTriangles(w, liquid, weld, 0, triangles, attributes);
    }
    if (!forExport) {
        s.substancePasses = perSubstance ? m : 0;
        s.meshDetailUsed = getMesherRefinement();
    }
    const float liquidCell = getMesherCellSize();

    // Foam shell.
    const size_t foamFirstVertex = w.vertices.size();
    if (!forExport && s.meshFoamLayer && s.wwEnable) {
        w.weldMap.clear();
        weldMesherTriangles(w, foamMesherParams(s, o.waveTime), weld, perSubstance ? 16 : 1, triangles,
                            attributes);
    }
    if (!forExport) s.meshTriangles = static_cast<int32_t>(w.faceIds.size());
    if (w.vertices.size() < 3 || w.faceIds.empty()) {
        emptyMeshArrays(mesh);
        return false;
    }
    // Clean-up: degenerate faces collapsed into their neighbours (never dropped, which would
    // open the surface); the foam marks follow the renumbering.
    std::vector<uint8_t> foam(w.vertices.size(), 0);
    for (size_t i = foamFirstVertex; i < foam.size(); ++i) foam[i] = 1;
    compactWeldMesh(w, degenerateNormal2(std::min(liquidCell, getMesherCellSize())), &foam);
    if (w.vertices.size() < 3 || w.faceIds.empty()) {
        emptyMeshArrays(mesh);
        return false;
    }
    const int V = static_cast<int>(w.vertices.size());
    const int F = static_cast<int>(w.faceIds.size());

    // The substance map of the simulation grid (for the single pass's face ids).
    int nx = 0, ny = 0, nz = 0;
    float cell = 0.f, ox = 0.f, oy = 0.f, oz = 0.f;
    std::vector<uint8_t> substanceMap;
    const int cells = getGridInfo(&nx, &ny, &nz, &cell, &ox, &oy, &oz);
    bool mapRead = false;
    if (cells > 0)
        mapRead = readSurfaceSubstanceMap(substanceMap, nx, ny, nz) && substanceMap.size() >= size_t(cells);
    if (!mapRead) substanceMap.clear();

    // Size the mesh and copy the positions.
    emptyMeshArrays(mesh);
    if (!mesh.setNumVerts(V) || !mesh.setNumFaces(F) ||
        (wantColours && (!mesh.setNumVertCol(V) || !mesh.setNumVCFaces(F)))) {
        emptyMeshArrays(mesh);
        return false;
    }
    for (int i = 0; i < V; ++i) mesh.verts[i] = w.vertices[static_cast<size_t>(i)];
    if (!forExport) {
        if (wantColours)
            s.displayPathBits |= 1 << 7;
        else
            s.displayPathBits &= ~(1 << 7);
        s.displayPathBits &= ~(1 << 6);
    }

    std::vector<float> attribute(static_cast<size_t>(V));
    for (int i = 0; i < V; ++i)
        attribute[static_cast<size_t>(i)] =
            w.attributeSums[static_cast<size_t>(i)] /
            static_cast<float>(std::max(1, w.cornerCounts[static_cast<size_t>(i)]));

    // Speed window over the liquid vertices' speeds.
    float lo = 0.f;
    if (wantColours && s.meshColorMode == 2) {
        std::vector<StagedParticle> speeds(static_cast<size_t>(V));
        for (int i = 0; i < V; ++i)
            speeds[static_cast<size_t>(i)] = StagedParticle{0.f, 0.f, 0.f, attribute[size_t(i)]};
        lo = speedAtPercentile(speeds.data(), V, 0.05f);
        const float hi =
            speedAtPercentile(speeds.data(), V, std::clamp(finiteOr(s.rampWhitePoint, 0.92f), 0.05f, 0.999f));
        const float width = std::max(0.0001f, hi - lo);
        if (!(g_smoothedWidth >= 0.0001f))
            g_smoothedWidth = width;
        else if (std::fabs(width - g_smoothedWidth) >= 0.06f * g_smoothedWidth)
            g_smoothedWidth = std::max(0.0001f, g_smoothedWidth + 0.25f * (width - g_smoothedWidth));
        equaliseSpeedHistogram(surfaceEqualiser(), speeds.data(), V);
    }

    // Map channel 2: the attribute and whether the vertex belongs to the foam shell.
    if (!forExport && (s.meshColorMode != 0 || s.thermalOn)) {
        mesh.setNumMaps(3, TRUE);
        mesh.setMapSupport(2, TRUE);
        if (mesh.setNumMapVerts(2, V) && mesh.setNumMapFaces(2, F)) {
            UVVert* tv = mesh.mapVerts(2);
            for (int i = 0; i < V; ++i)
                tv[i] = UVVert(std::clamp(attribute[size_t(i)], 0.f, 1.f), foam[size_t(i)] ? 1.f : 0.f, 1.f);
            TVFace* tf = mesh.mapFaces(2);
            for (int f = 0; f < F; ++f)
                tf[f].setTVerts(DWORD(w.faces[3 * size_t(f)]), DWORD(w.faces[3 * size_t(f) + 1]),
                                DWORD(w.faces[3 * size_t(f) + 2]));
        } else {
            mesh.setMapSupport(2, FALSE);
        }
    }

    // Vertex colours.
    if (wantColours) {
        const int palette = colourModeFromSettings(s);
        for (int i = 0; i < V; ++i) {
            const float a = attribute[size_t(i)];
            Rgb c;
            if (foam[size_t(i)]) {
                const float b = std::clamp(a, 0.f, 1.f), g = 0.55f * b + 0.45f;
                if (s.granular)
                    c = s.thermalOn ? Rgb{0.8f * g, 0.88f * g, g} : Rgb{0.93f * g, 0.86f * g, 0.7f * g};
                else if (s.thermalOn && s.viscosity > 200.f)
                    c = Rgb{0.55f * b + 0.1f, 0.16f * b + 0.06f, 0.04f * b + 0.05f};
                else
                    c = Rgb{g, g, g};
            } else if (s.meshColorMode == 1) {
                c = heatRamp(a, s);
            } else if (s.meshColorMode == 2) {
                c = particleColour(speedColourValue(s, a, lo, g_smoothedWidth), palette, s);
            } else {
                c = Rgb{0.15f, 0.45f, 0.95f};
            }
            mesh.vertCol[i] = VertColor(c.r, c.g, c.b);
        }
    }

    // Faces, their ids and the per-id counts.
    int facesById[18] = {};
    for (int f = 0; f < F; ++f) {
        const int32_t a = w.faces[3 * size_t(f)], b = w.faces[3 * size_t(f) + 1],
                      c = w.faces[3 * size_t(f) + 2];
        int id;
        const int pass = w.faceIds[size_t(f)];
        if (perSubstance) {
            id = std::clamp(pass, 0, 16);
        } else if (pass != 0) {
            id = 16;
        } else {
            // The dominant substance half a cell inside the face, along its normal.
            id = 0;
            if (!substanceMap.empty() && cell > 0.000001f) {
                const Point3& A = w.vertices[size_t(a)];
                const Point3& B = w.vertices[size_t(b)];
                const Point3& C = w.vertices[size_t(c)];
                const Point3 n = Normalize(CrossProd(B - A, C - A));
                const Point3 q = (A + B + C) * (1.f / 3.f) - n * (0.5f * cell);
                // The surface reaches the walls (a capped one closes on them): a point just beyond
                // one takes the cell inside it.
                const auto along = [cell](float v, float o, int n) {
                    const float c = std::floor((v - o) / cell);
                    return c == c ? static_cast<int>(std::clamp(c, 0.f, static_cast<float>(n - 1))) : 0;
                };
                const int ix = along(q.x, ox, nx), iy = along(q.y, oy, ny), iz = along(q.z, oz, nz);
                id = std::min<int>(
                    15, substanceMap[size_t(ix) + size_t(nx) * (size_t(iy) + size_t(ny) * size_t(iz))]);
            }
        }
        Face& face = mesh.faces[f];
        face.setVerts(DWORD(a), DWORD(b), DWORD(c));
        face.setEdgeVisFlags(EDGE_VIS, EDGE_VIS, EDGE_VIS);
        face.setSmGroup(1);
        face.setMatID(static_cast<MtlID>(id));
        if (wantColours) mesh.vcFace[f].setTVerts(DWORD(a), DWORD(b), DWORD(c));
        ++facesById[id];
    }
    if (!forExport) {
        std::copy(std::begin(facesById), std::end(facesById), s.facesById);
        s.substanceGridOk = mapRead ? 1 : 0;
    }
    freeWeldMesh(w);

    // Loose particles as dots, then the ripples of the liquid surface (never of the dots).
    if (!forExport && s.meshShowPoints && o.display.displayCount > 0 && o.display.displayCapacity > 0)
        appendParticleDots(o, mesh, s);
    if (s.meshMicroAmp > 0.0005f && F > 0) rippleSurface(mesh, F, s, o.waveTime);
    return true;
}

}  // namespace

bool buildSurfaceMesh(PellimarFluidObject& o, Mesh& mesh, FluidSettings& s) {
    return buildSurface(o, mesh, s, false);
}

namespace {

// Map channel 1: the velocity of the staged particles, binned three cells wide and interpolated
// trilinearly at every vertex.
void writeVelocityChannel(PellimarFluidObject& o, Mesh& mesh) {
    const int V = mesh.getNumVerts(), F = mesh.getNumFaces();
    mesh.setNumMaps(std::max(mesh.getNumMaps(), 2), TRUE);
    mesh.setMapSupport(1, TRUE);
    if (!mesh.setNumMapVerts(1, V) || !mesh.setNumMapFaces(1, F)) {
        mesh.setMapSupport(1, FALSE);
        return;
    }
    TVFace* tf = mesh.mapFaces(1);
    for (int f = 0; f < F; ++f) tf[f].setTVerts(mesh.faces[f].v[0], mesh.faces[f].v[1], mesh.faces[f].v[2]);
    const GridP& g = o.solverConfig.grid;
    const float edge = 3.f * g.cellSize;
    UVVert* tv = mesh.mapVerts(1);
    if (!(edge > 0.f)) {
        for (int i = 0; i < V; ++i) tv[i] = UVVert(0.f, 0.f, 0.f);
        return;
    }
    const int bx = std::max(1, static_cast<int>(g.cellSize * static_cast<float>(g.nx) / edge) + 2);
    const int by = std::max(1, static_cast<int>(g.cellSize * static_cast<float>(g.ny) / edge) + 2);
    const int bz = std::max(1, static_cast<int>(g.cellSize * static_cast<float>(g.nz) / edge) + 2);
    const size_t bins = size_t(bx) * size_t(by) * size_t(bz);
    std::vector<float> sums(3 * bins, 0.f), weights(bins, 0.f);
    auto axisBin = [](float p, float origin, float e, int n) {
        const float q = (p - origin) / e;
        int b = q == q ? static_cast<int>(std::clamp(q, -1.f, static_cast<float>(n))) : 0;
        return std::clamp(b, 0, n - 1);
    };
    for (int i = 0; i < o.display.displayCount; ++i) {
        const StagedParticle& p = o.display.displayParticles[i];
        const size_t b = size_t(axisBin(p.x, g.originX, edge, bx)) +
                         size_t(bx) * (size_t(axisBin(p.y, g.originY, edge, by)) +
                                       size_t(by) * size_t(axisBin(p.z, g.originZ, edge, bz)));
        sums[3 * b] += o.display.stagedVelocities[4 * size_t(i)];
        sums[3 * b + 1] += o.display.stagedVelocities[4 * size_t(i) + 1];
        sums[3 * b + 2] += o.display.stagedVelocities[4 * size_t(i) + 2];
        weights[b] += 1.f;
    }
    for (int i = 0; i < V; ++i) {
        const Point3& p = mesh.verts[i];
        const float gx = (p.x - g.originX) / edge - 0.5f, gy = (p.y - g.originY) / edge - 0.5f,
                    gz = (p.z - g.originZ) / edge - 0.5f;
        const float fx0 = std::floor(gx), fy0 = std::floor(gy), fz0 = std::floor(gz);
        const float fx = gx - fx0, fy = gy - fy0, fz = gz - fz0;
        const long long ix = std::isfinite(fx0) ? static_cast<long long>(fx0) : -2;
        const long long iy = std::isfinite(fy0) ? static_cast<long long>(fy0) : -2;
        const long long iz = std::isfinite(fz0) ? static_cast<long long>(fz0) : -2;
        float vx = 0.f, vy = 0.f, vz = 0.f, total = 0.f;
        for (int dz = 0; dz < 2; ++dz)
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const long long x = ix + dx, y = iy + dy, z = iz + dz;
                    if (x < 0 || y < 0 || z < 0 || x >= bx || y >= by || z >= bz) continue;
                    const size_t b = size_t(x) + size_t(bx) * (size_t(y) + size_t(by) * size_t(z));
                    if (weights[b] < 0.5f) continue;
                    const float share = ((dy ? fy : 1.f - fy) * (dx ? fx : 1.f - fx)) * (dz ? fz : 1.f - fz);
                    if (!(share > 0.f)) continue;
                    vx += share * (sums[3 * b] / weights[b]);
                    vy += share * (sums[3 * b + 1] / weights[b]);
                    vz += share * (sums[3 * b + 2] / weights[b]);
                    total += share;
                }
        tv[i] = total > 0.000001f ? UVVert(vx / total, vy / total, vz / total) : UVVert(0.f, 0.f, 0.f);
    }
}

// An OBJ export that wrote nothing: the notice says why (no faces to write, or the file could not
// be written) and a failure event records it. `notice` replaces the notice of "no faces".
void objExportFailed(FluidSettings& s, const std::wstring& path, bool hadFaces, const wchar_t* faces,
                     const wchar_t* notice = nullptr) {
    const std::wstring why = hadFaces
                                 ? L"cannot write the file (check that its folder exists and can be written)"
                             : notice ? std::wstring(notice).substr(std::wstring(L"export: ").size())
                                      : formatWideString(L"no %ls to write", faces);
    setNotice(s, hadFaces ? L"export: FAILED - cannot write " + path
                 : notice ? std::wstring(notice)
                          : formatWideString(L"export: FAILED (0 %ls)", faces));
    reportFailure("OBJ export", path, why);
}

// The part of the object's mesh that the stage's OBJ export sees: its first `verts` vertices and
// `faces` faces (whatever follows is appended after the export), and the vertices' positions at
// the export when something moved them later; or, when the viewport's surface is not the one
// an OBJ file gets (exportNeedsOwnBuild), the export's own build once made this evaluation.
struct ExportSurface {
    const PellimarFluidObject* owner = nullptr;
    int verts = 0;
    int faces = 0;
    std::vector<Point3> positions;
    bool ownBuilt = false;
    Mesh own;
};
ExportSurface g_exportSurface;

// Every OBJ file holds the welded water surface, closed: a renderer fills and refracts it as a
// volume, and a compositor's holdout needs it watertight. Without CAP WAVE the viewport's surface
// is open where the water meets the walls (and without WELD every face has vertices of its own),
// so the export builds its own surface then: the same liquid passes with the mesher's cap, welded.
// The cap marches the outermost cube layer against a node layer held outside the liquid, so the
// surface closes on the walls themselves with faces wound by the field, outward like the rest;
// the inner cubes march exactly as without the cap, so the file is the viewport's surface closed
// by its walls, as CAP WAVE on would export it. Closing the open rims of the viewport's mesh
// instead would mean triangulating loops that run across several walls and around holes, on
// rims the ripples have moved off the walls, which can fold or cut through the surface. The
// cost, one more mesher run per liquid pass, falls only on frames that export.
bool exportNeedsOwnBuild(const FluidSettings& s) {
    return !s.meshCapWave || !s.meshWeld;
}

// The water surface an OBJ export of o writes this evaluation (null when there is none): the
// export's own build (made on the first call of the evaluation) or the viewport's mesh.
Mesh* waterSurfaceForExport(PellimarFluidObject& o, Mesh& viewport, FluidSettings& s) {
    if (!exportNeedsOwnBuild(s)) return &viewport;
    ExportSurface& e = g_exportSurface;
    if (!e.ownBuilt) {
        e.ownBuilt = buildSurface(o, e.own, s, true);
        if (!e.ownBuilt) emptyMeshArrays(e.own);
    }
    return &e.own;
}

// A pending OBJ export of the surface or the foam shell; the request is cleared either way.
void exportPendingObj(PellimarFluidObject& o, Mesh& mesh, FluidSettings& s) {
    const std::wstring path =
        utf16BufferToWide(s.objExportPath, sizeof(s.objExportPath) / sizeof(s.objExportPath[0]));
    if (s.objExportRequest == 0 || path.empty()) return;
    const bool foamShell = s.objExportRequest == 2;
    exportSurfaceObj(foamShell ? mesh : *waterSurfaceForExport(o, mesh, s), s, path, foamShell);
    s.objExportRequest = 0;
    std::fill(std::begin(s.objExportPath), std::end(s.objExportPath), u'\0');
}

}  // namespace

int32_t exportSurfaceObj(Mesh& mesh, FluidSettings& s, const std::wstring& path, bool foamShell) {
    // The ids to write come from the mesh written (the viewport's or the export's own surface).
    int facesById[17] = {};
    for (int f = 0; f < mesh.getNumFaces(); ++f) {
        const MtlID id = mesh.faces[f].getMatID();
        if (id <= 16) ++facesById[id];
    }
    int32_t written = 0;
    if (foamShell) {
        const int32_t r = writeSurfaceObj(mesh, path, 16);
        written = std::max(r, 0);
        if (r >= 1)
            setNotice(s, formatWideString(L"export: OK - %d foam faces", r));
        else if (s.meshFoamLayer)
            objExportFailed(s, path, facesById[16] >= 1, L"foam faces");
        else
            objExportFailed(s, path, false, L"foam faces",
                            L"export: no foam mesh - turn FOAM SHELL on first");
    } else {
        int withFaces = 0;
        for (int id = 0; id < 16; ++id)
            if (facesById[id] >= 1) ++withFaces;
        if (withFaces >= 2) {
            int files = 0, total = 0;
            for (int id = 0; id < 16; ++id) {
                if (facesById[id] < 1) continue;
                const std::wstring file = surfaceObjPathForId(path, id);
                if (file.empty()) continue;
                const int32_t r = writeSurfaceObj(mesh, file, id);
                if (r >= 1) {
                    ++files;
                    total += r;
                }
            }
            written = total;
            if (files >= 1)
                setNotice(s, formatWideString(
                                 L"export: OK - %d substances, %d faces, one file each (_id2, _id3, ...)",
                                 files, total));
            else
                objExportFailed(s, path, true, L"faces");
        } else {
            int id = 0;
            for (int k = 0; k < 16; ++k)
                if (facesById[k] >= 1) {
                    id = k;
                    break;
                }
            const int32_t r = writeSurfaceObj(mesh, path, id);
            written = std::max(r, 0);
            // Only water faces (ids 0..15) are the water surface's: a mesh holding nothing but the
            // foam shell has no face to write, which is not a failure to write the file.
            if (r >= 1)
                setNotice(s, formatWideString(L"export: OK - %d faces", r));
            else
                objExportFailed(s, path, facesById[id] >= 1, L"faces");
        }
    }
    return written;
}

void refuseObjExportWithoutSurface(FluidSettings& s) {
    if (s.surfaceMesh || s.objExportRequest == 0) return;
    const std::wstring path = utf16BufferToWide(s.objExportPath, std::size(s.objExportPath));
    objExportFailed(s, path, false, L"faces", L"export: no surface mesh - turn BUILD SURFACE MESH on first");
    s.objExportRequest = 0;
    std::fill(std::begin(s.objExportPath), std::end(s.objExportPath), u'\0');
}

void forgetExportSurface() {
    g_exportSurface.owner = nullptr;
    g_exportSurface.positions.clear();
    g_exportSurface.ownBuilt = false;
    emptyMeshArrays(g_exportSurface.own);
}

void keepExportSurfacePositions(const PellimarFluidObject& o) {
    ExportSurface& e = g_exportSurface;
    if (e.owner != &o || !e.positions.empty() || o.mesh.getNumVerts() < e.verts) return;
    e.positions.assign(o.mesh.verts, o.mesh.verts + e.verts);
}

bool exportSurfaceMesh(PellimarFluidObject& o, Mesh& out) {
    const ExportSurface& e = g_exportSurface;
    if (e.owner != &o || e.faces < 1 || o.mesh.getNumVerts() < e.verts || o.mesh.getNumFaces() < e.faces)
        return false;
    FluidSettings& s = settingsBlock();
    if (exportNeedsOwnBuild(s)) {
        // The engine still holds the particles the evaluation meshed.
        out = *waterSurfaceForExport(o, o.mesh, s);
        return out.getNumFaces() >= 1;
    }
    if (!out.setNumVerts(e.verts) || !out.setNumFaces(e.faces)) return false;
    const Point3* from = e.positions.empty() ? o.mesh.verts : e.positions.data();
    std::copy(from, from + e.verts, out.verts);
    std::copy(o.mesh.faces, o.mesh.faces + e.faces, out.faces);
    return true;
}

void resetSurfaceColourStatistics() {
    surfaceEqualiser() = SpeedEqualiser{};
    g_smoothedWidth = 0.f;
}

bool surfaceMeshStage(PellimarFluidObject& o, TimeValue t) {
    FluidSettings& s = settingsBlock();
    if (!s.surfaceMesh || s.offlineRunning || o.cachedFrame) return false;
    Mesh& mesh = o.mesh;
    const uint64_t t0 = clockNs();
    buildSurfaceMesh(o, mesh, s);
    const uint64_t t1 = clockNs();
    if (o.display.displayCount >= 1 && o.display.displayParticles &&
        o.display.stagedVelocities.size() >= 4 * static_cast<size_t>(o.display.displayCount) &&
        mesh.getNumVerts() >= 1 && mesh.getNumFaces() >= 1)
        writeVelocityChannel(o, mesh);
    g_exportSurface.owner = &o;
    g_exportSurface.verts = mesh.getNumVerts();
    g_exportSurface.faces = mesh.getNumFaces();
    g_exportSurface.positions.clear();
    g_exportSurface.ownBuilt = false;
    if (s.objExportRequest != 0) exportPendingObj(o, mesh, s);
    const uint64_t t2 = clockNs();
    s.surfaceVelMs = static_cast<float>((t2 - t1) / 1000) / 1000.f;
    s.surfaceMs = static_cast<float>((t2 - t0) / 1000) / 1000.f;

    // Points beside the surface.
    if (s.dotCloud && !o.rendering) {
        int visible = 0;
        if (s.showWW && o.display.displayWhitewater)
            for (int i = 0; i < o.display.whitewaterDisplayCount; ++i)
                if (o.display.displayWhitewater[i].w >= 0.f) ++visible;
        const bool colourful = s.colorBySpeed || s.colorByTemp || s.displayChannel >= 0 ||
                               (s.showWW && s.wwEnable && s.wwMax >= 1);
        buildPointCloud(o, s, o.display.displayCount, o.display.whitewaterDisplayCount, visible, colourful);
    } else if (s.showWW && o.display.whitewaterDisplayCount >= 1 && o.display.displayWhitewater) {
        appendWhitewaterTetras(o, mesh, s);
    }
    if (!s.dotCloud) appendAvalancheTetras(o, mesh, s);

    // The RAM cache keeps the surface of the frame the simulation stands at, so that scrubbing
    // back replays it.
    cacheEvaluatedMesh(o, t);

    mesh.InvalidateGeomCache();
    mesh.InvalidateTopologyCache();
    o.ivalid.SetInstant(t);
    return true;
}
